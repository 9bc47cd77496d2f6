#pragma once

#include "FrameRing.h"

#include "bus/protocol/Frame.h"
#include "bus/transaction/Transaction.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zlt::diag {

inline constexpr size_t kRttWindow = 256;           // round trips kept per address and for the bus

// Round-trip figures over the last kRttWindow replies, in microseconds; all 0
// before the first reply.
struct RoundTrip {
    uint32_t samples = 0;
    int64_t minUs = 0;
    int64_t medianUs = 0;
    int64_t p99Us = 0;
    int64_t maxUs = 0;
};

// The counters of one address or of the whole bus.
struct Counters {
    uint64_t transactions = 0;  // driver calls that put a request on the line
    uint64_t successes = 0;     // of them, those that returned 0
    uint64_t timeouts = 0;      // attempts that heard no usable reply in time
    uint64_t crcErrors = 0;     // frames that failed their CRC, or were cut short or malformed
    uint64_t wrongAddress = 0;  // replies dropped because another address sent them
    uint64_t stale = 0;         // replies dropped because they answered an earlier attempt
    uint64_t late = 0;          // of them, those answering an attempt of the same call that timed out
    uint64_t retries = 0;       // requests sent again within one call
    uint64_t failures = 0;      // calls that returned a non-zero status
    RoundTrip rtt;

    // Faults seen on the line: timeouts, CRC and framing errors, dropped
    // replies; a timeout and the late reply to it are one fault.
    uint64_t lineErrors() const { return timeouts + crcErrors + wrongAddress + stale - late; }
};

struct Statistics {
    std::array<Counters, protocol::kAddressCount> address{};
    Counters bus;  // every address, broadcasts and scans included
    uint64_t lineErrorsSinceStart = 0;   // not cleared by reset()
};

// Counts and taps the transactions of one bus. Every driver call reaches it
// once, finished, through record(): the exchanges it held on the line (a
// request, the replies and damaged bytes it heard, with their times), or, for
// a driver that shows no line, the call itself. Viewers read statistics() and
// frames(). Thread-safe.
class LinkMonitor : public TransactionObserver {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkMonitor(size_t ringCapacity = FrameRing::kDefaultCapacity);

    // Counts `transaction` and taps its frames into the ring. A successful
    // InitializeZLT opens the bus (see sinceOpenUs()).
    void record(const Transaction &transaction) override;

    // The driver shows no line (a driver library): each call to a device is
    // counted by the status it returned, a transaction of its own; no answer
    // counts as a timeout, a CRC status as a CRC error, and a success adds its
    // time to the round trips.
    void setCallLevel(bool callLevel) { m_callLevel = callLevel; }

    // The bus was opened (or opened again).
    void opened();
    // Microseconds since opened(); -1 while it never was.
    int64_t sinceOpenUs() const;

    Statistics statistics() const;
    void reset();   // clears every counter but the since-start error count

    FrameRing &frames() { return m_ring; }
    const FrameRing &frames() const { return m_ring; }
    // The wall-clock time (ms since the epoch) that TappedFrame::timeUs counts from.
    int64_t startWallMs() const { return m_startWallMs; }
    int64_t nowUs() const;

private:
    struct RttRing {
        std::array<uint32_t, kRttWindow> values{};
        uint32_t written = 0;
        void add(int64_t us);
        RoundTrip summary() const;
    };

    // The exchange a transaction's line events belong to.
    struct Exchange {
        bool inCall = false;
        int address = -1;
        bool expectsReply = false;
        bool sentAny = false;
    };

    template <class Member>
    void count(const Exchange &x, Member member, uint64_t n = 1);
    void take(Exchange &x, const LineEvent &event);
    void countCall(int address, int32_t status, int64_t us);
    void addRtt(int address, int64_t us);
    void tap(Direction direction, Verdict verdict, const LineEvent &event);

    mutable std::mutex m_mutex;
    Clock::time_point m_start;
    int64_t m_startWallMs = 0;
    Clock::time_point m_openedAt{};
    bool m_opened = false;

    std::array<Counters, protocol::kAddressCount> m_address{};
    Counters m_bus;
    std::array<RttRing, protocol::kAddressCount> m_addressRtt{};
    RttRing m_busRtt;
    uint64_t m_lineErrorsSinceStart = 0;

    bool m_callLevel = false;

    FrameRing m_ring;
};

} // namespace zlt::diag
