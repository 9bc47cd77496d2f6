/*
 * Drives a local terminal device with non-blocking read and write plus poll. open first takes an
 * exclusive flock, then saves the current settings. It then puts the device in raw 8N1 at the
 * requested rate, sets TIOCEXCL, and reads the USB adapter's latency timer from sysfs. close
 * restores the saved settings and releases the exclusive use. waitReadable records whether poll
 * saw a hangup, and read uses that record to tell an empty non-blocking read from a device that is
 * gone.
 */
#include "SerialPort.h"

#include "bus/status/ZltStatus.h"
#include "bus/protocol/Commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zlt {

SerialPort::~SerialPort()
{
    close();
}

// Only the rates of kBaudRates are known; any other rate gives 0, which open and setBaudRate
// report as EINVAL.
unsigned SerialPort::speedConstant(int32_t baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

// Any output speed outside the supported rates gives 0.
int32_t SerialPort::baudRateOf(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    for (int32_t baud : protocol::kBaudRates)
        if (cfgetospeed(&tio) == speedConstant(baud))
            return baud;
    return 0;
}

// Resolves links to the kernel's name, so a link resolving to /dev/ttyUSB0 reads
// /sys/class/tty/ttyUSB0/device/latency_timer. A missing, unreadable or negative value gives 0.
int SerialPort::readLatencyTimer(const std::string &path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return 0;
    const std::string name = std::string(resolved).substr(std::string(resolved).rfind('/') + 1);
    std::ifstream file("/sys/class/tty/" + name + "/device/latency_timer");
    int ms = 0;
    if (!(file >> ms) || ms < 0)
        return 0;
    return ms;
}

int32_t SerialPort::open(const std::string &path, int32_t baud, std::string &error)
{
    // Closing first means a second open neither leaks the old descriptor nor leaves its settings
    // unrestored.
    close();
    m_path = path;
    // O_NONBLOCK keeps open and every later call from blocking, so all waiting goes through poll;
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program set TIOCEXCL on it.
        error = path + ": " + (errno == EBUSY ? std::string("in use by another program") : std::strerror(errno));
        return ZLT_ERR_PORT_OPEN;
    }
    // Another program of ours holding the lock means the port is in use;
    // TIOCEXCL also keeps out programs that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        error = path + ": " + (e == EWOULDBLOCK ? std::string("in use by another program") : std::strerror(e));
        return ZLT_ERR_PORT_OPEN;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int e = errno;
        ::close(fd);
        error = path + ": " + (e == ENOTTY ? std::string("not a serial port") : std::strerror(e));
        return ZLT_ERR_PORT_CONFIG;
    }
    // Every failure after this point, and close, puts these settings back.
    const termios saved = tio;
    ioctl(fd, TIOCEXCL);
    cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL makes the line ignore modem control lines.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const unsigned speed = speedConstant(baud);
    if (speed == 0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0
        || tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int e = speed == 0 ? EINVAL : errno;
        tcsetattr(fd, TCSANOW, &saved);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        error = path + ": cannot set raw mode at " + std::to_string(baud) + " baud: " + std::strerror(e);
        return ZLT_ERR_PORT_CONFIG;
    }
    // Drops anything queued before this open, in both directions.
    tcflush(fd, TCIOFLUSH);
    // The members are set only on success, so a failed open leaves the object closed.
    m_saved = saved;
    m_fd = fd;
    m_errno = 0;
    m_hangup = false;
    m_latencyMs = readLatencyTimer(path);
    return ZLT_OK;
}

void SerialPort::close()
{
    if (m_fd >= 0) {
        // As it was: another program, or a console, finds it as it left it.
        // Not waiting for output still queued: a port that cannot send must not hold the close.
        tcsetattr(m_fd, TCSANOW, &m_saved);
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);  // also releases the lock
        m_fd = -1;
    }
}

// Changes only the speed and keeps every other setting; returns the errno of the first call that
// fails.
int SerialPort::setBaudRate(int32_t baud)
{
    termios tio{};
    const unsigned speed = speedConstant(baud);
    if (speed == 0)
        return EINVAL;
    if (tcgetattr(m_fd, &tio) != 0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0
        || tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return errno;
    return 0;
}

int32_t SerialPort::setRate(int32_t baud, std::string &error)
{
    if (int e = setBaudRate(baud)) {
        error = m_path + ": cannot set " + std::to_string(baud) + " baud: " + std::strerror(e);
        return ZLT_ERR_PORT_CONFIG;
    }
    return ZLT_OK;
}

std::string SerialPort::extraDelayText() const
{
    return m_latencyMs > 0 ? std::to_string(m_latencyMs) + " ms of it the adapter's latency timer" : std::string();
}

// A partial write counts, and the loop resumes with the rest. Each wait for room may take up to
// timeoutMs, so a long write can take several timeouts in all.
SerialPort::Io SerialPort::write(const uint8_t *data, size_t size, int timeoutMs)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return fail(errno);
        pollfd p{m_fd, POLLOUT, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r == 0)
            return Io::Timeout;
        if (r < 0 && errno != EINTR)
            return fail(errno);
        // A hangup or error while waiting for room is reported as EIO.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            return fail(EIO);
    }
    return Io::Ok;
}

SerialPort::Io SerialPort::waitReadable(Clock::time_point deadline)
{
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
        // Recomputed on each retry after EINTR and rounded up, so a deadline 0.3 ms away still
        // waits 1 ms rather than 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        r = poll(&p, 1, left < 0 ? 0 : int(std::min<int64_t>(left, INT_MAX)));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return fail(errno);
    if (r == 0)
        return Io::Timeout;
    // Read by read(): a later empty read after a hangup means the device is gone.
    m_hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
    return Io::Ok;
}

SerialPort::Io SerialPort::read(uint8_t *buffer, size_t capacity, size_t &got)
{
    got = 0;
    const ssize_t n = ::read(m_fd, buffer, capacity);
    if (n > 0) {
        got = size_t(n);
        m_hangup = false;
        return Io::Ok;
    }
    if (n == 0)
        return fail(EIO);  // end of file on a terminal: the other end is gone
    if (errno == EAGAIN || errno == EINTR)
        return m_hangup ? fail(EIO) : Io::Ok;
    return fail(errno);
}

void SerialPort::drain()
{
    tcdrain(m_fd);
}

BytePipe::Io SerialPort::discardInput()
{
    // Most of the time nothing is pending: one cheap question instead of a flush.
    int pending = 0;
    // If the ioctl itself fails, the port is flushed anyway.
    if (ioctl(m_fd, FIONREAD, &pending) == 0 && pending == 0)
        return Io::Ok;
    tcflush(m_fd, TCIFLUSH);
    return Io::Ok;
}

} // namespace zlt
