/*
 * Builds a replay script from a capture and serves it. load walks the capture's frames: each good
 * request it sent opens a fresh answer under its key (address, command, payload), and the frames
 * heard until the next request become that answer's pieces, timed from the request. next hands out
 * a key's answers in turn, wrapping after the last. ReplayServer::handle takes the answer and
 * counts it under m_mutex, then waits for each piece's time and writes it, taking the lock only
 * for the write.
 */
#include "ReplayServer.h"

#include "bus/diag/FrameDecoder.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Crc16.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zlt::sim {

using namespace protocol;
using diag::Verdict;

namespace {

constexpr int64_t kTurnaroundUs = 2000;   // zlt-busd's own turnaround

// Gives a captured reply the sequence number `sequence`. A whole frame keeps
// its CRC exactly as right or as wrong as it was: the difference between the
// CRC it carried and the one its bytes make stays the same.
void renumber(std::vector<uint8_t> &bytes, uint8_t sequence)
{
    // The CRC sits right after the payload only when the header is there and its length byte is
    // within kMaxPayload; otherwise crcAt stays 0 and the frame is treated as partial.
    const size_t crcAt = bytes.size() >= kHeaderSize && bytes[3] <= kMaxPayload ? kHeaderSize + bytes[3] : 0;
    const bool whole = crcAt > 0 && bytes.size() >= crcAt + kCrcSize;
    // The carried CRC is read low byte first; delta is zero for a frame whose CRC was right.
    const uint16_t delta = whole ? uint16_t((bytes[crcAt] | bytes[crcAt + 1] << 8) ^ crc16(bytes.data(), crcAt)) : 0;
    // The sequence number is the high nibble of byte 1, and only its low 4 bits count: a request
    // at 15 with offset 2 gives 17, stored as 1.
    bytes[1] = uint8_t((bytes[1] & 0x0F) | (sequence & 0x0F) << 4);
    if (!whole)
        return;
    const uint16_t crc = uint16_t(crc16(bytes.data(), crcAt) ^ delta);
    bytes[crcAt] = uint8_t(crc);
    bytes[crcAt + 1] = uint8_t(crc >> 8);
}

// A damaged frame's last bytes that the frame after it began with were heard
// once on the line (the receiver searched them again): they go out once.
void trimOverlap(ReplayScript::Piece &damaged, const std::vector<uint8_t> &next)
{
    // The search runs from the longest overlap down and stops at kHeaderSize bytes; it never trims
    // the whole frame, so at least one byte stays.
    if (!damaged.damaged || damaged.bytes.size() < 2)
        return;
    const size_t most = std::min(damaged.bytes.size() - 1, next.size());
    for (size_t k = most; k >= kHeaderSize; --k) {
        if (std::equal(damaged.bytes.end() - long(k), damaged.bytes.end(), next.begin())) {
            damaged.bytes.resize(damaged.bytes.size() - k);
            return;
        }
    }
}

// Text for the unseen-request report: the command's name or number, its target, each whole 4-byte
// payload value in brackets, then the encoded frame in hex.
std::string describeRequest(const Frame &request)
{
    const std::string name = diag::commandName(request.code);
    std::string text = name.empty() ? "command " + std::to_string(request.code) : name;
    text += request.address == kBroadcastAddress ? " (broadcast)" : " to address " + std::to_string(request.address);
    for (size_t i = 0; i + 4 <= request.payload.size(); i += 4)
        text += (i == 0 ? " [" : ", ") + std::to_string(getValue(request.payload, i / 4));
    if (request.payload.size() >= 4)
        text += "]";
    const std::vector<uint8_t> bytes = encodeFrame(request);
    text += " (";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        text += hex;
    }
    return text + ")";
}

} // namespace

ReplayScript::Key ReplayScript::keyOf(const Frame &request)
{
    return keyOf(request.address, request.code, request.payload.data(), request.payload.size());
}

ReplayScript::Key ReplayScript::keyOf(uint8_t address, uint8_t command, const uint8_t *payload, size_t size)
{
    // The sequence number is left out, so a request matches its earlier occurrences whatever
    // number it carries.
    Key key(2 + size, '\0');
    key[0] = char(address);
    key[1] = char(command);
    std::copy_n(payload, size, key.begin() + 2);
    return key;
}

bool ReplayScript::load(capture::ByteSource &source, std::string &error)
{
    // Cleared first, so neither a failed load nor a repeated one keeps anything from before.
    m_entries.clear();
    m_baudRate = 0;
    m_frames = 0;
    capture::CaptureReader reader(source);
    capture::CaptureFrame frame;
    Answer *answer = nullptr;   // the answer being gathered: what follows the last good request
    int64_t requestAt = 0;
    uint8_t requestSequence = 0;
    for (;;) {
        const capture::CaptureReader::Item item = reader.next(frame);
        if (item == capture::CaptureReader::Item::End)
            break;
        // Every item counts toward kMaxFrames, replies and noise included.
        if (item == capture::CaptureReader::Item::Error || ++m_frames > kMaxFrames) {
            error = item == capture::CaptureReader::Item::Error
                        ? reader.error()
                        : "more than " + std::to_string(kMaxFrames) + " frames: too long to replay";
            m_entries.clear();
            return false;
        }
        if (m_baudRate == 0)
            m_baudRate = reader.line().baudRate;
        if (frame.direction == diag::Direction::Sent) {
            // A damaged request names nobody the devices could have answered.
            answer = nullptr;
            if (frame.verdict != Verdict::Good)
                continue;
            // Each occurrence of a request adds a new answer under the same key, so a request seen
            // three times is answered the three ways in turn.
            Entry &entry = m_entries[keyOf(frame.bytes[1] & 0x0F, frame.bytes[2], frame.bytes.data() + kHeaderSize,
                                           frame.bytes[3])];
            answer = &entry.answers.emplace_back();
            requestAt = frame.timeUs;
            requestSequence = frame.bytes[1] >> 4;
            continue;
        }
        // Frames heard before the first good request, or after a damaged one, belong to no answer
        // and are dropped.
        if (!answer)
            continue;
        Piece piece;
        piece.afterUs = std::max<int64_t>(0, frame.timeUs - requestAt);
        piece.bytes.assign(frame.bytes.begin(), frame.bytes.begin() + frame.size);
        piece.damaged = frame.verdict == Verdict::CrcError || frame.verdict == Verdict::Framing;
        // The offset is kept modulo 16: a request at 14 answered at 1 gives (1 - 14) & 0x0F = 3.
        if (frame.verdict != Verdict::Noise && frame.size >= 2 && frame.bytes[0] == uint8_t(FrameKind::Reply))
            piece.sequenceOffset = ((frame.bytes[1] >> 4) - requestSequence) & 0x0F;
        // A frame cut short was marked when the receiver gave up waiting for
        // the rest, later than it came: it goes out right after what came before it.
        if (frame.verdict == Verdict::Framing)
            piece.afterUs = std::min(piece.afterUs, answer->empty() ? kTurnaroundUs : answer->back().afterUs);
        // The earlier piece is trimmed only now, once the frame that may repeat its tail is known.
        if (!answer->empty())
            trimOverlap(answer->back(), piece.bytes);
        answer->push_back(std::move(piece));
    }
    return true;
}

bool ReplayScript::load(const std::string &path, std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    capture::FileSource source(fd);
    const bool loaded = load(source, error);
    ::close(fd);
    if (!loaded)
        error = path + ": " + error;
    return loaded;
}

size_t ReplayScript::requests() const
{
    return m_entries.size();
}

const ReplayScript::Answer *ReplayScript::next(const Frame &request)
{
    const auto it = m_entries.find(keyOf(request));
    if (it == m_entries.end())
        return nullptr;
    Entry &entry = it->second;
    const Answer *answer = &entry.answers[entry.next];
    // Wraps to the first answer; an entry always holds one, as load creates it only together with
    // its first answer.
    entry.next = (entry.next + 1) % entry.answers.size();
    return answer;
}

// A speed of zero or less becomes 1, so the delays are never divided by zero or made negative.
ReplayServer::ReplayServer(ReplayScript script, double speed) : m_script(std::move(script)), m_speed(speed > 0 ? speed : 1)
{
}

ReplayServer::~ReplayServer()
{
    stop();   // before the script handle() uses goes
}

int32_t ReplayServer::devicesRate() const
{
    return m_script.baudRate() > 0 ? m_script.baudRate() : 9600;
}

ReplayServer::Counters ReplayServer::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void ReplayServer::handle(const Frame &request, Clock::time_point received)
{
    const ReplayScript::Answer *answer = nullptr;
    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.requests;
        answer = m_script.next(request);
        if (answer)
            ++m_counters.answered;
        else {
            ++m_counters.unseen;
            report = m_reported.insert(ReplayScript::keyOf(request)).second;
        }
    }
    if (!answer) {
        // Called outside the lock.
        if (report && m_onUnseen)
            m_onUnseen("the capture holds no " + describeRequest(request) + ": no reply");
        return;
    }
    for (const ReplayScript::Piece &piece : *answer) {
        std::vector<uint8_t> bytes = piece.bytes;
        if (piece.sequenceOffset >= 0)
            renumber(bytes, uint8_t(request.sequence + piece.sequenceOffset));
        // Each delay counts from the request, not from the previous piece: 5000 µs at speed 2 goes
        // out 2500 µs after `received`.
        const auto after = std::chrono::microseconds(int64_t(double(piece.afterUs) / m_speed));
        // When stopping, the pieces still to come are dropped.
        if (!waitUntil(received + after))
            return;
        std::lock_guard lock(m_mutex);
        writeAll(bytes.data(), bytes.size());
    }
}

} // namespace zlt::sim
