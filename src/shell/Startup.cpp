// Start-up, the bus scan and re-initialisation of the frame window.

#include "frmContainer.h"

#include "BusPanel.h"
#include "FrameDiagnostics.h"
#include "FrameSession.h"
#include "SettingsCommands.h"
#include "WindowArranger.h"

#include "bus/BusDriver.h"
#include "bus/Interaction.h"
#include "bus/drivers/PortSearch.h"
#include "session/SessionStore.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace zlt {

namespace {

// The box text ends with the question; portsInUse adds its lines after a blank line, using the
// same \r separators.
const QString kInitFailedText = QStringLiteral(
    "Initialization Failed or there are no devices on the ZLT bus.\r"
    "\r"
    "Do you want to try again?\r"
    "\r"
    "Click YES to search the ZLT bus again,\r"
    "Click NO to play the ZLT Demo,\r"
    "Click Cancel to display the ZLT error and Exit.");

// The simulated devices of demo mode, slot by slot: type, serial, address.
struct DemoDevice {
    int32_t type, serial, address;
};
// Slot i of the demo table takes entry i, and InitSystem copies exactly these four.
constexpr DemoDevice kDemoDevices[4] = {
    {TypeT7, 1234, 3}, {TypeQC4, 1235, 0}, {TypeVL3, 1236, 13}, {TypeW6, 1237, 10}};
// The firmware version the demonstration's devices report: 2.00.
constexpr int32_t kDemoVersion = 0x0200;

// Exit code of a program that ended because the bus could not be used.
constexpr int kExitBusFailure = 1;

// The lines of a search report that name a port held by another program, after
// a blank line; nothing when there are none. Told in the box itself, as a second
// copy of this program on the same port is the common case.
QString portsInUse(const QString &tried)
{
    // For example, "/dev/ttyUSB0: in use by another program\n/dev/ttyUSB1: no reply" keeps only
    // the first line and returns it as "\r\r/dev/ttyUSB0: in use by another program", which is a
    // blank line and then that line.
    QString lines;
    for (const QString &line : tried.split(u'\n', Qt::SkipEmptyParts))
        if (line.endsWith(QLatin1String(": in use by another program")))
            lines += u'\r' + line;
    return lines.isEmpty() ? QString() : u'\r' + lines;
}

} // namespace

void frmContainer::Form_Load(bool startInDemo)
{
    // InitSystem reads this flag to choose the simulated devices instead of the bus, so it starts
    // false for a live start.
    m_demoMode = false;

    // Shown first, so that the size includes the window frame.
    show();
    // A frame the session restores keeps its saved place; otherwise it is centred on the primary
    // screen, using the frame geometry that only exists after show().
    if (m_session && m_session->restoreFrame()) {
        // Where it was left.
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QRect frame = frameGeometry();
        // For example, on a 1920x1080 screen at 0,0, an 800x600 frame moves to (560, 240).
        move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
    }

    setStatus(QStringLiteral("Initializing Please Wait..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // This stays 0 when the program starts in demo mode, so the failure prompt below is skipped.
    int32_t status = 0;
    if (startInDemo) {
        enterDemoMode();
    } else {
        if (m_session)
            preferLastConnection();
        status = m_bus.InitializeZLT(0, 1);
    }
    // On failure, Yes retries once and exits if that also fails, No falls back to demo mode, and
    // Cancel or any other answer reports the error and closes.
    if (status != 0) {
        QApplication::restoreOverrideCursor();
        const QString tried = portsTried();
        const MsgResult answer =
            m_ui.messageWithDetails(kInitFailedText + portsInUse(tried), QStringLiteral("ZLT Initialization Failed"),
                                    MsgIcon::None, MsgButtons::YesNoCancel, MsgResult::Cancel, tried);
        if (answer == MsgResult::No) {
            enterDemoMode();
        } else if (answer == MsgResult::Yes) {
            status = m_bus.InitializeZLT(0, 1);
            if (status != 0) {
                m_ui.message(QStringLiteral("No devices where found on the ZLT bus.\r\n"
                                            "Press Okay to display the ZLT error and Exit."),
                             QStringLiteral("No Devices Found"), MsgIcon::Exclamation, MsgButtons::OK,
                             MsgResult::OK);
                errorReport(status);
                return;
            }
        } else {
            errorReport(status);
            return;
        }
        // The wait cursor was dropped for the prompt and is set again for the scan, which restores
        // it once InitSystem returns.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }

    m_busPanel->fitDeviceLabels();
    // The window count restarts at zero here, and each window InitSystem opens adds one.
    m_line.table.WindowCount = 0;
    InitSystem();
    QApplication::restoreOverrideCursor();
    // If the scan ended the program, the session views are not restored.
    if (m_ended)
        return;

    m_maxFileSizeFactor = 1;
    m_line.setSleepMode(false);
    if (m_session) {
        m_session->restoreViews();
        remember();
    }
}

void frmContainer::preferLastConnection()
{
    // Only a driver that also reports port searches, and is searching, takes preferred ports; any
    // other driver keeps its own order.
    auto *report = dynamic_cast<PortSearchReport *>(&m_driver);
    if (!report || !report->searches())
        return;
    // Serial lines remembered, newest first, are searched before the others.
    std::vector<std::string> ports;
    for (const QString &entry : m_session->store().recentConnections()) {
        // Each entry begins with the port name, and only names starting with '/' (device paths)
        // are kept.
        const QString port = entry.section(u' ', 0, 0);
        if (port.startsWith(u'/'))
            ports.push_back(port.toStdString());
    }
    // The search order is set through the line's run, the same path portsTried uses to read the
    // last search.
    m_line.run([report, &ports](BusDriver &) { report->setPreferredPorts(ports); });
}

QString frmContainer::portsTried()
{
    const auto *report = dynamic_cast<const PortSearchReport *>(&m_driver);
    if (!report)
        return {};
    std::vector<PortTry> tries;
    m_line.run([report, &tries](BusDriver &) { tries = report->lastSearch(); });
    // This is empty when the driver does not report searches, so the failure box then has no port
    // lines and no details.
    return QString::fromStdString(describeSearch(tries));
}

void frmContainer::errorReport(int32_t status)
{
    // The driver's own error text is read before the box shows it, and the program then closes
    // with the bus failure exit code.
    m_line.lastErrorText.fillFrom(m_bus);
    m_ui.message(m_line.lastErrorText.shown(), QStringLiteral("ZLT Error Code: ") + QString::number(status),
                 MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
    m_exitCode = kExitBusFailure;
    close();
}

void frmContainer::InitSystem()
{
    // ScanEnds clears m_scanning on every return from this method, including the early ones.
    m_scanning = true;
    struct ScanEnds {
        bool &scanning;
        ~ScanEnds() { scanning = false; }
    } scanEnds{m_scanning};
    setStatus(QStringLiteral("Getting Device Information, Please Wait..."));
    DeviceTable &t = m_line.table;

    if (m_demoMode) {
        // Demo mode lasts until the program ends; the title tells it from a live bus.
        setWindowTitle(kAppTitle + QStringLiteral(" (Demo)"));
        m_tmrDemo->start();
        t.DeviceCount = 4;
        for (int slot = 0; slot < 4; ++slot) {
            t.DeviceType[size_t(slot)] = kDemoDevices[slot].type;
            t.DeviceSN[size_t(slot)] = kDemoDevices[slot].serial;
            t.DeviceAddress[size_t(slot)] = kDemoDevices[slot].address;
            t.DeviceVersion[size_t(slot)] = kDemoVersion;
        }
        for (int slot = 0; slot < 4; ++slot) {
            CreateDeviceWindow(slot);
            if (m_ended)
                return;
        }
    } else {
        // For example, if the driver reports 20 devices, only the first kTableSlots slots are
        // read; a negative count reads none.
        t.DeviceCount = m_bus.GetNumberOfDevices();
        // The table has 16 slots: devices the driver reports beyond them are not read.
        const int walk = std::clamp(t.DeviceCount, 0, kTableSlots);
        bool accepted = false;
        for (int slot = 0; slot < walk; ++slot) {
            const size_t s = size_t(slot);
            const int32_t status =
                m_bus.GetDeviceInfo(slot, t.DeviceType[s], t.DeviceSN[s], t.DeviceVersion[s], t.DeviceAddress[s]);
            if (status != 0) {
                // The first device that cannot be read ends the program at once.
                CheckIfError(status);
                endNow(kExitBusFailure);
                return;
            }
            // A device with an address or type out of range is skipped without a window; the scan
            // fails only when no device at all is accepted.
            const bool validAddress = t.DeviceAddress[s] >= 0 && t.DeviceAddress[s] <= kMaxAddress;
            const bool validType = t.DeviceType[s] >= 0 && t.DeviceType[s] <= 5;
            if (validAddress && validType) {
                CreateDeviceWindow(slot);
                if (m_ended)
                    return;
                accepted = true;
            }
        }
        if (!accepted) {
            m_ui.message(QStringLiteral("No devices found on the ZLT bus.\r\nOr the devices weren't setup properly"),
                         QStringLiteral("No devices found"), MsgIcon::None, MsgButtons::OK, MsgResult::OK);
            // Updates stay suspended because the program is closing.
            m_line.setUpdatesSuspended(true);
            m_exitCode = kExitBusFailure;
            close();
            return;
        }
    }

    setStatus(QStringLiteral("Running"));
    m_line.CurrentBaudRate = 9600;
    // Tiling comes first, so the window places the session restores afterwards take precedence
    // over the tiles.
    TileVertically();
    // Plots kept open through a new scan follow their devices' new windows.
    m_diagnostics->adoptPlots(deviceWindows());
    if (m_session)
        m_session->restoreDeviceWindows();
    // Updates resume only after the windows and settings items exist; the rescan path suspends
    // them before it clears the windows.
    m_settings->scanEnded();
    m_settings->updateItems();
    m_line.setUpdatesSuspended(false);
}

void frmContainer::CreateDeviceWindow(int slot)
{
    // A type that no window knows closes the program with the bus failure code, and callers check
    // m_ended after this.
    if (!m_windows->CreateDeviceWindow(slot)) {
        m_exitCode = kExitBusFailure;
        close();
    }
}
void frmContainer::resetBusPanel()
{
    // Each address is marked unloaded, mapped back to slot 0 and has its error cleared before the
    // panel's slots are emptied.
    for (int a = 0; a < kAddressCount; ++a) {
        m_line.table.AddressLoaded[size_t(a)] = false;
        m_line.table.AddressSlot[size_t(a)] = 0;
        m_line.table.DeviceError[size_t(a)] = 0;
    }
    m_busPanel->clearSlots();
}

void frmContainer::clearForRescan()
{
    setStatus(QStringLiteral("Re-Initializing Please Wait..."));
    m_diagnostics->detachPlots();
    m_windows->unloadDeviceWindows();
    m_line.table.WindowCount = 0;
    resetBusPanel();
}

void frmContainer::cmdReinitialize_Click()
{
    if (m_demoMode) {
        m_ui.info(QStringLiteral("Reinitialize is not available in demo mode"));
        return;
    }
    QPushButton *button = m_busPanel->cmdReinitialize();
    // The button is disabled so it cannot be clicked again during the scan, and it is enabled
    // again only if the program did not end.
    button->setEnabled(false);
    m_line.setUpdatesSuspended(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The old windows, plots and bus panel slots are cleared before the bus is initialised again.
    clearForRescan();

    const int32_t status = m_bus.InitializeZLT(0, 33);
    if (status != 0) {
        QApplication::restoreOverrideCursor();
        setStatus(QStringLiteral("Re-Initialization Failed, Error Code ") + QString::number(status));
        CheckIfError(status);
        m_ui.message(QStringLiteral("Re-Initialization failed, exiting program!"),
                     QStringLiteral("Error code ") + QString::number(status), MsgIcon::Critical, MsgButtons::OK,
                     MsgResult::OK);
        m_exitCode = kExitBusFailure;
        close();
        return;
    }
    // A successful re-initialisation clears the disconnected state and restores the plain title.
    if (m_disconnected) {
        m_disconnected = false;
        setWindowTitle(kAppTitle);
    }
    InitSystem();
    QApplication::restoreOverrideCursor();
    if (!m_ended)
        button->setEnabled(true);
}

} // namespace zlt
