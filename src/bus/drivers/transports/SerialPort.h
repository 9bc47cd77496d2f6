#pragma once

#include "BytePipe.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <termios.h>

namespace zlt {

// A local serial port (or pseudo-terminal) in raw 8N1 mode without flow
// control or modem-line requirements, opened exclusively and non-blocking.
// Every wait is a poll() with a timeout. Closing gives the port back its
// settings as they were when it was opened. POSIX only.
class SerialPort : public BytePipe {
public:
    explicit SerialPort(std::string path = {}) : m_path(std::move(path)) {}
    ~SerialPort() override;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens `path` at `baud`. Returns ZLT_OK, ZLT_ERR_PORT_OPEN (cannot open or
    // in use) or ZLT_ERR_PORT_CONFIG (not a terminal, rate refused); `error` is
    // then "PATH: reason".
    int32_t open(const std::string &path, int32_t baud, std::string &error);
    int32_t open(int32_t baud, std::string &error) override { return open(m_path, baud, error); }
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Returns 0 or the errno of the failure.
    int setBaudRate(int32_t baud);
    int32_t setRate(int32_t baud, std::string &error) override;
    Io write(const uint8_t *data, size_t size, int timeoutMs) override;
    Io waitReadable(Clock::time_point deadline) override;
    Io read(uint8_t *buffer, size_t capacity, size_t &got) override;
    void drain() override;
    Io discardInput() override;

    std::string describe() const override { return m_path; }
    int extraDelayMs() const override { return m_latencyMs; }
    std::string extraDelayText() const override;

    // The USB adapter's latency timer in ms, read from sysfs at open; 0 when the port has none.
    int latencyTimerMs() const { return m_latencyMs; }

    // Number of the termios speed constant for `baud`, 0 when there is none.
    static unsigned speedConstant(int32_t baud);
    // The output rate a terminal is set to, in baud; 0 when unknown.
    static int32_t baudRateOf(int fd);
    static int readLatencyTimer(const std::string &path);

private:
    std::string m_path;
    int m_fd = -1;
    termios m_saved{};       // the port's settings before open()
    int m_latencyMs = 0;
    bool m_hangup = false;   // the last wait saw POLLHUP/POLLERR
};

} // namespace zlt
