#pragma once

#include "bus/drivers/transports/SerialPort.h"
#include "bus/protocol/Frame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zlt::sim {

// The device end of a line: a pseudo-terminal it creates or a real serial
// port, read on a thread of its own. Every good request frame heard goes to
// handle(); what a server puts on the line goes through writeAll().
class LineServer {
public:
    LineServer();
    virtual ~LineServer();
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    // Creates a pseudo-terminal; path() names the end a driver opens.
    bool openPseudoTerminal(std::string &error);
    // Serves on a real serial port at the devices' rate.
    bool openPort(const std::string &path, std::string &error);
    std::string path() const;
    bool isOpen() const;

    void start();       // serves on a thread of its own
    void run();         // serves on the calling thread until stopped
    void stop();        // stops and joins the thread start() made (a subclass calls it in its destructor)
    void requestStop(); // async-signal-safe; run() returns soon after

protected:
    using Clock = std::chrono::steady_clock;

    // A good request frame, heard at `received`.
    virtual void handle(const protocol::Frame &request, Clock::time_point received) = 0;
    // The rate of the devices: the line's at opening.
    virtual int32_t devicesRate() const = 0;

    // The rate the line runs at: on a pseudo-terminal, whatever the driver set on its end.
    int32_t lineRate() const;
    // Waits until `when`; false when the server is stopping.
    bool waitUntil(Clock::time_point when);
    // Writes to the line; the caller holds m_mutex.
    void writeAll(const uint8_t *data, size_t size);
    // Closes the line; the caller holds m_mutex.
    void closeTerminal();
    bool isPseudoTerminal() const { return m_pseudo; }

    mutable std::mutex m_mutex;     // the terminal, and what subclasses keep beside it
    SerialPort m_port;              // a real port, when serving on one
    std::atomic<int32_t> m_lineRate{0};  // the line's rate as last read; 0: read per request

private:
    // The driver changed the line settings of the pseudo-terminal: read them again.
    void lineSettingsChanged();

    int m_fd = -1;
    int m_keeper = -1;              // our own handle on the pseudo-terminal's slave side
    bool m_pseudo = false;
    bool m_packet = false;          // the pseudo-terminal's master is in packet mode
    std::string m_path;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    protocol::FrameParser m_parser{protocol::FrameKind::Request};
};

} // namespace zlt::sim
