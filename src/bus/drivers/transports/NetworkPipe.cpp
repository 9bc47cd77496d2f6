#include "NetworkPipe.h"

#include "bus/status/ZltStatus.h"
#include "bus/protocol/Commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zlt {

namespace {

// The time left is recomputed on each EINTR retry, so the total wait still ends at the deadline.
// Rounding up means 0.3 ms left polls for 1 ms rather than 0. A deadline already past polls once
// without waiting.
int pollFor(int fd, short events, BytePipe::Clock::time_point deadline, short &revents)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - BytePipe::Clock::now()).count();
        r = poll(&p, 1, left < 0 ? 0 : int(std::min<int64_t>(left, INT_MAX)));
    } while (r < 0 && errno == EINTR);
    revents = p.revents;
    return r;
}

bool allDigits(const std::string &text)
{
    // Allowing at most six digits keeps std::stoi below overflow (999999 at most) and means it
    // never throws.
    return !text.empty() && text.size() <= 6
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Returns -1 for empty text, non-digits, signs or values over 60000. For example, "60000" gives
// 60000, while "60001" and "-5" give -1.
int marginMsOf(const std::string &text)
{
    if (!allDigits(text))
        return -1;
    const int ms = std::stoi(text);
    return ms <= 60000 ? ms : -1;
}

std::string NetworkAddress::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool NetworkAddress::parse(const std::string &name, NetworkAddress &address, std::string &error)
{
    const size_t schemeEnd = name.find("://");
    address = NetworkAddress{};
    address.scheme = schemeEnd == std::string::npos ? std::string() : name.substr(0, schemeEnd);
    auto bad = [&](const std::string &why) {
        error = name + ": " + why + " (expected " + (address.scheme.empty() ? "tcp" : address.scheme)
                + "://HOST:PORT[?margin=MS])";
        return false;
    };
    // Without "://" the scheme is empty and refused here, so the substr below is never taken from
    // npos.
    if (address.scheme != "tcp" && address.scheme != "rfc2217")
        return bad("unknown network scheme");
    std::string rest = name.substr(schemeEnd + 3);
    // The query is split off first so "?margin=..." is never read as part of the port. margin= is
    // the only option accepted.
    if (const size_t query = rest.find('?'); query != std::string::npos) {
        const std::string option = rest.substr(query + 1);
        rest.resize(query);
        if (option.rfind("margin=", 0) != 0)
            return bad("unknown option '" + option + "'");
        const std::string ms = option.substr(7);
        address.marginMs = marginMsOf(ms);
        if (address.marginMs < 0)
            return bad("margin '" + ms + "' is not a whole number of ms from 0 to 60000");
    }
    std::string portText;
    // For example, "[fe80::1]:4001" gives host "fe80::1" and port text "4001". A ']' that is last,
    // or not followed by ':', is refused.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return bad("malformed IPv6 address");
        address.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        // The last colon separates the port, so "bench7:4001" gives host "bench7". An unbracketed
        // "::1:4001" leaves the host "::1", which is refused below.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return bad("no port number");
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            return bad("an IPv6 address needs brackets");
    }
    if (address.host.empty())
        return bad("no host");
    // allDigits() runs first, so stoi() cannot throw. Ports 0 and anything above 65535 are
    // refused.
    if (!allDigits(portText) || std::stoi(portText) < 1 || std::stoi(portText) > 65535)
        return bad("port '" + portText + "' is not a number from 1 to 65535");
    address.port = uint16_t(std::stoi(portText));
    return true;
}

// A margin given in the address (0 or more) overrides the one from the options.
NetworkPipe::NetworkPipe(NetworkAddress address, const NetworkOptions &options)
    : m_address(std::move(address)), m_marginMs(m_address.marginMs >= 0 ? m_address.marginMs : options.marginMs)
{
}

NetworkPipe::~NetworkPipe()
{
    close();
}

void NetworkPipe::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int32_t NetworkPipe::connectSocket(std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(m_address.port);
    if (int r = getaddrinfo(m_address.host.c_str(), service.c_str(), &hints, &found); r != 0) {
        error = describe() + ": cannot resolve " + m_address.host + ": " + gai_strerror(r);
        return ZLT_ERR_PORT_OPEN;
    }
    std::string why = "no address";
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    // The loop stops at the first address that connects. Every attempt shares one deadline, and
    // `why` keeps the last failure for the error text.
    for (addrinfo *a = found; a && m_fd < 0; a = a->ai_next) {
        // The socket is non-blocking so connect() cannot hang; its wait is bounded by pollFor()
        // instead.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const auto began = Clock::now();
        int e = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // For a pending connect, writability only means it finished. SO_ERROR then gives the real
        // outcome, 0 for success.
        if (e == EINPROGRESS) {
            short revents = 0;
            const int r = pollFor(fd, POLLOUT, deadline, revents);
            socklen_t size = sizeof e;
            if (r == 0)
                e = ETIMEDOUT;
            else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0)
                e = errno;
        }
        if (e != 0) {
            why = e == ETIMEDOUT ? "no answer within " + std::to_string(kConnectTimeoutMs) + " ms"
                                 : std::string(std::strerror(e));
            ::close(fd);
            continue;
        }
        // The connect time is the first round-trip estimate. noteRoundTrip() keeps the larger of
        // this and the TCP_INFO value taken after start().
        noteRoundTrip(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
        m_fd = fd;
    }
    freeaddrinfo(found);
    if (m_fd < 0) {
        error = describe() + ": cannot connect: " + why;
        return ZLT_ERR_PORT_OPEN;
    }
    const int on = 1;
    // Without TCP_NODELAY, short frames could wait to be coalesced, delaying replies. The results
    // of these setsockopt calls are not checked.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Data the far end does not acknowledge for this long means the connection is gone.
    const unsigned userTimeoutMs = 5000;
    setsockopt(m_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
    return ZLT_OK;
}

int32_t NetworkPipe::open(int32_t baud, std::string &error)
{
    // Reopening must not inherit the old round trip, error text, peer-closed flag or last write
    // size.
    close();
    m_roundTripUs = 0;
    m_errno = 0;
    m_flood.clear();
    m_closedByPeer = false;
    m_lastWrite = 0;
    if (int32_t status = connectSocket(error))
        return status;
    if (int32_t status = start(baud, error)) {
        // A failed start() closes the socket, so no half-set-up connection stays open.
        close();
        return status;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        noteRoundTrip(info.tcpi_rtt);
    // The rate is recorded only after success; drain() does nothing while it is 0 or less.
    m_baud = baud;
    return ZLT_OK;
}

void NetworkPipe::noteRoundTrip(int64_t us)
{
    m_roundTripUs = std::max(m_roundTripUs, us);
}

void NetworkPipe::encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    out.insert(out.end(), data, data + size);
}

BytePipe::Io NetworkPipe::sendRaw(const uint8_t *data, size_t size, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, which fail() classifies as Lost,
        // instead of raising SIGPIPE.
        const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return fail(errno == ETIMEDOUT ? ECONNABORTED : errno);
        short revents = 0;
        // When the buffer is full, the wait for room runs until the one deadline shared by every
        // partial send.
        const int r = pollFor(m_fd, POLLOUT, deadline, revents);
        if (r == 0)
            return Io::Timeout;
        if (r < 0)
            return fail(errno);
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            return fail(ECONNRESET);
    }
    return Io::Ok;
}

BytePipe::Io NetworkPipe::write(const uint8_t *data, size_t size, int timeoutMs)
{
    m_outgoing.clear();
    encode(data, size, m_outgoing);
    // The caller's byte count is kept rather than the encoded size, because drain() times the
    // bytes on the far end's line.
    m_lastWrite = size;
    return sendRaw(m_outgoing.data(), m_outgoing.size(), timeoutMs);
}

BytePipe::Io NetworkPipe::waitReadable(Clock::time_point deadline)
{
    short revents = 0;
    const int r = pollFor(m_fd, POLLIN, deadline, revents);
    if (r < 0)
        return fail(errno);
    // A peer that closed also makes the socket readable; the next read() reports that as Lost.
    return r == 0 ? Io::Timeout : Io::Ok;
}

BytePipe::Io NetworkPipe::readRaw(uint8_t *buffer, size_t capacity, size_t &got)
{
    got = 0;
    const ssize_t n = ::recv(m_fd, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
        got = size_t(n);
        return Io::Ok;
    }
    // recv() returning 0 means the peer closed in order; the flag lets errorText() say so.
    if (n == 0) {
        m_closedByPeer = true;
        return fail(ECONNRESET);
    }
    // Nothing available yet is Ok with got 0, as read()'s contract allows.
    if (errno == EAGAIN || errno == EINTR)
        return Io::Ok;
    return fail(errno == ETIMEDOUT ? ECONNABORTED : errno);
}

BytePipe::Io NetworkPipe::read(uint8_t *buffer, size_t capacity, size_t &got)
{
    const Io io = readRaw(buffer, capacity, got);
    if (io == Io::Ok && got > 0)
        got = decode(buffer, got);
    return io;
}

void NetworkPipe::drain()
{
    // The bytes leave the far end's line half a round trip later, at the line's rate.
    if (m_lastWrite == 0 || m_baud <= 0)
        return;
    // For example, with a 4000 µs round trip the sleep is 2000 µs plus the wire time of the last
    // write at m_baud.
    const int64_t us = m_roundTripUs / 2 + protocol::wireTimeUs(m_lastWrite, m_baud);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

BytePipe::Io NetworkPipe::discardInput()
{
    int pending = 0;
    uint8_t buffer[256];
    size_t dropped = 0;
    const auto began = Clock::now();
    // Whatever has arrived: stale line bytes go, server messages are still taken
    // in. A far end that never stops is given up on, not read for ever.
    while (m_fd >= 0 && ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        // The flood limits are checked before each read. More than 65536 bytes, or more than 200
        // ms spent dropping, gives Io::Error through flooded().
        if (dropped > kFloodBytes || ms > kFloodMs)
            return flooded(dropped, ms);
        size_t got = 0;
        // Input is dropped through read() rather than recv(), so decode() still sees server
        // messages. A lost connection stops the loop with that result.
        if (const Io io = read(buffer, sizeof buffer, got); io != Io::Ok)
            return io;
        dropped += got;
    }
    return Io::Ok;
}

std::string NetworkPipe::extraDelayText() const
{
    return std::to_string(extraDelayMs()) + " ms of it the network round trip to " + m_address.host + ":"
           + std::to_string(m_address.port) + " (" + std::to_string(roundTripMs()) + " ms) and a margin of "
           + std::to_string(m_marginMs) + " ms";
}

std::string NetworkPipe::errorText() const
{
    // A peer's close is named before the timeout and the generic errno text, since reading a
    // closed socket also sets ECONNRESET.
    if (m_closedByPeer)
        return "the server closed the connection";
    if (m_errno == ECONNABORTED)
        return "the connection timed out";
    return BytePipe::errorText();
}

} // namespace zlt
