#pragma once

#include "FrameRing.h"

#include "bus/protocol/Frame.h"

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
    uint64_t retries = 0;       // requests sent again within one call
    uint64_t failures = 0;      // calls that returned a non-zero status
    RoundTrip rtt;

    // Faults seen on the line: timeouts, CRC and framing errors, dropped replies.
    uint64_t lineErrors() const { return timeouts + crcErrors + wrongAddress + stale; }
};

struct Statistics {
    std::array<Counters, protocol::kAddressCount> address{};
    Counters bus;  // every address, broadcasts and scans included
    uint64_t lineErrorsSinceStart = 0;   // not cleared by reset()
};

// Collects the counters and taps the frames of one bus. The driver calls the
// hooks where a frame is sent, received or judged and where a call begins and
// ends; viewers read statistics() and frames(). Every hook is a few counter
// increments and one ring write. Thread-safe.
class LinkMonitor {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkMonitor(size_t ringCapacity = FrameRing::kDefaultCapacity);

    // A driver call that will put requests on the line, to `address` (0..14;
    // anything else is a broadcast, counted for the bus only). `expectsReply`
    // false: a broadcast nobody answers.
    void callStarted(int address, bool expectsReply = true);
    // The call returned `status`.
    void callEnded(int32_t status);

    // A request went out.
    void frameSent(const uint8_t *bytes, size_t size);
    // A complete frame with a good CRC came in and was judged.
    void frameReceived(const protocol::Frame &frame, Verdict verdict);
    // The reply parser's statistics after it read `bytes` (the parser is reset
    // with every request sent): new CRC and framing errors and skipped bytes
    // are counted and tapped.
    void parsed(const protocol::FrameParser::Stats &stats, const uint8_t *bytes, size_t size);
    // A call that reached its device without the line: counts a whole
    // transaction at once and taps its request and reply (the simulated bus).
    void callAnswered(int address, const protocol::Frame &request, const protocol::Frame *reply,
                      int32_t status, int64_t rttUs);

    // A call timed from outside (a driver library): a transaction counted by
    // the status it returned; no answer counts as a timeout, a CRC status as a
    // CRC error; a success adds its time to the round trips.
    void callMeasured(int address, int32_t status, int64_t us);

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

    Counters &slot();
    template <class Member>
    void count(Member member, uint64_t n = 1);
    void endAttempt();   // the attempt before the next request, or the last one
    void tap(Direction direction, Verdict verdict, const uint8_t *bytes, size_t size, uint32_t count);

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

    // The call in progress.
    bool m_inCall = false;
    int m_callAddress = -1;
    bool m_expectsReply = false;
    int m_requestsSent = 0;
    bool m_heardSomething = false;   // this attempt got a reply or a damaged frame
    int64_t m_sentUs = 0;
    protocol::FrameParser::Stats m_parserSeen;

    FrameRing m_ring;
};

} // namespace zlt::diag
