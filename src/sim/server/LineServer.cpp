#include "LineServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace zlt::sim {

using namespace protocol;

namespace {
constexpr int kIdleFlushMs = 20;     // a partial request older than this is given up
} // namespace

LineServer::LineServer()
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

LineServer::~LineServer()
{
    stop();
    std::lock_guard lock(m_mutex);
    closeTerminal();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

bool LineServer::openPseudoTerminal(std::string &error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return false;
    }
    // Holding the slave side open keeps the master from reporting a hang-up
    // (and poll from spinning) while no driver has the terminal open.
    const int keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    if (keeper < 0 || tcgetattr(keeper, &tio) != 0) {
        error = std::string(name) + ": " + std::strerror(errno);
        ::close(master);
        if (keeper >= 0)
            ::close(keeper);
        return false;
    }
    cfmakeraw(&tio);
    const unsigned speed = SerialPort::speedConstant(devicesRate());
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // In packet mode the master hears of every change of the line settings
    // (while EXTPROC is set), so the rate is read once per change, not per request.
    int one = 1;
    const bool packet = ioctl(master, TIOCPKT, &one) == 0;
    if (packet)
        tio.c_lflag |= EXTPROC;
    tcsetattr(keeper, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::lock_guard lock(m_mutex);
    closeTerminal();
    m_fd = master;
    m_keeper = keeper;
    m_pseudo = true;
    m_packet = packet;
    m_lineRate = packet ? SerialPort::baudRateOf(keeper) : 0;
    m_path = name;
    m_parser.reset();
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "o", 1);  // a running loop picks up the new terminal
    return true;
}

bool LineServer::openPort(const std::string &path, std::string &error)
{
    std::lock_guard lock(m_mutex);
    closeTerminal();
    if (m_port.open(path, devicesRate(), error) != 0)
        return false;
    m_fd = m_port.fd();
    m_pseudo = false;
    m_packet = false;
    m_lineRate = devicesRate();  // only we change a real port's rate
    m_path = path;
    m_parser.reset();
    return true;
}

void LineServer::closeTerminal()
{
    if (m_pseudo) {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_keeper >= 0)
            ::close(m_keeper);
    } else {
        m_port.close();
    }
    m_fd = -1;
    m_keeper = -1;
    m_packet = false;
    m_lineRate = 0;
}

std::string LineServer::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool LineServer::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void LineServer::start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void LineServer::requestStop()
{
    m_stop = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "s", 1);
}

void LineServer::stop()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

int32_t LineServer::lineRate() const
{
    // On a pseudo-terminal the rate is whatever the driver set on its end:
    // a device at another rate would only hear garbage.
    if (const int32_t known = m_lineRate)
        return known;
    return m_pseudo ? SerialPort::baudRateOf(m_fd) : SerialPort::baudRateOf(m_port.fd());
}

void LineServer::lineSettingsChanged()
{
    std::lock_guard lock(m_mutex);
    if (m_keeper < 0)
        return;
    termios tio{};
    if (tcgetattr(m_keeper, &tio) != 0) {
        m_lineRate = 0;  // read per request from now on
        return;
    }
    m_lineRate = SerialPort::baudRateOf(m_keeper);
    // A driver that cleared every local flag also cleared EXTPROC, and with it
    // the notices of later changes: set it again.
    if (!(tio.c_lflag & EXTPROC)) {
        tio.c_lflag |= EXTPROC;
        if (tcsetattr(m_keeper, TCSANOW, &tio) != 0)
            m_lineRate = 0;
    }
}

bool LineServer::waitUntil(Clock::time_point when)
{
    for (;;) {
        if (m_stop)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count();
        if (left <= 0)
            return true;
        const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd p{m_wake[0], POLLIN, 0};
        ppoll(&p, 1, &timeout, nullptr);  // the pipe is only read by run(), so a stop stays visible
    }
}

void LineServer::writeAll(const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

void LineServer::run()
{
    // Replies are due to the microsecond: no timer slack on this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    uint8_t buffer[512];
    while (!m_stop) {
        int fd;
        bool packet;
        {
            std::lock_guard lock(m_mutex);
            fd = m_fd;
            packet = m_packet;
        }
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int timeout = m_parser.pending() > 0 ? kIdleFlushMs : -1;
        const int r = poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (r == 0) {
            for (const Frame &frame : m_parser.flushIdle())
                handle(frame, Clock::now());
            continue;
        }
        if (fds[0].revents & POLLIN) {
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
            }
            continue;
        }
        if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 && packet && buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & TIOCPKT_IOCTL)
                lineSettingsChanged();
        } else if (n > 0) {
            const auto received = Clock::now();
            const size_t skip = packet ? 1 : 0;  // the packet's status byte
            m_parser.feed(buffer + skip, size_t(n) - skip);
            while (auto frame = m_parser.next())
                handle(*frame, received);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A real port that went away; a pseudo-terminal is kept open by its keeper.
            std::lock_guard lock(m_mutex);
            closeTerminal();
        }
    }
}

} // namespace zlt::sim
