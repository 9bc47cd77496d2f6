#pragma once

#include "LineServer.h"
#include "WireFault.h"

#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zlt::sim {

class SimulatedBus;

// Answers the ZLT wire protocol (docs/protocol.md) for the devices of a
// SimulatedBus, on a pseudo-terminal it creates or on a real serial port.
// Each request runs the same-named operation of the simulated bus and its
// status and out-values go back in the reply, so the devices behave exactly
// as in process. Replies are paced like a real line and can be disturbed on
// request (WireFault). The fault and control methods may be called from any thread.
class BusServer : public LineServer {
public:
    struct Options {
        int turnaroundMs = 2;      // before every reply
        bool pacing = true;        // pseudo-terminal: also wait the wire time of request and reply
        int32_t baudRate = 9600;   // rate of the devices at start
    };

    struct Counters {
        uint64_t requests = 0;     // good request frames received
        uint64_t replies = 0;      // replies written
        uint64_t unheard = 0;      // requests at a rate the device does not listen at
    };

    BusServer(SimulatedBus &bus, Options options);
    ~BusServer() override;

    void addFault(const WireFault &fault);
    void clearFaults(); // wire faults and rate overrides
    Counters counters() const;

private:
    void handle(const protocol::Frame &request, Clock::time_point received) override;
    int32_t devicesRate() const override;
    int32_t deviceRate(int32_t address) const;
    // Applies the first wire fault for `address`: false when the device stays
    // quiet (silence, or the terminal was hung up); otherwise `fault` points to
    // `storage` holding the fault for the reply, or is nullptr.
    bool answers(int32_t address, WireFault &storage, const WireFault *&fault);
    void handleBroadcast(const protocol::Frame &request, const protocol::CommandInfo &info, int32_t line,
                         Clock::time_point received);
    int32_t dispatch(const protocol::CommandInfo &info, int32_t address, const std::vector<int32_t> &args,
                     std::vector<int32_t> &out);
    void reply(const protocol::Frame &request, int32_t address, int32_t status, const std::vector<int32_t> &out,
               int32_t line, Clock::time_point received, const WireFault *fault);
    int32_t tableIndex(int32_t address) const;

    SimulatedBus &m_bus;
    Options m_options;

    // Under m_mutex, beside the terminal: the faults, the counters.
    std::vector<WireFault> m_faults;
    std::map<int32_t, int32_t> m_rates;  // device address -> the rate it listens at
    std::vector<int32_t> m_serials;      // the simulated bus's table: index -> serial number
    Counters m_counters;
    uint32_t m_noiseSeed = 0x2545F491;
};

} // namespace zlt::sim
