#pragma once

#include "Reading.h"

#include "model/DeviceTable.h"
#include "bus/Helpers.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>

class QWidget;

namespace zlt {

class BusDriver;
class LineWorker;
class MillisecondClock;
class PolledWindow;

// The positions that all windows of one model on a line share, as their last
// turns read them; the recorders compare them with the step before.
struct SharedPositions {
    std::array<int32_t, 4> QC4Position{};
    std::array<int32_t, 4> QC4PreviousPosition{};
    std::array<float, 2> VL3Position{};
    std::array<float, 2> VL3PreviousPosition{};
};

// One open bus as the screen's thread sees it: the windows of its devices in
// load order, its polling hold and sleep flags, and the worker thread that
// owns the driver and polls. Nothing on the screen's thread calls the driver:
// reads come back from the worker's turns as readings, and commands go to it
// through run() and call().
class Line : public QObject {
    Q_OBJECT

public:
    // The worker's thread starts at once; it runs commands from then on, and
    // polls once beginPolling() has been called.
    Line(BusDriver &driver, MillisecondClock &clock, QObject *parent = nullptr);
    ~Line() override;

    // What the line knows of its devices: the scan's table, the rate the
    // line runs at, the driver's text for the last failed call, and the
    // positions its windows of one model share.
    DeviceTable table;
    int32_t CurrentBaudRate = 9600;
    LastErrorText lastErrorText;
    SharedPositions positions;

    // Starts the polling turns, one after another.
    void beginPolling();
    // The driver the line runs on from now on (the demonstration's, or the
    // bus's again). The demonstration's reads count as no device call: its
    // turns come one a poke (the demo generator's tick).
    void useDriver(BusDriver &driver, bool countsCalls = true);
    // Ends the worker once its present read is done, and waits for it. Later
    // commands run on the calling thread.
    void stop();
    bool isRunning() const { return m_thread.isRunning(); }

    // The windows the turns serve, in load order: device windows register
    // when they load and leave when they unload.
    void addWindow(QWidget *window);
    void removeWindow(QWidget *window);
    const QList<QPointer<QWidget>> &loadedWindows() const { return m_windows; }
    // What a window's read depends on has changed (address, mode, failed
    // state): the next turns read with what the windows say now.
    void replan();

    // The polling hold: no turn starts while it is set (rebuilding windows,
    // a settings restore).
    bool UpdatesSuspended() const { return m_suspended; }
    void setUpdatesSuspended(bool suspended);
    // The T7s sleep: their windows are not read and show the sleep.
    bool SleepMode() const { return m_sleepMode; }
    void setSleepMode(bool sleeping);

    // Runs `op` with the driver on the line's thread, between two polling
    // reads, and returns once it has run. The worker reads no window until the
    // screen's thread is back in its event loop, so a command's calls are
    // never split by a polling read.
    void run(const std::function<void(BusDriver &)> &op);
    // run() for one call that gives a value: `line.call([&](BusDriver &d) { return d.T7SetOrigin(a); })`.
    template <typename F>
    auto call(F &&f) -> std::invoke_result_t<F, BusDriver &>
    {
        std::invoke_result_t<F, BusDriver &> result{};
        run([&](BusDriver &driver) { result = f(driver); });
        return result;
    }
    // Reads once with `job` now, between two polling reads, and returns what
    // it read (a window's resize handler reads its device).
    ReadingPtr readNow(const ReadJob &job);
    // Reads once with `job` between two turns of the polling, which goes on,
    // and hands the reading to `done` on the screen's thread. It does not
    // wait: a silent device holds nothing but the line.
    void readBetweenTurns(const ReadJob &job, std::function<void(ReadingPtr)> done);
    // Runs `op` once the turn under way has read its last window (at once when
    // no turn is under way); polling stays held after it. `done` follows on
    // the screen's thread.
    void runAtTurnEnd(const std::function<void(BusDriver &)> &op, std::function<void()> done = {});

    // Starts a turn after an idle one: the values shown may have changed.
    void poke();

    // Turns that read at least one device, since start.
    quint64 servedTurns() const { return m_servedTurns; }
    // Driver calls made by the windows, since start.
    quint64 deviceCalls() const { return m_deviceCalls; }
    // Driver calls that windows made through run(), and the polling reads.
    void countCall() { ++m_deviceCalls; }

    // Tests: turns start only when asked, one per allowTurn().
    void setStepped(bool stepped);
    void allowTurn();

signals:
    // A turn has ended and every reading of it has been shown; `calls` is the
    // number of driver calls its reads made.
    void turnEnded(quint64 turn, int calls);

private:
    void postPlan();
    void deliver(quint64 id, const ReadingPtr &reading);
    void deliverSleep(quint64 id);
    // The screen's thread runs a command: no polling read until it is back
    // in its event loop.
    void takeCommandHold();
    void releaseCommandHold();
    template <typename F>
    void toWorker(F &&f);

    QThread m_thread;
    LineWorker *m_worker = nullptr;
    BusDriver *m_driver;
    QList<QPointer<QWidget>> m_windows;
    std::map<quint64, QPointer<QWidget>> m_ids;
    quint64 m_nextId = 1;
    bool m_suspended = false;
    bool m_sleepMode = false;
    bool m_commandHold = false;
    bool m_planPosted = false;
    quint64 m_deviceCalls = 0;
    quint64 m_servedTurns = 0;
};

} // namespace zlt
