#pragma once

#include "Reading.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace zlt {

// The polling of one line, on the line's own thread. It owns nothing of the
// screen: the windows' reads come to it as jobs in load order (the plan), and
// what they read goes back to the line object on the screen's thread. Every
// public slot is called through a queued invocation from that line object, so
// requests and plan changes go between two polling reads, in the order they
// were made.
class LineWorker : public QObject {
    Q_OBJECT

public:
    struct Entry {
        quint64 id = 0;
        ReadJob job;         // empty: not read (failed)
        bool asleep = false; // not read: the window shows the sleep instead
    };
    // What a turn hands back: each entry's reading, or its sleep, in order.
    struct Sink {
        std::function<void(quint64 id, ReadingPtr reading)> reading;
        std::function<void(quint64 id)> asleep;
        std::function<void(quint64 turn, int calls)> turnEnded;
    };

    LineWorker(BusDriver &driver, MillisecondClock &clock, Sink sink);

    // The driver the line runs on from now on. Without `countsCalls` (the
    // demonstration) the reads count as no device call: each turn is idle,
    // and the next waits for a poke.
    void useDriver(BusDriver *driver, bool countsCalls);

    void setPlan(std::vector<Entry> plan);
    // Turns run from now on (or, stepped, when allowed).
    void beginPolling();
    // The line's polling hold: no turn starts while it is set; a turn under
    // way goes on to its end.
    void setHeld(bool held);
    // Held while the screen's thread runs a command on the line: no read at all.
    void setCommandHold(bool held);
    // Tests: a turn starts only when allowed, one per allowTurn().
    void setStepped(bool stepped);
    void allowTurn();
    // Runs `op` with the driver now.
    void run(const std::function<void(BusDriver &)> &op);
    // Reads once with `job` now, outside the turns.
    std::shared_ptr<Reading> read(const ReadJob &job);
    // Runs `op` once the turn under way has ended (at once when none is), then
    // holds polling.
    void runAtTurnEnd(const std::function<void(BusDriver &)> &op);
    // Reads once with `job` between two turns (at once when no turn is under
    // way) and hands the reading to `done`, on this thread; polling goes on.
    void readBetweenTurns(const ReadJob &job, const std::function<void(ReadingPtr)> &done);
    // Starts polling after an idle turn (no driver call): something changed.
    void poke();

private:
    void scheduleStep();
    void step();
    void endTurn();
    bool mayStartTurn() const;

    BusDriver *m_driver;
    bool m_countsCalls = true;
    MillisecondClock &m_clock;
    Sink m_sink;
    std::vector<Entry> m_plan;
    std::vector<quint64> m_turn;  // the ids a turn serves, fixed at its start
    size_t m_position = 0;
    bool m_turnActive = false;
    int m_calls = 0;
    quint64 m_turns = 0;
    bool m_polling = false;
    bool m_held = false;
    bool m_commandHold = false;
    bool m_stepped = false;
    int m_allowed = 0;
    bool m_stepPosted = false;
    bool m_idle = false;  // the last turn made no call: wait for a poke
    std::vector<std::function<void(BusDriver &)>> m_atTurnEnd;
    std::vector<std::function<void()>> m_betweenTurns;
    std::map<int32_t, int32_t> m_t7Positions;
};

} // namespace zlt
