#pragma once

#include "NetworkPipe.h"

namespace zlt {

// A raw byte stream to a serial line (tcp://HOST:PORT): every byte goes to
// the line as it is. The line's rate is set by the server's configuration,
// so the driver can only keep the rate it was given.
class TcpPipe : public NetworkPipe {
public:
    using NetworkPipe::NetworkPipe;

    int32_t setRate(int32_t baud, std::string &error) override;
    bool rateFixed() const override { return true; }

protected:
    int32_t start(int32_t baud, std::string &error) override;
};

} // namespace zlt
