#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

class QMdiSubWindow;
class QWidget;

namespace zlt {

class DeviceWindow;
class RecordingPanel;
class SessionStore;
class frmContainer;

// The frame's memory between runs: its own place, each device window's place,
// state and view (by model and serial number, wherever the device is now),
// the diagnostics views that were open, where, and their settings (the views
// hand them over through viewState() and restoreViewState()), each device's
// trend plot and recording panel settings, and the connections that found
// devices. Everything is saved as it changes; the store writes it
// within a second.
class FrameSession : public QObject {
    Q_OBJECT

public:
    FrameSession(frmContainer &frame, SessionStore &store, bool restore);

    SessionStore &store() { return m_store; }
    bool restores() const { return m_restore; }

    // The frame's stored place; false (and the first-start centring is the
    // caller's) when there is none to use.
    bool restoreFrame();
    // Places the device windows just loaded as they were left; windows of
    // devices met for the first time keep their places.
    void restoreDeviceWindows();
    // Opens the diagnostics views that were open, where they were.
    void restoreViews();

    // Watches a device window or a view: its moves, sizes and state are saved.
    void watch(QMdiSubWindow *sub);
    // A connection that found devices.
    void connected(const QString &connection);
    // Saves everything now (at exit); the stacking order is not saved again after it.
    void saveAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void saveFrame();
    void saveWindow(QMdiSubWindow *sub);
    void saveViews();
    // The windows' stacking order, bottom first, by their keys.
    void saveStacking();
    void restoreStacking();
    void restoreRecordingPanel(DeviceWindow *window, const QString &group);
    void keepRecordingPanel(RecordingPanel *panel, QMdiSubWindow *sub);
    void restorePlot(DeviceWindow *window, const QString &group);
    // Hands a view the settings kept under `group` (read as the kinds its own
    // are) and keeps them as they change.
    template <class View> void keepViewState(View *view, const QString &group);
    QVariantMap readViewState(const QString &group, const QVariantMap &defaults) const;
    QString keyOf(QMdiSubWindow *sub) const;
    // True when `rect` (client-area coordinates for a sub-window, screen ones
    // for the frame) is on a screen now.
    bool reachable(const QRect &rect, bool frame) const;

    frmContainer &m_frame;
    SessionStore &m_store;
    bool m_restore;
    bool m_restoring = false;
    // The stacking order as the last run left it (read before this run's
    // windows open and change it), and whether it has been put back.
    QStringList m_stacking;
    bool m_stackingRestored = false;
};

} // namespace zlt
