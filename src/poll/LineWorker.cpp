#include "LineWorker.h"

#include "util/MillisecondClock.h"

#include <algorithm>

namespace zlt {

LineWorker::LineWorker(BusDriver &driver, MillisecondClock &clock, Sink sink)
    : m_driver(&driver)
    , m_clock(clock)
    , m_sink(std::move(sink))
{
}

void LineWorker::useDriver(BusDriver *driver, bool countsCalls)
{
    m_driver = driver;
    m_countsCalls = countsCalls;
    poke();
}

void LineWorker::setPlan(std::vector<Entry> plan)
{
    m_plan = std::move(plan);
    poke();
}

void LineWorker::beginPolling()
{
    m_polling = true;
    poke();
}

void LineWorker::setHeld(bool held)
{
    m_held = held;
    poke();
}

void LineWorker::setCommandHold(bool held)
{
    m_commandHold = held;
    poke();
}

void LineWorker::setStepped(bool stepped)
{
    m_stepped = stepped;
    m_polling = m_polling || stepped;
    m_allowed = 0;
    poke();
}

void LineWorker::allowTurn()
{
    ++m_allowed;
    poke();
}

void LineWorker::run(const std::function<void(BusDriver &)> &op)
{
    // What waits for the turn's end (a Disconnect) is carried out first.
    if (m_turnActive && !m_atTurnEnd.empty())
        endTurn();
    op(*m_driver);
    poke();
}

std::shared_ptr<Reading> LineWorker::read(const ReadJob &job)
{
    LineAccess access{*m_driver, m_clock, m_t7Positions};
    std::shared_ptr<Reading> reading = job(access);
    reading->takenAt = m_clock.timeGetTime();
    return reading;
}

void LineWorker::runAtTurnEnd(const std::function<void(BusDriver &)> &op)
{
    if (!m_turnActive) {
        m_held = true;
        op(*m_driver);
        return;
    }
    m_atTurnEnd.push_back(op);
}

void LineWorker::readBetweenTurns(const ReadJob &job, const std::function<void(ReadingPtr)> &done)
{
    auto op = [this, job, done] {
        std::shared_ptr<Reading> reading = read(job);
        if (m_countsCalls)
            m_calls += reading->calls;
        done(reading);
    };
    if (m_turnActive)
        m_betweenTurns.push_back(std::move(op));
    else
        op();
}

void LineWorker::poke()
{
    m_idle = false;
    scheduleStep();
}

void LineWorker::scheduleStep()
{
    if (m_stepPosted)
        return;
    m_stepPosted = true;
    QMetaObject::invokeMethod(this, &LineWorker::step, Qt::QueuedConnection);
}

bool LineWorker::mayStartTurn() const
{
    if (!m_polling || m_held || m_idle)
        return false;
    return !m_stepped || m_allowed > 0;
}

void LineWorker::step()
{
    m_stepPosted = false;
    if (m_commandHold)
        return;
    if (!m_turnActive) {
        if (!mayStartTurn())
            return;
        if (m_stepped)
            --m_allowed;
        m_turn.clear();
        for (const Entry &e : m_plan)
            m_turn.push_back(e.id);
        m_position = 0;
        m_calls = 0;
        m_turnActive = true;
    }
    if (m_position >= m_turn.size()) {
        endTurn();
        return;
    }
    // A window closed during the turn is not read after it closed.
    const quint64 id = m_turn[m_position++];
    const auto entry = std::find_if(m_plan.begin(), m_plan.end(), [id](const Entry &e) { return e.id == id; });
    if (entry != m_plan.end()) {
        if (entry->asleep) {
            m_sink.asleep(id);
        } else if (entry->job) {
            std::shared_ptr<Reading> reading = read(entry->job);
            if (m_countsCalls)
                m_calls += reading->calls;
            // A failed window is not read again until it is restarted.
            if (reading->status != 0)
                entry->job = nullptr;
            m_sink.reading(id, std::move(reading));
        }
    }
    scheduleStep();
}

void LineWorker::endTurn()
{
    m_turnActive = false;
    ++m_turns;
    // Reads asked for between two turns go before the turn is reported ended.
    const auto between = std::move(m_betweenTurns);
    m_betweenTurns.clear();
    for (const auto &op : between)
        op();
    // What waited for the turn's end (a Disconnect) is done before the turn
    // is reported ended.
    if (!m_atTurnEnd.empty()) {
        m_held = true;
        const auto ops = std::move(m_atTurnEnd);
        m_atTurnEnd.clear();
        for (const auto &op : ops)
            op(*m_driver);
        m_sink.turnEnded(m_turns, m_calls);
        return;
    }
    m_sink.turnEnded(m_turns, m_calls);
    // A turn that made no call (every window failed, asleep or none) waits
    // for something to change instead of spinning.
    if (m_calls == 0 && !m_stepped)
        m_idle = true;
    scheduleStep();
}

} // namespace zlt
