#pragma once

// ZLT captures: the frames of a line in pcapng (docs/capture.md). One packet
// per frame with its bytes as they were on the line, its direction and verdict
// in the packet flags, the line in the interface description.

#include "Pcapng.h"

#include "bus/diag/FrameRing.h"
#include "bus/protocol/Frame.h"

#include <array>
#include <cstdint>
#include <string>

namespace zlt::capture {

// The link type of a ZLT capture: pcapng's first user link type (LINKTYPE_USER0).
inline constexpr uint16_t kLinkType = 147;

// One frame of a capture.
struct CaptureFrame {
    int64_t timeUs = 0;   // microseconds since the epoch
    diag::Direction direction = diag::Direction::Sent;   // Sent: to the devices; Received: from them
    diag::Verdict verdict = diag::Verdict::Good;
    uint32_t length = 0;  // bytes on the line (for noise, the bytes skipped)
    uint8_t size = 0;     // of them kept in `bytes`
    std::array<uint8_t, protocol::kMaxFrameSize> bytes{};

    bool operator==(const CaptureFrame &) const = default;
};

// The line frames were on.
struct Line {
    std::string port;      // "/dev/ttyUSB0", "tcp://host:4001"
    int32_t baudRate = 0;  // 0: not known

    bool operator==(const Line &) const = default;
};

// "ZLT bus on /dev/ttyUSB0, 115200 baud" (the interface description).
std::string describeLine(const Line &line);

// What the bytes themselves say: Good for one whole frame whose CRC holds,
// CrcError for a whole frame whose CRC fails, Framing for a frame cut short
// or a header with an impossible length, Noise for bytes without a start byte.
diag::Verdict verdictOfBytes(const uint8_t *bytes, size_t size, uint32_t length);

// The rate the line moves to after `frame`: the new rate of a good Set baud
// rate request, 9600 after a good Reset; 0 when the frame changes nothing.
int32_t rateAfter(const CaptureFrame &frame);

// Writes frames into a pcapng stream: the section header and the line's
// interface description first, a new interface description whenever the line
// changes. A good Set baud rate or Reset request moves the line to its new
// rate for the frames after it, as the devices and the master move.
class CaptureWriter {
public:
    CaptureWriter(BlockSink &sink, std::string application);

    // The section header and the first line; false with `error` set.
    bool begin(const Line &line, std::string &error);
    // The frames from here on are on `line`.
    bool setLine(const Line &line, std::string &error);
    bool write(const CaptureFrame &frame, std::string &error);
    // Frames the tap lost before they could be written, kept as the line's
    // drop count at the end (nothing is written when none were lost).
    bool finish(uint64_t lost, int64_t timeUs, std::string &error);

    uint64_t written() const { return m_written; }
    const Line &line() const { return m_line; }

private:
    PcapngWriter m_writer;
    std::string m_application;
    Line m_line;
    int m_interface = -1;
    int32_t m_nextRate = 0;   // a rate change seen, taking effect with the next frame
    uint64_t m_written = 0;
    Packet m_packet;
};

// Reads the frames of a capture written by CaptureWriter (or by anything that
// writes link type kLinkType). Bounded memory whatever the file's size;
// damage, a cut-short file and interfaces of another link type end the
// reading with an error that names the byte.
class CaptureReader {
public:
    enum class Item { Frame, End, Error };

    explicit CaptureReader(ByteSource &source) : m_reader(source) {}

    Item next(CaptureFrame &frame);
    // The line of the frame next() gave last.
    const Line &line() const { return m_line; }
    const std::string &error() const { return m_error; }
    uint64_t frames() const { return m_frames; }

private:
    PcapngReader m_reader;
    Line m_line;
    std::string m_error;
    uint64_t m_frames = 0;
};

} // namespace zlt::capture
