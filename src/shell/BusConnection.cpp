// The frame's "&Bus" menu: connecting to another line while the program runs,
// releasing the port, and the connections remembered.

#include "frmContainer.h"

#include "BusPanel.h"
#include "ConnectDialog.h"
#include "FailedDeviceRetry.h"
#include "cli/DriverChoice.h"
#include "FrameSession.h"
#include "SettingsCommands.h"

#include "bus/BusDriver.h"
#include "bus/Interaction.h"
#include "bus/status/ZltStatus.h"
#include "bus/diag/Diagnostics.h"
#include "bus/drivers/PortSearch.h"
#include "bus/drivers/SwitchableBus.h"
#include "devices/common/DeviceWindow.h"
#include "session/SessionStore.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsColorizeEffect>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace zlt {

namespace {

const QString kRetryFailedKey = QStringLiteral("bus/retryFailedDevices");

} // namespace

void frmContainer::setSessionStore(SessionStore *store, bool restore)
{
    delete m_session;
    m_session = store ? new FrameSession(*this, *store, restore) : nullptr;
    // Retrying failed devices is on unless the user turned it off.
    m_retry->setOn(!store || store->flag(kRetryFailedKey, true));
    if (m_mnuBusRetryFailed)
        m_mnuBusRetryFailed->setChecked(m_retry->isOn());
}

void frmContainer::setKnownSettings(settings::KnownSettings *known)
{
    m_settings->setKnownSettings(known);
}

DeviceWindow *frmContainer::activeDeviceWindow() const
{
    QMdiSubWindow *sub = m_mdi->currentSubWindow();
    return sub ? qobject_cast<DeviceWindow *>(sub->widget()) : nullptr;
}

void frmContainer::createBusMenu()
{
    m_switchable = dynamic_cast<SwitchableBus *>(&m_driver);
    m_settings = new SettingsCommands(*this, m_bus, m_ui);
    m_mnuBus = new QMenu(QStringLiteral("&Bus"), this);
    m_mnuBus->setObjectName(QStringLiteral("mnuBus"));
    connect(m_mnuBus, &QMenu::aboutToShow, this, &frmContainer::fillRecentConnections);
    fillRecentConnections();

    // Windows that failed because the port went away try again while it is
    // away: an adapter plugged back in carries on without Reinitialize.
    auto *portWatch = new QTimer(this);
    portWatch->setObjectName(QStringLiteral("tmrPortWatch"));
    portWatch->setInterval(kPortWatchMs);
    connect(portWatch, &QTimer::timeout, this, &frmContainer::retryLostWindows);
    portWatch->start();
}

void frmContainer::retryLostWindows()
{
    if (m_line.UpdatesSuspended() || m_demoMode || m_disconnected || m_ended)
        return;
    for (DeviceWindow *window : deviceWindows()) {
        if (window->isLoaded() && window->DeviceFailed && window->LastResult == ZLT_ERR_PORT_LOST) {
            window->EnableDevice();
            if (window->DeviceFailed)
                return;  // still away: the others wait for the next round
        }
    }
}

void frmContainer::fillRecentConnections()
{
    m_mnuBus->clear();
    QAction *connectItem = m_mnuBus->addAction(QStringLiteral("&Connect..."), this, [this] { openConnectDialog(); });
    m_mnuBusDisconnect = m_mnuBus->addAction(QStringLiteral("&Disconnect"), this, &frmContainer::Disconnect);
    connectItem->setEnabled(m_switchable != nullptr);
    m_mnuBusDisconnect->setEnabled(m_switchable && !m_disconnected && !m_demoMode);
    m_mnuBusRetryFailed = m_mnuBus->addAction(QStringLiteral("&Retry Failed Devices"));
    m_mnuBusRetryFailed->setCheckable(true);
    m_mnuBusRetryFailed->setChecked(m_retry->isOn());
    connect(m_mnuBusRetryFailed, &QAction::toggled, this, &frmContainer::setRetryFailedDevices);
    m_mnuBus->addSeparator();
    const QStringList recent = m_session ? m_session->store().recentConnections() : QStringList();
    for (int i = 0; i < recent.size(); ++i) {
        QAction *item = m_mnuBus->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(recent[i]));
        item->setData(recent[i]);
        item->setEnabled(m_switchable != nullptr);
        connect(item, &QAction::triggered, this, [this, entry = recent[i]] { connectRecent(entry); });
    }
    m_settings->addItems(m_mnuBus);
}

void frmContainer::setRetryFailedDevices(bool on)
{
    if (on == m_retry->isOn())
        return;
    m_retry->setOn(on);
    if (m_mnuBusRetryFailed)
        m_mnuBusRetryFailed->setChecked(on);
    if (m_session)
        m_session->store().setValue(kRetryFailedKey, on);
}

ConnectDialog *frmContainer::openConnectDialog()
{
    if (m_connectDialog) {
        m_connectDialog->raise();
        m_connectDialog->activateWindow();
        return m_connectDialog;
    }
    auto *dialog = new ConnectDialog(m_ui, currentConnection().section(u' ', 0, 0), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->startFrom(currentConnection());
    connect(dialog, &ConnectDialog::connectRequested, this,
            [this, dialog](const Connection &connection) { connectFromDialog(dialog, connection); });
    m_connectDialog = dialog;
    // open(), not exec(): the polling loop goes on while the dialog is up.
    dialog->open();
    return dialog;
}

void frmContainer::connectFromDialog(ConnectDialog *dialog, const Connection &connection)
{
    QString error;
    if (connectTo(connection, error))
        dialog->accept();
    else
        dialog->failed(error);
}

void frmContainer::connectRecent(const QString &entry)
{
    Connection connection;
    QString error;
    if (parseConnection(entry, connection, error) && connectTo(connection, error))
        return;
    // The dialog names what went wrong and lets the user choose again.
    openConnectDialog()->failed(entry + QStringLiteral(": ") + error);
}

QString frmContainer::currentConnection() const
{
    if (m_demoMode || !m_switchable)
        return {};
    const QString given = QString::fromStdString(m_switchable->connection());
    if (given != kPortSearch)
        return given;
    // The search's find is what to come back to.
    const std::vector<PortTry> tries = m_switchable->lastSearch();
    return tries.empty() || tries.back().status != 0 ? QString() : QString::fromStdString(tries.back().port);
}

void frmContainer::remember()
{
    const QString connection = currentConnection();
    if (m_session && !connection.isEmpty())
        m_session->connected(connection);
}

bool frmContainer::connectTo(const Connection &connection, QString &error)
{
    if (!m_switchable) {
        error = QStringLiteral("This driver cannot be replaced while the program runs.");
        return false;
    }
    if (m_ended)
        return false;
    std::unique_ptr<BusDriver> driver = makeDriver(connection.options, error);
    if (!driver)
        return false;

    const bool savedSuspended = m_line.UpdatesSuspended();
    m_line.setUpdatesSuspended(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The present line lets go of its port first: the new line may be the same
    // one. The new driver is opened on the line's thread too.
    const bool wasOpen = !m_demoMode && !m_disconnected;
    if (wasOpen)
        m_bus.CloseZLT();
    int32_t status = 0;
    m_line.run([&](BusDriver &) {
        status = driver->InitializeZLT(0, 1);
        if (status == 0)
            return;
        char text[kErrorTextSize] = {};
        driver->GetLastErrorText(text);
        error = QString::fromLatin1(text);
        const auto *report = dynamic_cast<const PortSearchReport *>(driver.get());
        if (report && report->searches())
            error += u'\n' + QString::fromStdString(describeSearch(report->lastSearch()));
    });
    if (status != 0) {
        // The present connection is taken back as it was.
        if (wasOpen)
            m_bus.InitializeZLT(0, 33);
        m_line.setUpdatesSuspended(savedSuspended);
        QApplication::restoreOverrideCursor();
        return false;
    }

    // Reinitialize's steps, on the new line.
    clearForRescan();
    m_line.run([&](BusDriver &) { m_switchable->replace(std::move(driver), connection.text.toStdString()); });
    if (m_demoMode) {
        m_demoMode = false;
        m_tmrDemo->stop();
        m_line.useDriver(m_driver);
    }
    m_disconnected = false;
    setWindowTitle(kAppTitle);
    m_busPanel->cmdReinitialize()->setEnabled(true);
    InitSystem();
    QApplication::restoreOverrideCursor();
    if (!m_ended)
        remember();
    return true;
}

void frmContainer::Disconnect()
{
    if (m_disconnected || m_demoMode || m_ended)
        return;
    m_disconnected = true;
    // The windows the line has still to read in this turn read a bus that is
    // there: the port goes once the turn has read its last window.
    m_line.runAtTurnEnd([](BusDriver &driver) { driver.CloseZLT(); });
    setWindowTitle(kAppTitle + QStringLiteral(" (Disconnected)"));
    setStatus(QStringLiteral("Disconnected"));
    // The windows keep what they last read, greyed as stale: nothing reads them
    // now. Connecting again opens new ones.
    for (DeviceWindow *window : deviceWindows()) {
        auto *stale = new QGraphicsColorizeEffect(window);
        stale->setColor(QColor(0x80, 0x80, 0x80));
        window->setGraphicsEffect(stale);
    }
    m_busPanel->cmdReinitialize()->setEnabled(true);
    m_settings->updateItems();
}

} // namespace zlt
