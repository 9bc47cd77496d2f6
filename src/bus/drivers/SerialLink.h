#pragma once

#include "transports/BytePipe.h"

#include "bus/status/ZltStatus.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"
#include "bus/transaction/Transaction.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <array>
#include <string>

namespace zlt {

// How long the link waits; the defaults suit a real line, tests may shorten the margin.
struct LinkTiming {
    int turnaroundMs = protocol::kTurnaroundMs;  // device reply delay allowed
    int marginMs = 20;                          // scheduling slack added to every timeout
    int settleMs = protocol::kSettleMs;         // wait after a rate change or reset
};

// A device as Identify describes it, at the address it answered.
struct IdentifiedDevice {
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;
    int32_t address = 0;
};

// The line to the devices over a byte pipe: the pipe, its loss and reopening
// with backoff, one exchange of a request and its reply through the frame
// parser, and the retries of one command. What it does on the line goes to
// the log logInto() names; its failures go to the LastError it was given.
class SerialLink {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kAttempts = 3;   // the first try and up to two retries

    // What one attempt of an exchange came to.
    enum class Outcome {
        Reply,          // a good reply with status ok and the payload the command gives
        Refused,        // a good reply with another status; detail: the status
        Malformed,      // a good frame that is no reply to the command; detail: its payload size, -1: status byte
        NoAnswer, BadCrc, Truncated, WrongAddress, Lost, IoError,
    };
    struct Attempt {
        Outcome outcome = Outcome::NoAnswer;
        int detail = 0;   // Truncated: bytes seen; WrongAddress: the address that answered; IoError: errno
        uint8_t sequence = 0;
    };
    // A request's payload, built in place.
    struct Payload {
        uint8_t bytes[protocol::kMaxPayload] = {};
        size_t size = 0;
        Payload() = default;
        Payload(std::initializer_list<int32_t> values) : Payload(values.begin(), values.size()) {}
        Payload(const int32_t *values, size_t count);
    };
    // What is put on the line: a command to an address (kBroadcastAddress for
    // bus-wide and by-serial commands).
    struct Request {
        protocol::Command command;
        int32_t address;
        const Payload &payload;
    };
    // A listening window hears every frame that answers the request (nullptr:
    // damaged bytes came first) and judges it; the window runs to its end.
    using Hear = std::function<diag::Verdict(protocol::Frame *)>;
    // Between attempts that got no usable reply: a status ends the exchange with
    // it, nothing sends the request again.
    using Between = std::function<std::optional<int32_t>(const Attempt &attempt, int number)>;
    // How a request is carried: how many times it is sent, whether it listens
    // for a window instead of waiting for one reply, and what is done between tries.
    struct Policy {
        int attempts = 1;
        int64_t windowUs = 0;   // > 0: a listening window of this length from the request's start
        Hear hear;
        Between between;
    };
    // What an exchange came to: each attempt in order, and the status a
    // Between hook ended it with.
    struct Attempts {
        std::array<Attempt, kAttempts> tried{};
        int count = 0;
        std::optional<int32_t> settled;
        const Attempt &last() const { return tried[size_t(count - 1)]; }
    };
    // Whether a device is known at an address; an address nobody is known at
    // and that stays silent says so in the error text.
    using Known = std::function<bool(int32_t address)>;

    SerialLink(std::string path, int32_t baud, const LinkTiming &timing, LastError &error, Known known);
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Makes the pipe for a port name (makeBytePipe unless a test gives another).
    using PipeMaker = std::function<std::unique_ptr<BytePipe>(const std::string &path, std::string &error)>;
    void setPipeMaker(PipeMaker maker) { m_makePipe = std::move(maker); }
    const PipeMaker &pipeMaker() const { return m_makePipe; }
    // Nanoseconds the calling thread has so far spent runnable but kept from a
    // processor (-1: unknown); a reply wait is lengthened by what it grew while waiting.
    using HeldClock = std::function<int64_t()>;
    void setHeldClock(HeldClock held) { m_held = std::move(held); }
    static int64_t threadHeldNs();

    static std::string hexByte(uint8_t value);
    static std::string attemptsText(int attempts);

    const LinkTiming &timing() const { return m_timing; }
    const std::string &path() const { return m_path; }
    int32_t baud() const { return m_baud; }
    // Where the line is reached, as the pipe describes it.
    std::string describe() const { return m_pipe ? m_pipe->describe() : m_path; }
    int pipeDelayMs() const { return m_pipe ? m_pipe->extraDelayMs() : 0; }
    // The far end fixes the rate (a network line's server).
    bool rateFixed() const { return m_pipe->rateFixed(); }
    // How long a reply to `command` is waited for at the current rate.
    int timeoutMs(protocol::Command command) const;
    // A scan found devices on this line and it has not been closed since.
    bool isOpen() const { return m_open; }
    bool isLost() const { return m_lost; }

    // Where the line goes while a transaction is carried; null between them.
    void logInto(LineLog *line) { m_line = line; }

    // The port the pipe is opened on next.
    void setPath(std::string path) { m_path = std::move(path); }
    // The pipe: opened at `baud` for a scan (ZLT_OK, else a status with
    // `error` set), closed, the line marked open once a scan found devices,
    // shut by a close, dropped when no port was the bus's.
    int32_t start(int32_t baud, std::string &error);
    void close();
    void markOpen();
    void shut();
    void drop(const std::string &path, int32_t baud);
    // A new rate on this side of the line.
    int32_t switchRate(int32_t baud, const char *operation);

    // The line is open, reopening a lost port when its backoff allows.
    int32_t checkOpen(const char *operation);
    int32_t checkAddress(const char *operation, int32_t address);
    // Closes a port that went away and says so.
    int32_t portLost(const char *operation);
    // The text of an I/O failure's errno.
    std::string ioErrorText(int error) const;

    // Every exchange on the line: `request` sent and its replies taken as
    // `policy` says, attempt by attempt. The reply of the last attempt, when it
    // had one, is reply().
    Attempts run(const Request &request, const Policy &policy);
    // The status and error text of an attempt the line failed (Lost, IoError),
    // naming `what` was done.
    int32_t lineFault(const Attempt &attempt, const char *operation, const std::string &what);

    // run() after the open and address checks, with the command's retry policy.
    int32_t call(protocol::Command command, int32_t address, const Payload &payload, int32_t *out);
    int32_t broadcast(protocol::Command command, const Payload &payload);
    // Identify at `address`; ZLT_OK and `found` filled when a device answers.
    int32_t identify(int32_t address, int attempts, IdentifiedDevice &found);
    const protocol::Frame &reply() const { return m_reply; }
    // transact()'s last attempt.
    const Attempt &lastAttempt() const { return m_lastAttempt; }
    // The parser's view of what came in (bytes skipped, the last damaged header).
    const protocol::FrameParser &parser() const { return m_parser; }
    // The sequence number of the request on the line.
    uint8_t sequence() const { return m_sequence; }

private:
    static constexpr int kFirstBackoffMs = 100;
    static constexpr int kMaxBackoffMs = 2000;
    static constexpr int64_t kMaxHeldNs = 1'000'000'000;   // a wait grows by at most this much
    static constexpr int64_t kHeldNoticedNs = 1'000'000;   // and only for a hold this long or longer

    // What the transaction being carried did on the line.
    LineLog &line();
    // A new pipe for m_path, opened at `baud`; ZLT_OK or a status with `error` set.
    int32_t openPipe(int32_t baud, std::string &error);
    // One device command with up to `attempts` tries, decoding the reply into `out`.
    int32_t transact(protocol::Command command, int32_t address, const Payload &payload, int32_t *out,
                     int attempts);
    // One attempt: the request sent, its reply (or the window's frames) taken.
    Attempt attempt(const protocol::CommandInfo &info, const Request &request, const Policy &policy, int number,
                    uint32_t unanswered);
    // An attempt's outcome as the line log tells it.
    static AttemptOutcome logged(Outcome outcome, bool window, bool broadcast);
    // Sends a request after discarding pending input; Outcome::Reply means it went out.
    Outcome send(const protocol::CommandInfo &info, uint8_t address, const Payload &payload, int &error);
    // Reads until `deadline`, handing every good frame to `take` until it returns
    // true; take(nullptr) tells that damaged bytes came before the next frame.
    using Take = std::function<bool(protocol::Frame *)>;
    Outcome receive(Clock::time_point deadline, const Take &take, int &error);
    // Logs the frame the parser gave last, judged `verdict`.
    void heard(diag::Verdict verdict);
    // Hands the parser's frames to `take` (take(nullptr) after damage) until
    // one is taken (true) or none is left; `idle`: the line went quiet.
    bool offerFrames(const Take &take, bool idle);
    // Logs what the parser passed over since the last call; true when a frame was damaged.
    bool logDamage();
    std::string context(const char *operation, int32_t address, int attempt, int attempts) const;

    std::string m_path;
    int32_t m_baud;
    const LinkTiming &m_timing;
    LastError &m_error;
    Known m_known;
    PipeMaker m_makePipe;
    HeldClock m_held;
    std::unique_ptr<BytePipe> m_pipe;
    protocol::FrameParser m_parser{protocol::FrameKind::Reply};
    protocol::Frame m_frame;   // the frame being parsed, its storage reused
    protocol::Frame m_reply;   // the last exchange's reply
    uint8_t m_request[protocol::kMaxFrameSize] = {};
    Attempt m_lastAttempt;
    uint8_t m_sequence = 0;
    Clock::time_point m_sentAt{};       // when the last request had gone out
    Clock::time_point m_answeredAt{};   // when its reply came
    size_t m_partial = 0;   // bytes of an incomplete frame when the last receive() ended

    bool m_open = false;
    bool m_lost = false;
    Clock::time_point m_reopenAt{};
    int m_backoffMs = 0;
    std::string m_byId;       // the port's /dev/serial/by-id name, to find the adapter again
    std::string m_usbSerial;  // its USB serial number, for when the by-id name is gone too

    LineLog *m_line = nullptr;   // the log of the transaction being carried
    LineLog m_unlogged;          // where the line goes between transactions
};

} // namespace zlt
