#pragma once

#include "WireFault.h"

#include "bus/drivers/transports/SerialPort.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zlt::sim {

class SimulatedBus;

// Answers the ZLT wire protocol (docs/protocol.md) for the devices of a
// SimulatedBus, on a pseudo-terminal it creates or on a real serial port.
// Each request runs the same-named operation of the simulated bus and its
// status and out-values go back in the reply, so the devices behave exactly
// as in process. Replies are paced like a real line and can be disturbed on
// request (WireFault). The fault and control methods may be called from any thread.
class BusServer {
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
    ~BusServer();
    BusServer(const BusServer &) = delete;
    BusServer &operator=(const BusServer &) = delete;

    // Creates a pseudo-terminal; path() names the end a driver opens.
    bool openPseudoTerminal(std::string &error);
    // Serves on a real serial port at the devices' rate.
    bool openPort(const std::string &path, std::string &error);
    std::string path() const;
    bool isOpen() const;

    void start();       // serves on a thread of its own
    void run();         // serves on the calling thread until stopped
    void stop();        // stops and joins the thread start() made
    void requestStop(); // async-signal-safe; run() returns soon after

    void addFault(const WireFault &fault);
    void clearFaults(); // wire faults and rate overrides
    Counters counters() const;

private:
    using Clock = std::chrono::steady_clock;

    void closeTerminal();
    int32_t lineRate() const;
    // The driver changed the line settings of the pseudo-terminal: read them again.
    void lineSettingsChanged();
    int32_t deviceRate(int32_t address) const;
    // Applies the first wire fault for `address`: false when the device stays
    // quiet (silence, or the terminal was hung up); otherwise `fault` points to
    // `storage` holding the fault for the reply, or is nullptr.
    bool answers(int32_t address, WireFault &storage, const WireFault *&fault);
    void handle(const protocol::Frame &request, Clock::time_point received);
    void handleBroadcast(const protocol::Frame &request, const protocol::CommandInfo &info, int32_t line,
                         Clock::time_point received);
    int32_t dispatch(const protocol::CommandInfo &info, int32_t address, const std::vector<int32_t> &args,
                     std::vector<int32_t> &out);
    void reply(const protocol::Frame &request, int32_t address, int32_t status, const std::vector<int32_t> &out,
               int32_t line, Clock::time_point received, const WireFault *fault);
    int32_t tableIndex(int32_t address) const;
    bool waitUntil(Clock::time_point when);
    void writeAll(const uint8_t *data, size_t size);

    SimulatedBus &m_bus;
    Options m_options;

    mutable std::mutex m_mutex;     // the terminal, the faults, the counters
    int m_fd = -1;
    int m_keeper = -1;              // our own handle on the pseudo-terminal's slave side
    bool m_pseudo = false;
    bool m_packet = false;          // the pseudo-terminal's master is in packet mode
    std::atomic<int32_t> m_lineRate{0};  // the line's rate as last read; 0: read per request
    SerialPort m_port;              // a real port, when serving on one
    std::string m_path;
    std::vector<WireFault> m_faults;
    std::map<int32_t, int32_t> m_rates;  // device address -> the rate it listens at
    std::vector<int32_t> m_serials;      // the simulated bus's table: index -> serial number
    Counters m_counters;

    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    protocol::FrameParser m_parser{protocol::FrameKind::Request};
    uint32_t m_noiseSeed = 0x2545F491;
};

} // namespace zlt::sim
