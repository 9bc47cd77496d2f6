#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

class QAction;
class QLabel;
class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolButton;
class QWidget;

namespace zlt {

class BusDriver;
class FrameServices;
class Line;
class DeviceWindow;
class Interaction;
class StatisticsView;
class TestStationView;
class TrafficMonitor;
class RecordingPlot;
class TrendPlot;

namespace diag {
class Diagnostics;
}

// Moves and, where it must, shrinks `sub` so that it lies inside a client
// area of `area` size.
void placeInside(QMdiSubWindow *sub, const QSize &area);

// The frame's part of the diagnostics: the "&Diagnostics" menu, the status
// bar below the frame's own areas, and the views it opens as windows of the
// client area. The views read the driver's diagnostics and what the device
// windows already read; nothing here calls the driver but a Test Station run.
class FrameDiagnostics : public QObject {
    Q_OBJECT

public:
    FrameDiagnostics(QMainWindow &frame, FrameServices &services, Line &line, BusDriver &driver, Interaction &ui,
                     QMdiArea *area);

    QMenu *menu() const { return m_menu; }
    // The device window whose plot "T&rend Plot" opens; null disables it.
    void setActiveDeviceWindow(DeviceWindow *window);

    StatisticsView *openStatistics();
    TrafficMonitor *openTrafficMonitor();
    // The window's plot, opened on first use.
    TrendPlot *openTrendPlot(DeviceWindow *window);
    // Before the device windows are closed for a new scan: their plots stay
    // open, waiting for their devices.
    void detachPlots();
    // After a scan: each waiting plot whose device (model and serial number)
    // has a window in `windows` follows it, its history starting again.
    void adoptPlots(const QList<DeviceWindow *> &windows);
    // "Open Recording...": asks for a file without stopping the polling loop, then openRecording().
    void askForRecording();
    // The recording at `path` in a plot window, loading in the background;
    // null, after a message saying why, when it is not a recording.
    RecordingPlot *openRecording(const QString &path);

    // The Test Station view (FrameTestStation.cpp), opened on first use.
    TestStationView *openTestStation();

    // Status bar fields, refreshed once a second.
    void refreshStatus();
    QLabel *portLabel() const { return m_port; }
    QLabel *devicesLabel() const { return m_devices; }
    QLabel *turnsLabel() const { return m_turns; }
    QToolButton *errorsButton() const { return m_errors; }

private:
    QMdiSubWindow *show(QWidget *view);
    // The units of a device's plot lines, kept with its remembered settings
    // (the frame's session store); nothing is kept without one.
    void keepUnits(TrendPlot *plot);
    // Feeds `plot` from `window`; it closes with the window.
    void attachPlot(DeviceWindow *window, TrendPlot *plot);

    QMainWindow &m_frame;
    FrameServices &m_services;
    Line &m_line;
    BusDriver &m_driver;  // the Test Station's runs only
    Interaction &m_ui;
    QMdiArea *m_area;
    diag::Diagnostics *m_diagnostics;

    QMenu *m_menu = nullptr;
    QAction *m_plotAction = nullptr;
    QPointer<DeviceWindow> m_active;
    QPointer<StatisticsView> m_statistics;
    QPointer<TrafficMonitor> m_traffic;
    QPointer<TestStationView> m_station;
    QMap<DeviceWindow *, QPointer<TrendPlot>> m_plots;
    QList<QPointer<TrendPlot>> m_waitingPlots;  // detached by a rescan

    QLabel *m_port = nullptr;
    QLabel *m_devices = nullptr;
    QLabel *m_turns = nullptr;
    QToolButton *m_errors = nullptr;
    QTimer *m_timer = nullptr;
    uint64_t m_lastTurns = 0;
    qint64 m_lastTurnsAt = 0;
};

} // namespace zlt
