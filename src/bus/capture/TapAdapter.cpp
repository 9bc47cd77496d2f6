/*
 * Converts frames between the link monitor's tap record and the capture record, and drains a
 * monitor's frame ring into capture frames. TapReader starts its cursor at the ring's write count
 * when it is made, so it reads only frames tapped afterwards; each take() continues from where the
 * previous one stopped.
 */
#include "TapAdapter.h"

#include "bus/diag/LinkMonitor.h"

#include <algorithm>

namespace zlt::capture {

CaptureFrame fromTapped(const diag::TappedFrame &frame, int64_t startWallMs)
{
    CaptureFrame c;
    // Tapped times count from the monitor's start, so the start's wall time is scaled from ms to
    // µs and added: a start of 1000 ms and a frame at 250 µs give 1000250 µs.
    c.timeUs = startWallMs * 1000 + frame.timeUs;
    c.direction = frame.direction;
    c.verdict = frame.verdict;
    c.size = std::min<uint8_t>(frame.size, uint8_t(c.bytes.size()));
    std::copy_n(frame.bytes.begin(), c.size, c.bytes.begin());
    c.length = std::max<uint32_t>(frame.count, c.size);
    return c;
}

diag::TappedFrame toTapped(const CaptureFrame &frame)
{
    diag::TappedFrame t;
    t.timeUs = frame.timeUs;
    t.direction = frame.direction;
    t.verdict = frame.verdict;
    t.size = std::min<uint8_t>(frame.size, uint8_t(t.bytes.size()));
    std::copy_n(frame.bytes.begin(), t.size, t.bytes.begin());
    t.count = frame.length;
    return t;
}

TapReader::TapReader(const diag::LinkMonitor &monitor) : m_monitor(monitor), m_cursor(monitor.frames().written()) {}

uint64_t TapReader::take(std::vector<CaptureFrame> &out)
{
    m_tapped.clear();
    const uint64_t missed = m_monitor.frames().readSince(m_cursor, m_tapped);
    out.reserve(out.size() + m_tapped.size());
    for (const diag::TappedFrame &frame : m_tapped)
        out.push_back(fromTapped(frame, m_monitor.startWallMs()));
    return missed;
}

} // namespace zlt::capture
