#pragma once

#include "NetworkPipe.h"

#include <cstdint>
#include <vector>

namespace zlt {

// A serial line behind a Telnet server with the COM-PORT option
// (rfc2217://HOST:PORT): line bytes travel in Telnet binary mode, and the
// driver sets the far line's rate, data bits, parity, stop bits and flow
// control itself, waiting for the server to confirm each rate.
class Rfc2217Pipe : public NetworkPipe {
public:
    using NetworkPipe::NetworkPipe;

    int32_t setRate(int32_t baud, std::string &error) override;

protected:
    int32_t start(int32_t baud, std::string &error) override;
    size_t decode(uint8_t *data, size_t size) override;
    void encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out) override;

private:
    enum class State { Data, Command, Option, Sub, SubCommand };

    // Sends one COM-PORT command with its value bytes.
    Io sendComPort(uint8_t command, const std::vector<uint8_t> &value);
    void negotiate(uint8_t verb, uint8_t option);
    void subnegotiation();

    State m_state = State::Data;
    uint8_t m_verb = 0;
    std::vector<uint8_t> m_sub;   // the current subnegotiation, bounded
    uint64_t m_sentWill = 0;      // bit per option (< 64) we offered or agreed to
    uint64_t m_sentDo = 0;
    uint32_t m_rateAnswers = 0;   // rate confirmations received
    int32_t m_rateAnswered = 0;   // the rate the last one named
};

} // namespace zlt
