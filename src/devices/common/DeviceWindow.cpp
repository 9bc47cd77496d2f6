/*
 * Gives every device window its shared behaviour, whatever the model. The constructor makes the
 * "Menu" label and an empty popup; a model then calls buildMenus, setDesignSize and, for recording
 * windows, attachRecordingPanel. Load records the window in the line's device table and the
 * frame's bus panel, runs the model's ModelLoad and SetUp, and only then hands the window to the
 * line for polling. Each driver status goes through deviceCall: a non-zero one leads to
 * DisableDevice, and EnableDevice undoes it and runs SetUp again. Closing runs Unload at most once
 * per Load, guarded by m_loaded.
 */
#include "DeviceWindow.h"

#include "ChildDialog.h"
#include "FrameServices.h"
#include "Legibility.h"
#include "RecordingPanel.h"
#include "Twips.h"
#include "frmFactoryInfo.h"

#include "bus/BusDriver.h"
#include "bus/Helpers.h"
#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "bus/protocol/Commands.h"
#include "poll/Line.h"

#include <QAction>
#include <algorithm>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>
#include <QMenu>
#include <QMouseEvent>

namespace zlt {

namespace {

// Window background, set in the constructor whatever the platform palette is.
const QColor kWindowGrey(0xC0, 0xC0, 0xC0);


} // namespace

DeviceWindow::DeviceWindow(AppContext &context, const QString &designTitle)
    : ctx(context)
{
    setWindowTitle(designTitle);
    setAutoFillBackground(true);
    setPaletteColour(this, QPalette::Window, kWindowGrey);
    // The grey is the window's own whatever the desktop's colours, so its text
    // colour is too: dark text on it, not a dark palette's light text.
    setPaletteColour(this, QPalette::WindowText, Qt::black);
    setFont(regularFont(QStringLiteral("Arial"), 8));

    // The label's height in twips becomes layoutInput's menuHeight, so the model's layout starts
    // below it.
    m_lblMenu = new QLabel(QStringLiteral("Menu"), this);
    m_lblMenu->setObjectName(QStringLiteral("lblMenu"));
    m_lblMenu->setGeometry(twipsRect(0, 0, 495, 195));
    m_lblMenu->setCursor(Qt::PointingHandCursor);
    m_lblMenu->setToolTip(QStringLiteral("This device's commands and settings (also Shift+F10 or the Menu key, "
                                         "or a right-click anywhere on the window)"));
    // The left-button release on the label is caught in eventFilter, which opens the popup.
    m_lblMenu->installEventFilter(this);
    // The window takes the keyboard when it becomes the active one, so that its
    // popup can be opened without a mouse.
    setFocusPolicy(Qt::StrongFocus);

    // Stays empty until buildMenus adds the items.
    m_mnuLocal = new QMenu(QStringLiteral("MyMenu"), this);
    m_mnuLocal->setObjectName(QStringLiteral("mnuLocal"));
    m_mnuLocal->setToolTipsVisible(true);
}

DeviceWindow::~DeviceWindow() = default;

// Each action is parented to this window, so it is deleted with it. The "toCome" property marks an
// item that setCommandsEnabled never enables.
QAction *DeviceWindow::newAction(const QString &caption, std::function<void()> handler)
{
    auto *action = new QAction(caption, this);
    if (!handler) {
        action->setProperty("toCome", true);
        action->setEnabled(false);
        return action;
    }
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return action;
}

void DeviceWindow::setCommandsEnabled(const QList<QAction *> &commands, bool enabled)
{
    // For example, enabling a list that holds the rotary item leaves that item disabled, because
    // it was made without a handler.
    for (QAction *action : commands)
        action->setEnabled(enabled && !action->property("toCome").toBool());
}

// Popup order: the model's commands and a separator, the four bus items, the optional
// rotary/linear pair, the optional other displays, then "Get Last Error" with a hidden "Restart
// Device", then the optional recording pair. Each call appends more items and reassigns the item
// pointers.
void DeviceWindow::buildMenus(const MenuSpec &spec)
{
    QMenu *m = m_mnuLocal;
    if (!spec.deviceCommands.isEmpty()) {
        m->addActions(spec.deviceCommands);
        m->addSeparator();
    }
    mnuLocalZLTChangeAdd = newAction(QStringLiteral("Change Address"), [this] { ChangeAddress(); });
    mnuLocalZLTSetBaudRate = newAction(QStringLiteral("Set Baud Rate"), [this] { SetBaudRate(); });
    mnuLocalZLTResetZLT = newAction(QStringLiteral("Reset Devices"), [this] { ResetDevices(); });
    mnuLocalGetFactoryInfo = newAction(QStringLiteral("Get Factory Info"), [this] { GetFactoryInfo(); });
    m->addActions({mnuLocalZLTChangeAdd, mnuLocalZLTSetBaudRate, mnuLocalZLTResetZLT, mnuLocalGetFactoryInfo});
    if (!spec.rotaryCaption.isEmpty()) {
        m->addSeparator();
        // Both are made without a handler, so they stay disabled. A non-empty rotary caption
        // brings in the linear item too.
        mnuLocalRotary = newAction(spec.rotaryCaption, nullptr);
        mnuLocalLinear = newAction(spec.linearCaption, nullptr);
        m->addActions({mnuLocalRotary, mnuLocalLinear});
    }
    if (!spec.displayAnother.isEmpty()) {
        m->addSeparator();
        m->addActions(spec.displayAnother);
    }
    m->addSeparator();
    mnuLocalGetLastError = newAction(QStringLiteral("Get Last Error"), [this] { GetLastError(); });
    mnuLocalRestartDevice = newAction(QStringLiteral("Restart Device"), [this] { EnableDevice(); });
    // Hidden until DisableDevice shows it; EnableDevice hides it again.
    mnuLocalRestartDevice->setVisible(false);
    m->addActions({mnuLocalGetLastError, mnuLocalRestartDevice});
    if (spec.recording) {
        m->addSeparator();
        mnuLocalShowPicFile = newAction(QStringLiteral("Show Data Recording Panel"), [this] { ShowDataRecordingPanel(); });
        mnuLocalHidePicFile = newAction(QStringLiteral("Hide Data Recording Panel"), [this] { HideDataRecordingPanel(); });
        // Only one of Show/Hide is enabled at a time: the panel starts hidden.
        mnuLocalHidePicFile->setEnabled(false);
        m->addActions({mnuLocalShowPicFile, mnuLocalHidePicFile});
    }

    // The Window and Help lambdas capture the frame object by reference, not this window.
    FrameServices &frame = ctx.frame;
    auto *window = new QMenu(QStringLiteral("&Window"), this);
    window->addAction(newAction(QStringLiteral("Tile &Horizontally"), [&frame] { frame.TileHorizontally(); }));
    window->addAction(newAction(QStringLiteral("Tile &Vertically"), [&frame] { frame.TileVertically(); }));
    window->addAction(newAction(QStringLiteral("&Cascade"), [&frame] { frame.Cascade(); }));
    window->addAction(newAction(QStringLiteral("E&xit"), [&frame] { frame.Exit(); }));
    auto *help = new QMenu(QStringLiteral("&Help"), this);
    help->addAction(newAction(QStringLiteral("Play Demo"), [&frame] { frame.PlayDemo(); }));
    help->addAction(newAction(QStringLiteral("About"), [&frame] { frame.About(); }));
    // Menu-bar order: Window, then the model's options menu if there is one, then Help.
    m_menuBarMenus = {window};
    if (spec.optionsMenu)
        m_menuBarMenus.append(spec.optionsMenu);
    m_menuBarMenus.append(help);
}

void DeviceWindow::setDesignSize(double width, double height, double minimumWidth, double minimumHeight)
{
    // Twips go through twipsToPixels. The window opens at the design size, but applyMinimumSize
    // may enlarge it.
    m_designSize = QSize(twipsToPixels(width), twipsToPixels(height));
    m_minimumSize = QSize(twipsToPixels(minimumWidth), twipsToPixels(minimumHeight));
    resize(m_designSize);
    applyMinimumSize();
}

QSize DeviceWindow::sizeHint() const
{
    // m_designSize stays invalid until setDesignSize runs, so until then the widget's default hint
    // is used.
    return m_designSize.isValid() ? m_designSize : QWidget::sizeHint();
}

void DeviceWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Applied again on show, because by then the window sits in its sub-window and the frame
    // adjustments and the `grows` check can apply.
    applyMinimumSize();
}

void DeviceWindow::applyMinimumSize()
{
    QSize least = m_minimumSize;
    if (picFile && picFile->isShown())
        least.setWidth(std::max(least.width(), picFile->controlsWidth()));
    auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget());
    // Wide enough for the whole title in its title bar.
    if (sub)
        least.setWidth(std::max(least.width(), widthShowingTitle(sub) - (sub->sizeHint() - sizeHint()).width()));
    // Measured before setMinimumSize, which enlarges a smaller widget itself and would leave this
    // comparison false afterwards.
    const bool grows = isVisible() && (width() < least.width() || height() < least.height());
    setMinimumSize(least);
    if (!sub)
        return;
    // The frame's own minimum follows its content's: the client area moves and
    // resizes frames, not the windows inside them. Title bar and borders are
    // what the frame's size hint adds to the window's.
    const QSize decoration = sub->sizeHint() - sizeHint();
    // Taken before the frame's minimum changes, so that a growth it forces can be detected just
    // below.
    const QSize before = sub->size();
    sub->setMinimumSize(least + decoration);
    // Grown to the minimum, it comes to the front over the neighbours it now
    // covers, and back inside the client area as far as it fits.
    if (sub->isMinimized() || !sub->isVisible())
        return;
    // Raised only when the new minimum actually enlarged the frame.
    if (sub->size() != before)
        sub->raise();
    if (grows) {
        // Grown over its neighbours, the part they covered is left undrawn on
        // X11, their old contents showing through, until the window is laid
        // out again: once the growth has settled, one resize there and back.
        QPointer<QMdiSubWindow> grown(sub);
        QTimer::singleShot(0, sub, [grown] {
            if (!grown || grown->isMinimized())
                return;
            const QSize settled = grown->size();
            // One pixel wider and back again forces a new layout at the same final size.
            grown->resize(settled + QSize(1, 0));
            grown->resize(settled);
        });
    }
    // Clamped into the client area's viewport. Example: room 800 px wide, frame at x 700 and 200
    // px wide gives min(700, 600) = 600. A frame wider than the room gives a negative value, which
    // becomes 0, keeping its left edge visible.
    const QSize room = ctx.frame.clientArea()->viewport()->size();
    const QPoint inside(std::max(0, std::min(sub->x(), room.width() - sub->width())),
                        std::max(0, std::min(sub->y(), room.height() - sub->height())));
    if (inside != sub->pos())
        sub->move(inside);
}

void DeviceWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Each resize, including one caused by a new minimum size, runs the model's Relayout.
    Relayout();
}

layout::LayoutInput DeviceWindow::layoutInput() const
{
    layout::LayoutInput in;
    in.W = pixelsToTwips(width());
    in.H = pixelsToTwips(height());
    in.menuHeight = pixelsToTwips(m_lblMenu->height());
    // Zero without a recording panel, so the layout gives the panel no room.
    in.fileHeight = picFile ? picFile->heightTwips() : 0;
    return in;
}

void DeviceWindow::attachRecordingPanel(RecordingSource &source)
{
    // Kept for plotChannels, which returns no channels without a source.
    m_recordingSource = &source;
    picFile = new RecordingPanel(ctx, source, this);
    // The minimum size is applied first: a widening resizes the window, which relayouts it by
    // itself. The explicit Relayout covers a panel change that leaves the size unchanged.
    connect(picFile, &RecordingPanel::layoutRequested, this, [this] {
        applyMinimumSize();
        Relayout();
    });
}

PlotChannels DeviceWindow::plotChannels() const
{
    PlotChannels channels;
    if (!m_recordingSource)
        return channels;
    const QList<double> positions = plottedPositions();
    for (qsizetype i = 0; i < positions.size(); ++i) {
        // One position is named "Position"; four give "Position 1" to "Position 4".
        channels.names << (positions.size() == 1 ? QStringLiteral("Position")
                                                 : QStringLiteral("Position %1").arg(i + 1));
        // A failed device has no position: its plot shows a gap, not the last one read.
        channels.values << (DeviceFailed ? qQNaN() : positions[i]);
    }
    // Model, serial and resolutions come from the recording source, not from this window's fields.
    channels.model = m_recordingSource->recordingPrefix();
    channels.serial = m_recordingSource->recordingSerial();
    channels.resolutions = m_recordingSource->recordingResolutions();
    return channels;
}

Recorder &DeviceWindow::recorder()
{
    // Dereferences picFile without a check: only for windows that called attachRecordingPanel.
    return picFile->recorder();
}

void DeviceWindow::RecordStep(uint32_t takenAt)
{
    if (picFile)
        picFile->recorder().RecordStep(takenAt);
}

void DeviceWindow::ShowDataRecordingPanel()
{
    // Uses the recording items, which exist only when the spec's `recording` was true.
    mnuLocalShowPicFile->setEnabled(false);
    mnuLocalHidePicFile->setEnabled(true);
    picFile->ShowPanel();
}

void DeviceWindow::HideDataRecordingPanel()
{
    mnuLocalHidePicFile->setEnabled(false);
    mnuLocalShowPicFile->setEnabled(true);
    picFile->HidePanel();
}

QAction *DeviceWindow::menuItem(const QString &caption) const
{
    // The popup is searched first, then Window, the options menu and Help. Only each menu's direct
    // items are compared, with exact text, so the caption must include any '&', as in "Tile
    // &Horizontally".
    QList<QMenu *> menus = m_menuBarMenus;
    menus.prepend(m_mnuLocal);
    for (QMenu *menu : menus)
        for (QAction *action : menu->actions())
            if (action->text() == caption)
                return action;
    return nullptr;
}

void DeviceWindow::openPopup()
{
    // The bottom-left corner of the label, in global coordinates.
    const QPoint below = m_lblMenu->mapToGlobal(QPoint(0, m_lblMenu->height()));
    m_mnuLocal->popup(below);
}

bool DeviceWindow::demoMode() const
{
    return ctx.frame.demoMode();
}

QString DeviceWindow::busCaption() const
{
    // The device type name at MyIndex, then " #" and the serial number. Example: serial 1234 gives
    // "<type name> #1234".
    return ctx.line.table.DeviceTypeName[size_t(MyIndex)] + QStringLiteral(" #") + QString::number(MySN);
}

void DeviceWindow::setBusLabelColor(const QColor &color, int address)
{
    // A negative address means this window's own. lblDevice may return null, and then nothing
    // changes.
    if (QLabel *label = ctx.frame.lblDevice(address < 0 ? MyAddress : address))
        setPaletteColour(label, QPalette::WindowText, color);
}

void DeviceWindow::Load()
{
    // A second Load does nothing until Unload clears the flag.
    if (m_loaded)
        return;
    m_loaded = true;
    // Out-of-range addresses skip the table and the bus-panel label, but the model's set-up still
    // runs.
    if (MyAddress >= 0 && MyAddress <= kMaxAddress) {
        ctx.line.table.AddressLoaded[size_t(MyAddress)] = true;
        if (QLabel *label = ctx.frame.lblDevice(MyAddress)) {
            label->setText(busCaption());
            label->setVisible(true);
        }
        setBusLabelColor(Qt::black);
    }
    // ModelLoad runs before SetUp.
    ModelLoad();
    SetUp();
    // Served by the line's turns from now on, with what SetUp read.
    ctx.line.addWindow(this);
}

void DeviceWindow::setActive(bool active)
{
    // aboutToActivate runs before the label changes; only activation calls it.
    if (active)
        aboutToActivate();
    if (QLabel *label = ctx.frame.lblDevice(MyAddress)) {
        QFont f = label->font();
        f.setBold(active);
        label->setFont(f);
    }
}

void DeviceWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // A keyboard request opens the popup at the label; a mouse request opens it at the cursor.
    if (event->reason() == QContextMenuEvent::Keyboard)
        openPopup();
    else
        m_mnuLocal->popup(event->globalPos());
    event->accept();
}

void DeviceWindow::keyPressEvent(QKeyEvent *event)
{
    // Shift+F10 and the Menu key open the popup at the "Menu" label, as its click does.
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        openPopup();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceWindow::closeEvent(QCloseEvent *event)
{
    // Guarded so that a close after Unload does not remove the window from the line or lower
    // WindowCount again.
    if (m_loaded)
        Unload();
    QWidget::closeEvent(event);
}

void DeviceWindow::Unload()
{
    // Cleared first, so that the close guard and a later Load see the window as unloaded.
    m_loaded = false;
    // Removed from the line's polling before its table entries change.
    ctx.line.removeWindow(this);
    ctx.line.table.WindowCount -= 1;
    if (MyAddress >= 0 && MyAddress <= kMaxAddress) {
        ctx.line.table.AddressLoaded[size_t(MyAddress)] = false;
        // Also removes the bold from the bus-panel label.
        setActive(false);
    }
    // A closed window ends its recording: no file stays open that no window writes.
    if (picFile)
        picFile->recorder().CloseFile();
    // The model's own unload runs last, after the shared bookkeeping.
    ModelUnload();
}

bool DeviceWindow::deviceCall(int32_t status)
{
    // LastResult keeps every status, including 0 on success; DisableDevice reports it to the
    // table.
    LastResult = status;
    if (status == 0)
        return true;
    DisableDevice();
    return false;
}

void DeviceWindow::DisableDevice()
{
    // A model's disableForSleep returning true ends the failure handling here, leaving the window
    // fully enabled.
    if (disableForSleep())
        return;
    DeviceFailed = true;
    // The error is stored per table slot (MyIndex), where GetLastError reads it.
    ctx.line.table.setDeviceError(MyIndex, LastResult);
    setBusLabelColor(Qt::red);
    showFailedState(true);
    setCommandsEnabled({mnuLocalZLTChangeAdd, mnuLocalZLTSetBaudRate, mnuLocalZLTResetZLT, mnuLocalGetFactoryInfo},
                       false);
    mnuLocalRestartDevice->setVisible(true);
    // Relayout because the model's failed read-outs may need a different layout.
    Relayout();
    // DeviceFailed makes readJob empty, and replan makes the line take that up.
    ctx.line.replan();
    emit displayUpdated();  // watchers see the failure when it happens
}

void DeviceWindow::EnableDevice()
{
    mnuLocalRestartDevice->setVisible(false);
    setBusLabelColor(Qt::black);
    // "To come" items stay disabled even here, through setCommandsEnabled.
    showFailedState(false);
    setCommandsEnabled({mnuLocalZLTChangeAdd, mnuLocalZLTSetBaudRate, mnuLocalZLTResetZLT, mnuLocalGetFactoryInfo},
                       true);
    // SetUp runs again to read the device's state again.
    SetUp();
    ctx.line.replan();
}

void DeviceWindow::readNow()
{
    const ReadJob job = readJob();
    // An empty job, as from a failed window, reads nothing.
    if (!job)
        return;
    // When the line returns no reading, the display is left as it was.
    if (const ReadingPtr reading = ctx.line.readNow(job))
        UpdateDisplay(*reading);
}

bool DeviceWindow::commandsHeld() const
{
    // Shared by the commands that open a dialog, such as GetFactoryInfo.
    return ctx.frame.dialogOpen() || ctx.line.UpdatesSuspended();
}

void DeviceWindow::disableForDemo(const QList<QAction *> &commands)
{
    setCommandsEnabled(commands, false);
    setCommandsEnabled({mnuLocalGetFactoryInfo, mnuLocalZLTChangeAdd, mnuLocalZLTResetZLT, mnuLocalZLTSetBaudRate,
                        mnuLocalGetLastError},
                       false);
}

void DeviceWindow::makeClickable(QWidget *widget, std::function<void()> action, const QString &demoRefusal)
{
    widget->setCursor(Qt::PointingHandCursor);
    widget->installEventFilter(this);
    // The widget is held by a QPointer, so a deleted widget never matches a watched object.
    m_clickables.append({widget, std::move(action), demoRefusal});
}

bool DeviceWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only left-button releases are handled; everything else passes to QWidget.
    if (event->type() != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    if (watched == m_lblMenu) {
        openPopup();
        return true;
    }
    for (const Clickable &c : std::as_const(m_clickables)) {
        // A disabled widget is skipped, so its click passes on unhandled. When a widget is
        // registered twice, only its first enabled entry runs.
        if (c.widget != watched || !c.widget->isEnabled())
            continue;
        // In demo mode the click is consumed but shows only the refusal text.
        if (demoMode())
            ctx.ui.info(c.demoRefusal);
        else
            c.action();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceWindow::CenterDialogOver(ChildDialog *dialog)
{
    QMdiSubWindow *own = qobject_cast<QMdiSubWindow *>(parentWidget());
    QMdiSubWindow *sub = dialog->subWindow();
    // Both windows must sit in sub-windows; otherwise the dialog stays where it is.
    if (!own || !sub)
        return;
    const QSize client = ctx.frame.clientArea()->viewport()->size();
    // Centres the dialog over this window's inner area, offset by the frame's position. Example: a
    // 400x300 window in a frame at (100, 50) with a 200x100 dialog gives left 200 and top 150.
    int top = height() / 2 - dialog->height() / 2 + own->y();
    int left = width() / 2 - dialog->width() / 2 + own->x();
    // The dialog's frame is then pulled back inside the client area, and finally kept off negative
    // coordinates.
    if (top + sub->height() > client.height())
        top = client.height() - sub->height();
    if (left + sub->width() > client.width())
        left = client.width() - sub->width();
    sub->move(std::max(left, 0), std::max(top, 0));
}

// The bus commands of the popup, the same in every model.

void DeviceWindow::GetLastError()
{
    const int32_t code = ctx.line.table.deviceError(MyIndex);
    // A failed device goes to the frame's error check even when the stored code is 0.
    if (code != 0 || DeviceFailed) {
        ctx.frame.CheckIfError(code);
        return;
    }
    ctx.ui.message(QStringLiteral("No errors found"), QStringLiteral("Get Last Error"), MsgIcon::Information,
                   MsgButtons::OK, MsgResult::OK);
}

void DeviceWindow::invalidEntry(const QString &text)
{
    ctx.ui.message(text, QStringLiteral("Error!"), MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
}

void DeviceWindow::ChangeAddress()
{
    const QString prompt = QStringLiteral("Please enter the new address you want for this device, serial number %1"
                                          " with a current address of %2.  Valid addresses are from 0 to 14.")
                               .arg(MySN)
                               .arg(MyAddress);
    const QString text =
        ctx.ui.inputText(QStringLiteral("Set Address"), prompt, QString::number(MyAddress));
    // Cancelling the input, or clearing the field, leaves the address unchanged.
    if (text.isEmpty())
        return;
    int16_t value = 0;
    // An empty result from FitsNumberType counts as text that does not fit an int16_t.
    if (FitsNumberType(text, value).isEmpty() || value < 0 || value > kMaxAddress) {
        invalidEntry(QStringLiteral("You entered an invalid address!"));
        return;
    }
    const DeviceTable &t = ctx.line.table;
    bool inUse = false;
    // Every table slot is compared, this device's own included, so entering the current address is
    // refused as well. The message appears once for each matching slot.
    for (int slot = 0; slot < std::min(t.DeviceCount, kTableSlots); ++slot) {
        if (t.DeviceAddress[size_t(slot)] == value) {
            ctx.ui.message(QStringLiteral("This address is already in use by another device!"),
                           QStringLiteral("Error!"), MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
            inUse = true;
        }
    }
    if (!inUse)
        ZLTChangeAddress(value);
}

void DeviceWindow::ZLTChangeAddress(int16_t NewAdd)
{
    // Refused in demo mode before any driver call.
    if (demoMode()) {
        ctx.ui.info(QStringLiteral("Change Address is not available in demo mode"));
        return;
    }
    // The callers have checked the address; the tables are guarded all the same.
    if (NewAdd < 0 || NewAdd > kMaxAddress || MyIndex < 0 || MyIndex >= kTableSlots)
        return;
    // A non-zero status puts the window into the failed state and leaves the tables untouched.
    if (!deviceCall(ctx.driver.SetDeviceAddress(MySN, NewAdd)))
        return;
    DeviceTable &t = ctx.line.table;
    t.setDeviceError(MyIndex, 0);
    setBusLabelColor(Qt::black);
    setBusLabelColor(Qt::black, NewAdd);
    t.DeviceAddress[size_t(MyIndex)] = NewAdd;
    // AddressSlot maps an address back to its table slot.
    t.AddressSlot[size_t(NewAdd)] = MyIndex;
    if (MyAddress >= 0 && MyAddress <= kMaxAddress)
        t.AddressLoaded[size_t(MyAddress)] = false;
    t.AddressLoaded[size_t(NewAdd)] = true;
    // The old label is hidden before MyAddress changes, because lblDevice looks labels up by
    // address.
    if (QLabel *label = ctx.frame.lblDevice(MyAddress))
        label->hide();
    MyAddress = NewAdd;
    if (QLabel *label = ctx.frame.lblDevice(MyAddress)) {
        label->setText(busCaption());
        label->show();
    }
    // Replanned and read at once at the new address, then setActive bolds the new label.
    ctx.line.replan();
    readNow();
    setActive(true);
}

void DeviceWindow::SetBaudRate()
{
    const int32_t current = ctx.line.CurrentBaudRate;
    const QString prompt = QStringLiteral("Please enter the baud rate you want. \n\nYour current baudrate is %1"
                                          " baud. \n\nValid baud rates are: 9600, 19200, 38400, 57600, 115200.")
                               .arg(current);
    const QString text = ctx.ui.inputText(QStringLiteral("Set Baud Rate"), prompt, QString::number(current));
    if (text.isEmpty())
        return;
    int32_t value = 0;
    // Only the resulting value is checked: protocol::isBaudRate decides what goes on.
    FitsNumberType(text, value);
    if (!protocol::isBaudRate(value)) {
        invalidEntry(QStringLiteral("You entered an invalid baudrate!"));
        return;
    }
    // Stored before the driver call, so it holds the new rate even when the call fails and the
    // window goes failed.
    ctx.line.CurrentBaudRate = value;
    deviceCall(ctx.driver.SetBaudRate(value));
}

void DeviceWindow::GetFactoryInfo()
{
    if (commandsHeld())
        return;
    // Created without a parent widget; showInFrame shows it as a child window of the frame.
    auto *info = new frmFactoryInfo(ctx);
    info->showInFrame(this);
    // Centred after showInFrame, because its sub-window exists only from then on.
    CenterDialogOver(info);
    info->MyIndex = MyIndex;
    // MyIndex is set before Update, which reads the factory information for that slot.
    info->Update();
}

void DeviceWindow::ResetDevices()
{
    // Hands the reset to the frame's own Reset Devices handler.
    ctx.frame.mnuZLTResetZLT_Click();
}

} // namespace zlt
