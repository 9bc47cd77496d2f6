/*
 * Turns each finished transaction into per-address and bus-wide counters, round-trip samples and
 * tapped frames. record() holds the mutex for the whole transaction. In call-level mode it counts
 * the call once through countCall(). Otherwise it replays the transaction's line events through
 * take(), which tracks the current exchange and feeds count(), addRtt() and tap(). statistics()
 * copies everything under the same mutex and adds the round-trip summaries.
 */
#include "LinkMonitor.h"

#include "bus/status/ZltStatus.h"

#include <algorithm>

namespace zlt::diag {


void LinkMonitor::RttRing::add(int64_t us)
{
    // The slot is the sample count modulo the window, so from the 257th sample on the oldest one
    // is overwritten. A negative time is stored as 0 and a huge one as UINT32_MAX.
    values[written % kRttWindow] = uint32_t(std::clamp<int64_t>(us, 0, UINT32_MAX));
    ++written;
}

RoundTrip LinkMonitor::RttRing::summary() const
{
    RoundTrip r;
    const size_t n = std::min<size_t>(written, kRttWindow);
    if (n == 0)
        return r;
    std::array<uint32_t, kRttWindow> sorted;
    std::copy_n(values.begin(), n, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + n);
    // Nearest rank.
    auto rank = [&](double q) { return sorted[std::min(n - 1, size_t(q * double(n - 1) + 0.5))]; };
    r.samples = uint32_t(n);
    r.minUs = sorted[0];
    // With n = 5 the median is sorted[int(0.5*4+0.5)] = sorted[2] and p99 is
    // sorted[int(0.99*4+0.5)] = sorted[4], the maximum. With a single sample, every figure is that
    // sample.
    r.medianUs = rank(0.5);
    r.p99Us = rank(0.99);
    r.maxUs = sorted[n - 1];
    return r;
}

LinkMonitor::LinkMonitor(size_t ringCapacity)
    : m_start(Clock::now()),
      m_startWallMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()),
      m_ring(ringCapacity)
{
}

int64_t LinkMonitor::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
}

template <class Member>
void LinkMonitor::count(const Exchange &x, Member member, uint64_t n)
{
    // member points to a Counters field, so one call bumps that field in the bus totals. Inside a
    // call with a known address, it bumps the address's counters too.
    m_bus.*member += n;
    if (x.inCall && x.address >= 0)
        m_address[size_t(x.address)].*member += n;
    // Only these four kinds raise the since-start total, the same terms Counters::lineErrors()
    // adds; take() subtracts late replies itself.
    if (member == &Counters::timeouts || member == &Counters::crcErrors || member == &Counters::wrongAddress
        || member == &Counters::stale)
        m_lineErrorsSinceStart += n;
}

void LinkMonitor::tap(Direction direction, Verdict verdict, const LineEvent &event)
{
    // The event's bytes are copied once, into the ring's slot.
    m_ring.emplace([&](TappedFrame &frame) {
        frame.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(event.at - m_start).count();
        frame.direction = direction;
        frame.verdict = verdict;
        frame.size = event.size;
        frame.count = event.count;
        // Attempt numbers and wait describe an unanswered request only; every other verdict stores
        // zeros in them.
        const bool unanswered = verdict == Verdict::NoAnswer;
        frame.attempt = unanswered ? event.attempt : 0;
        frame.attempts = unanswered ? event.attempts : 0;
        frame.waitUs = unanswered ? uint32_t(std::clamp<int64_t>(event.waitUs, 0, UINT32_MAX)) : 0;
        std::copy_n(event.bytes.begin(), event.size, frame.bytes.begin());
    });
}

void LinkMonitor::addRtt(int address, int64_t us)
{
    m_busRtt.add(us);
    if (address >= 0)
        m_addressRtt[size_t(address)].add(us);
}

void LinkMonitor::record(const Transaction &transaction)
{
    std::lock_guard lock(m_mutex);
    if (transaction.op == Op::InitializeZLT && transaction.status == ZLT_OK) {
        m_openedAt = transaction.ended;
        m_opened = true;
    }
    // In call-level mode the line events are ignored. Only device-scope operations count, each as
    // one transaction, and nothing is tapped.
    if (m_callLevel) {
        if (transaction.info().scope == Scope::Device)
            countCall(transaction.address(), transaction.status, transaction.elapsedUs());
        return;
    }
    Exchange x;
    for (const LineEvent &event : transaction.line.events())
        take(x, event);
}

void LinkMonitor::take(Exchange &x, const LineEvent &event)
{
    switch (event.kind) {
    case LineEvent::Kind::Begin:
        // Begin starts a new exchange and drops any exchange left without an End. sentAny starts
        // false, so a call that never sent a frame is not counted as a transaction.
        x = Exchange{true, event.address, event.expectsReply, false};
        return;
    case LineEvent::Kind::End:
        if (!x.inCall)
            return;
        // A call that sent a request and returned status 3 counts a transaction and a failure; one
        // that failed before sending counts only the failure.
        if (x.sentAny) {
            count(x, &Counters::transactions);
            if (event.status == 0)
                count(x, &Counters::successes);
        }
        if (event.status != 0)
            count(x, &Counters::failures);
        x.inCall = false;
        return;
    case LineEvent::Kind::Sent:
        tap(Direction::Sent, Verdict::Good, event);
        x.sentAny = x.sentAny || x.inCall;
        return;
    case LineEvent::Kind::Attempt:
        // The link decided what each attempt came to; retries and timeouts are
        // counted as it did, within a call that waits for replies.
        if (!x.inCall || !x.expectsReply)
            return;
        // Attempt 1 is the first send; each later attempt counts as one retry.
        if (event.attempt > 1)
            count(x, &Counters::retries);
        if (event.outcome == AttemptOutcome::Answered)
            addRtt(x.address, event.waitUs);
        if (event.outcome == AttemptOutcome::NoAnswer) {
            count(x, &Counters::timeouts);
            tap(Direction::Sent, Verdict::NoAnswer, event);
        }
        return;
    case LineEvent::Kind::Received: break;
    }
    tap(Direction::Received, event.verdict, event);
    switch (event.verdict) {
    case Verdict::Stale:
        count(x, &Counters::stale);
        // A late stale reply follows a timeout that was already counted. So it raises stale and
        // late, but takes back its own step in the since-start total.
        if (event.late) {
            count(x, &Counters::late);
            m_lineErrorsSinceStart -= 1;   // one fault with the timeout it follows
        }
        break;
    case Verdict::WrongAddress: count(x, &Counters::wrongAddress); break;
    case Verdict::CrcError:
    case Verdict::Framing: count(x, &Counters::crcErrors); break;
    case Verdict::Good:
    case Verdict::Noise:
    case Verdict::NoAnswer: break;
    }
}

void LinkMonitor::countCall(int address, int32_t status, int64_t us)
{
    Exchange x;
    x.inCall = true;
    // An address outside 0..kAddressCount-1 becomes -1, so such a call is counted and timed only
    // on the bus.
    x.address = address >= 0 && address < protocol::kAddressCount ? address : -1;
    count(x, &Counters::transactions);
    if (status == ZLT_ERR_NO_ANSWER)
        count(x, &Counters::timeouts);
    if (status == ZLT_ERR_BAD_CRC)
        count(x, &Counters::crcErrors);
    // Each call ends as exactly one success or one failure; timeouts and CRC errors are added on
    // top of that.
    count(x, status == 0 ? &Counters::successes : &Counters::failures);
    if (status == 0)
        addRtt(x.address, us);
}

void LinkMonitor::opened()
{
    std::lock_guard lock(m_mutex);
    m_openedAt = Clock::now();
    m_opened = true;
}

int64_t LinkMonitor::sinceOpenUs() const
{
    std::lock_guard lock(m_mutex);
    // Returns -1 until opened() or a successful InitializeZLT has run.
    if (!m_opened)
        return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_openedAt).count();
}

Statistics LinkMonitor::statistics() const
{
    std::lock_guard lock(m_mutex);
    Statistics s;
    s.address = m_address;
    s.bus = m_bus;
    for (size_t a = 0; a < m_address.size(); ++a)
        s.address[a].rtt = m_addressRtt[a].summary();
    s.bus.rtt = m_busRtt.summary();
    s.lineErrorsSinceStart = m_lineErrorsSinceStart;
    return s;
}

void LinkMonitor::reset()
{
    std::lock_guard lock(m_mutex);
    // The open state, the since-start error total and the frame ring are kept.
    m_address = {};
    m_bus = {};
    m_addressRtt = {};
    m_busRtt = {};
}

} // namespace zlt::diag
