#pragma once

#include "PortSearch.h"
#include "SerialLink.h"
#include "SerialScan.h"

#include "bus/BusDriver.h"
#include "bus/status/ZltStatus.h"
#include "bus/diag/Diagnostics.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

// The bus over a byte pipe (a local serial port or pseudo-terminal, or a line
// reached over the network) with the ZLT wire protocol of docs/protocol.md:
// timeouts from the baud rate and the pipe's own delay, CRC, retries,
// confirmed address and rate changes, and recovery of a lost port. This is
// the front: the device table and the operations; the line is its SerialLink,
// the scan its SerialScan.
class SerialBus : public BusDriver, public diag::Diagnostics, public PortSearchReport {
public:
    // InitializeZLT flags: nothing at the start rate, try the other four; start
    // at the rate last in use, not the start rate.
    static constexpr int32_t kInitAutoBaud = SerialScan::kAutoBaud;
    static constexpr int32_t kInitKeepRate = SerialScan::kKeepRate;

    // Link timing; the defaults suit a real line, tests may shorten the margin.
    using Timing = LinkTiming;

    // `port` is used unless InitializeZLT names /dev/ttyUSB<n>; `baudRate` is
    // the rate tried first. A `port` of "auto" (kPortSearchName) makes
    // InitializeZLT(0, ...) search: the preferred ports, then the ports that
    // ZLT_PORT_SEARCH or the default patterns name (PortSearch.h), each at
    // every rate; the first with devices wins.
    explicit SerialBus(std::string port, int32_t baudRate = 9600);
    ~SerialBus() override;

    // The bus counts and taps its own line.
    diag::Diagnostics *diagnostics() override { return this; }

    void setTiming(const Timing &timing) { m_timing = timing; }
    // Where an unusable start rate came from, for InitializeZLT's refusal
    // ("ZLT_BAUD '115200abc' is not ..."); empty: the rate itself is named.
    void setStartRateProblem(std::string text) { m_scan.setStartRateProblem(std::move(text)); }
    const Timing &timing() const { return m_timing; }
    const std::string &portName() const { return m_link.path(); }
    int32_t baudRate() const { return m_link.baud(); }
    // Where the bus is reached, as the pipe describes it ("/dev/ttyUSB0", "rfc2217://bench7:4001").
    std::string portDescription() const { return m_link.describe(); }
    // Delay the pipe adds to every reply wait (adapter latency, network round trip), in ms.
    int pipeDelayMs() const { return m_link.pipeDelayMs(); }
    // How long a reply to `command` is waited for at the current rate.
    int timeoutMs(protocol::Command command) const { return m_link.timeoutMs(command); }

    // PortSearchReport.
    std::vector<PortTry> lastSearch() const override { return m_scan.tries(); }
    void setPreferredPorts(const std::vector<std::string> &ports) override { m_scan.setPreferredPorts(ports); }
    bool searches() const override { return m_scan.searches(); }
    // Where the search reads /proc and /sys to leave consoles alone; empty:
    // this machine's. Tests give a made-up tree.
    void setSystemRoot(std::string root) { m_scan.setSystemRoot(std::move(root)); }

    // Diagnostics.
    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override { return m_monitor; }

protected:
    void carry(Transaction &transaction) override;

private:
    using Device = IdentifiedDevice;
    using Payload = SerialLink::Payload;

    // The operations the driver answers itself or with more than one
    // exchange; the rest go to the link as one command each.
    int32_t perform(Transaction &transaction);
    // The bus is open and `index` is in its table.
    int32_t checkIndex(const char *operation, int32_t index);
    int32_t deviceInfo(int32_t index, std::array<int32_t, kMaxOutputs> &out);
    int32_t factoryRecord(int32_t index, std::array<int32_t, kMaxOutputs> &out);
    int32_t setAddress(int32_t serial, int32_t newAddress);
    int32_t changeRate(int32_t baudRate);
    int32_t resetBus();
    int32_t commPort(int32_t &port);
    const Device *deviceAt(int32_t address) const;

    // The link and the scan hold references to these two, so they come first.
    LastError m_error;
    Timing m_timing;
    std::vector<Device> m_devices;   // what the last scan found, at their current addresses
    diag::LinkMonitor m_monitor;
    SerialLink m_link;
    SerialScan m_scan;   // uses m_link
};

} // namespace zlt
