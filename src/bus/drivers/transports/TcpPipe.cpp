/*
 * Raw TCP variant of NetworkPipe: start does nothing after connecting, and a rate change succeeds
 * only when it asks for the rate already held in m_baud.
 */
#include "TcpPipe.h"

#include "bus/status/ZltStatus.h"

namespace zlt {

int32_t TcpPipe::start(int32_t, std::string &)
{
    return ZLT_OK;
}

int32_t TcpPipe::setRate(int32_t baud, std::string &error)
{
    if (baud == m_baud)
        return ZLT_OK;
    error = describe() + ": cannot set " + std::to_string(baud) + " baud: a raw TCP line's rate is fixed by its server ("
            + std::to_string(m_baud) + " baud here); a server port of RFC 2217 (rfc2217://) lets the driver set it";
    return ZLT_ERR_PORT_CONFIG;
}

} // namespace zlt
