#include "BytePipe.h"

#include "SerialPort.h"

#include <cerrno>

namespace zlt {

BytePipe::Io BytePipe::fail(int error)
{
    m_errno = error;
    switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EBADF:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return Io::Lost;
    default:
        return Io::Error;
    }
}

bool isNetworkPort(const std::string &name)
{
    return name.rfind("tcp://", 0) == 0 || name.rfind("rfc2217://", 0) == 0;
}

std::unique_ptr<BytePipe> makeBytePipe(const std::string &name, std::string &error, const NetworkOptions &)
{
    if (name.empty()) {
        error = "no port named";
        return nullptr;
    }
    return std::make_unique<SerialPort>(name);
}

} // namespace zlt
