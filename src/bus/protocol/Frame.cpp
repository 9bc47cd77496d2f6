#include "Frame.h"

#include "Crc16.h"

#include <algorithm>

namespace zlt::protocol {

size_t encodeFrame(FrameKind kind, uint8_t address, uint8_t sequence, uint8_t code, const uint8_t *payload,
                   size_t size, uint8_t *out)
{
    if (address > 0x0F || sequence > 0x0F || size > kMaxPayload)
        return 0;
    out[0] = uint8_t(kind);
    out[1] = uint8_t(address | (sequence << 4));
    out[2] = code;
    out[3] = uint8_t(size);
    std::copy(payload, payload + size, out + kHeaderSize);
    const uint16_t crc = crc16(out, kHeaderSize + size);
    out[kHeaderSize + size] = uint8_t(crc & 0xFF);
    out[kHeaderSize + size + 1] = uint8_t(crc >> 8);
    return kHeaderSize + size + kCrcSize;
}

std::vector<uint8_t> encodeFrame(const Frame &frame)
{
    uint8_t bytes[kMaxFrameSize];
    const size_t size = encodeFrame(frame.kind, frame.address, frame.sequence, frame.code, frame.payload.data(),
                                    frame.payload.size(), bytes);
    return std::vector<uint8_t>(bytes, bytes + size);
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
    Frame frame;
    if (next(frame))
        return frame;
    return std::nullopt;
}

bool FrameParser::next(Frame &frame)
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
            return false;
        const size_t length = p[3];
        if (length > kMaxPayload) {
            ++m_stats.oversize;
            discard(1);
            continue;
        }
        const size_t total = kHeaderSize + length + kCrcSize;
        if (available < total)
            return false;
        const uint16_t expected = uint16_t(p[kHeaderSize + length] | (p[kHeaderSize + length + 1] << 8));
        if (crc16(p, kHeaderSize + length) != expected) {
            ++m_stats.crcErrors;
            keepDamagedHeader(p);
            discard(1);
            continue;
        }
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
        return true;
    }
    return false;
}

std::vector<Frame> FrameParser::flushIdle()
{
    std::vector<Frame> found;
    while (auto frame = next())
        found.push_back(std::move(*frame));
    while (pending() > 0) {
        ++m_stats.truncated;
        if (pending() >= kHeaderSize && m_buffer[m_head] == uint8_t(m_kind))
            keepDamagedHeader(m_buffer.data() + m_head);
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
    m_hasDamaged = false;
}

void FrameParser::keepDamagedHeader(const uint8_t *p)
{
    std::copy(p, p + kHeaderSize, m_damaged);
    m_hasDamaged = true;
}

bool FrameParser::lastDamagedHeader(uint8_t (&header)[kHeaderSize]) const
{
    if (m_hasDamaged)
        std::copy(m_damaged, m_damaged + kHeaderSize, header);
    return m_hasDamaged;
}

} // namespace zlt::protocol
