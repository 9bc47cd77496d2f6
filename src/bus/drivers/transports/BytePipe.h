#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zlt {

// The byte stream under the wire protocol: a local serial port, or a serial
// line reached over the network. The protocol layer talks only to this; each
// transport is one class behind it. Every wait is bounded.
class BytePipe {
public:
    using Clock = std::chrono::steady_clock;

    enum class Io {
        Ok,
        Timeout,
        Lost,    // the other end went away (hang-up, EIO, end of file, connection dropped)
        Error,   // any other failure; errorNumber() tells which
    };

    virtual ~BytePipe() = default;

    // Opens the pipe with its line at `baud`. Returns ZLT_OK, ZLT_ERR_PORT_OPEN
    // (cannot open, in use, cannot connect) or ZLT_ERR_PORT_CONFIG (not a
    // serial line, rate refused); `error` then reads "WHERE: reason".
    virtual int32_t open(int32_t baud, std::string &error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Writes every byte, waiting at most `timeoutMs` for room.
    virtual Io write(const uint8_t *data, size_t size, int timeoutMs) = 0;
    // Waits until bytes can be read or `deadline` passes (Io::Timeout).
    virtual Io waitReadable(Clock::time_point deadline) = 0;
    // Reads what has arrived without waiting; `got` may be 0.
    virtual Io read(uint8_t *buffer, size_t capacity, size_t &got) = 0;
    // Waits until everything written has left for the line.
    virtual void drain() = 0;
    // Drops what has arrived. Io::Error when the far end keeps sending past
    // kFloodBytes or kFloodMs (errorText() then says so), Io::Lost when it went away.
    virtual Io discardInput() = 0;

    // Past these a line that should be quiet, or one reply window, is flooded.
    static constexpr size_t kFloodBytes = 65536;
    static constexpr int kFloodMs = 200;
    // The far end sent `bytes` in `ms` where the line could not carry them or
    // should be quiet: recorded for errorText(); returns Io::Error.
    Io flooded(size_t bytes, int64_t ms);

    // Sets the line rate. Returns ZLT_OK, or ZLT_ERR_PORT_CONFIG / ZLT_ERR_PORT_LOST
    // with `error` saying why (without the operation's name).
    virtual int32_t setRate(int32_t baud, std::string &error) = 0;

    // Where the pipe leads, as the user named it ("/dev/ttyUSB0", "rfc2217://bench7:4001").
    virtual std::string describe() const = 0;
    // Delay beyond the line's own that every reply wait allows for (an adapter's
    // latency timer, a network round trip and its margin), in ms.
    virtual int extraDelayMs() const = 0;
    // What extraDelayMs() is made of, for "no reply" texts; empty when it is 0.
    virtual std::string extraDelayText() const = 0;

    // True when the line's rate is set by the far end and setRate() can only keep it.
    virtual bool rateFixed() const { return false; }

    // The errno of the last failure, and what it means here.
    int errorNumber() const { return m_errno; }
    virtual std::string errorText() const;

protected:
    // Records `error` and classifies it.
    Io fail(int error);

    int m_errno = 0;
    std::string m_flood;  // what flooded() recorded, until the next failure
};

// Network pipe settings that the user may change.
struct NetworkOptions {
    int marginMs = 20;   // added to every reply wait beside the measured round trip
};

// True when `name` names a network line (tcp://, rfc2217://).
bool isNetworkPort(const std::string &name);

// The pipe for a port name: tcp://HOST:PORT, rfc2217://HOST:PORT or a local
// device path. Null, with `error` set, when the name is malformed.
std::unique_ptr<BytePipe> makeBytePipe(const std::string &name, std::string &error,
                                       const NetworkOptions &options = {});

} // namespace zlt
