/*
 * LineLog keeps one exchange as an ordered vector of LineEvents. begin and end frame it, and each
 * resets the attempt number. attempting sets the current attempt and its request header, which
 * sent and attemptEnded then copy onto their events, so attempting should come before them.
 * describeLast rewrites the header of whichever event was added last.
 */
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
    event.attempt = m_attempt;
    return event;
}

void LineLog::begin(int address, bool expectsReply)
{
    m_attempt = 0;
    LineEvent &event = add(LineEvent::Kind::Begin);
    // Anything outside 0 to kAddressCount-1 is kept as -1.
    event.address = int8_t(address >= 0 && address < protocol::kAddressCount ? address : -1);
    event.expectsReply = expectsReply;
}

void LineLog::sent(const uint8_t *bytes, size_t size, LineEvent::Clock::time_point at)
{
    // received copies the bytes and counts the full size; the event is then relabelled Sent and
    // given the header set by attempting.
    received(bytes, size, diag::Verdict::Good, uint32_t(size), at);
    LineEvent &event = m_events.back();
    event.kind = LineEvent::Kind::Sent;
    event.address = m_address;
    event.sequence = m_sequence;
    event.command = m_command;
}

void LineLog::attempting(int attempt, int address, int sequence, int command)
{
    // These stay in force for every event logged until the next attempting call.
    m_attempt = uint8_t(attempt);
    m_address = int8_t(address);
    m_sequence = int8_t(sequence);
    m_command = int16_t(command);
}

void LineLog::describeLast(int address, int sequence, int command, bool late)
{
    // On an empty log there is nothing to describe.
    if (m_events.empty())
        return;
    LineEvent &event = m_events.back();
    event.address = int8_t(address);
    event.sequence = int8_t(sequence);
    event.command = int16_t(command);
    event.late = late;
}

void LineLog::attemptEnded(AttemptOutcome outcome, int attempts, int64_t waitUs)
{
    LineEvent &event = add(LineEvent::Kind::Attempt);
    event.outcome = outcome;
    event.attempts = uint8_t(attempts);
    event.waitUs = waitUs;
    event.address = m_address;
    event.sequence = m_sequence;
    event.command = m_command;
    // The request that got no answer, for a row of its own.
    for (auto it = m_events.rbegin(); outcome == AttemptOutcome::NoAnswer && it != m_events.rend(); ++it) {
        if (it->kind == LineEvent::Kind::Sent && it->attempt == m_attempt) {
            event.size = it->size;
            event.count = it->count;
            event.bytes = it->bytes;
            break;
        }
    }
}

void LineLog::received(const uint8_t *bytes, size_t size, diag::Verdict verdict, uint32_t count,
                       LineEvent::Clock::time_point at)
{
    LineEvent &event = add(LineEvent::Kind::Received, at);
    event.verdict = verdict;
    // A frame longer than kMaxFrameSize keeps only its first bytes, while count still records its
    // full length.
    event.size = uint8_t(std::min(size, event.bytes.size()));
    event.count = count;
    if (event.size > 0)
        std::copy_n(bytes, event.size, event.bytes.begin());
}

void LineLog::end(int32_t status)
{
    add(LineEvent::Kind::End).status = status;
    // Events logged after this carry attempt 0 until attempting sets a new one.
    m_attempt = 0;
}

} // namespace zlt
