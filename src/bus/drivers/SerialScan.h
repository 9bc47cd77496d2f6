#pragma once

#include "PortSearch.h"
#include "SerialLink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

// The scan of a serial line, over its link: the slotted Identify all at one
// rate and the checks of what it heard, the rate found by trying each, rate
// changes confirmed by read-back, and the search of this machine's ports.
class SerialScan {
public:
    static constexpr int32_t kAutoBaud = 0x01;   // nothing at the start rate: try the other four
    static constexpr int32_t kKeepRate = 0x20;   // start at the rate last in use, not the start rate

    // `port` is scanned unless initialize() names /dev/ttyUSB<n>, or searched
    // when it is kPortSearchName; `startBaud` is the rate tried first.
    SerialScan(SerialLink &link, LastError &error, std::string port, int32_t startBaud);

    // Where an unusable start rate came from, for the refusal's text; empty: the rate itself is named.
    void setStartRateProblem(std::string text) { m_startRateProblem = std::move(text); }
    bool searches() const { return isPortSearch(m_configuredPort); }
    void setPreferredPorts(const std::vector<std::string> &ports) { m_preferred = ports; }
    // Where the search reads /proc and /sys to leave consoles alone; empty:
    // this machine's (notSearchedReason()).
    void setSystemRoot(std::string root) { m_systemRoot = std::move(root); }
    // The ports the last initialize() tried.
    const std::vector<PortTry> &tries() const { return m_tries; }

    // InitializeZLT: the line shut, then scanned (or the ports searched);
    // ZLT_OK with `devices` the devices found, in address order, and the link open.
    int32_t initialize(int32_t portHint, int32_t flags, std::vector<IdentifiedDevice> &devices);
    // Moves the bus to `baud`: `command` tells the devices, this side follows
    // after they settle, and each of `devices` is asked whether it did. A line
    // whose rate the far end fixes only changes this side, refusing as it does.
    int32_t moveBus(protocol::Command command, const SerialLink::Payload &payload, int32_t baud,
                    const char *operation, const std::vector<IdentifiedDevice> &devices);

private:
    // What a scan at one rate saw besides good replies, for its error text.
    struct ScanSeen {
        bool rateIsRight = false;   // a damaged or misplaced frame that reads as an answer to the scan
        uint16_t crc = 0;           // addresses whose replies failed their CRC check (bit per address)
        uint16_t truncated = 0;     // ... came cut short
        uint16_t misaddressed = 0;  // ... carried another address
        bool any() const { return rateIsRight || crc || truncated || misaddressed; }
        std::string describe() const;
    };
    // What the listening windows of one scan made of each address.
    struct Slots {
        IdentifiedDevice heard[15];
        bool present[15] = {};   // a good reply in its own slot
        bool unsure[15] = {};    // a good reply that may have come from another slot
        bool suspect[15] = {};   // damage may have hidden a reply from here
        bool onlyNoise = false;  // the last window heard skipped bytes and nothing readable
    };

    int32_t scanAtCurrentRate(std::vector<IdentifiedDevice> &found, ScanSeen &seen);
    // One listening window of Identify all, adding to `slots`.
    int32_t listenSlots(Slots &slots, ScanSeen &seen);
    // Asks an unsure address (and the one below) whether its reply was its own.
    int32_t confirmSlot(Slots &slots, int32_t address, ScanSeen &seen);
    // Pings every device of `devices` at the current rate; lists those that did not answer.
    int32_t confirmDevices(const char *operation, const std::vector<IdentifiedDevice> &devices);
    // InitializeZLT on the link's port; m_tryResult says what it gave in a few words.
    int32_t initializeOn(int32_t flags, std::vector<IdentifiedDevice> &devices);
    int32_t searchPorts(int32_t flags, std::vector<IdentifiedDevice> &devices);
    // A port of the search, and why it is left alone (empty: it is tried).
    struct Candidate {
        std::string path;
        std::string skipped;
    };
    // The ports to search, preferred ones first, at most kMaxSearchedPorts of
    // them to be tried; `leftOut` counts those past that.
    std::vector<Candidate> searchCandidates(size_t &leftOut) const;

    SerialLink &m_link;
    LastError &m_error;
    std::string m_configuredPort;
    int32_t m_startBaud;
    std::string m_startRateProblem;
    std::vector<std::string> m_preferred;
    std::string m_systemRoot;
    std::vector<PortTry> m_tries;
    std::string m_tryResult;
};

} // namespace zlt
