#include "LinkMonitor.h"

#include "bus/ZltStatus.h"

#include <algorithm>

namespace zlt::diag {


void LinkMonitor::RttRing::add(int64_t us)
{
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
    m_bus.*member += n;
    if (x.inCall && x.address >= 0)
        m_address[size_t(x.address)].*member += n;
    if (member == &Counters::timeouts || member == &Counters::crcErrors || member == &Counters::wrongAddress
        || member == &Counters::stale)
        m_lineErrorsSinceStart += n;
}

void LinkMonitor::tap(Clock::time_point at, Direction direction, Verdict verdict, const uint8_t *bytes,
                      size_t size, uint32_t n)
{
    TappedFrame frame;
    frame.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(at - m_start).count();
    frame.direction = direction;
    frame.verdict = verdict;
    frame.size = uint8_t(std::min(size, frame.bytes.size()));
    frame.count = n;
    if (frame.size > 0)
        std::copy_n(bytes, frame.size, frame.bytes.begin());
    m_ring.push(frame);
}

void LinkMonitor::addRtt(int address, int64_t us)
{
    m_busRtt.add(us);
    if (address >= 0)
        m_addressRtt[size_t(address)].add(us);
}

void LinkMonitor::endAttempt(Exchange &x)
{
    if (x.expectsReply && !x.heardSomething)
        count(x, &Counters::timeouts);
}

void LinkMonitor::record(const Transaction &transaction)
{
    std::lock_guard lock(m_mutex);
    if (transaction.op == Op::InitializeZLT && transaction.status == ZLT_OK) {
        m_openedAt = transaction.ended;
        m_opened = true;
    }
    if (m_callLevel) {
        if (transaction.info().scope == Scope::Device)
            countCall(transaction.address(), transaction.status, transaction.elapsedUs());
        return;
    }
    Exchange x;
    for (const LineEvent &event : transaction.line.events())
        replay(x, event);
}

void LinkMonitor::replay(Exchange &x, const LineEvent &event)
{
    switch (event.kind) {
    case LineEvent::Kind::Begin:
        x = Exchange{};
        x.inCall = true;
        x.address = event.address;
        x.expectsReply = event.expectsReply;
        return;
    case LineEvent::Kind::End:
        if (!x.inCall)
            return;
        if (x.requestsSent > 0) {
            endAttempt(x);
            count(x, &Counters::transactions);
            if (event.status == 0)
                count(x, &Counters::successes);
        }
        if (event.status != 0)
            count(x, &Counters::failures);
        x.inCall = false;
        return;
    case LineEvent::Kind::Sent:
        tap(event.at, Direction::Sent, Verdict::Good, event.bytes.data(), event.size, event.count);
        x.sentAt = event.at;
        if (!x.inCall)
            return;
        if (x.requestsSent > 0) {
            endAttempt(x);
            count(x, &Counters::retries);
        }
        ++x.requestsSent;
        x.heardSomething = false;
        return;
    case LineEvent::Kind::Received: break;
    }
    tap(event.at, Direction::Received, event.verdict, event.bytes.data(), event.size, event.count);
    switch (event.verdict) {
    case Verdict::Good:
        x.heardSomething = true;
        if (x.inCall)
            addRtt(x.address, std::chrono::duration_cast<std::chrono::microseconds>(event.at - x.sentAt).count());
        break;
    case Verdict::Stale: count(x, &Counters::stale); break;
    case Verdict::WrongAddress:
        x.heardSomething = true;
        count(x, &Counters::wrongAddress);
        break;
    case Verdict::CrcError:
    case Verdict::Framing:
        x.heardSomething = true;
        count(x, &Counters::crcErrors);
        break;
    case Verdict::Noise: break;
    }
}

void LinkMonitor::countCall(int address, int32_t status, int64_t us)
{
    Exchange x;
    x.inCall = true;
    x.address = address >= 0 && address < protocol::kAddressCount ? address : -1;
    count(x, &Counters::transactions);
    if (status == ZLT_ERR_NO_ANSWER)
        count(x, &Counters::timeouts);
    if (status == ZLT_ERR_BAD_CRC)
        count(x, &Counters::crcErrors);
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
    m_address = {};
    m_bus = {};
    m_addressRtt = {};
    m_busRtt = {};
}

} // namespace zlt::diag
