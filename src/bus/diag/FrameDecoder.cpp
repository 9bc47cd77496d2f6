/*
 * Turns tapped bus frames into readable rows: command and status names from lookup tables, payload
 * values as 32-bit integers or floats, and the bytes in hex. decode() finds the frame's start byte
 * and reads the address and sequence from the header. It remembers each request's command by
 * sequence number, so a later reply with that sequence is labelled with, and decoded as the answer
 * to, that command. line() and timeText() then format a decoded row as one text line, dated from a
 * wall-clock start.
 */
#include "FrameDecoder.h"

#include "bus/protocol/Commands.h"

#include <cstdio>
#include <ctime>

namespace zlt::diag {

using namespace protocol;

namespace {

struct Named {
    uint8_t code;
    const char *name;
};

// The names docs/protocol.md gives the commands.
constexpr Named kCommandNames[] = {
    {0x01, "Identify"},
    {0x02, "Read factory record"},
    {0x03, "Set address"},
    {0x04, "Set baud rate"},
    {0x05, "Reset"},
    {0x06, "Is analog"},
    {0x07, "Identify all"},
    {0x10, "T7 get mode"},
    {0x11, "T7 set mode"},
    {0x12, "T7 get resolution"},
    {0x13, "T7 set resolution"},
    {0x14, "T7 get position"},
    {0x15, "T7 set position"},
    {0x16, "T7 set origin"},
    {0x17, "T7 strobe"},
    {0x18, "T7 sleep"},
    {0x19, "T7 wake up"},
    {0x20, "QC4 get mode"},
    {0x21, "QC4 set mode"},
    {0x22, "QC4 get resolution"},
    {0x23, "QC4 get position"},
    {0x24, "QC4 get count mode"},
    {0x25, "QC4 set resolution"},
    {0x26, "QC4 set position"},
    {0x27, "QC4 set count mode"},
    {0x28, "QC4 reset counter"},
    {0x29, "QC4 get all positions"},
    {0x30, "VL3 get mode"},
    {0x31, "VL3 set mode"},
    {0x32, "VL3 get resolution"},
    {0x33, "VL3 set resolution"},
    {0x34, "VL3 get position 1"},
    {0x35, "VL3 get position 2"},
    {0x36, "VL3 set position 1"},
    {0x37, "VL3 set position 2"},
    {0x38, "VL3 set origin"},
    {0x39, "VL3 get inputs"},
    {0x3A, "VL3 set outputs"},
    {0x40, "W6 get inputs"},
    {0x41, "W6 set outputs"},
    {0x42, "W6 set motors"},
    {0x43, "W6 set initial outputs"},
    {0x44, "W6 set initial motors"},
};

constexpr Named kStatusNames[] = {
    {0x00, "ok"},
    {0x01, "out of range"},
    {0x02, "bad port"},
    {0x03, "wrong model"},
    {0x04, "refused"},
    {0x05, "busy"},
    {0x06, "unknown command"},
    {0x07, "internal fault"},
    {0x08, "bad request"},
    {0x09, "address in use"},
    {0xFE, "extended"},
};

// Linear search; the first matching entry wins. The empty result for an unknown code is what
// callers test before falling back to "command N" or "status N".
std::string nameIn(const Named *begin, const Named *end, uint8_t code)
{
    for (const Named *n = begin; n != end; ++n)
        if (n->code == code)
            return n->name;
    return {};
}

// Only the VL3 position commands carry floats: the get commands in their reply payload, the set
// commands in their request payload. Every other payload is read as integers.
bool carriesFloat(Command command, bool reply)
{
    if (reply)
        return command == Command::VL3GetPosition1 || command == Command::VL3GetPosition2;
    return command == Command::VL3SetPosition1 || command == Command::VL3SetPosition2;
}

// Reads whole 4-byte values by index i/4 and reports any remainder as a count. For example, a
// 10-byte payload gives two values, then "2 odd bytes".
std::string valuesText(const std::vector<uint8_t> &payload, bool floats)
{
    std::string text;
    for (size_t i = 0; i + 4 <= payload.size(); i += 4) {
        const int32_t value = getValue(payload, i / 4);
        char buffer[32];
        if (floats)
            std::snprintf(buffer, sizeof buffer, "%g", double(bitsToFloat(value)));
        else
            std::snprintf(buffer, sizeof buffer, "%d", value);
        text += (text.empty() ? "" : ", ") + std::string(buffer);
    }
    if (payload.size() % 4)
        text += (text.empty() ? "" : ", ") + std::to_string(payload.size() % 4) + " odd bytes";
    return text;
}

// Each kept byte becomes two uppercase hex digits, space-separated: bytes 0x0A and 0xFF give "0A
// FF".
std::string hexText(const TappedFrame &frame)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size_t(frame.size) * 3);
    for (size_t i = 0; i < frame.size; ++i) {
        if (i)
            text.push_back(' ');
        text.push_back(kDigits[frame.bytes[i] >> 4]);
        text.push_back(kDigits[frame.bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace

std::string commandName(uint8_t code)
{
    return nameIn(std::begin(kCommandNames), std::end(kCommandNames), code);
}

std::string replyStatusName(uint8_t code)
{
    return nameIn(std::begin(kStatusNames), std::end(kStatusNames), code);
}

std::string directionName(Direction direction)
{
    return direction == Direction::Sent ? "sent" : "received";
}

std::string verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Good: return "good";
    case Verdict::CrcError: return "CRC error";
    case Verdict::Framing: return "framing error";
    case Verdict::Stale: return "stale";
    case Verdict::WrongAddress: return "wrong address";
    case Verdict::Noise: return "noise skipped";
    case Verdict::NoAnswer: return "no answer";
    }
    return "?";
}

DecodedFrame FrameDecoder::decode(const TappedFrame &frame)
{
    DecodedFrame d;
    d.timeUs = frame.timeUs;
    d.direction = frame.direction;
    d.verdict = frame.verdict;
    d.hex = hexText(frame);
    // Noise holds skipped bytes rather than a frame, so the name is only their count ("1 byte", "3
    // bytes") and no header is read.
    if (frame.verdict == Verdict::Noise) {
        d.name = std::to_string(frame.count) + (frame.count == 1 ? " byte" : " bytes");
        return d;
    }
    // Damaged input is read from its first start byte as far as it goes.
    size_t start = 0;
    // Requests are sought by the request kind's start byte and replies by the reply kind's, so
    // leading garbage in damaged input is passed over.
    const uint8_t want = uint8_t(frame.direction == Direction::Sent ? FrameKind::Request : FrameKind::Reply);
    while (start < frame.size && frame.bytes[start] != want)
        ++start;
    // If no start byte is found (start == size) or too few bytes follow it, address and sequence
    // stay -1 and only the hex is filled in.
    if (frame.size - start < kHeaderSize)
        return d;
    const uint8_t *b = frame.bytes.data() + start;
    // The second header byte packs the address in its low nibble and the sequence in its high
    // nibble: 0x3A gives address 10, sequence 3.
    d.address = b[1] & 0x0F;
    d.sequence = b[1] >> 4;
    // The length byte is believed only as far as bytes were kept: a length of 8 with 5 bytes after
    // the header reads 5.
    const size_t length = std::min<size_t>(b[3], frame.size - start - kHeaderSize);
    const std::vector<uint8_t> payload(b + kHeaderSize, b + kHeaderSize + length);

    // A frame that failed its check says so first; what it seems to hold is
    // marked unverified, and a reply's status byte is not shown as a status.
    const bool failed = frame.verdict == Verdict::CrcError || frame.verdict == Verdict::Framing;
    if (frame.verdict == Verdict::NoAnswer) {
        // The request again, with what became of it: the reply it waited for never came.
        const std::string waited = std::to_string((frame.waitUs + 500) / 1000) + " ms";
        const std::string command = commandName(b[2]).empty() ? "command " + std::to_string(b[2]) : commandName(b[2]);
        d.name = "no answer to " + command + " (attempt " + std::to_string(frame.attempt) + " of "
                 + std::to_string(frame.attempts) + ", waited " + waited + ")";
        // Returns before the sequence table is touched, so an unanswered-request row does not
        // change which command later replies are matched to.
        d.values = valuesText(payload, carriesFloat(Command(b[2]), false));
        return d;
    }
    if (frame.direction == Direction::Sent) {
        d.name = commandName(b[2]);
        if (d.name.empty())
            d.name = "command " + std::to_string(b[2]);
        // Only commands that commandInfo knows are remembered; others store -1, so a reply on this
        // sequence gets no command name and no float reading.
        m_requestBySequence[size_t(d.sequence)] = commandInfo(b[2]) ? int16_t(b[2]) : int16_t(-1);
        d.values = valuesText(payload, carriesFloat(Command(b[2]), false));
        if (failed)
            d.name = verdictName(frame.verdict) + ", unverified: " + d.name;
    } else {
        const int16_t asked = m_requestBySequence[size_t(d.sequence)];
        // Floats are used only for an ok reply to a remembered VL3 get-position request; any other
        // status keeps the payload as integers.
        const bool floats = asked >= 0 && b[2] == uint8_t(WireStatus::Ok) && carriesFloat(Command(asked), true);
        d.values = valuesText(payload, floats);
        if (failed) {
            // A damaged reply's status byte is not named; only the command it seems to answer is.
            d.name = verdictName(frame.verdict) + ", unverified"
                     + (asked >= 0 ? ": reply to " + commandName(uint8_t(asked)) : std::string());
        } else {
            d.name = replyStatusName(b[2]);
            if (d.name.empty())
                d.name = "status " + std::to_string(b[2]);
            if (asked >= 0)
                d.name += " (" + commandName(uint8_t(asked)) + ")";
        }
    }
    if (failed && !d.values.empty())
        d.values = "unverified: " + d.values;
    return d;
}

// Absolute microseconds are split into whole seconds for localtime_r and a six-digit remainder. A
// start of 0 and 1000250 µs give one second past the epoch and ".000250".
std::string FrameDecoder::timeText(int64_t startWallMs, int64_t timeUs)
{
    const int64_t us = startWallMs * 1000 + timeUs;
    const std::time_t seconds = std::time_t(us / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min, local.tm_sec,
                  int(us % 1000000));
    return buffer;
}

// Fields are joined by two spaces. A missing address or sequence prints as "-", values are
// bracketed, and the hex follows " | ".
std::string FrameDecoder::line(const DecodedFrame &frame, int64_t startWallMs, bool withHex)
{
    std::string text = timeText(startWallMs, frame.timeUs) + "  " + (frame.direction == Direction::Sent ? "->" : "<-");
    text += "  " + (frame.address >= 0 ? "addr " + std::to_string(frame.address) : std::string("addr -"));
    text += "  " + (frame.sequence >= 0 ? "seq " + std::to_string(frame.sequence) : std::string("seq -"));
    text += "  " + frame.name;
    if (!frame.values.empty())
        text += "  [" + frame.values + "]";
    text += "  " + verdictName(frame.verdict);
    if (withHex && !frame.hex.empty())
        text += "  | " + frame.hex;
    return text;
}

} // namespace zlt::diag
