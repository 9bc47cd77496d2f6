#pragma once

// A run of a test plan on a thread of its own, for a program whose own thread
// must go on (the desktop program's polling and windows): the devices are
// reached through a ForwardedDriver, progress comes back as signals on the
// thread that made the run, a prompt waits for answerPrompt(), and the
// reports are written at the end.

#include "ForwardedDriver.h"
#include "Reports.h"
#include "Run.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QWaitCondition>

#include <memory>
#include <optional>

class QThread;

namespace zlt::station {

class BackgroundRun : public QObject {
    Q_OBJECT

public:
    // `driver` is used on the thread of `home`; see ForwardedDriver.
    BackgroundRun(BusDriver &driver, QObject *home, Plan plan, std::vector<DeviceUnderTest> devices, RunInfo info,
                  ReportPaths paths, QObject *parent = nullptr);
    // Stops the run and waits for its thread.
    ~BackgroundRun() override;

    void start();
    bool isRunning() const;
    // Ends the run at the next step or read; a prompt or a wait ends at once.
    void stop();
    // The operator's answer to the prompt asked for: done, or not (the step errs).
    void answerPrompt(bool done);

    const std::vector<DeviceUnderTest> &devices() const { return m_devices; }
    const ReportPaths &paths() const { return m_paths; }
    // The whole run, once finished() has come.
    const RunResult &result() const { return m_result; }

signals:
    // `device` is an index into devices().
    void deviceStarted(int device);
    void stepStarted(int device, const zlt::station::StepResult &step, int steps);
    void stepDone(int device, const zlt::station::StepResult &step, int steps);
    void deviceDone(int device, const zlt::station::DeviceResult &result);
    void promptAsked(int device, const QString &text);
    // The run is over and its reports written; `errors` names those that were not.
    void finished(const QStringList &errors);

private:
    int indexOf(const DeviceUnderTest &device) const;
    bool waitFor(int ms);
    bool askOperator(const DeviceUnderTest &device, const Step &step);
    void work();

    ForwardedDriver m_driver;
    const Plan m_plan;
    const std::vector<DeviceUnderTest> m_devices;
    const RunInfo m_info;
    const ReportPaths m_paths;
    RunResult m_result;
    QStringList m_errors;
    QThread *m_thread = nullptr;

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stopped = false;            // under m_mutex
    std::optional<bool> m_answer;      // under m_mutex
};

} // namespace zlt::station

Q_DECLARE_METATYPE(zlt::station::StepResult)
Q_DECLARE_METATYPE(zlt::station::DeviceResult)
