#include "Frame.h"

#include "Crc16.h"

#include <algorithm>

namespace zlt::protocol {

std::vector<uint8_t> encodeFrame(const Frame &frame)
{
    if (frame.address > 0x0F || frame.sequence > 0x0F || frame.payload.size() > kMaxPayload)
        return {};
    std::vector<uint8_t> bytes;
    bytes.reserve(kHeaderSize + frame.payload.size() + kCrcSize);
    bytes.push_back(uint8_t(frame.kind));
    bytes.push_back(uint8_t(frame.address | (frame.sequence << 4)));
    bytes.push_back(frame.code);
    bytes.push_back(uint8_t(frame.payload.size()));
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    const uint16_t crc = crc16(bytes.data(), bytes.size());
    bytes.push_back(uint8_t(crc & 0xFF));
    bytes.push_back(uint8_t(crc >> 8));
    return bytes;
}

FrameParser::FrameParser(FrameKind kind) : m_kind(kind) {}

void FrameParser::feed(const uint8_t *data, size_t size)
{
    // Compact before growing so a long noisy stream does not grow the buffer.
    if (m_head > 0 && m_head >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_head));
        m_head = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

void FrameParser::discard(size_t count)
{
    m_head += count;
    m_stats.discarded += uint32_t(count);
    if (m_head == m_buffer.size()) {
        m_buffer.clear();
        m_head = 0;
    }
}

std::optional<Frame> FrameParser::next()
{
    const uint8_t start = uint8_t(m_kind);
    while (pending() > 0) {
        const uint8_t *p = m_buffer.data() + m_head;
        const size_t available = pending();
        if (p[0] != start) {
            const uint8_t *found = std::find(p, p + available, start);
            discard(size_t(found - p));
            continue;
        }
        if (available < kHeaderSize)
            return std::nullopt;
        const size_t length = p[3];
        if (length > kMaxPayload) {
            ++m_stats.oversize;
            discard(1);
            continue;
        }
        const size_t total = kHeaderSize + length + kCrcSize;
        if (available < total)
            return std::nullopt;
        const uint16_t expected = uint16_t(p[kHeaderSize + length] | (p[kHeaderSize + length + 1] << 8));
        if (crc16(p, kHeaderSize + length) != expected) {
            ++m_stats.crcErrors;
            discard(1);
            continue;
        }
        Frame frame;
        frame.kind = m_kind;
        frame.address = p[1] & 0x0F;
        frame.sequence = p[1] >> 4;
        frame.code = p[2];
        frame.payload.assign(p + kHeaderSize, p + kHeaderSize + length);
        m_head += total;
        if (m_head == m_buffer.size()) {
            m_buffer.clear();
            m_head = 0;
        }
        ++m_stats.frames;
        return frame;
    }
    return std::nullopt;
}

std::vector<Frame> FrameParser::flushIdle()
{
    std::vector<Frame> found;
    while (auto frame = next())
        found.push_back(std::move(*frame));
    while (pending() > 0) {
        ++m_stats.truncated;
        discard(1);
        while (auto frame = next())
            found.push_back(std::move(*frame));
    }
    return found;
}

void FrameParser::reset()
{
    m_buffer.clear();
    m_head = 0;
    m_stats = {};
}

} // namespace zlt::protocol
