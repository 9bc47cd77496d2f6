/*
 * Builds and runs the main frame: a bus panel to the left of an MDI client area, a status strip
 * beneath, the menus, and the helpers (window factory, failed-device retry, diagnostics, address
 * drag). These helpers all share one AppContext over the polling line and its LineBus. Device
 * windows open through the WindowFactory, whose windowOpened signal hands each one to the session
 * and the settings commands. Activating a sub-window swaps the menu bar to that window's menus.
 * Demo mode moves the line from the real driver onto the simulated DemoBus, which a 50 ms timer
 * ticks. Form_Unload and endNow both set m_ended, which reopenDeviceWindow and Form_Unload check.
 * The destructor stops the line and deletes the session before the child widgets go.
 */
#include "frmContainer.h"

#include "AddressDrag.h"
#include "BusPanel.h"
#include "DemoGenerator.h"
#include "FailedDeviceRetry.h"
#include "FrameDiagnostics.h"
#include "FrameSession.h"
#include "SettingsCommands.h"
#include "UserGuide.h"
#include "WindowArranger.h"
#include "WindowList.h"

#include "bus/BusDriver.h"
#include "bus/Interaction.h"
#include "devices/common/ChildDialog.h"
#include "devices/common/DeviceWindow.h"
#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace zlt {

namespace {

// Draws the 32x32 frame icon at run time: a grey circle with a blue line running up from its
// centre.
QIcon frameIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xC0, 0xC0, 0xC0));
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
    p.drawEllipse(3, 3, 26, 26);
    p.setPen(QPen(QColor(0x00, 0x00, 0xFF), 3));
    p.drawLine(16, 16, 16, 6);
    return QIcon(pixmap);
}

} // namespace

// The clock is chosen once for both the line and the context: the caller's when given, else
// m_systemClock. Members are built in declaration order (m_systemClock, m_line, m_bus, m_demoBus,
// m_context), so each one here refers only to members that already exist.
frmContainer::frmContainer(BusDriver &driver, Interaction &ui, MillisecondClock *clock, QWidget *parent)
    : QMainWindow(parent)
    , m_driver(driver)
    , m_ui(ui)
    , m_line(driver, clock ? *clock : m_systemClock)
    , m_bus(m_line)
    , m_context{m_line, m_bus, ui, *this, clock ? *clock : m_systemClock}
{
    setObjectName(QStringLiteral("frmContainer"));
    setWindowTitle(QStringLiteral("ZLT Explorer"));
    setWindowIcon(frameIcon());

    auto *central = new QWidget(this);
    auto *rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // The bus panel keeps its own width on the left; the MDI area has stretch factor 1, so it
    // takes all the extra width when the frame grows.
    m_busPanel = new BusPanel(central);
    m_mdi = new QMdiArea(central);
    m_mdi->setObjectName(QStringLiteral("clientArea"));
    m_mdi->setBackground(palette().brush(QPalette::Dark));
    columns->addWidget(m_busPanel);
    columns->addWidget(m_mdi, 1);
    rows->addLayout(columns, 1);

    m_picStatusBar = new QWidget(central);
    m_picStatusBar->setObjectName(QStringLiteral("picStatusBar"));
    // Sizes and positions here are given in twips and turned into pixels by twipsToPixels.
    m_picStatusBar->setFixedHeight(twipsToPixels(420));
    m_lblStatusBar = new QLabel(QStringLiteral("Halvorn"), m_picStatusBar);
    m_lblStatusBar->setObjectName(QStringLiteral("lblStatusBar"));
    m_lblStatusBar->setAlignment(Qt::AlignCenter);
    m_lblStatusBar->setFont(boldItalicFont(QStringLiteral("Arial"), 9.75));
    // This geometry is only the starting one; resizeEvent widens the label to span the frame on
    // every resize.
    m_lblStatusBar->setGeometry(twipsRect(4860, 60, 1155, 255));
    rows->addWidget(m_picStatusBar);
    setCentralWidget(central);

    m_tmrDemo = new QTimer(this);
    m_tmrDemo->setObjectName(QStringLiteral("tmrDemo"));
    // Each 50 ms timeout advances the simulated devices by one tick.
    m_tmrDemo->setInterval(50);
    connect(m_tmrDemo, &QTimer::timeout, this, [this] {
        m_demoBus.tick();
        // The demonstration's turns are idle: each tick starts the next.
        m_line.poke();
    });

    // The factory creates device windows inside m_mdi from the shared context and reports each one
    // through windowOpened.
    m_windows = new WindowFactory(m_context, *m_mdi, this);
    connect(m_windows, &WindowFactory::windowOpened, this, [this](DeviceWindow *window, QMdiSubWindow *sub) {
        // Windows of a scan are watched once the scan has placed them.
        if (m_session && !m_scanning)
            m_session->watch(sub);
        // The settings just read are kept; a scan keeps them all at its end,
        // once it has looked for replaced devices.
        connect(window, &DeviceWindow::settingsChanged, m_settings, [this, window] { m_settings->keep(window); });
        if (!m_scanning)
            m_settings->keep(window);
    });
    // The retry gets its windows through a lambda called each time, so it sees the factory's
    // current windows rather than a list taken at construction.
    m_retry = new FailedDeviceRetry(m_line, [this] { return deviceWindows(); }, this);
    m_retry->setOn(true);
    connect(m_retry, &FailedDeviceRetry::recovered, this, [this](DeviceWindow *window) {
        // This message goes to QMainWindow's own status bar for 10 seconds, not to the
        // lblStatusBar strip.
        statusBar()->showMessage(QStringLiteral("%1 answers again").arg(window->windowTitle()), 10000);
    });
    m_diagnostics = new FrameDiagnostics(*this, *this, m_line, driver, ui, m_mdi);
    // createMenus runs after m_diagnostics exists, because showMenusOf adds the diagnostics menu
    // to the bar.
    createMenus();
    installUserGuide(*this);
    connect(m_busPanel->cmdReinitialize(), &QPushButton::clicked, this, &frmContainer::cmdReinitialize_Click);
    // AddressDrag is given two callbacks into the factory instead of the factory itself.
    AddressDrag::Frame dragFrame;
    dragFrame.reopenWindowAt = [this](int address) { m_windows->reopenWindowAt(address); };
    dragFrame.windowAt = [this](int address) { return m_windows->windowAt(address); };
    m_addressDrag = new AddressDrag(*m_busPanel, std::move(dragFrame), this);
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &frmContainer::onSubWindowActivated);

    // The diagnostics status bar is added beneath the frame's own layout, so
    // the frame grows by its height rather than taking it from the bus panel.
    resize(twipsToPixels(10275), twipsToPixels(7425) + statusBar()->sizeHint().height());
}

frmContainer::~frmContainer()
{
    // Windows still open when the frame goes away (a test, or an end without
    // shutdown) must not reach back into a half-destroyed frame; the line
    // delivers nothing more.
    m_ended = true;
    m_line.stop();
    // Removing m_mdi's connections keeps subWindowActivated, which can fire while sub-windows are
    // deleted, from reaching onSubWindowActivated.
    disconnect(m_mdi, nullptr, this, nullptr);
    // The session follows windows through their destroyed signals, which the
    // children's deletion below would send into this half-destroyed frame.
    delete m_session;
    m_session = nullptr;
}

void frmContainer::createMenus()
{
    m_mnuWindow = new QMenu(QStringLiteral("&Window"), this);
    m_mnuWindow->addAction(QStringLiteral("Tile &Horizontally"), this, &frmContainer::TileHorizontally);
    m_mnuWindow->addAction(QStringLiteral("Tile &Vertically"), this, &frmContainer::TileVertically);
    m_mnuWindow->addAction(QStringLiteral("&Cascade"), this, &frmContainer::Cascade);
    m_mnuWindow->addAction(QStringLiteral("E&xit"), this, &frmContainer::Exit);

    m_mnuHelp = new QMenu(QStringLiteral("&Help"), this);
    m_mnuHelp->addAction(QStringLiteral("Play Demo"), this, &frmContainer::PlayDemo);
    m_mnuHelp->addAction(QStringLiteral("About"), this, &frmContainer::About);

    createBusMenu();
    // The window list is attached to the frame's own &Window menu. showMenusOf(nullptr) then puts
    // the frame's four menus on the bar, which needs m_mnuBus from createBusMenu.
    m_windowList = new WindowList(*this);
    m_windowList->attach(m_mnuWindow);
    showMenusOf(nullptr);
}

void frmContainer::showMenusOf(DeviceWindow *window)
{
    QMenuBar *bar = menuBar();
    // clear only removes the bar's entries; the frame's menus are its children and survive, to be
    // added again.
    bar->clear();
    const QList<QMenu *> menus = window ? window->menuBarMenus() : QList<QMenu *>();
    if (menus.isEmpty()) {
        bar->addMenu(m_mnuWindow);
        bar->addMenu(m_mnuBus);
        bar->addMenu(m_diagnostics->menu());
        bar->addMenu(m_mnuHelp);
        return;
    }
    // A window's own menus keep their order. The frame's Bus and Diagnostics menus go just before
    // the window's &Help menu, and a &Window menu gets the window list attached. A window with no
    // &Help menu shows neither Bus nor Diagnostics.
    for (QMenu *menu : menus) {
        if (menu->title() == QLatin1String("&Window"))
            m_windowList->attach(menu);
        if (menu->title() == QLatin1String("&Help")) {
            bar->addMenu(m_mnuBus);
            bar->addMenu(m_diagnostics->menu());
        }
        bar->addMenu(menu);
    }
}

void frmContainer::onSubWindowActivated(QMdiSubWindow *sub)
{
    // A sub-window that holds no DeviceWindow, or no active sub-window at all, gives nullptr, and
    // the frame's own menus come back.
    auto *window = sub ? qobject_cast<DeviceWindow *>(sub->widget()) : nullptr;
    if (window == m_activeWindow)
        return;
    // The previous window is deactivated only while it is still loaded.
    if (m_activeWindow && m_activeWindow->isLoaded())
        m_activeWindow->setActive(false);
    m_activeWindow = window;
    if (window)
        window->setActive(true);
    m_diagnostics->setActiveDeviceWindow(window);
    showMenusOf(window);
    // Settings items are refreshed last, after the active window and the menus have changed.
    m_settings->updateItems();
}

void frmContainer::setStatus(const QString &text)
{
    m_lblStatusBar->setText(text);
}

QLabel *frmContainer::lblDevice(int address)
{
    // Addresses outside 0..kMaxAddress give nullptr without asking the bus panel.
    if (address < 0 || address > kMaxAddress)
        return nullptr;
    return m_busPanel->lblDevice(address);
}

QList<DeviceWindow *> frmContainer::deviceWindows() const
{
    return m_windows->deviceWindows();
}

bool frmContainer::CheckIfError(int32_t status)
{
    // Delegates to the free CheckIfError with the bus, the interaction and the line's last error
    // text.
    return zlt::CheckIfError(status, m_bus, m_ui, m_line.lastErrorText);
}

void frmContainer::Exit()
{
    // Updates are suspended before close, so reopenDeviceWindow refuses from here on while the
    // unload runs.
    m_line.setUpdatesSuspended(true);
    close();
}

// The layout is a plain function applied to the client area: tileStacked, tileSideBySide or
// cascade.
void frmContainer::arrange(void (*how)(QMdiArea *))
{
    how(m_mdi);
}

void frmContainer::TileHorizontally()
{
    arrange(tileStacked);
}

void frmContainer::TileVertically()
{
    arrange(tileSideBySide);
}

void frmContainer::Cascade()
{
    arrange(cascade);
}

void frmContainer::About()
{
    m_ui.message(QStringLiteral("ZLT Explorer ") + QCoreApplication::applicationVersion() +
                     QStringLiteral("\rA tool for the devices of the ZLT bus."),
                 QStringLiteral("About ZLT Explorer"), MsgIcon::Information, MsgButtons::OK, MsgResult::OK);
}

void frmContainer::UpdateDisplays()
{
    // A nonzero result from timeBeginPeriod(10) is only reported; polling begins anyway.
    if (m_context.clock.timeBeginPeriod(10) != 0)
        m_ui.message(QStringLiteral("TimeBeginPeriod Error."), QStringLiteral("TimeBeginPeriod Error"),
                     MsgIcon::Information, MsgButtons::OK, MsgResult::OK);
    m_line.beginPolling();
}

// WindowCount is zeroed both before and after the switch to demo mode, so InitSystem always starts
// from an empty device table.
void frmContainer::PlayDemo()
{
    m_line.setUpdatesSuspended(true);
    m_windows->unloadDeviceWindows();
    m_line.table.WindowCount = 0;
    resetBusPanel();
    enterDemoMode();
    m_line.table.WindowCount = 0;
    InitSystem();
}

void frmContainer::enterDemoMode()
{
    m_demoMode = true;
    // The bus's driver, whichever the line runs on now.
    m_line.run([this](BusDriver &) { m_driver.CloseZLT(); });
    m_line.useDriver(m_demoBus, false);
}

void frmContainer::mnuZLTResetZLT_Click()
{
    // The reset is sent at 9600 baud; the status label shows the reset, then Running.
    m_line.CurrentBaudRate = 9600;
    setStatus(QStringLiteral("Resetting Devices..."));
    CheckIfError(m_bus.ResetZLT());
    setStatus(QStringLiteral("Running"));
    // Each walk keeps its own position: a window list taken now.
    const QList<QPointer<QWidget>> windows = m_line.loadedWindows();
    for (const QPointer<QWidget> &entry : windows) {
        auto *window = qobject_cast<DeviceWindow *>(entry.data());
        // Entries whose widget has gone (the QPointer is null), that are not device windows, or
        // that are no longer loaded are skipped.
        if (!window || !window->isLoaded())
            continue;
        window->Zero();
    }
}

void frmContainer::reopenDeviceWindow(int address)
{
    // Refused for an address out of range, while updates are suspended, or after the end.
    if (address < 0 || address > kMaxAddress || m_line.UpdatesSuspended() || m_ended)
        return;
    QLabel *label = lblDevice(address);
    // A missing or hidden panel label means no device is shown at that address, so nothing
    // re-opens.
    if (!label || label->isHidden())
        return;
    m_windows->reopenWindowAt(address);
}

void frmContainer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    const int inner = centralWidget() ? centralWidget()->width() : width();
    // The status label spans the bus panel's width plus the central widget's width, keeping its
    // own y and height.
    m_lblStatusBar->setGeometry(0, m_lblStatusBar->y(), m_busPanel->width() + inner,
                                m_lblStatusBar->height());
    const int innerHeight = centralWidget() ? centralWidget()->height() : height();
    // The panel's tab height is set to 1.5 times the central widget's height, in twips.
    m_busPanel->setTabHeightTwips(1.5 * pixelsToTwips(innerHeight));
}

void frmContainer::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void frmContainer::Form_Unload()
{
    // m_unloading stops a second entry while an unload is under way; m_ended stops any entry after
    // the end.
    if (m_unloading || m_ended)
        return;
    m_unloading = true;
    // The session is saved before the windows are unloaded, so it records the windows that are
    // still open.
    if (m_session)
        m_session->saveAll();
    m_windows->unloadDeviceWindows();
    m_bus.CloseZLT();
    m_line.stop();
    m_ended = true;
    m_unloading = false;
    emit programEnded(m_exitCode);
}

void frmContainer::endNow(int exitCode)
{
    // Skips the shutdown steps: no session save, no window unload, no driver close. hide sends no
    // close event, so Form_Unload does not run, and a later close returns at once because m_ended
    // is set.
    m_exitCode = exitCode;
    m_ended = true;
    m_line.stop();
    hide();
    emit programEnded(exitCode);
}

} // namespace zlt
