/*
 * The line under the bus: it owns the byte pipe, frames requests, reads and judges replies,
 * retries, and recovers a lost port. run() drives an exchange. Each attempt() advances a 4-bit
 * sequence number, send() writes the frame, and receive() feeds the parser until a take callback
 * accepts a frame or the wait ends. A Policy sets the attempt count, an optional listening window
 * and a hook that may settle the exchange between attempts. transact(), call(), broadcast() and
 * identify() turn the last attempt into a status and text in the shared LastError. After portLost,
 * checkOpen reopens with doubling backoff, and openPipe can follow an adapter that came back under
 * another name.
 */
#include "SerialLink.h"
#include "PortSearch.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

namespace zlt {

using namespace protocol;

std::string SerialLink::hexByte(uint8_t value)
{
    char text[8];
    // For example, 10 gives "0x0A"; the buffer holds the 4 characters and terminator with room to
    // spare.
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string SerialLink::attemptsText(int attempts)
{
    return attempts == 1 ? "1 attempt" : std::to_string(attempts) + " attempts";
}

SerialLink::SerialLink(std::string path, int32_t baud, const LinkTiming &timing, LastError &error, Known known)
    : m_path(std::move(path)), m_baud(baud), m_timing(timing), m_error(error), m_known(std::move(known)),
      m_makePipe([](const std::string &name, std::string &problem) { return makeBytePipe(name, problem); }),
      m_held(&SerialLink::threadHeldNs)
{
    // Damaged bytes are kept so logDamage() can put CRC failures, framing errors and noise into
    // the line log.
    m_parser.keepDamage(true);
}

SerialLink::~SerialLink()
{
    close();
}

LineLog &SerialLink::line()
{
    if (m_line)
        return *m_line;
    // Between transactions the line is told to nobody; an exchange is kept whole.
    if (m_unlogged.events().size() > 64)
        m_unlogged.clear();
    return m_unlogged;
}

int32_t SerialLink::openPipe(int32_t baud, std::string &error)
{
    m_pipe = m_makePipe(m_path, error);
    if (!m_pipe)
        return ZLT_ERR_PORT_OPEN;
    int32_t status = m_pipe->open(baud, error);
    // Recovery is tried only when the open itself failed and the bus had been opened before (a
    // reopen). A first open never changes m_path.
    if (status != ZLT_ERR_PORT_OPEN || !m_open)
        return status;
    // The adapter came back under another name: its by-id name leads to it,
    // else the terminal of the adapter with its USB serial number.
    for (const std::string &again : {m_byId, terminalWithUsbSerial(m_usbSerial)}) {
        // Skips a name that is unknown, or that is the path that just failed.
        if (again.empty() || again == m_path)
            continue;
        m_pipe = m_makePipe(again, error);
        if (m_pipe && (status = m_pipe->open(baud, error)) == ZLT_OK) {
            // Later reopens use the new name; markOpen is not called here, so the by-id name and
            // serial recorded earlier are kept.
            m_path = again;
            return status;
        }
    }
    return status;
}

int32_t SerialLink::start(int32_t baud, std::string &error)
{
    if (int32_t status = openPipe(baud, error))
        return status;
    // m_baud changes only after a successful open; the parser reset drops bytes from any earlier
    // rate.
    m_baud = baud;
    m_parser.reset();
    return ZLT_OK;
}

void SerialLink::close()
{
    if (m_pipe)
        m_pipe->close();
}

void SerialLink::markOpen()
{
    m_open = true;
    // Recorded while the port is known good, so openPipe can find the adapter again; network ports
    // have neither.
    m_byId = isNetworkPort(m_path) ? std::string() : byIdNameOf(m_path);
    m_usbSerial = isNetworkPort(m_path) ? std::string() : usbSerialOf(m_path);
    m_backoffMs = kFirstBackoffMs;
}

void SerialLink::shut()
{
    // Unlike close(), this clears m_open and m_lost, so checkOpen refuses instead of reopening.
    close();
    m_open = false;
    m_lost = false;
}

void SerialLink::drop(const std::string &path, int32_t baud)
{
    // The pipe is released without close(), and the next start() opens `path` at `baud`.
    m_pipe.reset();
    m_path = path;
    m_baud = baud;
}

int32_t SerialLink::switchRate(int32_t baud, const char *operation)
{
    std::string error;
    if (int32_t status = m_pipe->setRate(baud, error))
        return status == ZLT_ERR_PORT_LOST ? portLost(operation) : m_error.set(status, std::string(operation) + ": " + error);
    m_baud = baud;
    m_parser.reset();
    return ZLT_OK;
}

int SerialLink::timeoutMs(Command command) const
{
    const CommandInfo &info = commandInfo(command);
    // A refusal may carry a 32-bit status even where a good reply is empty.
    const size_t reply = std::max(replySize(info), kHeaderSize + 4 + kCrcSize);
    const int64_t us = wireTimeUs(requestSize(info), m_baud) + wireTimeUs(reply, m_baud)
                       + 1000 * int64_t(m_timing.turnaroundMs + pipeDelayMs() + m_timing.marginMs);
    // Rounds up: 32300 us gives 33 ms.
    return int((us + 999) / 1000);
}

std::string SerialLink::context(const char *operation, int32_t address, int attempt, int attempts) const
{
    std::string text = std::string(operation) + " at address " + std::to_string(address);
    // For example, "Identify at address 4, 9600 baud, attempt 2 of 3", or "Reset (broadcast), 9600
    // baud, 1 attempt".
    if (address == kBroadcastAddress)
        text = std::string(operation) + " (broadcast)";
    text += ", " + std::to_string(m_baud) + " baud";
    if (attempt > 0)
        text += ", attempt " + std::to_string(attempt) + " of " + std::to_string(attempts);
    else if (attempts > 0)
        text += ", " + attemptsText(attempts);
    return text;
}

int32_t SerialLink::checkOpen(const char *operation)
{
    if (!m_open)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, std::string(operation) + ": the bus is not open");
    if (!m_lost)
        return ZLT_OK;
    const auto now = Clock::now();
    // Before the scheduled time no reopen is tried, and the caller is told how long remains.
    if (now < m_reopenAt) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_reopenAt - now).count();
        return m_error.set(ZLT_ERR_PORT_LOST, m_path + ": " + operation + ": next reopen in "
                                                  + std::to_string(wait) + " ms");
    }
    std::string error;
    if (openPipe(m_baud, error) != ZLT_OK) {
        // Each failed reopen waits the current backoff, then doubles it up to kMaxBackoffMs: w,
        // 2w, 4w and so on.
        m_reopenAt = now + std::chrono::milliseconds(m_backoffMs);
        const int wait = m_backoffMs;
        m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
        return m_error.set(ZLT_ERR_PORT_LOST, operation + std::string(": cannot reopen ") + error
                                                  + "; next try in " + std::to_string(wait) + " ms");
    }
    m_lost = false;
    m_backoffMs = kFirstBackoffMs;
    // A successful reopen resets the backoff and drops partial bytes from before the loss.
    m_parser.reset();
    return ZLT_OK;
}

int32_t SerialLink::checkAddress(const char *operation, int32_t address)
{
    // Valid addresses are 0 to kAddressCount - 1.
    if (address < 0 || address >= kAddressCount)
        return m_error.set(ZLT_ERR_BAD_ADDRESS,
                           std::string(operation) + ": address " + std::to_string(address) + " is outside 0..14");
    return ZLT_OK;
}

int32_t SerialLink::portLost(const char *operation)
{
    // m_open stays set, so the next checkOpen reopens instead of reporting an unopened bus.
    close();
    m_lost = true;
    m_reopenAt = Clock::now();  // the next call tries at once, later ones back off
    m_backoffMs = kFirstBackoffMs;
    return m_error.set(ZLT_ERR_PORT_LOST, m_path + ": " + m_pipe->errorText() + " during " + operation + " at "
                                              + std::to_string(m_baud) + " baud");
}

std::string SerialLink::ioErrorText(int error) const
{
    // The pipe's own words where the failure was the pipe's (a flooded line, say).
    return m_pipe && error == m_pipe->errorNumber() ? m_pipe->errorText() : std::string(std::strerror(error));
}

SerialLink::Payload::Payload(const int32_t *values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // Each value goes out as 4 bytes, least significant first: 0x01020304 becomes 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8)
            bytes[size++] = uint8_t(uint32_t(values[i]) >> shift);
    }
}

SerialLink::Outcome SerialLink::send(const CommandInfo &info, uint8_t address, const Payload &payload, int &error)
{
    const size_t size = encodeFrame(FrameKind::Request, address, m_sequence, uint8_t(info.command), payload.bytes,
                                    payload.size, m_request);
    // Bytes still waiting on the line are dropped and the parser reset first, so nothing sent
    // before this request can be taken as its reply.
    switch (m_pipe->discardInput()) {
    case BytePipe::Io::Ok: break;
    case BytePipe::Io::Lost: return Outcome::Lost;
    case BytePipe::Io::Timeout:
    case BytePipe::Io::Error: error = m_pipe->errorNumber(); return Outcome::IoError;
    }
    m_parser.reset();
    switch (m_pipe->write(m_request, size, timeoutMs(info.command))) {
    case BytePipe::Io::Ok: break;
    case BytePipe::Io::Lost: return Outcome::Lost;
    // A write that cannot finish within the reply timeout is reported as ETIMEDOUT.
    case BytePipe::Io::Timeout: error = ETIMEDOUT; return Outcome::IoError;
    case BytePipe::Io::Error: error = m_pipe->errorNumber(); return Outcome::IoError;
    }
    // m_sentAt starts the round trip that run() measures for answered attempts.
    m_sentAt = Clock::now();
    line().sent(m_request, size, m_sentAt);
    // A broadcast gets no reply read, so drain() is the last step before returning.
    if (info.addressing == Addressing::Broadcast)
        m_pipe->drain();
    // Here Reply only means the request was written.
    return Outcome::Reply;
}

bool SerialLink::logDamage()
{
    bool damaged = false;
    for (const FrameParser::Damage &piece : m_parser.damage()) {
        using Kind = FrameParser::Damage::Kind;
        const diag::Verdict verdict = piece.kind == Kind::Crc     ? diag::Verdict::CrcError
                                      : piece.kind == Kind::Noise ? diag::Verdict::Noise
                                                                  : diag::Verdict::Framing;
        line().received(piece.bytes.data(), piece.size, verdict, piece.count);
        // Noise is logged but not counted, so only CRC and framing damage makes offerFrames tell
        // the taker with take(nullptr).
        damaged = damaged || piece.kind != Kind::Noise;
    }
    m_parser.clearDamage();
    return damaged;
}

void SerialLink::heard(diag::Verdict verdict)
{
    const std::span<const uint8_t> bytes = m_parser.frameBytes();
    line().received(bytes.data(), bytes.size(), verdict);
}

bool SerialLink::offerFrames(const Take &take, bool idle)
{
    for (;;) {
        // With idle set the line is quiet, and a frame cut short is given up.
        const bool found = m_parser.next(m_frame, idle);
        if (logDamage())
            take(nullptr);
        if (!found)
            return false;
        if (take(&m_frame))
            return true;
    }
}

int64_t SerialLink::threadHeldNs()
{
    // Kept open per thread: it is read before and after every reply wait.
    struct Stat {
        // The file's second field is the time the thread spent runnable but waiting for a CPU, in
        // ns. -1 means this count is unavailable.
        int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        ~Stat()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    thread_local Stat stat;
    if (stat.fd < 0)
        return -1;
    char text[96];
    const ssize_t n = ::pread(stat.fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    unsigned long long running = 0, waiting = 0;
    return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? int64_t(waiting) : -1;
}

SerialLink::Outcome SerialLink::receive(Clock::time_point deadline, const Take &take, int &error)
{
    uint8_t buffer[256];
    const auto began = Clock::now();
    size_t total = 0;
    int64_t heldBefore = m_held ? m_held() : -1;
    int64_t heldNs = 0;
    bool ended = false;   // the wait is over; what has arrived by then is still read
    for (;;) {
        BytePipe::Io io = BytePipe::Io::Timeout;
        // After the wait ends, io stays Timeout without waiting, so the read below only collects
        // what has already arrived.
        if (!ended && Clock::now() < deadline)
            io = m_pipe->waitReadable(deadline);
        if (io == BytePipe::Io::Timeout) {
            // Time this thread was kept from running is no time the device had
            // to answer in: the wait is that much longer, up to a bound.
            const int64_t held = m_held && heldBefore >= 0 ? m_held() : -1;
            // Example: a 5 ms wait for a CPU moves the deadline 5 ms later; the extensions
            // together never pass kMaxHeldNs.
            if (!ended && held - heldBefore >= kHeldNoticedNs && heldNs < kMaxHeldNs) {
                const int64_t more = std::min(held - heldBefore, kMaxHeldNs - heldNs);
                heldNs += more;
                heldBefore = held;
                deadline = std::max(deadline, Clock::now()) + std::chrono::nanoseconds(more);
                continue;
            }
            ended = true;
        }
        size_t got = 0;
        io = m_pipe->read(buffer, sizeof buffer, got);
        // No reply window holds this much; a far end that sends it is flooding the line.
        if (io == BytePipe::Io::Ok && (total += got) > BytePipe::kFloodBytes)
            io = m_pipe->flooded(total, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
        if (io == BytePipe::Io::Lost)
            return Outcome::Lost;
        if (io == BytePipe::Io::Error) {
            error = m_pipe->errorNumber();
            return Outcome::IoError;
        }
        m_parser.feed(buffer, got);
        if (offerFrames(take, false))
            return Outcome::Reply;
        // After the wait has ended, reading goes on until a read yields nothing.
        if (ended && (got == 0 || io == BytePipe::Io::Timeout))
            break;
    }
    // m_partial is the size of an unfinished frame, used by attempt() to tell a truncated reply
    // from noise.
    m_partial = m_parser.pending();
    // The line is quiet: a frame cut short is given up, and what follows it read.
    if (offerFrames(take, true))
        return Outcome::Reply;
    return Outcome::NoAnswer;
}

AttemptOutcome SerialLink::logged(Outcome outcome, bool window, bool broadcast)
{
    switch (outcome) {
    // A broadcast's Reply only means sent; a NoAnswer inside a listening window is the window
    // ending as planned.
    case Outcome::Reply: return broadcast ? AttemptOutcome::Sent : AttemptOutcome::Answered;
    case Outcome::Refused: return AttemptOutcome::Answered;
    case Outcome::Malformed: return AttemptOutcome::Malformed;
    case Outcome::NoAnswer: return window ? AttemptOutcome::Listened : AttemptOutcome::NoAnswer;
    case Outcome::BadCrc: return AttemptOutcome::CrcError;
    case Outcome::Truncated: return AttemptOutcome::Truncated;
    case Outcome::WrongAddress: return AttemptOutcome::WrongAddress;
    case Outcome::Lost:
    case Outcome::IoError: break;
    }
    return AttemptOutcome::LineFailed;
}

SerialLink::Attempt SerialLink::attempt(const CommandInfo &info, const Request &request, const Policy &policy,
                                        int number, uint32_t unanswered)
{
    Attempt result;
    const auto sent = Clock::now();
    // Sequence numbers wrap 15 to 0, so each fits one bit of run()'s 32-bit `unanswered` mask.
    m_sequence = uint8_t((m_sequence + 1) & 0x0F);
    result.sequence = m_sequence;
    const int command = int(info.command);
    line().attempting(number, request.address, m_sequence, command);
    result.outcome = send(info, uint8_t(request.address), request.payload, result.detail);
    // Broadcasts and failed sends end here; nothing is read for them.
    if (result.outcome != Outcome::Reply || info.addressing == Addressing::Broadcast)
        return result;

    const uint8_t sequence = m_sequence;
    // Replies to commands not addressed to one device are expected from the broadcast address.
    const uint8_t expected = info.addressing == Addressing::Device ? uint8_t(request.address) : kBroadcastAddress;
    int wrongAddress = -1;
    // A window's frames are judged by its listener. Stale replies (an earlier
    // attempt's, or an earlier request's) carry another sequence number and are
    // dropped; one that answers an attempt of this exchange that got none is late.
    auto take = [&](Frame *frame) {
        // Without a listener, a frame with another sequence number is stale; it is late when its
        // bit in `unanswered` is set. Reading goes on in either case.
        if (frame && frame->sequence != sequence && !policy.hear) {
            const bool late = unanswered & (1u << frame->sequence);
            heard(diag::Verdict::Stale);
            line().describeLast(frame->address, frame->sequence, late ? command : -1, late);
            return false;
        }
        // A listener is shown every frame (and nullptr for damage) and none is accepted, so the
        // wait always runs to its deadline.
        if (policy.hear) {
            const diag::Verdict verdict = policy.hear(frame);
            if (frame) {
                heard(verdict);
                line().describeLast(frame->address, frame->sequence, frame->sequence == sequence ? command : -1);
            }
            return false;
        }
        if (!frame)
            return false;
        // A frame from another address is logged and remembered, but the wait goes on for the
        // right one.
        if (frame->address != expected) {
            heard(diag::Verdict::WrongAddress);
            line().describeLast(frame->address, frame->sequence, command);
            wrongAddress = frame->address;
            return false;
        }
        heard(diag::Verdict::Good);
        m_answeredAt = Clock::now();
        line().describeLast(frame->address, frame->sequence, command);
        std::swap(m_reply, *frame);  // both keep their storage for the next exchange
        return true;
    };
    // A window counts from before the send; an ordinary wait counts from after it.
    const auto deadline = policy.windowUs > 0 ? sent + std::chrono::microseconds(policy.windowUs)
                                              : Clock::now() + std::chrono::milliseconds(timeoutMs(info.command));
    result.outcome = receive(deadline, take, result.detail);
    if (result.outcome == Outcome::Reply) {
        const int32_t replied = statusFromWire(m_reply.code, m_reply.payload);
        // A negative status means an unknown status byte. A nonzero one is the device's refusal. A
        // good status also needs exactly 4 bytes per reply value, 12 for three values.
        if (replied < 0) {
            result.outcome = Outcome::Malformed;
            result.detail = -1;
        } else if (replied != ZLT_OK) {
            result.outcome = Outcome::Refused;
            result.detail = replied;
        } else if (m_reply.payload.size() != 4u * info.replyValues) {
            result.outcome = Outcome::Malformed;
            result.detail = int(m_reply.payload.size());
        }
        return result;
    }
    // When nothing was accepted, the parser counts since send() reset it explain why: a CRC
    // failure first, then a truncated frame of at least a header, then a wrong address.
    if (result.outcome != Outcome::NoAnswer || policy.windowUs > 0)
        return result;
    const FrameParser::Stats &stats = m_parser.stats();
    if (stats.crcErrors > 0) {
        result.outcome = Outcome::BadCrc;
    } else if (stats.truncated > 0 && m_partial >= kHeaderSize) {
        // (a start byte with less than a header after it may as well be noise)
        result.outcome = Outcome::Truncated;
        result.detail = int(m_partial);
    } else if (wrongAddress >= 0) {
        result.outcome = Outcome::WrongAddress;
        result.detail = wrongAddress;
    }
    return result;
}

SerialLink::Attempts SerialLink::run(const Request &request, const Policy &policy)
{
    const CommandInfo &info = commandInfo(request.command);
    Attempts attempts;
    uint32_t unanswered = 0;   // the sequence numbers of this exchange's attempts that got no answer, a bit each
    // At least 1 and at most kAttempts attempts, whatever the policy asks.
    const int most = std::clamp(policy.attempts, 1, kAttempts);
    for (int number = 1; number <= most; ++number) {
        const auto began = Clock::now();
        const Attempt a = attempt(info, request, policy, number, unanswered);
        attempts.tried[size_t(attempts.count++)] = a;
        m_lastAttempt = a;
        // An answer's round trip; for the rest, the wait the reply was allowed.
        const bool answered = a.outcome == Outcome::Reply || a.outcome == Outcome::Refused;
        // For answered attempts this is the later of the attempt's start and the send time, up to
        // the reply; otherwise it is the wait allowed.
        const int64_t waitUs = answered ? std::chrono::duration_cast<std::chrono::microseconds>(
                                              m_answeredAt - std::max(began, m_sentAt))
                                              .count()
                                        : policy.windowUs > 0 ? policy.windowUs
                                                              : 1000 * int64_t(timeoutMs(request.command));
        line().attemptEnded(logged(a.outcome, policy.windowUs > 0, info.addressing == Addressing::Broadcast), most,
                            waitUs);
        if (a.outcome == Outcome::NoAnswer)
            unanswered |= 1u << a.sequence;
        switch (a.outcome) {
        case Outcome::Reply:
        case Outcome::Refused:
        case Outcome::Lost:
        // These end the exchange: an answer or refusal settles it, and a line fault makes retrying
        // on this pipe useless.
        case Outcome::IoError: return attempts;
        default: break;
        }
        // A listening window gets one attempt only.
        if (policy.windowUs > 0)
            return attempts;
        // A hook that returns a status ends the exchange with it in attempts.settled.
        if (policy.between && (attempts.settled = policy.between(a, number)))
            return attempts;
    }
    return attempts;
}

int32_t SerialLink::lineFault(const Attempt &a, const char *operation, const std::string &what)
{
    if (a.outcome == Outcome::Lost)
        return portLost(operation);
    return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(a.detail) + " (" + what + ")");
}

int32_t SerialLink::transact(Command command, int32_t address, const Payload &payload, int32_t *out, int attempts)
{
    const CommandInfo &info = commandInfo(command);
    line().begin(address);
    // A plain exchange: no window, no listener and no hook between attempts.
    const Attempts tried = run(Request{command, address, payload}, Policy{attempts, 0, {}, {}});
    const Attempt &a = tried.last();
    // Malformed, truncated and wrong-address replies keep this status; only their text differs.
    int32_t status = ZLT_ERR_BAD_FRAME;
    std::string why;
    switch (a.outcome) {
    case Outcome::Reply:
        for (size_t i = 0; i < info.replyValues; ++i)
            out[i] = getValue(m_reply.payload, i);
        status = ZLT_OK;
        break;
    case Outcome::Refused:
        status = m_error.set(a.detail, context(info.name, address, tried.count, attempts)
                                           + ": the device answered status " + hexByte(m_reply.code));
        break;
    case Outcome::Lost:
    case Outcome::IoError:
        status = lineFault(a, info.name, context(info.name, address, tried.count, attempts));
        break;
    case Outcome::Malformed:
        why = a.detail < 0 ? "unknown status byte " + hexByte(m_reply.code)
                           : "reply of " + std::to_string(a.detail) + " payload bytes, expected "
                                 + std::to_string(4 * info.replyValues);
        break;
    case Outcome::BadCrc:
        status = ZLT_ERR_BAD_CRC;
        why = "the reply failed its CRC check";
        break;
    case Outcome::Truncated: why = "reply truncated after " + std::to_string(a.detail) + " bytes"; break;
    case Outcome::WrongAddress: why = "the reply came from address " + std::to_string(a.detail); break;
    case Outcome::NoAnswer:
        status = ZLT_ERR_NO_ANSWER;
        why = "no reply within " + std::to_string(timeoutMs(command)) + " ms";
        if (const std::string delay = m_pipe->extraDelayText(); !delay.empty())
            why += " (" + delay + ")";
        // Only for a device-addressed command on an opened bus, using the known-address test given
        // by the owner.
        if (m_open && info.addressing == Addressing::Device && !m_known(address))
            why += "; the scan found no device there";
        break;
    }
    // These texts name the attempt count but no attempt number; refusals and line faults set their
    // own error above.
    if (!why.empty())
        status = m_error.set(status, context(info.name, address, 0, attempts) + ": " + why);
    line().end(status);
    return status;
}

int32_t SerialLink::call(Command command, int32_t address, const Payload &payload, int32_t *out)
{
    const CommandInfo &info = commandInfo(command);
    if (int32_t status = checkOpen(info.name))
        return status;
    if (int32_t status = checkAddress(info.name, address))
        return status;
    // Commands marked Repeat get kAttempts tries; the rest are sent once.
    return transact(command, address, payload, out, info.retry == RetryPolicy::Repeat ? kAttempts : 1);
}

int32_t SerialLink::broadcast(Command command, const Payload &payload)
{
    const CommandInfo &info = commandInfo(command);
    if (int32_t status = checkOpen(info.name))
        return status;
    line().begin(kBroadcastAddress, false);
    const Attempt a = run(Request{command, kBroadcastAddress, payload}, Policy{}).last();
    // Logged as failed unless the request went out; the caller is told only of line faults.
    line().end(a.outcome == Outcome::Reply ? ZLT_OK : ZLT_ERR_PORT_IO);
    if (a.outcome == Outcome::Lost || a.outcome == Outcome::IoError)
        return lineFault(a, info.name, context(info.name, kBroadcastAddress, 1, 1));
    return ZLT_OK;
}

int32_t SerialLink::identify(int32_t address, int attempts, IdentifiedDevice &found)
{
    int32_t values[3] = {};
    const int32_t status = transact(Command::Identify, address, Payload(), values, attempts);
    if (status == ZLT_OK)
        found = IdentifiedDevice{values[0], values[1], values[2], address};
    return status;
}

} // namespace zlt
