#pragma once

#include "Operations.h"
#include "Verdict.h"

#include "bus/protocol/Frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zlt {

// What one attempt of an exchange came to, as the line's driver decided it.
enum class AttemptOutcome : uint8_t {
    Answered,      // a good reply (whatever status it carried)
    NoAnswer,      // nothing usable came in time
    CrcError,      // damaged: the reply failed its CRC check
    Truncated,     // damaged: the reply was cut short
    WrongAddress,  // damaged: the reply came from another address
    Malformed,     // a good frame that is no reply to the command
    Sent,          // a broadcast: nothing to wait for
    Listened,      // a listening window ran its length
    LineFailed,    // the port failed or went away
};

// One thing that happened on the line while a transaction ran, in order.
// A transaction over a real line holds one exchange per device it spoke to
// (a scan, or a rate change with its read-back, speaks to several).
struct LineEvent {
    using Clock = std::chrono::steady_clock;
    enum class Kind : uint8_t {
        Begin,     // an exchange with `address` (-1: nobody in particular) begins
        Sent,      // attempt `attempt` of the exchange went out: `bytes`
        Received,  // a frame or damaged bytes came in during attempt `attempt`: `bytes`, judged `verdict`
        Attempt,   // attempt `attempt` (of `attempts`) ended: `outcome`; `waitUs` as below
        End,       // the exchange ended with `status`
    };

    Kind kind = Kind::Sent;
    diag::Verdict verdict = diag::Verdict::Good;
    bool expectsReply = true;   // Begin: false for a broadcast nobody answers
    bool late = false;          // Received, Stale: the reply to an earlier attempt of this exchange that got none
    int8_t address = -1;        // Begin: the exchange's; Sent/Received: the frame's (-1: no readable header)
    int8_t sequence = -1;       // Sent/Received: the frame's sequence number (-1: none)
    int16_t command = -1;       // Sent: the command; Received: the command of the request it answers (-1: unknown)
    uint8_t attempt = 0;        // Sent/Received/Attempt: 1 for the first try
    uint8_t attempts = 0;       // Attempt: how many tries the exchange allows
    AttemptOutcome outcome = AttemptOutcome::Answered;   // Attempt
    uint8_t size = 0;           // bytes kept in `bytes`
    int32_t status = 0;         // End
    uint32_t count = 0;         // Sent/Received: bytes on the line (skipped bytes for noise)
    int64_t waitUs = 0;         // Attempt: an answer's round trip; otherwise the wait the reply was allowed
    Clock::time_point at{};
    std::array<uint8_t, protocol::kMaxFrameSize> bytes{};
};

// What one exchange put on the line and took from it.
class LineLog {
public:
    void begin(int address, bool expectsReply = true);
    void sent(const uint8_t *bytes, size_t size, LineEvent::Clock::time_point at = LineEvent::Clock::now());
    void received(const uint8_t *bytes, size_t size, diag::Verdict verdict, uint32_t count,
                  LineEvent::Clock::time_point at = LineEvent::Clock::now());
    void received(const uint8_t *bytes, size_t size, diag::Verdict verdict)
    {
        received(bytes, size, verdict, uint32_t(size));
    }
    // The attempt under way: its number, its request's header; the frames
    // logged from here on belong to it.
    void attempting(int attempt, int address, int sequence, int command);
    // The last frame logged, read as header fields; `late` for a stale reply
    // that answers an earlier attempt.
    void describeLast(int address, int sequence, int command, bool late = false);
    void attemptEnded(AttemptOutcome outcome, int attempts, int64_t waitUs);
    void end(int32_t status);

    const std::vector<LineEvent> &events() const { return m_events; }
    bool empty() const { return m_events.empty(); }
    void clear() { m_events.clear(); }

private:
    LineEvent &add(LineEvent::Kind kind, LineEvent::Clock::time_point at = LineEvent::Clock::now());
    std::vector<LineEvent> m_events;
    uint8_t m_attempt = 0;
    int8_t m_address = -1;
    int8_t m_sequence = -1;
    int16_t m_command = -1;
};

// One driver call: its operation, in-values, out-values and status, and what
// it did on the line. Floats travel in the value slots as their IEEE-754 bits,
// as on the wire. Every typed call becomes one, and every one passes
// BusDriver::execute.
struct Transaction {
    using Clock = std::chrono::steady_clock;

    Op op;
    std::array<int32_t, kMaxInputs> in{};
    std::array<int32_t, kMaxOutputs> out{};
    char *text = nullptr;      // GetLastErrorText's buffer
    int32_t status = 0;        // the status, or a Query's value
    Clock::time_point began{}; // set by BusDriver::execute
    Clock::time_point ended{};
    LineLog line;

    explicit Transaction(Op operation) : op(operation) {}

    const OperationInfo &info() const { return operationInfo(op); }
    const char *name() const { return info().name; }
    int32_t address() const { return in[0]; }   // of a Device operation
    int64_t elapsedUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(ended - began).count();
    }

    static int32_t bitsOf(float value)
    {
        int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    static float floatOf(int32_t bits)
    {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    bool inIsFloat(size_t i) const { return info().floatInputs & (1u << i); }
    bool outIsFloat(size_t i) const { return info().floatOutputs & (1u << i); }
    // In-value i widened to a double, as a float where the operation says so.
    double inValue(size_t i) const { return inIsFloat(i) ? double(floatOf(in[i])) : double(in[i]); }
    double outValue(size_t i) const { return outIsFloat(i) ? double(floatOf(out[i])) : double(out[i]); }
};

// Where finished transactions go to be counted (and their frames tapped).
class TransactionObserver {
public:
    virtual ~TransactionObserver() = default;
    virtual void record(const Transaction &transaction) = 0;
};

} // namespace zlt
