/*
 * Encodes frames as header, payload and a CRC over both, low byte first, and finds them again in a
 * byte stream. FrameParser keeps fed bytes in a buffer read from m_head. next() seeks the start
 * byte and checks the length and the CRC, then either returns a frame or drops bytes and searches
 * on. Dropped bytes are counted and, when kept, recorded as Damage. Call feed(), then next() until
 * it returns false, and flushIdle() once the line goes quiet.
 */
#include "Frame.h"

#include "Crc16.h"

#include <algorithm>

namespace zlt::protocol {

size_t encodeFrame(FrameKind kind, uint8_t address, uint8_t sequence, uint8_t code, const uint8_t *payload,
                   size_t size, uint8_t *out)
{
    // Address and sequence share byte 1 as nibbles; a rejected frame writes nothing to out.
    if (address > 0x0F || sequence > 0x0F || size > kMaxPayload)
        return 0;
    out[0] = uint8_t(kind);
    // Address 3 with sequence 5 gives 0x53.
    out[1] = uint8_t(address | (sequence << 4));
    out[2] = code;
    out[3] = uint8_t(size);
    std::copy(payload, payload + size, out + kHeaderSize);
    // With a 2-byte payload the CRC covers 6 bytes and lands in out[6] and out[7], and 8 is
    // returned.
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
        // Erasing only once the consumed prefix is at least half the buffer keeps erases rare on a
        // long stream.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_head));
        m_head = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

void FrameParser::discard(size_t count)
{
    m_head += count;
    m_position += count;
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

void FrameParser::noteDamage(Damage::Kind kind, size_t count)
{
    // Kept up to date even with damage recording off, so noteNoise() can tell which skipped bytes
    // a recorded damaged frame already spans.
    m_damagedEnd = std::max(m_damagedEnd, m_position + count);
    if (!m_keepDamage)
        return;
    Damage &damage = m_damage.emplace_back();
    damage.kind = kind;
    damage.count = uint32_t(count);
    damage.size = uint8_t(std::min(count, damage.bytes.size()));
    // Copies from the head, so each caller records before it discards.
    std::copy_n(m_buffer.data() + m_head, damage.size, damage.bytes.begin());
}

void FrameParser::noteNoise(size_t count)
{
    // The rest of a damaged frame is skipped byte by byte; it was recorded with that frame.
    const size_t shadowed = m_damagedEnd > m_position ? size_t(std::min<uint64_t>(m_damagedEnd - m_position, count)) : 0;
    // For example, a Crc frame at position 100 spanning 10 bytes sets m_damagedEnd to 110; after
    // one byte is discarded, skipping 12 shadows 9 and records 3 as noise.
    if (!m_keepDamage || shadowed == count)
        return;
    Damage &damage = m_damage.emplace_back();
    damage.kind = Damage::Kind::Noise;
    damage.count = uint32_t(count - shadowed);
    damage.size = uint8_t(std::min<size_t>(damage.count, damage.bytes.size()));
    std::copy_n(m_buffer.data() + m_head + shadowed, damage.size, damage.bytes.begin());
}

bool FrameParser::next(Frame &frame, bool idle)
{
    const uint8_t start = uint8_t(m_kind);
    while (pending() > 0) {
        const uint8_t *p = m_buffer.data() + m_head;
        const size_t available = pending();
        if (p[0] != start) {
            // With no start byte at all, everything pending is skipped.
            const size_t skipped = size_t(std::find(p, p + available, start) - p);
            noteNoise(skipped);
            discard(skipped);
            continue;
        }
        // Length is 0 until the header is complete, so the wait below still applies.
        const size_t length = available < kHeaderSize ? 0 : p[3];
        if (available >= kHeaderSize && length > kMaxPayload) {
            ++m_stats.oversize;
            noteDamage(Damage::Kind::Oversize, kHeaderSize);
            // Only the start byte is dropped, since a real frame may begin inside the bad header.
            discard(1);
            continue;
        }
        const size_t total = kHeaderSize + length + kCrcSize;
        if (available < kHeaderSize || available < total) {
            // When not idle, wait for more bytes with the head left where it is.
            if (!idle)
                return false;
            // Cut short: given up whole, and the search goes on from its next byte.
            ++m_stats.truncated;
            if (available >= kHeaderSize)
                keepDamagedHeader(p);
            noteDamage(Damage::Kind::Truncated, available);
            discard(1);
            continue;
        }
        const uint16_t expected = uint16_t(p[kHeaderSize + length] | (p[kHeaderSize + length + 1] << 8));
        if (crc16(p, kHeaderSize + length) != expected) {
            ++m_stats.crcErrors;
            keepDamagedHeader(p);
            noteDamage(Damage::Kind::Crc, total);
            // Dropping one byte rather than the whole frame lets a good frame that began inside
            // the failed one still be found.
            discard(1);
            continue;
        }
        frame.kind = m_kind;
        frame.address = p[1] & 0x0F;
        frame.sequence = p[1] >> 4;
        frame.code = p[2];
        frame.payload.assign(p + kHeaderSize, p + kHeaderSize + length);
        // A copy, so frameBytes() survives the buffer being compacted or cleared.
        std::copy_n(p, total, m_last.begin());
        m_lastSize = total;
        m_head += total;
        m_position += total;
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
    Frame frame;
    while (next(frame, true))
        found.push_back(frame);
    return found;
}

void FrameParser::reset()
{
    m_buffer.clear();
    m_head = 0;
    m_stats = {};
    m_hasDamaged = false;
    m_lastSize = 0;
    m_damage.clear();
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
