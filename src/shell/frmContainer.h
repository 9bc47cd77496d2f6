#pragma once

#include "state/AppContext.h"
#include "util/MillisecondClock.h"
#include "devices/common/FrameServices.h"
#include "poll/Line.h"
#include "poll/LineBus.h"
#include "shell/DemoBus.h"
#include "shell/WindowFactory.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;

namespace zlt {

class AddressDrag;
class BusDriver;
class BusPanel;
class ConnectDialog;
class DeviceWindow;
class FailedDeviceRetry;
class FrameDiagnostics;
class FrameSession;
class Interaction;
class SessionStore;
class SettingsCommands;
class SwitchableBus;
class WindowList;
struct Connection;
namespace settings {
class KnownSettings;
}

// The frame window: bus panel, client area for the device windows, status bar.
// It drives the program's life: start-up, the bus scan, re-initialisation and
// shutdown.
class frmContainer : public QMainWindow, public FrameServices {
    Q_OBJECT

public:
    // Without a clock of its own the frame uses the system clock.
    frmContainer(BusDriver &driver, Interaction &ui, MillisecondClock *clock = nullptr, QWidget *parent = nullptr);
    ~frmContainer() override;

    AppContext &context() { return m_context; }
    // The device windows by their slot in the line's device table.
    WindowSlots &windowSlots() { return m_windows->windowSlots(); }
    WindowFactory *windows() const { return m_windows; }
    // How the program ended, once it has.
    int exitCode() const { return m_exitCode; }
    // The demonstration's simulated devices.
    DemoBus &demoBus() { return m_demoBus; }
    // The line the program runs on: its polling worker and its driver as the
    // screen's thread calls it.
    Line &line() { return m_line; }
    BusDriver &bus() { return m_bus; }
    BusPanel *busPanel() const { return m_busPanel; }
    QLabel *lblStatusBar() const { return m_lblStatusBar; }
    QTimer *tmrDemo() const { return m_tmrDemo; }
    // The "&Diagnostics" menu, the status bar and the views it opens.
    FrameDiagnostics *diagnostics() const { return m_diagnostics; }

    // Remembers the frame, its windows and its connections in `store` (which
    // outlives the frame); with `restore` the next Form_Load puts them back.
    void setSessionStore(SessionStore *store, bool restore);
    FrameSession *session() const { return m_session; }

    // The "&Bus" menu: Connect..., Disconnect, the recent connections and the
    // device settings commands.
    QMenu *busMenu() const { return m_mnuBus; }
    // Saving and restoring device settings, the last known settings and the
    // replacement offers.
    SettingsCommands *settingsCommands() const { return m_settings; }
    // Keeps the last known settings of the devices in `known` (which outlives
    // the frame) and offers to copy them to a replacement after each scan;
    // nullptr keeps none.
    void setKnownSettings(settings::KnownSettings *known);
    // The device window active now (or last, while a dialog has the focus);
    // nullptr when none.
    DeviceWindow *activeDeviceWindow() const;
    // The line the bus is on now, as a recent entry; empty in demo mode.
    QString currentConnection() const;
    // Opens the Connect dialog (or brings it forward); it does not wait.
    ConnectDialog *openConnectDialog();
    // Connects to `connection` through Reinitialize's steps; false with
    // `error` set, the present connection kept, when it cannot.
    bool connectTo(const Connection &connection, QString &error);
    // Releases the port (once the polling loop has read the windows left in
    // its turn); the windows stay, not polled, until a connection.
    void Disconnect();
    bool isDisconnected() const { return m_disconnected; }
    // How often windows failed by a lost port try again.
    static constexpr int kPortWatchMs = 500;
    // Restarts the windows that failed because the port went away.
    void retryLostWindows();
    // "Retry Failed Devices": failed devices are asked again every few seconds.
    FailedDeviceRetry *failedDeviceRetry() const { return m_retry; }
    void setRetryFailedDevices(bool on);

    // The frame's load handler up to the polling loop: centre and show, open the
    // driver (offering retry, demo or exit), scan. Returns with ended() set
    // when the program ended on the way. `startInDemo` goes straight to the
    // demonstration, as if the user had chosen it when the bus failed.
    void Form_Load(bool startInDemo = false);
    // Starts the line's polling: turn after turn on the line's worker, the
    // windows showing what each turn read. Returns at once.
    void UpdateDisplays();

    void InitSystem();
    // Opens the window of the device in `slot` (WindowFactory); a type no
    // window knows ends the program.
    void CreateDeviceWindow(int slot);
    void cmdReinitialize_Click();

    // Drag and drop on the bus panel.
    AddressDrag *addressDrag() const { return m_addressDrag; }

    // FrameServices
    QLabel *lblDevice(int address) override;
    QMdiArea *clientArea() override { return m_mdi; }
    void Exit() override;
    void PlayDemo() override;
    void About() override;
    void TileHorizontally() override;
    void TileVertically() override;
    void Cascade() override;
    void mnuZLTResetZLT_Click() override;
    bool CheckIfError(int32_t status) override;
    bool demoMode() const override { return m_demoMode; }
    bool ended() const override { return m_ended; }
    bool dialogOpen() const override { return m_dialogOpen; }
    void setDialogOpen(bool open) override { m_dialogOpen = open; }
    int16_t &maxFileSizeFactor() override { return m_maxFileSizeFactor; }

    // Opens again the closed window of the device at `address`; nothing when
    // it is open, no device is known there, or the updates are held.
    void reopenDeviceWindow(int address);
    WindowList *windowList() const { return m_windowList; }

    // Device windows in load order.
    QList<DeviceWindow *> deviceWindows() const;

signals:
    // The program has ended (closed, or given up on its bus) with `exitCode`;
    // the application's event loop is to end.
    void programEnded(int exitCode);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createMenus();
    void setStatus(const QString &text);
    // Demo mode: the driver released (CloseZLT, also when it is closed), the
    // line on the demonstration's simulated devices.
    void enterDemoMode();
    void resetBusPanel();
    // Reinitialize's steps 2 (its status) and 3-4: every window unloaded, the panel cleared.
    void clearForRescan();
    // Frame unload: close every window, release the driver, end the program.
    void Form_Unload();
    // Ends the program at once, without the shutdown steps.
    void endNow(int exitCode);
    void errorReport(int32_t status);
    // The ports the driver tried and what each gave, one per line; empty for
    // a driver that does not say.
    QString portsTried();
    void onSubWindowActivated(QMdiSubWindow *window);
    void arrange(void (*how)(QMdiArea *));
    void showMenusOf(DeviceWindow *window);
    void createBusMenu();
    void fillRecentConnections();
    void connectRecent(const QString &entry);
    void connectFromDialog(ConnectDialog *dialog, const Connection &connection);
    void remember();
    // A searching driver tries the remembered serial lines first.
    void preferLastConnection();

    SystemClock m_systemClock;
    BusDriver &m_driver;
    Interaction &m_ui;
    Line m_line;
    LineBus m_bus;
    DemoBus m_demoBus;
    AppContext m_context;
    WindowFactory *m_windows = nullptr;

    bool m_demoMode = false;
    // Set once the program has ended; every handler returns then.
    bool m_ended = false;
    int m_exitCode = 0;
    bool m_dialogOpen = false;
    int16_t m_maxFileSizeFactor = 1;

    QMdiArea *m_mdi = nullptr;
    BusPanel *m_busPanel = nullptr;
    AddressDrag *m_addressDrag = nullptr;
    QWidget *m_picStatusBar = nullptr;
    QLabel *m_lblStatusBar = nullptr;
    QTimer *m_tmrDemo = nullptr;
    QMenu *m_mnuWindow = nullptr;
    QMenu *m_mnuHelp = nullptr;
    QMenu *m_mnuBus = nullptr;
    QAction *m_mnuBusDisconnect = nullptr;
    QAction *m_mnuBusRetryFailed = nullptr;
    FailedDeviceRetry *m_retry = nullptr;
    SwitchableBus *m_switchable = nullptr;
    FrameSession *m_session = nullptr;
    SettingsCommands *m_settings = nullptr;
    QPointer<ConnectDialog> m_connectDialog;
    bool m_disconnected = false;
    bool m_scanning = false;
    WindowList *m_windowList = nullptr;
    FrameDiagnostics *m_diagnostics = nullptr;
    DeviceWindow *m_activeWindow = nullptr;
    bool m_unloading = false;
};

} // namespace zlt
