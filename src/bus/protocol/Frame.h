#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zlt::protocol {

// Which way a frame travels; the value is its start byte.
enum class FrameKind : uint8_t {
    Request = 0xA5,  // master to device
    Reply = 0x5A,    // device to master
};

inline constexpr int kAddressCount = 15;                // device addresses 0..14
inline constexpr uint8_t kBroadcastAddress = 0x0F;      // one past them: every device
inline constexpr size_t kHeaderSize = 4;   // start, address + sequence, code, length
inline constexpr size_t kCrcSize = 2;
inline constexpr size_t kMaxPayload = 48;
inline constexpr size_t kMaxFrameSize = kHeaderSize + kMaxPayload + kCrcSize;

// One frame: start | address (low nibble) + sequence (high nibble) | code | length | payload | CRC.
// `code` is the command of a request and the status of a reply.
struct Frame {
    FrameKind kind = FrameKind::Request;
    uint8_t address = 0;   // 0..14, or kBroadcastAddress
    uint8_t sequence = 0;  // 0..15
    uint8_t code = 0;
    std::vector<uint8_t> payload;

    bool operator==(const Frame &) const = default;
};

// The frame's bytes with its CRC (low byte first); empty when the address or
// sequence does not fit its nibble or the payload is longer than kMaxPayload.
std::vector<uint8_t> encodeFrame(const Frame &frame);
// The same into `out`, which has room for kMaxFrameSize bytes; returns the
// frame's size, 0 when it cannot be encoded. Allocates nothing.
size_t encodeFrame(FrameKind kind, uint8_t address, uint8_t sequence, uint8_t code, const uint8_t *payload,
                   size_t size, uint8_t *out);

// Finds frames of one kind in a byte stream. Bytes before a start byte are
// discarded; a header whose length is past kMaxPayload or a frame whose CRC
// fails costs one byte, and the search goes on from the next byte, so a frame
// that follows noise or a damaged frame is still found.
class FrameParser {
public:
    struct Stats {
        uint32_t frames = 0;         // good frames returned
        uint32_t crcErrors = 0;      // complete frames whose CRC failed
        uint32_t oversize = 0;       // headers with a length past kMaxPayload
        uint32_t truncated = 0;      // partial frames given up by flushIdle()
        uint32_t discarded = 0;      // bytes thrown away, for any reason
    };

    // Bytes the parser passed over, as they stood on the line.
    struct Damage {
        enum class Kind : uint8_t {
            Crc,        // a complete frame whose CRC failed: the whole frame
            Oversize,   // a header with a length past kMaxPayload: the header
            Truncated,  // a frame cut short, given up when the line went quiet: its bytes
            Noise,      // bytes between frames that belong to no frame, damaged ones included
        };
        Kind kind = Kind::Noise;
        uint32_t count = 0;   // bytes the piece spans
        uint8_t size = 0;     // of them kept in `bytes`, the first kMaxFrameSize
        std::array<uint8_t, kMaxFrameSize> bytes{};
    };

    explicit FrameParser(FrameKind kind);

    void feed(const uint8_t *data, size_t size);
    // The next good frame, or nothing until more bytes arrive.
    std::optional<Frame> next();
    // The same into `frame`, reusing its payload's storage; false for nothing.
    // `idle`: the line went quiet, so a partial frame at the head can no
    // longer complete and is given up; false then leaves nothing pending.
    bool next(Frame &frame, bool idle = false);
    // The line went quiet: a partial frame at the head can no longer complete.
    // Gives it up and returns any good frames found in the bytes after it;
    // nothing is left pending afterwards.
    std::vector<Frame> flushIdle();
    void reset();  // forgets pending bytes, the statistics and the damage kept

    // The bytes of the frame next() returned last, as they came.
    std::span<const uint8_t> frameBytes() const { return {m_last.data(), m_lastSize}; }
    // Keep what is passed over for damage() (off: only counted in stats()).
    void keepDamage(bool keep) { m_keepDamage = keep; }
    // What was passed over since clearDamage(), in line order; every piece
    // lies before the frame next() returned last, if that came after it.
    const std::vector<Damage> &damage() const { return m_damage; }
    void clearDamage() { m_damage.clear(); }

    // Bytes kept after next() returned nothing: the start of an incomplete frame.
    size_t pending() const { return m_buffer.size() - m_head; }
    const Stats &stats() const { return m_stats; }
    // The header of the last frame given up (its CRC failed, or it was cut
    // short after its header); false when there was none since reset().
    bool lastDamagedHeader(uint8_t (&header)[kHeaderSize]) const;

private:
    void discard(size_t count);
    void keepDamagedHeader(const uint8_t *p);
    // Records `count` bytes at the head as damage of `kind`, before they are discarded.
    void noteDamage(Damage::Kind kind, size_t count);
    // Records skipped bytes at the head as noise, past any damaged frame they end.
    void noteNoise(size_t count);

    FrameKind m_kind;
    std::vector<uint8_t> m_buffer;
    size_t m_head = 0;
    uint64_t m_position = 0;     // line position of m_buffer[m_head]
    uint64_t m_damagedEnd = 0;   // line position just past the last damaged frame recorded
    Stats m_stats;
    std::array<uint8_t, kMaxFrameSize> m_last{};
    size_t m_lastSize = 0;
    bool m_keepDamage = false;
    std::vector<Damage> m_damage;
    uint8_t m_damaged[kHeaderSize] = {};
    bool m_hasDamaged = false;
};

} // namespace zlt::protocol
