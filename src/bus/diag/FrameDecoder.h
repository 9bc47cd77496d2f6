#pragma once

#include "FrameRing.h"

#include <array>
#include <cstdint>
#include <string>

namespace zlt::diag {

// A tapped frame as the traffic monitor shows it.
struct DecodedFrame {
    int64_t timeUs = 0;
    Direction direction = Direction::Sent;
    Verdict verdict = Verdict::Good;
    int address = -1;      // -1 when the bytes hold no readable header
    int sequence = -1;
    std::string name;      // the command of a request; the status of a reply, with the command it answers
    std::string values;    // payload values, comma-separated
    std::string hex;       // every byte kept, "A5 14 ..."
};

// The command's name as docs/protocol.md lists it ("T7 get position"); empty for no command.
std::string commandName(uint8_t code);
// The status byte's name ("ok", "out of range", "extended"); empty for no status.
std::string replyStatusName(uint8_t code);
std::string directionName(Direction direction);   // "sent", "received"
std::string verdictName(Verdict verdict);         // "good", "CRC error", "stale", ...

// Decodes tapped frames. It remembers the last request of each sequence
// number, so that a reply's payload is read as the values of the command it
// answers; feed it the frames in the order they were tapped.
class FrameDecoder {
public:
    DecodedFrame decode(const TappedFrame &frame);

    // One line: time, direction, address, sequence, name, values, verdict;
    // the bytes in hex at the end when `withHex`. `startWallMs` dates timeUs.
    static std::string line(const DecodedFrame &frame, int64_t startWallMs, bool withHex);
    // "HH:MM:SS.uuuuuu" in local time.
    static std::string timeText(int64_t startWallMs, int64_t timeUs);

private:
    std::array<int16_t, 16> m_requestBySequence{-1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1};
};

} // namespace zlt::diag
