#include "FrameRing.h"

#include <algorithm>

namespace zlt::diag {

FrameRing::FrameRing(size_t capacity) : m_frames(std::max<size_t>(capacity, 1)) {}

void FrameRing::push(const TappedFrame &frame)
{
    std::lock_guard lock(m_mutex);
    m_frames[m_written % m_frames.size()] = frame;
    ++m_written;
}

uint64_t FrameRing::readSince(uint64_t &cursor, std::vector<TappedFrame> &out, Rows rows) const
{
    std::lock_guard lock(m_mutex);
    // A cursor past the last frame was taken from another ring (the bus was
    // connected anew): this ring is read from its start.
    if (cursor > m_written)
        cursor = 0;
    if (cursor < m_cleared)   // what clear() threw away is not missed
        cursor = m_cleared;
    const uint64_t oldest = m_written > m_frames.size() ? m_written - m_frames.size() : 0;
    uint64_t missed = 0;
    if (cursor < oldest) {
        missed = oldest - cursor;
        cursor = oldest;
    }
    out.reserve(out.size() + size_t(m_written - cursor));
    for (; cursor < m_written; ++cursor) {
        const TappedFrame &frame = m_frames[cursor % m_frames.size()];
        if (rows == Rows::WithUnanswered || frame.verdict != Verdict::NoAnswer)
            out.push_back(frame);
    }
    return missed;
}

uint64_t FrameRing::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

uint64_t FrameRing::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_written > m_frames.size() ? m_written - m_frames.size() : 0;
}

void FrameRing::clear()
{
    std::lock_guard lock(m_mutex);
    m_cleared = m_written;
}

} // namespace zlt::diag
