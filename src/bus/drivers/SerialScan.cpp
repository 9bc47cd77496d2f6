#include "SerialBus.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// The scan of the serial bus: the slotted Identify all at one rate and the
// checks of what it heard, the rate found by trying each, the rate changes
// confirmed by read-back, and the search of the ports.

namespace zlt {

using namespace protocol;

namespace {

constexpr size_t kMaxSearchedPorts = 64;  // a bound on one search, whatever the patterns match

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

} // namespace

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

} // namespace zlt
