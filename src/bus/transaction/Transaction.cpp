#include "Transaction.h"

#include <algorithm>

namespace zlt {

LineEvent &LineLog::add(LineEvent::Kind kind, LineEvent::Clock::time_point at)
{
    // One allocation holds a plain exchange: begin, request, reply, end, and room for a retry.
    if (m_events.capacity() == 0)
        m_events.reserve(8);
    LineEvent &event = m_events.emplace_back();
    event.kind = kind;
    event.at = at;
    return event;
}

void LineLog::begin(int address, bool expectsReply)
{
    LineEvent &event = add(LineEvent::Kind::Begin);
    event.address = int8_t(address >= 0 && address < protocol::kAddressCount ? address : -1);
    event.expectsReply = expectsReply;
}

void LineLog::sent(const uint8_t *bytes, size_t size, LineEvent::Clock::time_point at)
{
    received(bytes, size, diag::Verdict::Good, uint32_t(size), at);
    m_events.back().kind = LineEvent::Kind::Sent;
}

void LineLog::received(const uint8_t *bytes, size_t size, diag::Verdict verdict, uint32_t count,
                       LineEvent::Clock::time_point at)
{
    LineEvent &event = add(LineEvent::Kind::Received, at);
    event.verdict = verdict;
    event.size = uint8_t(std::min(size, event.bytes.size()));
    event.count = count;
    if (event.size > 0)
        std::copy_n(bytes, event.size, event.bytes.begin());
}

void LineLog::end(int32_t status)
{
    add(LineEvent::Kind::End).status = status;
}

} // namespace zlt
