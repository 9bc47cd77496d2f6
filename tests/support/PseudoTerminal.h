#pragma once

// A pseudo-terminal that nobody answers on: the test holds its master end, so
// its slave path is a silent serial line for as long as the object lives.

#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zlt::test {

class SilentLine {
public:
    SilentLine()
    {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0 && grantpt(m_fd) == 0 && unlockpt(m_fd) == 0)
            m_slave = QString::fromLatin1(ptsname(m_fd));
    }
    ~SilentLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentLine(const SilentLine &) = delete;
    SilentLine &operator=(const SilentLine &) = delete;
    QString slave() const { return m_slave; }

private:
    int m_fd = -1;
    QString m_slave;
};

// A silent line that another program holds: its lock is taken, as a program
// that has the port open takes it, so a search finds it "in use".
class HeldLine {
public:
    HeldLine()
    {
        if (!m_line.slave().isEmpty())
            m_fd = ::open(m_line.slave().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldLine(const HeldLine &) = delete;
    HeldLine &operator=(const HeldLine &) = delete;
    QString path() const { return m_line.slave(); }
    bool held() const { return m_held; }

private:
    SilentLine m_line;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace zlt::test
