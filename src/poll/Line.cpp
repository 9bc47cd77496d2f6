/*
 * Runs one bus line from the screen's thread: a LineWorker on the line's own QThread polls the
 * devices. This object feeds it plans and commands through queued invocations, and gets its
 * readings, sleeps and turn ends back through queued calls onto its own thread. Windows get ids
 * when they register, and each plan lists the loaded ones with their read jobs. Commands block
 * until the worker has run them, and hold polling until this thread's event loop runs again.
 */
#include "Line.h"

#include "LineWorker.h"
#include "PolledWindow.h"

#include <QTimer>
#include <QWidget>

namespace zlt {

Line::Line(BusDriver &driver, MillisecondClock &clock, QObject *parent)
    : QObject(parent)
    , m_driver(&driver)
{
    m_thread.setObjectName(QStringLiteral("line"));
    LineWorker::Sink sink;
    // Each sink runs on the worker's thread; the queued invocation moves the handling onto this
    // object's thread, where the windows live.
    sink.reading = [this](quint64 id, ReadingPtr reading) {
        QMetaObject::invokeMethod(this, [this, id, reading] { deliver(id, reading); }, Qt::QueuedConnection);
    };
    sink.asleep = [this](quint64 id) {
        QMetaObject::invokeMethod(this, [this, id] { deliverSleep(id); }, Qt::QueuedConnection);
    };
    sink.turnEnded = [this](quint64 turn, int calls) {
        QMetaObject::invokeMethod(
            this,
            [this, turn, calls] {
                // Only turns whose reads made at least one driver call count as served.
                if (calls > 0)
                    ++m_servedTurns;
                emit turnEnded(turn, calls);
            },
            Qt::QueuedConnection);
    };
    // The worker has no parent so it can be moved to the thread, and it is deleted on that thread
    // once the thread finishes.
    m_worker = new LineWorker(driver, clock, std::move(sink));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

Line::~Line()
{
    // Joins the thread before the QThread member is destroyed.
    stop();
}

template <typename F>
void Line::toWorker(F &&f)
{
    // After stop() the worker pointer is null and requests are dropped.
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, std::forward<F>(f), Qt::QueuedConnection);
}

void Line::beginPolling()
{
    toWorker([w = m_worker] { w->beginPolling(); });
}

void Line::useDriver(BusDriver &driver, bool countsCalls)
{
    m_driver = &driver;
    toWorker([w = m_worker, d = &driver, countsCalls] { w->useDriver(d, countsCalls); });
}

void Line::stop()
{
    if (!m_worker)
        return;
    // quit() lets the worker finish its present step; wait() joins, and the finished signal
    // deletes the worker.
    m_thread.quit();
    m_thread.wait();
    // From here run() calls the driver directly on the calling thread.
    m_worker = nullptr;
}

void Line::addWindow(QWidget *window)
{
    if (m_windows.contains(window))
        return;
    m_windows.append(window);
    // Ids grow from 1 and are never reused, so a reading still queued for a removed window finds
    // no entry.
    m_ids.emplace(m_nextId++, window);
    postPlan();
}

void Line::removeWindow(QWidget *window)
{
    m_windows.removeAll(window);
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        // Also drops entries whose window was destroyed without being removed.
        if (it->second == window || !it->second)
            it = m_ids.erase(it);
        else
            ++it;
    }
    postPlan();
}

void Line::replan()
{
    postPlan();
}

void Line::postPlan()
{
    if (!m_worker)
        return;
    std::vector<LineWorker::Entry> plan;
    for (const QPointer<QWidget> &w : std::as_const(m_windows)) {
        // Windows that are not loaded or are not PolledWindows are left out of the plan.
        auto *window = dynamic_cast<PolledWindow *>(w.data());
        if (!window || !window->isLoaded())
            continue;
        quint64 id = 0;
        for (const auto &[key, value] : m_ids)
            if (value == w)
                id = key;
        LineWorker::Entry entry;
        entry.id = id;
        // A sleeping window gets no job; the worker reports it asleep instead of reading it.
        entry.asleep = window->sleepsWithT7s() && m_sleepMode;
        if (!entry.asleep)
            entry.job = window->readJob();
        plan.push_back(std::move(entry));
    }
    toWorker([w = m_worker, plan = std::move(plan)]() mutable { w->setPlan(std::move(plan)); });
}

void Line::setUpdatesSuspended(bool suspended)
{
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    toWorker([w = m_worker, suspended] { w->setHeld(suspended); });
}

void Line::setSleepMode(bool sleeping)
{
    if (m_sleepMode == sleeping)
        return;
    m_sleepMode = sleeping;
    postPlan();
}

void Line::run(const std::function<void(BusDriver &)> &op)
{
    // On the worker's own thread a blocking invocation would deadlock, so op runs directly there,
    // as it does after stop().
    if (!m_worker || QThread::currentThread() == &m_thread) {
        op(*m_driver);
        return;
    }
    // The hold is queued before the command, so the worker makes no polling read until this
    // thread's event loop runs again.
    takeCommandHold();
    // op can be captured by reference because the call blocks until the worker has run it.
    QMetaObject::invokeMethod(m_worker, [w = m_worker, &op] { w->run(op); }, Qt::BlockingQueuedConnection);
}

ReadingPtr Line::readNow(const ReadJob &job)
{
    ReadingPtr reading;
    if (!m_worker)
        return reading;
    takeCommandHold();
    QMetaObject::invokeMethod(m_worker, [&] { reading = m_worker->read(job); }, Qt::BlockingQueuedConnection);
    m_deviceCalls += quint64(reading->calls);
    return reading;
}

void Line::readBetweenTurns(const ReadJob &job, std::function<void(ReadingPtr)> done)
{
    if (!m_worker)
        return;
    // done runs back on this thread, after the read's calls are counted.
    toWorker([this, w = m_worker, job, done = std::move(done)] {
        w->readBetweenTurns(job, [this, done](ReadingPtr reading) {
            QMetaObject::invokeMethod(
                this,
                [this, done, reading] {
                    m_deviceCalls += quint64(reading->calls);
                    done(reading);
                },
                Qt::QueuedConnection);
        });
    });
}

void Line::takeCommandHold()
{
    // Several commands in one pass of the event loop share one hold.
    if (m_commandHold)
        return;
    m_commandHold = true;
    toWorker([w = m_worker] { w->setCommandHold(true); });
    // A zero timer fires only once control is back in the event loop, so the hold ends after every
    // command of this pass.
    QTimer::singleShot(0, this, &Line::releaseCommandHold);
}

void Line::releaseCommandHold()
{
    if (!m_commandHold)
        return;
    m_commandHold = false;
    // A command may have changed what the windows read (a mode, an address).
    postPlan();
    toWorker([w = m_worker] { w->setCommandHold(false); });
}

void Line::runAtTurnEnd(const std::function<void(BusDriver &)> &op, std::function<void()> done)
{
    // Matches the worker, which holds polling once op has run.
    m_suspended = true;
    if (!m_worker) {
        op(*m_driver);
        if (done)
            done();
        return;
    }
    toWorker([this, w = m_worker, op, done = std::move(done)] {
        w->runAtTurnEnd([this, op, done](BusDriver &driver) {
            op(driver);
            if (done)
                QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        });
    });
}

void Line::poke()
{
    toWorker([w = m_worker] { w->poke(); });
}

void Line::setStepped(bool stepped)
{
    toWorker([w = m_worker, stepped] { w->setStepped(stepped); });
}

void Line::allowTurn()
{
    toWorker([w = m_worker] { w->allowTurn(); });
}

void Line::deliver(quint64 id, const ReadingPtr &reading)
{
    const auto it = m_ids.find(id);
    if (it == m_ids.end() || !it->second)
        return;
    // UpdateDisplay may close and delete the window; the guard turns null then, so nothing more is
    // called on it.
    const QPointer<QWidget> guard = it->second;
    auto *window = dynamic_cast<PolledWindow *>(guard.data());
    if (!window || !window->isLoaded())
        return;
    m_deviceCalls += quint64(reading->calls);
    window->UpdateDisplay(*reading);
    if (!guard)
        return;
    window->afterUpdate();
    // Only a reading with status 0 is recorded, stamped with the time of its read.
    if (guard && window->isLoaded() && window->recordsPositions() && reading->status == 0)
        window->RecordStep(reading->takenAt);
}

void Line::deliverSleep(quint64 id)
{
    const auto it = m_ids.find(id);
    if (it == m_ids.end() || !it->second)
        return;
    if (auto *window = dynamic_cast<PolledWindow *>(it->second.data()); window && window->isLoaded())
        window->showSleeping();
}

} // namespace zlt
