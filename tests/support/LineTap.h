#pragma once

// A tap clipped onto a line: the master's end (a pseudo-terminal of its own)
// and the devices' end (a zlt-busd pseudo-terminal) are joined through the
// tap, and every byte either way is also given to a listener on a third
// pseudo-terminal, as a listener clipped onto a real line hears both sides.
// Whatever the listener writes is counted and goes nowhere.

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zlt::test {

class LineTap {
public:
    // `devices`: the devices' end of the line, opened at `baud` (its rate is what a zlt-busd paces by).
    LineTap(const QString &devices, speed_t baud)
    {
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_devices = ::open(devices.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_devices < 0 || !raw(m_devices, baud) || !openTerminal(m_master, m_masterKeeper, m_masterPath, baud)
            || !openTerminal(m_listener, m_listenerKeeper, m_listenerPath, baud))
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~LineTap()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_wake[1], "s", 1);
            m_thread.join();
        }
        for (int fd : {m_devices, m_master, m_masterKeeper, m_listener, m_listenerKeeper, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    LineTap(const LineTap &) = delete;
    LineTap &operator=(const LineTap &) = delete;

    bool ok() const { return m_thread.joinable(); }
    QString masterPath() const { return m_masterPath; }      // for the master (zltctl --port)
    QString listenerPath() const { return m_listenerPath; }  // for the listener (zltctl sniff --port)
    // Bytes the listener's side wrote; a listener that never talks leaves 0.
    uint64_t listenerWrote() const { return m_listenerWrote; }
    // Bytes that went over the line, either way.
    uint64_t relayed() const { return m_relayed; }
    // Bytes only the listener hears (the line as heard at another rate, say).
    void toListener(const std::vector<uint8_t> &bytes)
    {
        std::lock_guard lock(m_mutex);
        writeAll(m_listener, bytes.data(), bytes.size());
    }

private:
    static bool raw(int fd, speed_t baud)
    {
        termios tio{};
        if (tcgetattr(fd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        cfsetispeed(&tio, baud);
        cfsetospeed(&tio, baud);
        return tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    // A pseudo-terminal in raw mode (no echo from the start), its slave held open by a keeper that never reads.
    static bool openTerminal(int &master, int &keeper, QString &path, speed_t baud)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        path = QString::fromLatin1(ptsname(master));
        keeper = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keeper < 0 || !raw(keeper, baud))
            return false;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    static void writeAll(int fd, const uint8_t *data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
            } else if (!(n < 0 && errno == EINTR)) {
                return;
            }
        }
    }
    void run()
    {
        uint8_t buffer[512];
        for (;;) {
            pollfd fds[4] = {{m_wake[0], POLLIN, 0}, {m_master, POLLIN, 0}, {m_devices, POLLIN, 0},
                             {m_listener, POLLIN, 0}};
            if (poll(fds, 4, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN)
                return;
            for (int side = 1; side <= 3; ++side) {
                if (!(fds[side].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                std::lock_guard lock(m_mutex);
                if (side == 3) {
                    m_listenerWrote += uint64_t(n);
                    continue;
                }
                writeAll(side == 1 ? m_devices : m_master, buffer, size_t(n));
                writeAll(m_listener, buffer, size_t(n));
                m_relayed += uint64_t(n);
            }
        }
    }

    int m_wake[2] = {-1, -1};
    int m_devices = -1;
    int m_master = -1, m_masterKeeper = -1;
    int m_listener = -1, m_listenerKeeper = -1;
    QString m_masterPath, m_listenerPath;
    std::mutex m_mutex;
    std::atomic<uint64_t> m_listenerWrote{0};
    std::atomic<uint64_t> m_relayed{0};
    std::thread m_thread;
};

} // namespace zlt::test
