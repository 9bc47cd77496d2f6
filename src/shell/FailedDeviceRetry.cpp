#include "FailedDeviceRetry.h"

#include "devices/common/DeviceWindow.h"
#include "poll/Line.h"

#include <QPointer>

namespace zlt {

FailedDeviceRetry::FailedDeviceRetry(Line &line, std::function<QList<DeviceWindow *>()> windows, QObject *parent)
    : QObject(parent)
    , m_line(line)
    , m_windows(std::move(windows))
{
    m_timer.setObjectName(QStringLiteral("tmrRetryFailed"));
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FailedDeviceRetry::retryNow);
}

void FailedDeviceRetry::setOn(bool on)
{
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

void FailedDeviceRetry::retryNow()
{
    // Nothing is asked while the line is held (a rescan, a settings restore).
    if (m_line.UpdatesSuspended())
        return;
    for (DeviceWindow *window : m_windows()) {
        if (!window->isLoaded() || !window->DeviceFailed || m_asking.contains(window))
            continue;
        // A T7 is not woken while the T7s sleep.
        if (window->sleepsWithT7s() && m_line.SleepMode())
            continue;
        const ReadJob job = window->deviceRead();
        if (!job)
            continue;
        m_asking.append(window);
        QPointer<DeviceWindow> alive(window);
        m_line.readBetweenTurns(job, [this, window, alive](const ReadingPtr &reading) {
            m_asking.removeAll(window);
            // Closed, restarted by hand, or off meanwhile: nothing to bring back.
            if (!alive || !alive->isLoaded() || !alive->DeviceFailed || !isOn())
                return;
            if (reading->status != 0)
                return;
            alive->EnableDevice();
            if (!alive->DeviceFailed)
                emit recovered(alive);
        });
    }
}

} // namespace zlt
