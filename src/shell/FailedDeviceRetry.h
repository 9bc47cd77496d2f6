#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace zlt {

class DeviceWindow;
class Line;

// "Retry Failed Devices": while it is on, every failed device window's device
// is asked once every few seconds, between two polling turns of its line, with
// the window's own read. A device that answers brings its window back as
// "Restart Device" does. Off, a failed window stays failed until the user
// restarts it.
class FailedDeviceRetry : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 5000;

    // `windows` gives the device windows to look at, in load order.
    FailedDeviceRetry(Line &line, std::function<QList<DeviceWindow *>()> windows, QObject *parent = nullptr);

    bool isOn() const { return m_timer.isActive(); }
    void setOn(bool on);
    // Asks every failed device once now (the timer's round).
    void retryNow();

signals:
    // The device of `window` answered again and its window is back.
    void recovered(DeviceWindow *window);

private:
    Line &m_line;
    std::function<QList<DeviceWindow *>()> m_windows;
    QTimer m_timer;
    // Windows asked and not yet answered: asked once a round at most.
    QList<DeviceWindow *> m_asking;
};

} // namespace zlt
