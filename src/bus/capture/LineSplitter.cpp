/*
 * Turns a stream of heard bytes into good frames, damaged frames and runs of noise, in the order
 * they were on the line. feed() appends bytes, each stamped with the time it was heard, and scans
 * from m_head. The scan stops early whenever a frame's end is not heard yet, and idle() scans
 * again with waiting switched off. Finished pieces queue in m_ready until next() takes them.
 * m_shadowEnd marks bytes already given as part of a damaged frame, so they are never reported
 * twice while the search still steps through them one byte at a time.
 */
#include "LineSplitter.h"

#include "bus/protocol/Crc16.h"

#include <algorithm>

namespace zlt::capture {

using diag::Verdict;
using namespace protocol;

namespace {

// Only the request and reply start bytes can open a frame; any other byte the scan meets outside a
// frame becomes noise.
bool isStart(uint8_t byte)
{
    return byte == uint8_t(FrameKind::Request) || byte == uint8_t(FrameKind::Reply);
}

// Consumed bytes are dropped from the front only once this many have piled up, so the erase cost
// is spread over many feeds.
constexpr size_t kCompactAt = 4096;

} // namespace

void LineSplitter::feed(const uint8_t *data, size_t size, int64_t timeUs)
{
    // Every position held is moved down by the same amount, clamped at zero, so m_head becomes 0
    // and the stored positions keep pointing into the shortened buffers.
    if (m_head >= kCompactAt) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(m_head));
        m_times.erase(m_times.begin(), m_times.begin() + long(m_head));
        m_shadowEnd -= std::min(m_shadowEnd, m_head);
        m_noiseAt -= std::min(m_noiseAt, m_head);
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + size);
    m_times.insert(m_times.end(), size, timeUs);
    m_stats.bytes += size;
    scan(false);
}

void LineSplitter::idle()
{
    scan(true);
}

bool LineSplitter::next(CaptureFrame &frame)
{
    if (m_ready.empty())
        return false;
    frame = m_ready.front();
    m_ready.pop_front();
    return true;
}

// Judges one start position on its own, without moving m_head; scan() uses it to check for a good
// frame beginning inside a damaged one.
LineSplitter::Found LineSplitter::frameAt(size_t at) const
{
    const size_t available = m_bytes.size() - at;
    if (!isStart(m_bytes[at]))
        return Found::None;
    if (available < kHeaderSize)
        return Found::Undecided;
    // The fourth header byte is the payload length; a length above the maximum cannot be a frame,
    // so this start byte is not one.
    if (m_bytes[at + 3] > kMaxPayload)
        return Found::None;
    const size_t total = kHeaderSize + m_bytes[at + 3] + kCrcSize;
    if (available < total)
        return Found::Undecided;
    const uint8_t *p = m_bytes.data() + at;
    // The CRC is stored low byte first: trailing bytes 0x34 0x12 read as 0x1234 and must equal the
    // CRC over header and payload.
    return crc16(p, total - kCrcSize) == uint16_t(p[total - 2] | p[total - 1] << 8) ? Found::Good : Found::None;
}

void LineSplitter::keep(size_t at, size_t size, Verdict verdict)
{
    CaptureFrame &frame = m_ready.emplace_back();
    frame.timeUs = m_times[at];
    // Noise is always Received, even when it happens to begin with the request start byte.
    frame.direction = m_bytes[at] == uint8_t(FrameKind::Request) && verdict != Verdict::Noise ? diag::Direction::Sent
                                                                                              : diag::Direction::Received;
    frame.verdict = verdict;
    frame.length = uint32_t(size);
    // length keeps the whole span heard while size is clamped to what the array holds; noise
    // pieces are capped at kMaxFrameSize so they fit whole.
    frame.size = uint8_t(std::min(size, frame.bytes.size()));
    std::copy_n(m_bytes.begin() + long(at), frame.size, frame.bytes.begin());
}

void LineSplitter::addNoise(size_t at)
{
    // A gap since the last noise byte (a frame or shadowed bytes came between) closes the old run
    // first, so each noise piece is one contiguous stretch.
    if (m_noiseSize > 0 && m_noiseAt + m_noiseSize != at)
        flushNoise();
    if (m_noiseSize == 0)
        m_noiseAt = at;
    ++m_noiseSize;
    ++m_stats.noise;
    // Noise is kept whole, in pieces of a frame's size at most.
    if (m_noiseSize == kMaxFrameSize)
        flushNoise();
}

void LineSplitter::flushNoise()
{
    if (m_noiseSize > 0)
        keep(m_noiseAt, m_noiseSize, Verdict::Noise);
    m_noiseSize = 0;
}

void LineSplitter::scan(bool idle)
{
    while (m_head < m_bytes.size()) {
        const size_t h = m_head;
        const size_t available = m_bytes.size() - h;
        // While idle, a start byte with too few bytes behind it for a header falls through and
        // becomes noise instead of being waited for.
        if (isStart(m_bytes[h]) && (available >= kHeaderSize || !idle)) {
            if (available < kHeaderSize)
                return;   // wait for the header
            const size_t length = m_bytes[h + 3];
            if (length <= kMaxPayload) {
                const size_t total = kHeaderSize + length + kCrcSize;
                if (available < total && !idle)
                    return;   // wait for the rest
                if (frameAt(h) == Found::Good) {
                    flushNoise();
                    keep(h, total, Verdict::Good);
                    ++m_stats.frames;
                    m_head += total;
                    m_shadowEnd = std::max(m_shadowEnd, m_head);
                    continue;
                }
                // A failed start inside a damaged frame already given is not reported again; the
                // scan just moves on one byte.
                if (h >= m_shadowEnd) {
                    // A frame that failed: complete with a bad CRC, or cut short
                    // (the line went quiet, or a good frame began inside it).
                    size_t span = std::min(total, available);
                    Verdict verdict = available >= total ? Verdict::CrcError : Verdict::Framing;
                    // Example: a 10-byte frame that fails its CRC while a good frame begins at its
                    // sixth byte is given as 5 Framing bytes, and the good frame is found when
                    // m_head reaches it.
                    for (size_t q = h + 1; q < h + span; ++q) {
                        const Found inside = frameAt(q);
                        // Returning leaves m_head unchanged, so the next feed judges this same
                        // start again with more bytes.
                        if (inside == Found::Undecided && !idle)
                            return;   // a frame may begin inside: wait until it is known
                        if (inside == Found::Good) {
                            span = q - h;
                            verdict = Verdict::Framing;
                            break;
                        }
                    }
                    flushNoise();
                    keep(h, span, verdict);
                    ++m_stats.damaged;
                    m_shadowEnd = h + span;
                }
                // Stepping one byte, not the whole span, is what lets a good frame inside the
                // damaged bytes still be found.
                ++m_head;
                continue;
            }
        }
        if (h >= m_shadowEnd)
            addNoise(h);
        ++m_head;
    }
    if (idle)
        flushNoise();
}

} // namespace zlt::capture
