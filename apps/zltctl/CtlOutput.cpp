#include "CtlOutput.h"

#include "CtlSession.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zlt::ctl {

namespace {

[[noreturn]] void cannotWrite(int error)
{
    failure(QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
}

// The file descriptor under a stream on a file, or -1.
int descriptorOf(QTextStream &stream)
{
    const auto *file = qobject_cast<QFileDevice *>(stream.device());
    return file ? file->handle() : -1;
}

} // namespace

void CheckedOutput::write(const QString &text)
{
    const int fd = descriptorOf(m_out);
    if (fd < 0) {
        // A stream on a string or another device: its own status tells.
        m_out << text;
        m_out.flush();
        if (m_out.status() != QTextStream::Ok)
            cannotWrite(EIO);
        return;
    }
    m_out.flush();
    struct stat status {};
    const bool file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const off_t before = file ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const QByteArray bytes = text.toUtf8();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0 && before >= 0 && ::ftruncate(fd, before) == 0)
                ::lseek(fd, before, SEEK_SET);
            cannotWrite(error);
        }
        done += n;
    }
}

StandardOutput::StandardOutput()
{
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != STDOUT_FILENO) {
            ::dup2(placeholder, STDOUT_FILENO);
            ::close(placeholder);
        }
    }
    m_file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    m_stream.setDevice(&m_file);
}

bool StandardOutput::close(QString &error)
{
    m_stream.flush();
    m_file.close();
    if (::close(STDOUT_FILENO) == 0 || errno == EINTR)
        return true;
    error = QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace zlt::ctl
