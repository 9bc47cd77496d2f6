#include "SerialScan.h"

#include <algorithm>
#include <set>
#include <thread>

namespace zlt {

using namespace protocol;

namespace {

using Clock = SerialLink::Clock;
using Outcome = SerialLink::Outcome;
using Payload = SerialLink::Payload;
constexpr int kAttempts = SerialLink::kAttempts;

constexpr size_t kMaxSearchedPorts = 64;  // a bound on one search, whatever the patterns match

} // namespace

SerialScan::SerialScan(SerialLink &link, LastError &error, std::string port, int32_t startBaud)
    : m_link(link), m_error(error), m_configuredPort(std::move(port)), m_startBaud(startBaud)
{
}

std::string SerialScan::ScanSeen::describe() const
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

int32_t SerialScan::listenSlots(Slots &slots, ScanSeen &seen)
{
    const CommandInfo &info = commandInfo(Command::IdentifyAll);
    const int32_t baud = m_link.baud();
    const int64_t slotUs = slotTimeUs(baud);
    const int64_t requestUs = wireTimeUs(requestSize(info), baud);
    const int64_t replyUs = wireTimeUs(replySize(info), baud);
    const int64_t turnaroundUs = 1000 * int64_t(m_link.timing().turnaroundMs + m_link.pipeDelayMs());
    const int64_t allowanceUs = turnaroundUs + 1000 * int64_t(m_link.timing().marginMs);
    int64_t waitedBefore = SerialLink::threadHeldNs();
    int last = -1;          // address of the last good reply
    bool damaged = false;   // damage seen since then
    // Bytes skipped as noise are damage too: a reply whose start byte was hit
    // is skipped whole and leaves nothing else behind.
    uint32_t skipped = 0;
    auto noticeSkipped = [&] {
        if (m_link.parser().stats().discarded != skipped) {
            skipped = m_link.parser().stats().discarded;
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
    const auto sent = Clock::now();
    auto hear = [&](Frame *frame) {
        noticeSkipped();
        readable = true;
        if (!frame) {
            uint8_t header[kHeaderSize];
            if (m_link.parser().lastDamagedHeader(header) && (header[1] >> 4) == m_link.sequence()
                && (header[1] & 0x0F) < kAddressCount && header[2] == uint8_t(WireStatus::Ok)
                && header[3] == 4 * info.replyValues)
                seen.rateIsRight = true;
            damaged = true;
            return diag::Verdict::CrcError;
        }
        if (frame->sequence != m_link.sequence())
            return diag::Verdict::Stale;   // an earlier window's
        // A reply ends no sooner than its slot allows, and in address order:
        // one that does not carries another device's address.
        const int64_t endUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        const int64_t earliestUs = requestUs + frame->address * slotUs + replyUs;
        if (frame->address >= kAddressCount || int(frame->address) <= last || frame->code != uint8_t(WireStatus::Ok)
            || frame->payload.size() != 4 * info.replyValues || endUs < earliestUs) {
            seen.rateIsRight = true;
            damaged = true;
            return diag::Verdict::WrongAddress;
        }
        const int address = frame->address;
        if (damaged)
            suspectUpTo(address);
        last = address;
        const IdentifiedDevice device{getValue(frame->payload, 0), getValue(frame->payload, 1),
                                      getValue(frame->payload, 2), address};
        if (slots.present[address])
            return diag::Verdict::Good;
        // Read well after its slot, or later than a device's turnaround
        // explains (or after this thread waited for a processor) with the
        // slot before it empty, it may be another slot's reply carrying the
        // wrong address: it is checked before it counts.
        // Where a slot is shorter than a device's turnaround (the faster
        // rates) timing cannot tell neighbours apart at all.
        const int64_t waited = SerialLink::threadHeldNs();
        const int64_t waitedUs = waited < 0 || waitedBefore < 0 ? slotUs : (waited - waitedBefore) / 1000;
        waitedBefore = waited;
        const bool belowEmpty = address > 0 && !slots.present[address - 1] && !slots.unsure[address - 1];
        const bool unsure = endUs - earliestUs > allowanceUs
                            || (belowEmpty && (endUs - earliestUs > turnaroundUs || waitedUs >= slotUs - turnaroundUs));
        slots.heard[address] = device;
        slots.present[address] = !unsure;
        slots.unsure[address] = unsure;
        return diag::Verdict::Good;
    };
    SerialLink::Policy window;
    window.windowUs = requestUs + 15 * slotUs + allowanceUs;
    window.hear = hear;
    const SerialLink::Attempt heard = m_link.run({Command::IdentifyAll, kBroadcastAddress, Payload()}, window).last();
    if (heard.outcome == Outcome::Lost || heard.outcome == Outcome::IoError)
        return m_link.lineFault(heard, "InitializeZLT", "InitializeZLT scan at " + std::to_string(baud) + " baud");
    noticeSkipped();
    // Noise and nothing readable may be a reply hit at its start, or a line
    // at another rate: listened to again, not asked slot by slot.
    slots.onlyNoise = damaged && !readable;
    if (damaged && readable)
        suspectUpTo(kAddressCount);
    return ZLT_OK;
}

int32_t SerialScan::confirmSlot(Slots &slots, int32_t address, ScanSeen &seen)
{
    IdentifiedDevice answer;
    int32_t status = m_link.identify(address, kAttempts, answer);
    if (status == ZLT_OK) {
        slots.present[address] = answer.serial == slots.heard[address].serial;
        return ZLT_OK;
    }
    if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
        return status;
    if (m_link.lastAttempt().outcome == Outcome::WrongAddress) {
        seen.misaddressed |= uint16_t(1u << address);
        return ZLT_OK;
    }
    // Silent when asked: was the reply the slot below's, carrying this address?
    if (address > 0 && !slots.present[address - 1]) {
        status = m_link.identify(address - 1, kAttempts, answer);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        if (status == ZLT_OK && answer.serial == slots.heard[address].serial) {
            slots.heard[address - 1] = answer;
            slots.present[address - 1] = true;
            return ZLT_OK;
        }
        const SerialLink::Attempt &last = m_link.lastAttempt();
        if (status != ZLT_OK && last.outcome == Outcome::WrongAddress && last.detail == address) {
            seen.misaddressed |= uint16_t(1u << (address - 1));
            return ZLT_OK;
        }
    }
    slots.present[address] = true;  // nothing says otherwise: the reply in its slot stands
    return ZLT_OK;
}

int32_t SerialScan::scanAtCurrentRate(std::vector<IdentifiedDevice> &found, ScanSeen &seen)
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
        const int32_t status = m_link.identify(address, kAttempts, slots.heard[address]);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        slots.present[address] = status == ZLT_OK;
        const uint16_t bit = uint16_t(1u << address);
        const Outcome outcome = m_link.lastAttempt().outcome;
        if (!slots.present[address] && outcome == Outcome::BadCrc)
            seen.crc |= bit;
        else if (!slots.present[address] && outcome == Outcome::Truncated)
            seen.truncated |= bit;
        else if (!slots.present[address] && outcome == Outcome::WrongAddress)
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

int32_t SerialScan::moveBus(Command command, const Payload &payload, int32_t baud, const char *operation,
                            const std::vector<IdentifiedDevice> &devices)
{
    if (m_link.rateFixed() && baud != m_link.baud())
        return m_link.switchRate(baud, operation);
    if (int32_t status = m_link.broadcast(command, payload))
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_link.timing().settleMs));
    if (int32_t status = m_link.switchRate(baud, operation))
        return status;
    return confirmDevices(operation, devices);
}

int32_t SerialScan::confirmDevices(const char *operation, const std::vector<IdentifiedDevice> &devices)
{
    std::string missing;
    for (const IdentifiedDevice &device : devices) {
        IdentifiedDevice answer;
        const int32_t status = m_link.identify(device.address, kAttempts, answer);
        if (status == ZLT_ERR_PORT_LOST || status == ZLT_ERR_PORT_IO)
            return status;
        if (status != ZLT_OK || answer.serial != device.serial)
            missing += (missing.empty() ? "" : ", ") + std::to_string(device.address);
    }
    if (missing.empty())
        return ZLT_OK;
    return m_error.set(ZLT_ERR_NOT_CONFIRMED, std::string(operation) + " at " + std::to_string(m_link.baud())
                                                  + " baud: no answer from address " + missing + " after "
                                                  + SerialLink::attemptsText(kAttempts));
}

int32_t SerialScan::initialize(int32_t portHint, int32_t flags, std::vector<IdentifiedDevice> &devices)
{
    if (portHint < 0 || portHint > 255)
        return m_error.set(ZLT_ERR_OUT_OF_RANGE, "InitializeZLT: port number " + std::to_string(portHint));
    m_link.shut();
    devices.clear();
    m_tries.clear();
    if (portHint == 0 && searches())
        return searchPorts(flags, devices);
    m_link.setPath(portHint > 0 ? "/dev/ttyUSB" + std::to_string(portHint) : m_configuredPort);
    const int32_t status = initializeOn(flags, devices);
    m_tries.push_back({m_link.path(), status, m_tryResult});
    return status;
}

std::vector<SerialScan::Candidate> SerialScan::searchCandidates(size_t &leftOut) const
{
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    size_t tried = 0;
    leftOut = 0;
    auto add = [&](const std::string &path, const std::string &skipped) {
        if (!seen.insert(path).second)
            return;
        if (skipped.empty() && tried == kMaxSearchedPorts) {
            ++leftOut;
            return;
        }
        tried += skipped.empty();
        candidates.push_back({path, skipped});
    };
    for (const std::string &port : m_preferred)
        if (!isPortSearch(port))
            add(port, isNetworkPort(port) ? std::string() : notSearchedReason(port, m_systemRoot));
    for (const PortInfo &port : findPorts(searchPatternsFromEnvironment(), false, m_systemRoot))
        add(port.path, port.notSearched ? port.problem : std::string());
    return candidates;
}

int32_t SerialScan::searchPorts(int32_t flags, std::vector<IdentifiedDevice> &devices)
{
    size_t leftOut = 0;
    const std::vector<Candidate> candidates = searchCandidates(leftOut);
    if (candidates.empty()) {
        m_link.setPath(m_configuredPort);
        std::string patterns;
        for (const std::string &pattern : searchPatternsFromEnvironment())
            patterns += (patterns.empty() ? "" : ":") + pattern;
        m_tries.push_back({patterns, ZLT_ERR_PORT_OPEN, "no serial port found"});
        return m_error.set(ZLT_ERR_PORT_OPEN, "InitializeZLT: no serial port found to search (" + patterns + ")");
    }
    // Every port to try is probed at the same time, each on a link of its
    // own, so a search takes about as long as its slowest port. The first
    // port in the order of the search that has devices wins; its link here
    // then opens it at the rate found.
    struct Probe {
        std::string path;
        std::string problem;   // why it was not opened; empty: it was probed
        bool searched = false; // not left alone as a console or a session's terminal
        int32_t status = ZLT_ERR_PORT_OPEN;
        std::string result;
        int32_t baud = 0;
    };
    std::vector<Probe> probes;
    for (const Candidate &candidate : candidates) {
        Probe probe;
        probe.path = candidate.path;
        probe.problem = candidate.skipped;
        probe.searched = candidate.skipped.empty();
        bool inUse = false;
        if (probe.problem.empty() && !isNetworkPort(candidate.path))
            probe.problem = portProblem(candidate.path, inUse);
        probes.push_back(std::move(probe));
    }
    std::vector<std::thread> running;
    for (Probe &probe : probes) {
        if (!probe.problem.empty())
            continue;
        running.emplace_back([this, &probe, flags] {
            LastError error;
            const LinkTiming timing = m_link.timing();
            SerialLink link(probe.path, m_startBaud, timing, error, [](int32_t) { return false; });
            link.setPipeMaker(m_link.pipeMaker());
            SerialScan scan(link, error, probe.path, m_startBaud);
            scan.setStartRateProblem(m_startRateProblem);
            std::vector<IdentifiedDevice> found;
            // Every rate, as auto-baud does: the search does not know the line's rate.
            probe.status = scan.initializeOn(flags | kAutoBaud, found);
            probe.result = scan.m_tryResult;
            probe.baud = link.baud();
            link.shut();
        });
    }
    for (std::thread &thread : running)
        thread.join();

    std::string summary;
    size_t searched = 0;
    for (const Probe &probe : probes) {
        searched += probe.searched;
        if (!probe.problem.empty() || probe.status != ZLT_OK) {
            // A console or a session's terminal is never opened: scan frames there would reach a person.
            m_tries.push_back({probe.path, probe.status, probe.problem.empty() ? probe.result : probe.problem});
            summary += (summary.empty() ? "" : "; ") + probe.path + ": " + m_tries.back().result;
            continue;
        }
        m_link.drop(probe.path, probe.baud);
        const int32_t status = initializeOn(flags | kAutoBaud | kKeepRate, devices);
        m_tries.push_back({probe.path, status, m_tryResult});
        if (status == ZLT_OK)
            return ZLT_OK;
        summary += (summary.empty() ? "" : "; ") + probe.path + ": " + m_tries.back().result;
    }
    const std::string limit = "not searched (a search tries at most " + std::to_string(kMaxSearchedPorts) + ")";
    std::string beyond;
    if (leftOut > 0) {
        const std::string more = std::to_string(leftOut) + (leftOut == 1 ? " more port" : " more ports");
        m_tries.push_back({more, ZLT_ERR_PORT_OPEN, limit});
        beyond = ", and " + more + " " + limit;
    }
    // No port is the bus's: it is described as searching again, at its start rate.
    m_link.drop(m_configuredPort, m_startBaud);
    return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no devices on the " + std::to_string(searched)
                                               + (searched == 1 ? " port" : " ports") + " searched" + beyond + ": "
                                               + summary);
}

int32_t SerialScan::initializeOn(int32_t flags, std::vector<IdentifiedDevice> &devices)
{
    const std::string &path = m_link.path();
    const int32_t first = (flags & kKeepRate) && isBaudRate(m_link.baud()) ? m_link.baud() : m_startBaud;
    if (!isBaudRate(first)) {
        const std::string problem = m_startRateProblem.empty() ? "start rate " + std::to_string(first)
                                                                : m_startRateProblem;
        m_tryResult = m_startRateProblem.empty() ? problem + " is not a rate" : problem;
        return m_error.set(ZLT_ERR_BAD_BAUD_RATE, "InitializeZLT: " + problem);
    }

    std::string error;
    if (int32_t status = m_link.start(first, error)) {
        bool inUse = false;
        m_tryResult = isNetworkPort(path) ? std::string() : portProblem(path, inUse);
        if (m_tryResult.empty())
            m_tryResult = error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
        return m_error.set(status, error);
    }

    std::vector<int32_t> rates{first};
    if ((flags & kAutoBaud) && !m_link.rateFixed())
        for (int32_t rate : kBaudRates)
            if (rate != first)
                rates.push_back(rate);
    std::string tried;
    std::vector<IdentifiedDevice> found;
    for (int32_t rate : rates) {
        int32_t status = rate == m_link.baud() ? ZLT_OK : m_link.switchRate(rate, "InitializeZLT");
        ScanSeen seen;
        if (status == ZLT_OK)
            status = scanAtCurrentRate(found, seen);
        if (status != ZLT_OK) {
            m_link.close();
            m_tryResult = m_error.text();
            return status;
        }
        if (!found.empty())
            break;
        // Replies that were there but unreadable: the rate is right, the line is not.
        if (seen.any()) {
            m_link.close();
            m_tryResult = "no device could be read: " + seen.describe() + " at " + std::to_string(rate) + " baud";
            return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no device could be read on " + path + ": "
                                                       + seen.describe() + " at " + std::to_string(rate) + " baud"
                                                       + (tried.empty() ? "" : "; nothing answered at " + tried
                                                                                   + " baud"));
        }
        tried += (tried.empty() ? "" : ", ") + std::to_string(rate);
    }
    if (found.empty()) {
        m_link.close();
        m_tryResult = rates.size() == kBaudRates.size() ? std::string("no device answered at any rate")
                                                        : "no device answered at " + tried + " baud";
        return m_error.set(ZLT_ERR_NO_DEVICES, "InitializeZLT: no device answered at addresses 0..14 on " + path
                                                   + " at " + tried + " baud"
                                                   + (m_link.rateFixed() ? " (the rate its server fixes)" : ""));
    }
    devices = std::move(found);
    m_link.markOpen();
    m_error.clear();
    m_tryResult = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") + " at "
                  + std::to_string(m_link.baud()) + " baud";
    return ZLT_OK;
}

} // namespace zlt
