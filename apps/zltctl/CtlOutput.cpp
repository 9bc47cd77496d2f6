#include "CtlOutput.h"

#include "CtlSession.h"

#include "bus/capture/Pcapng.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zlt::ctl {

namespace {

[[noreturn]] void cannotWrite(const QString &reason)
{
    failure(QStringLiteral("cannot write the output: %1").arg(reason));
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
            cannotWrite(QString::fromLocal8Bit(std::strerror(EIO)));
        return;
    }
    m_out.flush();
    const QByteArray bytes = text.toUtf8();
    std::string error;
    // Written whole or, in a file, not at all: the file keeps whole lines.
    if (!capture::FileSink(fd).writeBlock(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                                          error))
        cannotWrite(QString::fromStdString(error));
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
