#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zlt {

// A serial port (or pseudo-terminal) in raw 8N1 mode without flow control or
// modem-line requirements, opened exclusively and non-blocking. Every wait is
// a poll() with a timeout. POSIX only.
class SerialPort {
public:
    enum class Io {
        Ok,
        Timeout,
        Lost,    // hang-up, EIO or end of file: the device went away
        Error,   // any other failure; errorNumber() tells which
    };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens `path` at `baud`. Returns ZLT_OK, ZLT_ERR_PORT_OPEN (cannot open or
    // in use) or ZLT_ERR_PORT_CONFIG (not a terminal, rate refused); `error` is
    // then "PATH: reason".
    int32_t open(const std::string &path, int32_t baud, std::string &error);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Returns 0 or the errno of the failure.
    int setBaudRate(int32_t baud);
    // Writes every byte, waiting at most `timeoutMs` for room.
    Io write(const uint8_t *data, size_t size, int timeoutMs);
    // Waits at most `timeoutMs` for bytes and reads what is there into `buffer`.
    Io read(uint8_t *buffer, size_t capacity, size_t &got, int timeoutMs);
    // Waits until everything written has left the port.
    void drain();
    void discardInput();

    int errorNumber() const { return m_errno; }
    // The USB adapter's latency timer in ms, read from sysfs at open; 0 when the port has none.
    int latencyTimerMs() const { return m_latencyMs; }

    // Number of the termios speed constant for `baud`, 0 when there is none.
    static unsigned speedConstant(int32_t baud);
    // The output rate a terminal is set to, in baud; 0 when unknown.
    static int32_t baudRateOf(int fd);
    static int readLatencyTimer(const std::string &path);

private:
    Io fail(int error);

    int m_fd = -1;
    int m_errno = 0;
    int m_latencyMs = 0;
};

} // namespace zlt
