#include "LinkMonitor.h"

#include "bus/ZltStatus.h"

#include <algorithm>

namespace zlt::diag {

using protocol::Frame;
using protocol::FrameParser;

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
void LinkMonitor::count(Member member, uint64_t n)
{
    m_bus.*member += n;
    if (m_inCall && m_callAddress >= 0)
        m_address[size_t(m_callAddress)].*member += n;
    if (member == &Counters::timeouts || member == &Counters::crcErrors || member == &Counters::wrongAddress
        || member == &Counters::stale)
        m_lineErrorsSinceStart += n;
}

void LinkMonitor::tap(Direction direction, Verdict verdict, const uint8_t *bytes, size_t size, uint32_t n)
{
    TappedFrame frame;
    frame.timeUs = nowUs();
    frame.direction = direction;
    frame.verdict = verdict;
    frame.size = uint8_t(std::min(size, frame.bytes.size()));
    frame.count = n;
    if (frame.size > 0)
        std::copy_n(bytes, frame.size, frame.bytes.begin());
    m_ring.push(frame);
}

void LinkMonitor::callStarted(int address, bool expectsReply)
{
    std::lock_guard lock(m_mutex);
    m_inCall = true;
    m_callAddress = address >= 0 && address < protocol::kAddressCount ? address : -1;
    m_expectsReply = expectsReply;
    m_requestsSent = 0;
    m_heardSomething = false;
}

void LinkMonitor::endAttempt()
{
    if (m_expectsReply && !m_heardSomething)
        count(&Counters::timeouts);
}

void LinkMonitor::callEnded(int32_t status)
{
    std::lock_guard lock(m_mutex);
    if (!m_inCall)
        return;
    if (m_requestsSent > 0) {
        endAttempt();
        count(&Counters::transactions);
        if (status == 0)
            count(&Counters::successes);
    }
    if (status != 0)
        count(&Counters::failures);
    m_inCall = false;
}

void LinkMonitor::frameSent(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(m_mutex);
    tap(Direction::Sent, Verdict::Good, bytes, size, uint32_t(size));
    m_sentUs = nowUs();
    m_parserSeen = {};
    if (!m_inCall)
        return;
    if (m_requestsSent > 0) {
        endAttempt();
        count(&Counters::retries);
    }
    ++m_requestsSent;
    m_heardSomething = false;
}

void LinkMonitor::frameReceived(const Frame &frame, Verdict verdict)
{
    const std::vector<uint8_t> bytes = protocol::encodeFrame(frame);
    std::lock_guard lock(m_mutex);
    tap(Direction::Received, verdict, bytes.data(), bytes.size(), uint32_t(bytes.size()));
    switch (verdict) {
    case Verdict::Good:
        m_heardSomething = true;
        if (m_inCall) {
            const int64_t rtt = nowUs() - m_sentUs;
            m_busRtt.add(rtt);
            if (m_callAddress >= 0)
                m_addressRtt[size_t(m_callAddress)].add(rtt);
        }
        break;
    case Verdict::Stale: count(&Counters::stale); break;
    case Verdict::WrongAddress:
        m_heardSomething = true;
        count(&Counters::wrongAddress);
        break;
    case Verdict::CrcError:
    case Verdict::Framing:
        m_heardSomething = true;
        count(&Counters::crcErrors);
        break;
    case Verdict::Noise: break;
    }
}

void LinkMonitor::parsed(const FrameParser::Stats &stats, const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(m_mutex);
    // A parser reset since the last reading starts its figures from zero.
    auto delta = [](uint32_t seen, uint32_t now) { return now >= seen ? now - seen : now; };
    const uint32_t crc = delta(m_parserSeen.crcErrors, stats.crcErrors);
    const uint32_t framing =
        delta(m_parserSeen.oversize, stats.oversize) + delta(m_parserSeen.truncated, stats.truncated);
    const uint32_t discarded = delta(m_parserSeen.discarded, stats.discarded);
    m_parserSeen = stats;
    if (crc == 0 && framing == 0 && discarded == 0)
        return;
    for (uint32_t i = 0; i < crc; ++i)
        tap(Direction::Received, Verdict::CrcError, bytes, size, uint32_t(size));
    for (uint32_t i = 0; i < framing; ++i)
        tap(Direction::Received, Verdict::Framing, bytes, size, uint32_t(size));
    if (crc + framing > 0) {
        m_heardSomething = true;
        count(&Counters::crcErrors, crc + framing);
    }
    // Each rejected frame costs its start byte; the rest were skipped as noise.
    if (discarded > crc + framing)
        tap(Direction::Received, Verdict::Noise, bytes, size, discarded - crc - framing);
}

void LinkMonitor::callAnswered(int address, const Frame &request, const Frame *reply, int32_t status,
                               int64_t rttUs)
{
    const std::vector<uint8_t> sent = protocol::encodeFrame(request);
    const std::vector<uint8_t> got = reply ? protocol::encodeFrame(*reply) : std::vector<uint8_t>{};
    std::lock_guard lock(m_mutex);
    m_inCall = true;
    m_callAddress = address >= 0 && address < protocol::kAddressCount ? address : -1;
    tap(Direction::Sent, Verdict::Good, sent.data(), sent.size(), uint32_t(sent.size()));
    count(&Counters::transactions);
    if (reply) {
        tap(Direction::Received, Verdict::Good, got.data(), got.size(), uint32_t(got.size()));
        m_busRtt.add(rttUs);
        if (m_callAddress >= 0)
            m_addressRtt[size_t(m_callAddress)].add(rttUs);
    } else if (request.address != protocol::kBroadcastAddress) {
        count(&Counters::timeouts);
    }
    count(status == 0 ? &Counters::successes : &Counters::failures);
    m_inCall = false;
}

void LinkMonitor::callMeasured(int address, int32_t status, int64_t us)
{
    std::lock_guard lock(m_mutex);
    m_inCall = true;
    m_callAddress = address >= 0 && address < protocol::kAddressCount ? address : -1;
    count(&Counters::transactions);
    if (status == ZLT_ERR_NO_ANSWER)
        count(&Counters::timeouts);
    if (status == ZLT_ERR_BAD_CRC)
        count(&Counters::crcErrors);
    count(status == 0 ? &Counters::successes : &Counters::failures);
    if (status == 0) {
        m_busRtt.add(us);
        if (m_callAddress >= 0)
            m_addressRtt[size_t(m_callAddress)].add(us);
    }
    m_inCall = false;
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
