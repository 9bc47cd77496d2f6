#include "SerialBus.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

namespace zlt {

using namespace protocol;

namespace {

constexpr int kAttempts = 3;        // the first try and up to two retries
constexpr int kFirstBackoffMs = 100;
constexpr int kMaxBackoffMs = 2000;
constexpr size_t kMaxSearchedPorts = 64;  // a bound on one search, whatever the patterns match

std::string hexByte(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Nanoseconds this thread has spent runnable but waiting for a processor; -1
// when the system does not tell.
int64_t runQueueWaitNs()
{
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[96];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    unsigned long long running = 0, waiting = 0;
    return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? int64_t(waiting) : -1;
}

std::string attemptsText(int attempts)
{
    return attempts == 1 ? "1 attempt" : std::to_string(attempts) + " attempts";
}

} // namespace

SerialBus::SerialBus(std::string port, int32_t baudRate)
    : m_configuredPort(std::move(port)), m_path(m_configuredPort), m_startBaud(baudRate), m_baud(baudRate)
{
    m_parser.keepDamage(true);
    observeWith(&m_monitor);
}

SerialBus::~SerialBus()
{
    closePipe();
}

int32_t SerialBus::openPipe(int32_t baud, std::string &error)
{
    m_pipe = makeBytePipe(m_path, error);
    if (!m_pipe)
        return ZLT_ERR_PORT_OPEN;
    int32_t status = m_pipe->open(baud, error);
    if (status != ZLT_ERR_PORT_OPEN || !m_initialized)
        return status;
    // The adapter came back under another name: its by-id name leads to it,
    // else the terminal of the adapter with its USB serial number.
    for (const std::string &again : {m_byId, terminalWithUsbSerial(m_usbSerial)}) {
        if (again.empty() || again == m_path)
            continue;
        m_pipe = makeBytePipe(again, error);
        if (m_pipe && (status = m_pipe->open(baud, error)) == ZLT_OK) {
            m_path = again;
            return status;
        }
    }
    return status;
}

void SerialBus::closePipe()
{
    if (m_pipe)
        m_pipe->close();
}

int SerialBus::timeoutMs(Command command) const
{
    const CommandInfo &info = commandInfo(command);
    // A refusal may carry a 32-bit status even where a good reply is empty.
    const size_t reply = std::max(replySize(info), kHeaderSize + 4 + kCrcSize);
    const int64_t us = wireTimeUs(requestSize(info), m_baud) + wireTimeUs(reply, m_baud)
                       + 1000 * int64_t(m_timing.turnaroundMs + pipeDelayMs() + m_timing.marginMs);
    return int((us + 999) / 1000);
}

std::string SerialBus::context(const char *operation, int32_t address, int attempt, int attempts) const
{
    std::string text = std::string(operation) + " at address " + std::to_string(address);
    if (address == kBroadcastAddress)
        text = std::string(operation) + " (broadcast)";
    text += ", " + std::to_string(m_baud) + " baud";
    if (attempt > 0)
        text += ", attempt " + std::to_string(attempt) + " of " + std::to_string(attempts);
    else if (attempts > 0)
        text += ", " + attemptsText(attempts);
    return text;
}

const SerialBus::Device *SerialBus::deviceAt(int32_t address) const
{
    for (const Device &device : m_devices)
        if (device.address == address)
            return &device;
    return nullptr;
}

int32_t SerialBus::checkOpen(const char *operation)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, std::string(operation) + ": the bus is not open");
    if (!m_lost)
        return ZLT_OK;
    const auto now = Clock::now();
    if (now < m_reopenAt) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_reopenAt - now).count();
        return m_error.set(ZLT_ERR_PORT_LOST, m_path + ": " + operation + ": next reopen in "
                                                  + std::to_string(wait) + " ms");
    }
    std::string error;
    if (openPipe(m_baud, error) != ZLT_OK) {
        m_reopenAt = now + std::chrono::milliseconds(m_backoffMs);
        const int wait = m_backoffMs;
        m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
        return m_error.set(ZLT_ERR_PORT_LOST, operation + std::string(": cannot reopen ") + error
                                                  + "; next try in " + std::to_string(wait) + " ms");
    }
    m_lost = false;
    m_backoffMs = kFirstBackoffMs;
    m_parser.reset();
    return ZLT_OK;
}

int32_t SerialBus::checkAddress(const char *operation, int32_t address)
{
    if (address < 0 || address > 14)
        return m_error.set(ZLT_ERR_BAD_ADDRESS,
                           std::string(operation) + ": address " + std::to_string(address) + " is outside 0..14");
    return ZLT_OK;
}

int32_t SerialBus::portLost(const char *operation)
{
    closePipe();
    m_lost = true;
    m_reopenAt = Clock::now();  // the next call tries at once, later ones back off
    m_backoffMs = kFirstBackoffMs;
    return m_error.set(ZLT_ERR_PORT_LOST, m_path + ": " + m_pipe->errorText() + " during " + operation + " at "
                                              + std::to_string(m_baud) + " baud");
}

std::string SerialBus::ioErrorText(int error) const
{
    // The pipe's own words where the failure was the pipe's (a flooded line, say).
    return m_pipe && error == m_pipe->errorNumber() ? m_pipe->errorText() : std::string(std::strerror(error));
}

SerialBus::Payload::Payload(const int32_t *values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes[size++] = uint8_t(uint32_t(values[i]) >> shift);
    }
}

SerialBus::Outcome SerialBus::send(const CommandInfo &info, uint8_t address, const Payload &payload,
                                   uint8_t &sequence, int &error)
{
    m_sequence = uint8_t((m_sequence + 1) & 0x0F);
    sequence = m_sequence;
    const size_t size = encodeFrame(FrameKind::Request, address, sequence, uint8_t(info.command), payload.bytes,
                                    payload.size, m_request);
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
    case BytePipe::Io::Timeout: error = ETIMEDOUT; return Outcome::IoError;
    case BytePipe::Io::Error: error = m_pipe->errorNumber(); return Outcome::IoError;
    }
    line().sent(m_request, size);
    if (info.addressing == Addressing::Broadcast)
        m_pipe->drain();
    return Outcome::Reply;
}

bool SerialBus::logDamage()
{
    bool damaged = false;
    for (const FrameParser::Damage &piece : m_parser.damage()) {
        using Kind = FrameParser::Damage::Kind;
        const diag::Verdict verdict = piece.kind == Kind::Crc     ? diag::Verdict::CrcError
                                      : piece.kind == Kind::Noise ? diag::Verdict::Noise
                                                                  : diag::Verdict::Framing;
        line().received(piece.bytes.data(), piece.size, verdict, piece.count);
        damaged = damaged || piece.kind != Kind::Noise;
    }
    m_parser.clearDamage();
    return damaged;
}

void SerialBus::heard(diag::Verdict verdict)
{
    const std::span<const uint8_t> bytes = m_parser.frameBytes();
    line().received(bytes.data(), bytes.size(), verdict);
}

template <class Take>
SerialBus::Outcome SerialBus::receive(Clock::time_point deadline, Take &&take, int &error)
{
    uint8_t buffer[256];
    const auto began = Clock::now();
    size_t total = 0;
    while (Clock::now() < deadline) {
        BytePipe::Io io = m_pipe->waitReadable(deadline);
        size_t got = 0;
        if (io == BytePipe::Io::Ok)
            io = m_pipe->read(buffer, sizeof buffer, got);
        // No reply window holds this much; a far end that sends it is flooding the line.
        if (io == BytePipe::Io::Ok && (total += got) > BytePipe::kFloodBytes)
            io = m_pipe->flooded(total, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
        if (io == BytePipe::Io::Timeout)
            break;
        if (io == BytePipe::Io::Lost)
            return Outcome::Lost;
        if (io == BytePipe::Io::Error) {
            error = m_pipe->errorNumber();
            return Outcome::IoError;
        }
        m_parser.feed(buffer, got);
        for (;;) {
            const bool found = m_parser.next(m_frame);
            if (logDamage())
                take(static_cast<Frame *>(nullptr));
            if (!found)
                break;
            if (take(&m_frame))
                return Outcome::Reply;
        }
    }
    m_partial = m_parser.pending();
    // The line is quiet: a frame cut short is given up, and what follows it read.
    for (;;) {
        const bool found = m_parser.next(m_frame, true);
        if (logDamage())
            take(static_cast<Frame *>(nullptr));
        if (!found)
            break;
        if (take(&m_frame))
            return Outcome::Reply;
    }
    return Outcome::NoAnswer;
}

SerialBus::Attempt SerialBus::exchange(const CommandInfo &info, uint8_t address, const Payload &payload)
{
    Attempt result;
    uint8_t sequence = 0;
    result.outcome = send(info, address, payload, sequence, result.detail);
    if (result.outcome != Outcome::Reply || info.addressing == Addressing::Broadcast)
        return result;

    const uint8_t expected = info.addressing == Addressing::BySerial ? kBroadcastAddress : address;
    int wrongAddress = -1;
    // Stale replies (an earlier attempt's) carry another sequence number and are dropped.
    auto take = [&](Frame *frame) {
        if (!frame)
            return false;
        if (frame->sequence != sequence) {
            heard(diag::Verdict::Stale);
            return false;
        }
        if (frame->address != expected) {
            heard(diag::Verdict::WrongAddress);
            wrongAddress = frame->address;
            return false;
        }
        heard(diag::Verdict::Good);
        std::swap(m_reply, *frame);  // both keep their storage for the next exchange
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs(info.command));
    result.outcome = receive(deadline, take, result.detail);
    if (result.outcome != Outcome::NoAnswer)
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

int32_t SerialBus::transact(Command command, int32_t address, const Payload &payload, int32_t *out, int attempts)
{
    line().begin(address);
    const int32_t status = transactAttempts(command, address, payload, out, attempts);
    line().end(status);
    return status;
}

int32_t SerialBus::transactAttempts(Command command, int32_t address, const Payload &payload, int32_t *out,
                                    int attempts)
{
    const CommandInfo &info = commandInfo(command);

    int32_t status = ZLT_ERR_NO_ANSWER;
    std::string why;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const Attempt a = exchange(info, uint8_t(address), payload);
        m_lastAttempt = a;
        switch (a.outcome) {
        case Outcome::Reply: {
            const int32_t replied = statusFromWire(m_reply.code, m_reply.payload);
            if (replied < 0) {
                status = ZLT_ERR_BAD_FRAME;
                why = "unknown status byte " + hexByte(m_reply.code);
                continue;
            }
            if (replied != ZLT_OK)
                return m_error.set(replied, context(info.name, address, attempt, attempts)
                                                + ": the device answered status " + hexByte(m_reply.code));
            if (m_reply.payload.size() != 4u * info.replyValues) {
                status = ZLT_ERR_BAD_FRAME;
                why = "reply of " + std::to_string(m_reply.payload.size()) + " payload bytes, expected "
                      + std::to_string(4 * info.replyValues);
                continue;
            }
            for (size_t i = 0; i < info.replyValues; ++i)
                out[i] = getValue(m_reply.payload, i);
            return ZLT_OK;
        }
        case Outcome::Lost:
            return portLost(info.name);
        case Outcome::IoError:
            return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(a.detail) + " ("
                                                    + context(info.name, address, attempt, attempts) + ")");
        case Outcome::BadCrc:
            status = ZLT_ERR_BAD_CRC;
            why = "the reply failed its CRC check";
            break;
        case Outcome::Truncated:
            status = ZLT_ERR_BAD_FRAME;
            why = "reply truncated after " + std::to_string(a.detail) + " bytes";
            break;
        case Outcome::WrongAddress:
            status = ZLT_ERR_BAD_FRAME;
            why = "the reply came from address " + std::to_string(a.detail);
            break;
        case Outcome::NoAnswer:
            status = ZLT_ERR_NO_ANSWER;
            why = "no reply within " + std::to_string(timeoutMs(command)) + " ms";
            if (const std::string delay = m_pipe->extraDelayText(); !delay.empty())
                why += " (" + delay + ")";
            if (m_initialized && info.addressing == Addressing::Device && !deviceAt(address))
                why += "; the scan found no device there";
            break;
        }
    }
    return m_error.set(status, context(info.name, address, 0, attempts) + ": " + why);
}

int32_t SerialBus::call(Command command, int32_t address, const Payload &payload, int32_t *out)
{
    const CommandInfo &info = commandInfo(command);
    if (int32_t status = checkOpen(info.name))
        return status;
    if (int32_t status = checkAddress(info.name, address))
        return status;
    return transact(command, address, payload, out, info.retry == RetryPolicy::Repeat ? kAttempts : 1);
}

int32_t SerialBus::broadcast(Command command, const Payload &payload)
{
    const CommandInfo &info = commandInfo(command);
    if (int32_t status = checkOpen(info.name))
        return status;
    line().begin(kBroadcastAddress, false);
    const Attempt a = exchange(info, kBroadcastAddress, payload);
    line().end(a.outcome == Outcome::Reply ? ZLT_OK : ZLT_ERR_PORT_IO);
    if (a.outcome == Outcome::Lost)
        return portLost(info.name);
    if (a.outcome == Outcome::IoError)
        return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(a.detail) + " ("
                                                + context(info.name, kBroadcastAddress, 1, 1) + ")");
    return ZLT_OK;
}

int32_t SerialBus::identify(int32_t address, int attempts, Device &found)
{
    int32_t values[3] = {};
    const int32_t status = transact(Command::Identify, address, Payload(), values, attempts);
    if (status == ZLT_OK)
        found = Device{values[0], values[1], values[2], address};
    return status;
}

std::string SerialBus::ScanSeen::describe() const
{
    auto addresses = [](uint16_t set) {
        std::string list;
        int count = 0;
        for (int address = 0; address < kAddressCount; ++address) {
            if (set & (1u << address)) {
                list += (list.empty() ? "" : ", ") + std::to_string(address);
                ++count;
            }
        }
        return (count == 1 ? " (address " : " (addresses ") + list + ")";
    };
    std::string text;
    auto add = [&](uint16_t set, const char *what) {
        if (set)
            text += (text.empty() ? "" : "; ") + std::string(what) + addresses(set);
    };
    add(crc, "replies failed their CRC check");
    add(truncated, "replies were cut short");
    add(misaddressed, "replies carried another address than the one asked");
    return text.empty() ? "replies were damaged" : text;
}

int32_t SerialBus::listenSlots(Slots &slots, ScanSeen &seen)
{
    const CommandInfo &info = commandInfo(Command::IdentifyAll);
    const int64_t slotUs = slotTimeUs(m_baud);
    const int64_t requestUs = wireTimeUs(requestSize(info), m_baud);
    const int64_t replyUs = wireTimeUs(replySize(info), m_baud);
    const int64_t turnaroundUs = 1000 * int64_t(m_timing.turnaroundMs + pipeDelayMs());
    const int64_t allowanceUs = turnaroundUs + 1000 * int64_t(m_timing.marginMs);
    uint8_t sequence = 0;
    int error = 0;
    const auto sent = Clock::now();
    Outcome outcome = send(info, kBroadcastAddress, Payload(), sequence, error);
    if (outcome == Outcome::Reply) {
        int64_t waitedBefore = runQueueWaitNs();
        int last = -1;          // address of the last good reply
        bool damaged = false;   // damage seen since then
        // Bytes skipped as noise are damage too: a reply whose start byte was hit
        // is skipped whole and leaves nothing else behind.
        uint32_t skipped = 0;
        auto noticeSkipped = [&] {
            if (m_parser.stats().discarded != skipped) {
                skipped = m_parser.stats().discarded;
                damaged = true;
            }
        };
        bool readable = false;  // a frame or a damaged header came through
        // Every address between the good replies around damage may be the damaged one.
        auto suspectUpTo = [&](int end) {
            for (int address = last + 1; address < end; ++address)
                slots.suspect[address] = true;
            damaged = false;
        };
        auto take = [&](Frame *frame) {
            noticeSkipped();
            if (!frame) {
                readable = true;
                uint8_t header[kHeaderSize];
                if (m_parser.lastDamagedHeader(header) && (header[1] >> 4) == sequence && (header[1] & 0x0F) < kAddressCount
                    && header[2] == uint8_t(WireStatus::Ok) && header[3] == 4 * info.replyValues)
                    seen.rateIsRight = true;
                damaged = true;
                return false;
            }
            readable = true;
            if (frame->sequence != sequence) {
                heard(diag::Verdict::Stale);
                return false;  // an earlier window's
            }
            // A reply ends no sooner than its slot allows, and in address order:
            // one that does not carries another device's address.
            const int64_t endUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
            const int64_t earliestUs = requestUs + frame->address * slotUs + replyUs;
            if (frame->address >= 15 || int(frame->address) <= last || frame->code != uint8_t(WireStatus::Ok)
                || frame->payload.size() != 4 * info.replyValues || endUs < earliestUs) {
                heard(diag::Verdict::WrongAddress);
                seen.rateIsRight = true;
                damaged = true;
                return false;
            }
            const int address = frame->address;
            if (damaged)
                suspectUpTo(address);
            last = address;
            heard(diag::Verdict::Good);
            const Device device{getValue(frame->payload, 0), getValue(frame->payload, 1),
                                getValue(frame->payload, 2), address};
            if (slots.present[address])
                return false;
            // Read well after its slot, or later than a device's turnaround
            // explains (or after this thread waited for a processor) with the
            // slot before it empty, it may be another slot's reply carrying the
            // wrong address: it is checked before it counts.
            // Where a slot is shorter than a device's turnaround (the faster
            // rates) timing cannot tell neighbours apart at all.
            const int64_t waited = runQueueWaitNs();
            const int64_t waitedUs = waited < 0 || waitedBefore < 0 ? slotUs : (waited - waitedBefore) / 1000;
            waitedBefore = waited;
            const bool belowEmpty = address > 0 && !slots.present[address - 1] && !slots.unsure[address - 1];
            const bool unsure = endUs - earliestUs > allowanceUs
                                || (belowEmpty && (endUs - earliestUs > turnaroundUs
                                                   || waitedUs >= slotUs - turnaroundUs));
            slots.heard[address] = device;
            slots.present[address] = !unsure;
            slots.unsure[address] = unsure;
            return false;
        };
        const auto deadline = sent + std::chrono::microseconds(requestUs + 15 * slotUs + allowanceUs);
        outcome = receive(deadline, take, error);
        noticeSkipped();
        // Noise and nothing readable may be a reply hit at its start, or a line
        // at another rate: listened to again, not asked slot by slot.
        slots.onlyNoise = damaged && !readable;
        if (damaged && readable)
            suspectUpTo(kAddressCount);
    }
    if (outcome == Outcome::Lost)
        return portLost("InitializeZLT");
    if (outcome == Outcome::IoError)
        return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(error) + " (InitializeZLT scan at "
                                                + std::to_string(m_baud) + " baud)");
    return ZLT_OK;
}

int32_t SerialBus::confirmSlot(Slots &slots, int32_t address, ScanSeen &seen)
{
    Device answer;
    int32_t status = identify(address, kAttempts, answer);
    if (status == ZLT_OK) {
        slots.present[address] = answer.serial == slots.heard[address].serial;
        return ZLT_OK;
    }
    if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
        return status;
    if (m_lastAttempt.outcome == Outcome::WrongAddress) {
        seen.misaddressed |= uint16_t(1u << address);
        return ZLT_OK;
    }
    // Silent when asked: was the reply the slot below's, carrying this address?
    if (address > 0 && !slots.present[address - 1]) {
        status = identify(address - 1, kAttempts, answer);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        if (status == ZLT_OK && answer.serial == slots.heard[address].serial) {
            slots.heard[address - 1] = answer;
            slots.present[address - 1] = true;
            return ZLT_OK;
        }
        if (status != ZLT_OK && m_lastAttempt.outcome == Outcome::WrongAddress && m_lastAttempt.detail == address) {
            seen.misaddressed |= uint16_t(1u << (address - 1));
            return ZLT_OK;
        }
    }
    slots.present[address] = true;  // nothing says otherwise: the reply in its slot stands
    return ZLT_OK;
}

int32_t SerialBus::scanAtCurrentRate(std::vector<Device> &found, ScanSeen &seen)
{
    // One window of the slotted Identify all is enough when every reply came
    // clean. Damage narrows down to the addresses between the good replies around
    // it; when those are many, a second window is cheaper than asking each.
    Slots slots;
    if (int32_t status = listenSlots(slots, seen))
        return status;
    int open = 0;
    for (int address = 0; address < kAddressCount; ++address)
        open += slots.suspect[address] && !slots.present[address] && !slots.unsure[address];
    if (open > 2 || slots.onlyNoise) {
        if (int32_t status = listenSlots(slots, seen))
            return status;
    }
    for (int32_t address = 0; address < kAddressCount; ++address) {
        if (!slots.suspect[address] || slots.present[address] || slots.unsure[address])
            continue;
        const int32_t status = identify(address, kAttempts, slots.heard[address]);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        slots.present[address] = status == ZLT_OK;
        const uint16_t bit = uint16_t(1u << address);
        if (!slots.present[address] && m_lastAttempt.outcome == Outcome::BadCrc)
            seen.crc |= bit;
        else if (!slots.present[address] && m_lastAttempt.outcome == Outcome::Truncated)
            seen.truncated |= bit;
        else if (!slots.present[address] && m_lastAttempt.outcome == Outcome::WrongAddress)
            seen.misaddressed |= bit;
    }
    for (int32_t address = 0; address < kAddressCount; ++address) {
        if (!slots.unsure[address] || slots.present[address])
            continue;
        if (int32_t status = confirmSlot(slots, address, seen))
            return status;
    }
    found.clear();
    for (int32_t address = 0; address < kAddressCount; ++address)
        if (slots.present[address])
            found.push_back(slots.heard[address]);
    return ZLT_OK;
}

int32_t SerialBus::switchRate(int32_t baud, const char *operation)
{
    std::string error;
    if (int32_t status = m_pipe->setRate(baud, error))
        return status == ZLT_ERR_PORT_LOST ? portLost(operation) : m_error.set(status, std::string(operation) + ": " + error);
    m_baud = baud;
    m_parser.reset();
    return ZLT_OK;
}

int32_t SerialBus::confirmDevices(const char *operation)
{
    std::string missing;
    for (const Device &device : m_devices) {
        Device answer;
        const int32_t status = identify(device.address, kAttempts, answer);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        if (status != ZLT_OK || answer.serial != device.serial)
            missing += (missing.empty() ? "" : ", ") + std::to_string(device.address);
    }
    if (missing.empty())
        return ZLT_OK;
    return m_error.set(ZLT_ERR_NOT_CONFIRMED, std::string(operation) + " at " + std::to_string(m_baud)
                                                  + " baud: no answer from address " + missing + " after "
                                                  + attemptsText(kAttempts));
}

int32_t SerialBus::initialize(int32_t portHint, int32_t flags)
{
    if (portHint < 0 || portHint > 255)
        return m_error.set(ZLT_ERR_OUT_OF_RANGE, "InitializeZLT: port number " + std::to_string(portHint));
    closePipe();
    m_initialized = false;
    m_lost = false;
    m_devices.clear();
    m_tries.clear();
    if (portHint == 0 && searches())
        return searchPorts(flags);
    m_path = portHint > 0 ? "/dev/ttyUSB" + std::to_string(portHint) : m_configuredPort;
    const int32_t status = initializeOn(flags);
    m_tries.push_back({m_path, status, m_tryResult});
    return status;
}

std::vector<std::string> SerialBus::searchCandidates() const
{
    std::vector<std::string> candidates;
    auto add = [&](const std::string &path) {
        if (candidates.size() < kMaxSearchedPorts
            && std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(path);
    };
    for (const std::string &port : m_preferred)
        if (!isPortSearch(port))
            add(port);
    for (const PortInfo &port : findPorts(searchPatternsFromEnvironment(), false))
        add(port.path);
    return candidates;
}

int32_t SerialBus::searchPorts(int32_t flags)
{
    const std::vector<std::string> candidates = searchCandidates();
    if (candidates.empty()) {
        m_path = m_configuredPort;
        std::string patterns;
        for (const std::string &pattern : searchPatternsFromEnvironment())
            patterns += (patterns.empty() ? "" : ":") + pattern;
        m_tries.push_back({patterns, ZLT_ERR_PORT_OPEN, "no serial port found"});
        return m_error.set(ZLT_ERR_PORT_OPEN, "InitializeZLT: no serial port found to search (" + patterns + ")");
    }
    std::string summary;
    for (const std::string &candidate : candidates) {
        m_path = candidate;
        bool inUse = false;
        const std::string problem = isNetworkPort(candidate) ? std::string() : portProblem(candidate, inUse);
        int32_t status = ZLT_ERR_PORT_OPEN;
        if (problem.empty()) {
            // Every rate, as auto-baud does: the search does not know the line's rate.
            status = initializeOn(flags | kInitAutoBaud);
            m_tries.push_back({candidate, status, m_tryResult});
        } else {
            m_tries.push_back({candidate, status, problem});
        }
        if (status == ZLT_OK)
            return ZLT_OK;
        summary += (summary.empty() ? "" : "; ") + candidate + ": " + m_tries.back().result;
    }
    // No port is the bus's: it is described as searching again, at its start rate.
    m_pipe.reset();
    m_path = m_configuredPort;
    m_baud = m_startBaud;
    return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no devices on the " + std::to_string(candidates.size())
                                               + (candidates.size() == 1 ? " port" : " ports") + " searched: "
                                               + summary);
}

int32_t SerialBus::initializeOn(int32_t flags)
{
    const int32_t first = (flags & kInitKeepRate) && isBaudRate(m_baud) ? m_baud : m_startBaud;
    if (!isBaudRate(first)) {
        const std::string problem = m_startRateProblem.empty() ? "start rate " + std::to_string(first)
                                                                : m_startRateProblem;
        m_tryResult = m_startRateProblem.empty() ? problem + " is not a rate" : problem;
        return m_error.set(ZLT_ERR_BAD_BAUD_RATE, "InitializeZLT: " + problem);
    }

    std::string error;
    if (int32_t status = openPipe(first, error)) {
        bool inUse = false;
        m_tryResult = isNetworkPort(m_path) ? std::string() : portProblem(m_path, inUse);
        if (m_tryResult.empty())
            m_tryResult = error.rfind(m_path + ": ", 0) == 0 ? error.substr(m_path.size() + 2) : error;
        return m_error.set(status, error);
    }
    m_baud = first;
    m_parser.reset();

    std::vector<int32_t> rates{first};
    if ((flags & kInitAutoBaud) && !m_pipe->rateFixed())
        for (int32_t rate : kBaudRates)
            if (rate != first)
                rates.push_back(rate);
    std::string tried;
    std::vector<Device> found;
    for (int32_t rate : rates) {
        int32_t status = rate == m_baud ? ZLT_OK : switchRate(rate, "InitializeZLT");
        ScanSeen seen;
        if (status == ZLT_OK)
            status = scanAtCurrentRate(found, seen);
        if (status != ZLT_OK) {
            closePipe();
            m_tryResult = m_error.text();
            return status;
        }
        if (!found.empty())
            break;
        // Replies that were there but unreadable: the rate is right, the line is not.
        if (seen.any()) {
            closePipe();
            m_tryResult = "no device could be read: " + seen.describe() + " at " + std::to_string(rate) + " baud";
            return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no device could be read on " + m_path + ": "
                                                       + seen.describe() + " at " + std::to_string(rate) + " baud"
                                                       + (tried.empty() ? "" : "; nothing answered at " + tried
                                                                                   + " baud"));
        }
        tried += (tried.empty() ? "" : ", ") + std::to_string(rate);
    }
    if (found.empty()) {
        closePipe();
        m_tryResult = rates.size() == kBaudRates.size() ? std::string("no device answered at any rate")
                                                        : "no device answered at " + tried + " baud";
        return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no device answered at addresses 0..14 on " + m_path
                                                   + " at " + tried + " baud"
                                                   + (m_pipe->rateFixed() ? " (the rate its server fixes)" : ""));
    }
    m_devices = std::move(found);
    m_initialized = true;
    m_byId = isNetworkPort(m_path) ? std::string() : byIdNameOf(m_path);
    m_usbSerial = isNetworkPort(m_path) ? std::string() : usbSerialOf(m_path);
    m_backoffMs = kFirstBackoffMs;
    m_error.clear();
    m_tryResult = std::to_string(m_devices.size()) + (m_devices.size() == 1 ? " device" : " devices") + " at "
                  + std::to_string(m_baud) + " baud";
    return ZLT_OK;
}

diag::LinkInfo SerialBus::linkInfo() const
{
    const diag::LineKind kind = isNetworkPort(m_path) ? diag::LineKind::Network : diag::LineKind::Serial;
    return diag::LinkInfo{kind, portDescription(), m_baud, pipeDelayMs(), m_initialized && !m_lost,
                          m_monitor.sinceOpenUs()};
}

LineLog &SerialBus::line()
{
    if (m_line)
        return *m_line;
    m_unlogged.clear();
    return m_unlogged;
}

void SerialBus::carry(Transaction &transaction)
{
    m_line = &transaction.line;
    transaction.status = perform(transaction);
    m_line = nullptr;
}

int32_t SerialBus::perform(Transaction &t)
{
    switch (t.op) {
    case Op::InitializeZLT: return initialize(t.in[0], t.in[1]);
    case Op::GetNumberOfDevices: return m_initialized ? int32_t(m_devices.size()) : 0;
    case Op::GetDeviceInfo: return deviceInfo(t.in[0], t.out);
    case Op::GetAllDeviceInfo: return factoryRecord(t.in[0], t.out);
    case Op::SetDeviceAddress: return setAddress(t.in[0], t.in[1]);
    case Op::SetBaudRate: return changeRate(t.in[0]);
    case Op::ResetZLT: return resetBus();
    case Op::CloseZLT:
        closePipe();
        m_initialized = false;
        m_lost = false;
        m_devices.clear();
        return ZLT_OK;
    case Op::GetLastErrorText: m_error.copyTo(t.text); return ZLT_OK;
    case Op::IsInitialized: return m_initialized ? 1 : 0;
    case Op::GetCommPort: return commPort(t.out[0]);
    case Op::GetBusyStatus:
        // Calls complete before they return, so no transaction is ever pending in between.
        t.out[0] = 0;
        return ZLT_OK;
    default: break;
    }
    // The rest are one command each: bus-wide, or to the device named first.
    const OperationInfo &info = t.info();
    if (info.scope == Scope::Bus)
        return broadcast(info.command, Payload(t.in.data(), info.inputs));
    return call(info.command, t.in[0], Payload(t.in.data() + 1, info.inputs - 1u), t.out.data());
}

int32_t SerialBus::deviceInfo(int32_t index, std::array<int32_t, kMaxOutputs> &out)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, "GetDeviceInfo: the bus is not open");
    if (index < 0 || index >= int32_t(m_devices.size()))
        return m_error.set(ZLT_ERR_BAD_INDEX, "GetDeviceInfo: index " + std::to_string(index) + " of "
                                                  + std::to_string(m_devices.size()) + " devices");
    const Device &device = m_devices[size_t(index)];
    out = {device.type, device.serial, device.version, device.address};
    return ZLT_OK;
}

int32_t SerialBus::factoryRecord(int32_t index, std::array<int32_t, kMaxOutputs> &out)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, "GetAllDeviceInfo: the bus is not open");
    if (index < 0 || index >= int32_t(m_devices.size()))
        return m_error.set(ZLT_ERR_BAD_INDEX, "GetAllDeviceInfo: index " + std::to_string(index) + " of "
                                                  + std::to_string(m_devices.size()) + " devices");
    return call(Command::ReadFactoryRecord, m_devices[size_t(index)].address, {}, out.data());
}

int32_t SerialBus::setAddress(int32_t serial, int32_t newAddress)
{
    const char *op = "SetDeviceAddress";
    if (int32_t status = checkOpen(op))
        return status;
    if (int32_t status = checkAddress(op, newAddress))
        return status;
    auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device &d) { return d.serial == serial; });
    if (device == m_devices.end())
        return m_error.set(ZLT_ERR_NO_SUCH_SERIAL, std::string(op) + ": the scan found no device with serial number "
                                                       + std::to_string(serial));
    const Device *holder = deviceAt(newAddress);
    if (holder && holder->serial != serial)
        return m_error.set(ZLT_ERR_ADDRESS_IN_USE, std::string(op) + ": address " + std::to_string(newAddress)
                                                       + " is taken by serial number "
                                                       + std::to_string(holder->serial));
    const int32_t oldAddress = device->address;
    const Payload payload{serial, newAddress};
    const CommandInfo &info = commandInfo(Command::SetAddress);
    const std::string what = std::string(op) + " of serial number " + std::to_string(serial) + " from address "
                             + std::to_string(oldAddress) + " to " + std::to_string(newAddress) + ", "
                             + std::to_string(m_baud) + " baud";
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const Attempt a = exchange(info, kBroadcastAddress, payload);
        if (a.outcome == Outcome::Lost)
            return portLost(op);
        if (a.outcome == Outcome::IoError)
            return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(a.detail) + " (" + what + ")");
        if (a.outcome == Outcome::Reply) {
            const int32_t status = statusFromWire(m_reply.code, m_reply.payload);
            if (status != ZLT_OK)
                return m_error.set(status < 0 ? ZLT_ERR_BAD_FRAME : status,
                                   what + ", attempt " + std::to_string(attempt) + ": the device answered status "
                                       + hexByte(m_reply.code));
            device->address = newAddress;
            return ZLT_OK;
        }
        // The answer was lost: ask the new address, then the old one, before sending again.
        Device answer;
        if (identify(newAddress, kAttempts, answer) == ZLT_OK && answer.serial == serial) {
            device->address = newAddress;
            return ZLT_OK;
        }
        if (identify(oldAddress, kAttempts, answer) != ZLT_OK || answer.serial != serial)
            return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", attempt " + std::to_string(attempt)
                                                          + ": no reply, and the device answers at neither address");
    }
    return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", " + attemptsText(kAttempts)
                                                  + ": no reply, and the device is still at its old address");
}

int32_t SerialBus::changeRate(int32_t baudRate)
{
    const char *op = "SetBaudRate";
    if (int32_t status = checkOpen(op))
        return status;
    if (!isBaudRate(baudRate))
        return m_error.set(ZLT_ERR_BAD_BAUD_RATE, std::string(op) + ": " + std::to_string(baudRate)
                                                      + " is not one of " + baudRateList(", "));
    // A line whose rate the far end fixes refuses before any device is told to change.
    if (m_pipe->rateFixed() && baudRate != m_baud)
        return switchRate(baudRate, op);
    if (int32_t status = broadcast(Command::SetBaudRate, Payload{baudRate}))
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.settleMs));
    if (int32_t status = switchRate(baudRate, op))
        return status;
    return confirmDevices(op);
}

int32_t SerialBus::resetBus()
{
    const char *op = "ResetZLT";
    if (int32_t status = checkOpen(op))
        return status;
    if (m_pipe->rateFixed() && m_baud != 9600)
        return switchRate(9600, op);
    if (int32_t status = broadcast(Command::Reset, Payload()))
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.settleMs));
    if (int32_t status = switchRate(9600, op))
        return status;
    return confirmDevices(op);
}

int32_t SerialBus::commPort(int32_t &port)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, "GetCommPort: the bus is not open");
    if (isNetworkPort(m_path)) {
        port = 0;   // not a numbered local port
        return ZLT_OK;
    }
    size_t digits = m_path.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(m_path[digits - 1])))
        --digits;
    int32_t number = 0;
    const char *end = m_path.data() + m_path.size();
    if (digits < m_path.size() && std::from_chars(m_path.data() + digits, end, number).ec != std::errc())
        return m_error.set(ZLT_ERR_OUT_OF_RANGE, "GetCommPort: the number at the end of " + m_path
                                                     + " does not fit a port number");
    port = number;
    return ZLT_OK;
}

} // namespace zlt
