#pragma once

#include "BytePipe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

// A reply-wait margin written as text: plain digits, 0 to 60000 ms; -1 otherwise.
int marginMsOf(const std::string &text);

// What a network port name says: SCHEME://HOST:PORT[?margin=MS].
struct NetworkAddress {
    std::string scheme;   // "tcp" or "rfc2217"
    std::string host;     // without the brackets of an IPv6 literal
    uint16_t port = 0;
    int marginMs = -1;    // from ?margin=MS; -1 when not given

    // "SCHEME://HOST:PORT", for texts.
    std::string text() const;
    // Parses `name`; false with `error` naming what is wrong.
    static bool parse(const std::string &name, NetworkAddress &address, std::string &error);
};

// A serial line reached over a TCP connection to a serial-over-network
// server. Connects with a bounded wait, measures the round trip, and reports
// a dropped connection as a lost port. Subclasses add what the server speaks
// on top of the byte stream.
class NetworkPipe : public BytePipe {
public:
    static constexpr int kConnectTimeoutMs = 2000;

    NetworkPipe(NetworkAddress address, const NetworkOptions &options);
    ~NetworkPipe() override;
    NetworkPipe(const NetworkPipe &) = delete;
    NetworkPipe &operator=(const NetworkPipe &) = delete;

    int32_t open(int32_t baud, std::string &error) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    Io write(const uint8_t *data, size_t size, int timeoutMs) override;
    Io waitReadable(Clock::time_point deadline) override;
    Io read(uint8_t *buffer, size_t capacity, size_t &got) override;
    void drain() override;
    Io discardInput() override;

    std::string describe() const override { return m_address.text(); }
    int extraDelayMs() const override { return roundTripMs() + m_marginMs; }
    std::string extraDelayText() const override;
    std::string errorText() const override;

    // The measured network round trip, rounded up to whole ms.
    int roundTripMs() const { return int((m_roundTripUs + 999) / 1000); }
    int32_t lineRate() const { return m_baud; }

protected:
    // Runs after the connection is made: whatever the server needs before
    // the line is ready at `baud`.
    virtual int32_t start(int32_t baud, std::string &error) = 0;
    // Turns the bytes read from the socket, in place, into line bytes;
    // returns how many line bytes there are. The default passes them through.
    virtual size_t decode(uint8_t * /*data*/, size_t size) { return size; }
    // Appends the socket bytes that carry `data` to the line.
    virtual void encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out);

    // Socket level: every byte out, waiting at most `timeoutMs` for room.
    Io sendRaw(const uint8_t *data, size_t size, int timeoutMs);
    // Takes one measured round trip into the figure.
    void noteRoundTrip(int64_t us);

    const NetworkAddress m_address;
    int32_t m_baud = 0;

private:
    int32_t connectSocket(std::string &error);
    // Reads from the socket without waiting; `got` may be 0.
    Io readRaw(uint8_t *buffer, size_t capacity, size_t &got);

    int m_fd = -1;
    int m_marginMs;
    int64_t m_roundTripUs = 0;
    bool m_closedByPeer = false;
    size_t m_lastWrite = 0;           // line bytes of the last write, for drain()
    std::vector<uint8_t> m_outgoing;  // reused encode buffer
};

} // namespace zlt
