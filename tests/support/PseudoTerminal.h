#pragma once

// A pseudo-terminal that nobody answers on: the test holds its master end, so
// its slave path is a silent serial line for as long as the object lives.

#include <QString>

#include <fcntl.h>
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

} // namespace zlt::test
