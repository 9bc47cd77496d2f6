/*
 * Implements the Telnet COM-PORT layer over NetworkPipe's socket. Outgoing line bytes pass through
 * encode, which doubles each IAC. Incoming bytes go through decode, a byte-at-a-time state machine
 * that strips Telnet commands, answers option requests from inside the read, and collects
 * subnegotiations. start sends the opening offers and the 8N1, no-flow-control settings, then
 * calls setRate. setRate keeps reading until decode has counted the server's rate answer. The
 * parser state lives in members across decode calls, so a command split over two socket reads is
 * still parsed; start resets it for each connection.
 */
#include "Rfc2217Pipe.h"

#include "bus/status/ZltStatus.h"

#include <algorithm>

namespace zlt {

namespace {

// Telnet.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// COM-PORT commands; the server answers each with the command plus 100.
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kServerOffset = 100;

constexpr size_t kMaxSub = 64;   // longer subnegotiations are dropped

// Options we enable on our side when the server sends DO; any other DO gets WONT.
bool weWill(uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// Options the server may enable on its side; any other WILL gets DONT.
bool theyMay(uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

// Option codes of 64 and up map to no bit, so they are never recorded as agreed, and every request
// about one is answered afresh.
uint64_t bit(uint8_t option)
{
    return option < 64 ? uint64_t(1) << option : 0;
}

} // namespace

// Appends to `out` without clearing it; sendComPort relies on that to place the value after its
// header. A 255 data byte is doubled so the server reads it as data, e.g. {65, 255} becomes {65,
// 255, 255}.
void Rfc2217Pipe::encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac)
            out.push_back(kIac);
    }
}

// Frames IAC SB COM-PORT command value IAC SE; setting 8 data bits sends 255 250 44 2 8 255 240.
// The value passes through encode, so a 255 inside a rate is doubled.
BytePipe::Io Rfc2217Pipe::sendComPort(uint8_t command, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> bytes{kIac, kSb, kComPort, command};
    encode(value.data(), value.size(), bytes);
    bytes.push_back(kIac);
    bytes.push_back(kSe);
    return sendRaw(bytes.data(), bytes.size(), kConnectTimeoutMs);
}

void Rfc2217Pipe::negotiate(uint8_t verb, uint8_t option)
{
    uint8_t answer = 0;
    // A DO for an option already in m_sentWill, or a WILL already in m_sentDo, gets no reply, so a
    // server that confirms our own offer does not start a further exchange.
    if (verb == kDo && !(m_sentWill & bit(option))) {
        answer = weWill(option) ? kWill : kWont;
        // A refused option is not recorded, so a repeated DO for it is answered with WONT again.
        m_sentWill |= weWill(option) ? bit(option) : 0;
    } else if (verb == kWill && !(m_sentDo & bit(option))) {
        answer = theyMay(option) ? kDo : kDont;
        m_sentDo |= theyMay(option) ? bit(option) : 0;
    }
    // DONT and WONT need no answer: nothing we want is refused by them.
    if (answer != 0) {
        const uint8_t bytes[3] = {kIac, answer, option};
        sendRaw(bytes, sizeof bytes, kConnectTimeoutMs);
    }
}

// m_sub holds the bytes between SB and IAC SE, with doubled IACs collapsed. Only a 6-byte answer
// to SET-BAUDRATE (1 + 100 = 101) is used, its rate big-endian: 44 101 0 1 194 0 gives 115200.
// Every other subnegotiation is ignored.
void Rfc2217Pipe::subnegotiation()
{
    if (m_sub.size() == 6 && m_sub[0] == kComPort && m_sub[1] == kServerOffset + kSetBaudRate) {
        m_rateAnswered = int32_t(uint32_t(m_sub[2]) << 24 | uint32_t(m_sub[3]) << 16 | uint32_t(m_sub[4]) << 8 | m_sub[5]);
        // A counter, not a flag, so setRate can tell a fresh answer from an old one even when both
        // name the same rate.
        ++m_rateAnswers;
    }
}

// Compacts in place: `out` never passes `i`, so no unread byte is overwritten. A read made only of
// commands returns 0.
size_t Rfc2217Pipe::decode(uint8_t *data, size_t size)
{
    size_t out = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        switch (m_state) {
        case State::Data:
            if (c == kIac)
                m_state = State::Command;
            else
                data[out++] = c;
            break;
        case State::Command:
            // IAC IAC is a literal 255 line byte.
            if (c == kIac) {
                data[out++] = kIac;
                m_state = State::Data;
            } else if (c == kDo || c == kDont || c == kWill || c == kWont) {
                m_verb = c;
                m_state = State::Option;
            } else if (c == kSb) {
                m_sub.clear();
                m_state = State::Sub;
            } else {
                m_state = State::Data;   // a two-byte command (NOP, go-ahead, ...): nothing to do
            }
            break;
        case State::Option:
            // Any reply to the request is sent from here, during the caller's read.
            negotiate(m_verb, c);
            m_state = State::Data;
            break;
        case State::Sub:
            if (c == kIac)
                m_state = State::SubCommand;
            else if (m_sub.size() < kMaxSub)
                m_sub.push_back(c);
            break;
        case State::SubCommand:
            if (c == kIac) {
                if (m_sub.size() < kMaxSub)
                    m_sub.push_back(kIac);
                m_state = State::Sub;
            } else {
                // IAC followed by anything other than IAC or SE ends the subnegotiation without
                // using it.
                if (c == kSe)
                    subnegotiation();
                m_state = State::Data;
            }
            break;
        }
    }
    return out;
}

int32_t Rfc2217Pipe::start(int32_t baud, std::string &error)
{
    m_state = State::Data;
    // Preset to the offers in `hello`, so the server's confirmations of them are not answered
    // again.
    m_sentWill = bit(kComPort) | bit(kBinary) | bit(kSuppressGoAhead);
    m_sentDo = bit(kBinary) | bit(kSuppressGoAhead);
    m_rateAnswers = 0;
    const uint8_t hello[] = {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary,
                             kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead};
    Io io = sendRaw(hello, sizeof hello, kConnectTimeoutMs);
    // 8 data bits, no parity, 1 stop bit, no flow control.
    for (auto [command, value] : {std::pair{kSetDataSize, 8}, {kSetParity, 1}, {kSetStopSize, 1}, {kSetControl, 1}})
        if (io == Io::Ok)
            io = sendComPort(command, {uint8_t(value)});
    if (io != Io::Ok) {
        error = describe() + ": " + errorText();
        return ZLT_ERR_PORT_OPEN;
    }
    const int32_t status = setRate(baud, error);
    // A connection lost during the opening counts as a failed open, since the line never became
    // usable.
    return status == ZLT_ERR_PORT_LOST ? ZLT_ERR_PORT_OPEN : status;
}

int32_t Rfc2217Pipe::setRate(int32_t baud, std::string &error)
{
    // Snapshot of the counter: the loop ends only when decode has seen an answer newer than this
    // call.
    const uint32_t answersBefore = m_rateAnswers;
    // Taken before the send, so the time to the answer is one full round trip, including the
    // server's own rate change.
    const auto began = Clock::now();
    const uint32_t value = uint32_t(baud);
    Io io = sendComPort(kSetBaudRate, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
    const auto deadline = began + std::chrono::milliseconds(kConnectTimeoutMs);
    uint8_t scratch[256];
    size_t dropped = 0;
    // Line bytes arriving meanwhile belong to the old rate and are dropped; a
    // stream that never lets the answer through ends at the deadline.
    while (io == Io::Ok && m_rateAnswers == answersBefore) {
        if (Clock::now() >= deadline) {
            // If line bytes kept arriving right up to the deadline, the count goes to flooded(); a
            // silent server gives Timeout.
            io = dropped > 0 ? flooded(dropped, kConnectTimeoutMs) : Io::Timeout;
            break;
        }
        io = waitReadable(deadline);
        size_t got = 0;
        if (io == Io::Ok)
            io = read(scratch, sizeof scratch, got);
        dropped += got;
    }
    if (io == Io::Timeout) {
        error = describe() + ": the server did not confirm " + std::to_string(baud) + " baud within "
                + std::to_string(kConnectTimeoutMs) + " ms; does it serve RFC 2217 (the COM-PORT option)?";
        return ZLT_ERR_PORT_CONFIG;
    }
    if (io != Io::Ok) {
        error = describe() + ": " + errorText() + " while setting " + std::to_string(baud) + " baud";
        return io == Io::Lost ? ZLT_ERR_PORT_LOST : ZLT_ERR_PORT_IO;
    }
    noteRoundTrip(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
    // A server may confirm a rate other than the one asked for; m_baud is then left unchanged.
    if (m_rateAnswered != baud) {
        error = describe() + ": asked for " + std::to_string(baud) + " baud, the server set "
                + std::to_string(m_rateAnswered);
        return ZLT_ERR_PORT_CONFIG;
    }
    m_baud = baud;
    return ZLT_OK;
}

} // namespace zlt
