/*
 * Writes ZLT frames to pcapng and reads them back. The writer opens a section and writes one
 * interface per line, meaning port plus rate, reusing it while the line stays the same. After a
 * good sent reset or rate-change frame, the next write moves to a new interface at the new rate.
 * Each packet carries direction and error flags, and a comment naming any verdict other than good.
 * The reader refuses foreign link types, judges each frame from its bytes, and uses flags and
 * comment only to refine that verdict.
 */
#include "Capture.h"

#include "bus/diag/FrameDecoder.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Crc16.h"

#include <algorithm>

namespace zlt::capture {

using diag::Direction;
using diag::Verdict;
using namespace protocol;

namespace {

// The verdicts a whole, good frame may carry: the receiver's, named in the packet's comment.
constexpr Verdict kDroppedVerdicts[] = {Verdict::Stale, Verdict::WrongAddress};

// The direction bits, plus one error bit for CRC, framing or noise verdicts. Other verdicts add no
// bit and travel only in the comment.
uint32_t flagsOf(const CaptureFrame &frame)
{
    uint32_t f = frame.direction == Direction::Sent ? flags::kOutbound : flags::kInbound;
    switch (frame.verdict) {
    case Verdict::CrcError: f |= flags::kCrcError; break;
    case Verdict::Framing:
        // The length byte is only readable with a whole header. Over kMaxPayload means too long;
        // anything else, such as a frame cut before its header ends, means too short.
        f |= frame.size >= kHeaderSize && frame.bytes[3] > kMaxPayload ? flags::kTooLong : flags::kTooShort;
        break;
    case Verdict::Noise: f |= flags::kSymbolError; break;
    default: break;
    }
    return f;
}

} // namespace

std::string describeLine(const Line &line)
{
    std::string text = "ZLT bus on " + (line.port.empty() ? std::string("an unnamed line") : line.port);
    if (line.baudRate > 0)
        text += ", " + std::to_string(line.baudRate) + " baud";
    return text;
}

// A frame is noise unless it starts with a request or reply kind. It is a framing fault unless its
// size is exactly header plus length byte plus CRC. Otherwise the checksum decides between good
// and CRC error.
Verdict verdictOfBytes(const uint8_t *bytes, size_t size, uint32_t length)
{
    if (size == 0 || (bytes[0] != uint8_t(FrameKind::Request) && bytes[0] != uint8_t(FrameKind::Reply)))
        return Verdict::Noise;
    if (size < kHeaderSize || bytes[3] > kMaxPayload)
        return Verdict::Framing;
    const size_t total = kHeaderSize + bytes[3] + kCrcSize;
    // A length above size means the capture cut the packet, so even matching bytes count as
    // framing.
    if (size != total || length > size)
        return Verdict::Framing;
    // The CRC sits low byte first in the last two bytes and covers everything before them.
    const uint16_t crc = uint16_t(bytes[total - 2] | bytes[total - 1] << 8);
    return crc16(bytes, total - kCrcSize) == crc ? Verdict::Good : Verdict::CrcError;
}

// After a good sent frame, returns the line's new rate: 9600 after a reset, or the payload's rate
// after a SetBaudRate carrying one 4-byte known rate. Otherwise returns 0, meaning no change.
int32_t rateAfter(const CaptureFrame &frame)
{
    if (frame.direction != Direction::Sent || frame.verdict != Verdict::Good || frame.size < kHeaderSize)
        return 0;
    const uint8_t command = frame.bytes[2];
    if (command == uint8_t(Command::Reset))
        return 9600;
    if (command != uint8_t(Command::SetBaudRate) || frame.bytes[3] != 4)
        return 0;
    const std::vector<uint8_t> payload(frame.bytes.begin() + kHeaderSize, frame.bytes.begin() + kHeaderSize + 4);
    const int32_t rate = getValue(payload, 0);
    return isBaudRate(rate) ? rate : 0;
}

CaptureWriter::CaptureWriter(BlockSink &sink, std::string application)
    : m_writer(sink), m_application(std::move(application))
{
}

bool CaptureWriter::begin(const Line &line, std::string &error)
{
    // Clearing the index forces setLine to write an interface even for a line equal to the last
    // one.
    m_interface = -1;
    if (!m_writer.writeSectionHeader(m_application, error))
        return false;
    return setLine(line, error);
}

bool CaptureWriter::setLine(const Line &line, std::string &error)
{
    // An explicitly named line cancels any pending rate switch.
    m_nextRate = 0;
    if (m_interface >= 0 && line == m_line)
        return true;
    Interface interface;
    interface.linkType = kLinkType;
    interface.name = line.port;
    interface.description = describeLine(line);
    interface.speed = uint64_t(std::max(line.baudRate, 0));
    const int number = m_writer.writeInterface(interface, error);
    if (number < 0)
        return false;
    m_interface = number;
    m_line = line;
    return true;
}

bool CaptureWriter::write(const CaptureFrame &frame, std::string &error)
{
    // A rate change seen in the previous frame takes effect before this one, so the frame that
    // carried it stays on the old interface.
    if (m_nextRate > 0 && !setLine(Line{m_line.port, m_nextRate}, error))
        return false;
    m_packet.interface = uint32_t(m_interface);
    m_packet.timeUs = frame.timeUs;
    // Keeps size bytes, clamped to the array; originalLength never falls below that.
    m_packet.data.assign(frame.bytes.begin(), frame.bytes.begin() + std::min<size_t>(frame.size, frame.bytes.size()));
    m_packet.originalLength = std::max<uint32_t>(frame.length, frame.size);
    m_packet.hasFlags = true;
    m_packet.flags = flagsOf(frame);
    // The reader matches this text to restore Stale and WrongAddress.
    m_packet.comment = frame.verdict == Verdict::Good ? std::string() : diag::verdictName(frame.verdict);
    if (!m_writer.writePacket(m_packet, error))
        return false;
    ++m_written;

    // The master switches after a rate change or a reset, and so do the devices.
    if (const int32_t rate = rateAfter(frame); rate > 0 && rate != m_line.baudRate)
        m_nextRate = rate;
    return true;
}

bool CaptureWriter::finish(uint64_t lost, int64_t timeUs, std::string &error)
{
    // Statistics need lost frames and an interface to attach them to.
    if (lost == 0 || m_interface < 0)
        return true;
    return m_writer.writeStatistics(uint32_t(m_interface), timeUs, lost, error);
}

CaptureReader::Item CaptureReader::next(CaptureFrame &frame)
{
    for (;;) {
        switch (m_reader.next()) {
        case PcapngReader::Item::End: return Item::End;
        case PcapngReader::Item::Error: m_error = m_reader.error(); return Item::Error;
        case PcapngReader::Item::Interface: {
            const Interface &interface = m_reader.interfaces().back();
            // Each interface is checked as it appears, so a foreign capture fails before its first
            // packet.
            if (interface.linkType != kLinkType) {
                m_error = "interface " + std::to_string(m_reader.interfaces().size() - 1)
                          + (interface.name.empty() ? std::string() : " (" + interface.name + ")") + " has link type "
                          + std::to_string(interface.linkType) + ", not the ZLT bus's "
                          + std::to_string(kLinkType) + ": not a ZLT capture";
                return Item::Error;
            }
            continue;
        }
        case PcapngReader::Item::Packet: break;
        }
        const Packet &packet = m_reader.packet();
        // Oversized packets are refused, not truncated.
        if (packet.data.size() > frame.bytes.size()) {
            m_error = "packet " + std::to_string(m_frames + 1) + " (before byte " + std::to_string(m_reader.offset())
                      + ") holds " + std::to_string(packet.data.size()) + " bytes; a ZLT frame has at most "
                      + std::to_string(frame.bytes.size()) + " (damaged, or not a ZLT capture)";
            return Item::Error;
        }
        const Interface &interface = m_reader.interfaces()[packet.interface];
        m_line.port = interface.name;
        // Speeds above 10^9 read as 0, unknown.
        m_line.baudRate = interface.speed <= 1000000000u ? int32_t(interface.speed) : 0;

        frame = CaptureFrame{};
        frame.timeUs = packet.timeUs;
        frame.size = uint8_t(packet.data.size());
        std::copy(packet.data.begin(), packet.data.end(), frame.bytes.begin());
        frame.length = std::max<uint32_t>(packet.originalLength, frame.size);

        const uint32_t f = packet.hasFlags ? packet.flags : 0;
        // When the direction bits match neither value, a request kind counts as sent and anything
        // else as received.
        if ((f & flags::kDirectionMask) == flags::kOutbound)
            frame.direction = Direction::Sent;
        else if ((f & flags::kDirectionMask) == flags::kInbound)
            frame.direction = Direction::Received;
        else
            frame.direction = frame.size > 0 && frame.bytes[0] == uint8_t(FrameKind::Request) ? Direction::Sent
                                                                                               : Direction::Received;
        // The bytes decide what they are; the flags add what only the receiver knew.
        frame.verdict = verdictOfBytes(frame.bytes.data(), frame.size, frame.length);
        // A comment can only turn a good frame into Stale or WrongAddress, verdicts the bytes
        // cannot show. A symbol-error flag turns framing or CRC errors into noise.
        if (frame.verdict == Verdict::Good) {
            for (Verdict v : kDroppedVerdicts)
                if (packet.comment == diag::verdictName(v))
                    frame.verdict = v;
        } else if (frame.verdict != Verdict::Noise && (f & flags::kSymbolError)) {
            frame.verdict = Verdict::Noise;   // bytes that only look like the start of a frame
        }
        ++m_frames;
        return Item::Frame;
    }
}

} // namespace zlt::capture
