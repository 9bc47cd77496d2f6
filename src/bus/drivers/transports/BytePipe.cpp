#include "BytePipe.h"

#include "NetworkPipe.h"
#include "Rfc2217Pipe.h"
#include "SerialPort.h"
#include "TcpPipe.h"

#include <cerrno>
#include <cstring>

namespace zlt {

BytePipe::Io BytePipe::fail(int error)
{
    m_errno = error;
    // Cleared so a new failure's errno text is not hidden behind an earlier flood message.
    m_flood.clear();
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

std::string BytePipe::errorText() const
{
    if (!m_flood.empty())
        return m_flood;
    // An errno of 0 is reported as EIO's text, so a failure never reads as success.
    return std::strerror(m_errno ? m_errno : EIO);
}

BytePipe::Io BytePipe::flooded(size_t bytes, int64_t ms)
{
    m_errno = EOVERFLOW;
    m_flood = "the far end keeps sending: " + std::to_string(bytes) + " bytes in " + std::to_string(ms)
              + " ms, more than the line can carry or should hold";
    return Io::Error;
}

bool isNetworkPort(const std::string &name)
{
    return name.rfind("tcp://", 0) == 0 || name.rfind("rfc2217://", 0) == 0;
}

std::unique_ptr<BytePipe> makeBytePipe(const std::string &name, std::string &error, const NetworkOptions &options)
{
    if (name.empty()) {
        error = "no port named";
        return nullptr;
    }
    if (!isNetworkPort(name))
        return std::make_unique<SerialPort>(name);
    NetworkAddress address;
    if (!NetworkAddress::parse(name, address, error))
        return nullptr;
    if (address.scheme == "tcp")
        return std::make_unique<TcpPipe>(std::move(address), options);
    // parse() accepts only "tcp" and "rfc2217", so any address that gets here is rfc2217.
    return std::make_unique<Rfc2217Pipe>(std::move(address), options);
}

} // namespace zlt
