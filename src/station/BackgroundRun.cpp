/*
 * Runs one test plan on a worker thread while the thread that made the run keeps going. start()
 * launches work(), which hands runPlan a set of hooks. Progress hooks post queued emits back to
 * this object's thread. Prompt and wait hooks block the worker on a mutex and condition variable,
 * which answerPrompt() and stop() signal. When the worker ends, the reports are written and
 * finished() carries their errors. The destructor stops the run, closes the forwarding driver and
 * joins the thread.
 */
#include "BackgroundRun.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace zlt::station {

BackgroundRun::BackgroundRun(BusDriver &driver, QObject *home, Plan plan, std::vector<DeviceUnderTest> devices,
                             RunInfo info, ReportPaths paths, QObject *parent)
    : QObject(parent), m_driver(driver, home), m_plan(std::move(plan)), m_devices(std::move(devices)),
      m_info(std::move(info)), m_paths(std::move(paths))
{
    // Registered so that signals carrying these types can be delivered through queued connections
    // across threads.
    qRegisterMetaType<StepResult>();
    qRegisterMetaType<DeviceResult>();
}

BackgroundRun::~BackgroundRun()
{
    // The thread only exists after start(). A run that never started has nothing to stop or join.
    if (!m_thread)
        return;
    // stop() wakes a pending prompt or wait. close() makes a driver call waiting on the home
    // thread give up. If this destructor runs on the home thread, that thread cannot serve the
    // queued call while blocked in wait().
    stop();
    m_driver.close();
    m_thread->wait();
    delete m_thread;
}

void BackgroundRun::start()
{
    // A second start() is ignored, so a run can be started only once.
    if (m_thread)
        return;
    m_thread = QThread::create([this] { work(); });
    m_thread->setObjectName(QStringLiteral("test station"));
    // The context object is `this`, so finished() is emitted on this object's thread. m_errors is
    // read only after the worker has ended.
    connect(m_thread, &QThread::finished, this, [this] { emit finished(m_errors); });
    m_thread->start();
}

bool BackgroundRun::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void BackgroundRun::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stopped = true;
    m_wake.wakeAll();
}

void BackgroundRun::answerPrompt(bool done)
{
    QMutexLocker lock(&m_mutex);
    m_answer = done;
    m_wake.wakeAll();
}

int BackgroundRun::indexOf(const DeviceUnderTest &device) const
{
    for (size_t i = 0; i < m_devices.size(); ++i) {
        // A device is matched by both address and serial. A device that is not in the list gives
        // -1.
        if (m_devices[i].address == device.address && m_devices[i].serial == device.serial)
            return int(i);
    }
    return -1;
}

bool BackgroundRun::waitFor(int ms)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(ms);
    // The loop runs again after a wake caused by an answer or a spurious wakeup. It returns false
    // only when stop() was called, not when the time ran out.
    while (!m_stopped && !deadline.hasExpired())
        m_wake.wait(&m_mutex, deadline);
    return !m_stopped;
}

bool BackgroundRun::askOperator(const DeviceUnderTest &device, const Step &step)
{
    {
        QMutexLocker lock(&m_mutex);
        // The old answer is cleared before the prompt is emitted. A stale answer then cannot end
        // this prompt, and an answer that arrives right after the emit is not lost.
        m_answer.reset();
    }
    const int index = indexOf(device);
    const QString text = step.text;
    QMetaObject::invokeMethod(this, [this, index, text] { emit promptAsked(index, text); }, Qt::QueuedConnection);
    QMutexLocker lock(&m_mutex);
    // There is no timeout: only an answer or stop() ends the wait.
    while (!m_stopped && !m_answer)
        m_wake.wait(&m_mutex);
    // stop() wins even if an answer has come, so a stopped run never passes the prompt.
    return !m_stopped && *m_answer;
}

void BackgroundRun::work()
{
    // Progress goes to the run's own thread as queued calls of its signals.
    const auto post = [this](auto emitter) { QMetaObject::invokeMethod(this, emitter, Qt::QueuedConnection); };
    // The number of steps for the device's model, sent along with each step signal.
    const auto stepsOf = [this](const DeviceUnderTest &d) { return int(m_plan.stepsFor(d.type).size()); };
    RunHooks hooks;
    // These hooks capture post and stepsOf by reference. That holds because runPlan returns before
    // work() leaves.
    hooks.deviceStarted = [&](const DeviceUnderTest &d) { post([this, i = indexOf(d)] { emit deviceStarted(i); }); };
    hooks.stepStarted = [&](const DeviceResult &d, const StepResult &s) {
        post([this, i = indexOf(d.device), s, n = stepsOf(d.device)] { emit stepStarted(i, s, n); });
    };
    hooks.stepDone = [&](const DeviceResult &d, const StepResult &s) {
        post([this, i = indexOf(d.device), s, n = stepsOf(d.device)] { emit stepDone(i, s, n); });
    };
    hooks.deviceDone = [&](const DeviceResult &d) { post([this, i = indexOf(d.device), d] { emit deviceDone(i, d); }); };
    hooks.prompt = [this](const DeviceUnderTest &d, const Step &step) { return askOperator(d, step); };
    hooks.wait = [this](int ms) { return waitFor(ms); };
    hooks.stopRequested = [this] {
        QMutexLocker lock(&m_mutex);
        return m_stopped;
    };
    // Both members are set on the worker before it ends. The finished handler and result() read
    // them only after that.
    m_result = runPlan(m_driver, m_plan, m_devices, m_info, hooks);
    m_errors = writeReports(m_result, m_paths);
}

} // namespace zlt::station
