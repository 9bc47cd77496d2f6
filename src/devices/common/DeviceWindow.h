#pragma once

#include "Layout.h"
#include "poll/PolledWindow.h"
#include "state/AppContext.h"
#include "state/PlotChannels.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QMenu;

namespace zlt {

class ChildDialog;

// The least inner size of a device window, in twips: narrow enough for the four
// windows tiled side by side in the frame at its starting size, large enough
// that read-outs, dial, bit squares and labels keep a readable size. The W6's
// bands need more height.
inline constexpr double kMinimumWidth = 1800;
inline constexpr double kMinimumHeight = 2400;
inline constexpr double kW6MinimumHeight = 3000;
class Recorder;
class RecordingPanel;
class RecordingSource;

// The base of every device window: the member contract through which the frame,
// the bus panel and the polling loop drive a window without knowing its model,
// and what all four models share: title, bus-panel bookkeeping, the menu bar,
// the "MyMenu" popup, the live and failed states, click shortcuts and dialogs.
class DeviceWindow : public QWidget, public PolledWindow {
    Q_OBJECT

public:
    DeviceWindow(AppContext &context, const QString &designTitle);
    ~DeviceWindow() override;

    int32_t MyAddress = 0;
    int32_t MySN = 0;
    int32_t MyIndex = 0;

    bool DeviceFailed = false;
    int32_t LastResult = 0;

    // Reads the device now, between two polling reads, and shows what it
    // read (the resize handlers, the W6's opening).
    void readNow();
    // The model's read of its device for a polling turn (PolledWindow), and
    // what shows it: the read runs on the line's thread, UpdateDisplay here.
    // A failed window is not read.
    ReadJob readJob() const final { return DeviceFailed ? ReadJob{} : deviceRead(); }
    // The model's read, failed or not (asking whether a failed device answers again).
    virtual ReadJob deviceRead() const = 0;
    void UpdateDisplay(const Reading &reading) override = 0;
    void afterUpdate() override { emit displayUpdated(); }
    // What a trend plot of this window shows: the recorded positions by
    // default (one T7 line, four QC4 ports, two VL3 channels).
    virtual PlotChannels plotChannels() const;
    // The positions the window last read, as numbers, in the order they are
    // recorded: what the default plotChannels() draws. None by default.
    virtual QList<double> plottedPositions() const { return {}; }
    // Puts the window and its device into the state after a bus reset.
    virtual void Zero() = 0;
    // Moves the device to a new address; the caller has checked the address.
    virtual void ZLTChangeAddress(int16_t NewAdd);
    // Reads the settings the device keeps (mode, resolutions) again and shows
    // them, as after a change through the window's own dialogs. For settings
    // written from elsewhere (a restore from a file). Nothing in demo mode, on
    // a failed window, or on a model that shows no such setting.
    virtual void ReadSettings() {}

    // Runs the Load handler: the shared bookkeeping, then the model's own set-up.
    void Load();
    bool isLoaded() const override { return m_loaded; }

    // Polling hooks. A window that sleeps with the T7s is not updated while the
    // T7s sleep; the loop shows the sleep in its mode read-out instead.
    bool sleepsWithT7s() const override { return false; }
    void showSleeping() override {}
    // The recording step, run by the line right after each update, in the
    // windows that have a recording panel.
    bool recordsPositions() const override { return picFile != nullptr; }
    void RecordStep(uint32_t takenAt) override;
    // The data-recording panel (`picFile`) of the T7, QC4 and VL3 windows.
    RecordingPanel *picFile = nullptr;
    Recorder &recorder();
    void ShowDataRecordingPanel();
    void HideDataRecordingPanel();

    // The size the window opens and cascades at: its model's design size.
    QSize sizeHint() const override;

    // The menus the frame shows in its menu bar while this window is active.
    QList<QMenu *> menuBarMenus() const { return m_menuBarMenus; }
    // Called by the frame when this window becomes, or stops being, the active one.
    void setActive(bool active);

    // The failed state and the way back.
    void DisableDevice();
    void EnableDevice();

    // "Get Factory Info": opens the factory information window over this one,
    // unless another dialog holds the updates.
    void GetFactoryInfo();

    // Places a dialog (a child window of the frame) over this window.
    void CenterDialogOver(ChildDialog *dialog);

    QLabel *lblMenu() const { return m_lblMenu; }
    QMenu *mnuLocal() const { return m_mnuLocal; }
    // A popup or menu-bar item by its caption; nullptr when there is none.
    QAction *menuItem(const QString &caption) const;

    // Common popup items.
    QAction *mnuLocalZLTChangeAdd = nullptr;
    QAction *mnuLocalZLTSetBaudRate = nullptr;
    QAction *mnuLocalZLTResetZLT = nullptr;
    QAction *mnuLocalGetFactoryInfo = nullptr;
    QAction *mnuLocalGetLastError = nullptr;
    QAction *mnuLocalRestartDevice = nullptr;
    QAction *mnuLocalRotary = nullptr;   // display-kind items, not on the W6
    QAction *mnuLocalLinear = nullptr;
    QAction *mnuLocalShowPicFile = nullptr;  // recording items, not on the W6
    QAction *mnuLocalHidePicFile = nullptr;

    // The popup opens just below the "Menu" label, at its left edge.
    void openPopup();

signals:
    // The polling loop has just updated the window.
    void displayUpdated();
    // The user changed a setting the device keeps (mode, a resolution, a count
    // mode register) through this window, and the device took it.
    void settingsChanged();

protected:
    // The model's design size and the least size at which its layout rules keep
    // the content readable, in twips. The window (and its frame in the client
    // area) is never made smaller than that: tiling a small frame overlaps.
    void setDesignSize(double width, double height, double minimumWidth, double minimumHeight);
    void showEvent(QShowEvent *event) override;

    // What a model puts into the shared menus.
    struct MenuSpec {
        QList<QAction *> deviceCommands;      // first in the popup, then a separator
        QString rotaryCaption, linearCaption; // empty on the W6
        QList<QAction *> displayAnother;      // VL3 only
        bool recording = true;                // the two recording-panel items
        QMenu *optionsMenu = nullptr;         // T7 only: between Window and Help
    };
    void buildMenus(const MenuSpec &spec);
    // Gives the window its recording panel, recording what `source` reports.
    // Called after buildMenus.
    void attachRecordingPanel(RecordingSource &source);
    // A menu item owned by this window that runs `handler` when chosen. An item
    // without a handler is a command still to come: it stays disabled.
    QAction *newAction(const QString &caption, std::function<void()> handler);
    // Enables or disables commands; commands still to come stay disabled.
    static void setCommandsEnabled(const QList<QAction *> &commands, bool enabled);

    // The model's set-up: InitForm, or the W6 opening sequence.
    virtual void SetUp() = 0;
    // The model's parts of the failed state: "Failed" in its read-outs, its
    // controls and device commands disabled (enabled again when `failed` is false).
    virtual void showFailedState(bool failed) = 0;
    // Lays the window out again (its resize handling); every resize runs it.
    virtual void Relayout() {}
    void resizeEvent(QResizeEvent *event) override;
    // What the layout rules start from: the inner size, the "Menu" label's
    // height and the recording panel's height, in twips.
    layout::LayoutInput layoutInput() const;
    // The model's part of the Load handler, before SetUp.
    virtual void ModelLoad() {}
    // Runs each time the window becomes the active one, before the frame shows its menus.
    virtual void aboutToActivate() {}
    // The model's own unload steps (the T7 closes its recording file).
    virtual void ModelUnload() {}
    // First step of the failed state; true ends it there (the T7 while the T7s sleep).
    virtual bool disableForSleep() { return false; }
    // In demo mode: disables the four bus items, "Get Last Error" and `commands`.
    void disableForDemo(const QList<QAction *> &commands);

    // A click on `widget` runs `action`; in demo mode it shows `demoRefusal` instead.
    void makeClickable(QWidget *widget, std::function<void()> action, const QString &demoRefusal);

    // Calls a driver operation for this device, keeping its status in LastResult;
    // a non-zero status puts the window into the failed state. True on success.
    bool deviceCall(int32_t status);
    // True while a dialog is open or the line's polling is held: a command
    // that needs a dialog does nothing then.
    bool commandsHeld() const;

    // Refuses what the user typed: `text` in an "Error!" box.
    void invalidEntry(const QString &text);

    bool demoMode() const;
    QString busCaption() const;
    // Text colour of this window's bus-panel label, or of another address's.
    void setBusLabelColor(const QColor &color, int address = -1);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // A right-click anywhere on the window opens the "Menu" popup where it was
    // clicked; the keyboard's context-menu request opens it at the label.
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    AppContext &ctx;

private:
    void Unload();
    void GetLastError();
    void ChangeAddress();
    void SetBaudRate();
    void ResetDevices();

    // The least size of the window and of its frame in the client area: the
    // model's, or wider while the recording panel is shown, so that all of the
    // panel's controls stay inside. A window narrower than that grows.
    void applyMinimumSize();

    bool m_loaded = false;
    QSize m_designSize;
    QSize m_minimumSize;
    RecordingSource *m_recordingSource = nullptr;
    QLabel *m_lblMenu = nullptr;
    QMenu *m_mnuLocal = nullptr;
    QList<QMenu *> m_menuBarMenus;
    struct Clickable {
        QPointer<QWidget> widget;
        std::function<void()> action;
        QString demoRefusal;
    };
    QList<Clickable> m_clickables;
};

} // namespace zlt
