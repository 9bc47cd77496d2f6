/*
 * Listens to a serial line without ever writing to it. open() opens the device read-only and
 * non-blocking, checks that it is a terminal, then setRate() puts it in raw mode at the requested
 * speed and throws away whatever was buffered. read() polls for up to the timeout and sorts the
 * result into data, quiet, lost line or error.
 */
#include "ListenPort.h"

#include "bus/drivers/transports/SerialPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zlt::capture {

ListenPort::~ListenPort()
{
    close();
}

void ListenPort::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ListenPort::open(const std::string &path, int32_t baud, std::string &error)
{
    close();
    m_path = path;
    // O_NOCTTY keeps the line from becoming the process's controlling terminal; O_NONBLOCK lets
    // read() return at once when poll reported nothing.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!::isatty(m_fd)) {
        error = path + ": not a serial port";
        close();
        return false;
    }
    return setRate(baud, error);
}

bool ListenPort::setRate(int32_t baud, std::string &error)
{
    const unsigned speed = SerialPort::speedConstant(baud);
    termios tio{};
    // A zero speed constant means the rate is not one the serial layer knows.
    if (speed == 0 || ::tcgetattr(m_fd, &tio) != 0) {
        error = m_path + ": " + (speed == 0 ? "no such rate: " + std::to_string(baud) : std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines and CREAD enables the receiver; flow control is switched
    // off so the listener never holds the line.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    // VMIN and VTIME of zero make each read return whatever is there, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        error = m_path + ": cannot set " + std::to_string(baud) + " baud: " + std::strerror(errno);
        return false;
    }
    // Bytes heard at the old settings, and anything echoed before echo went off, go.
    ::tcflush(m_fd, TCIOFLUSH);
    // The rate is recorded only after the settings took.
    m_rate = baud;
    return true;
}

ListenPort::Io ListenPort::read(uint8_t *buffer, size_t capacity, size_t &got, int timeoutMs)
{
    got = 0;
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    // A signal during the wait counts as a quiet spell, so the caller simply reads again.
    if (r < 0 && errno == EINTR)
        return Io::Quiet;
    if (r < 0) {
        m_error = std::strerror(errno);
        return Io::Error;
    }
    if (r == 0)
        return Io::Quiet;
    const ssize_t n = ::read(m_fd, buffer, capacity);
    if (n > 0) {
        got = size_t(n);
        return Io::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return Io::Quiet;
    // A zero-byte read after poll reported readiness, or EIO or ENXIO, means the device went away
    // and is reported as Lost rather than Error.
    const int code = n < 0 ? errno : 0;
    m_error = code == 0 ? "hung up" : std::strerror(code);
    return code == 0 || code == EIO || code == ENXIO ? Io::Lost : Io::Error;
}

} // namespace zlt::capture
