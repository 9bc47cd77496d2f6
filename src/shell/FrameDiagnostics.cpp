/*
 * Adds the Diagnostics menu and four status-bar fields to the main window, and opens diagnostic
 * views as subwindows of the MDI area. A one-second timer refreshes the fields from the line and
 * from the driver's diagnostics, which may be absent. The statistics and traffic views are made
 * once and afterwards only raised. Trend plots are kept per device window in m_plots, and
 * detachPlots() followed by adoptPlots() carries them across a change of windows by model and
 * serial.
 */
#include "FrameDiagnostics.h"

#include "poll/Line.h"
#include "devices/common/FrameServices.h"

#include <algorithm>

#include "bus/BusDriver.h"
#include "bus/Interaction.h"
#include "bus/diag/Diagnostics.h"
#include "devices/common/DeviceWindow.h"
#include "session/SessionStore.h"
#include "shell/FrameSession.h"
#include "shell/frmContainer.h"
#include "views/RecordingPlot.h"
#include "views/StatisticsView.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

namespace zlt {

FrameDiagnostics::FrameDiagnostics(QMainWindow &frame, FrameServices &services, Line &line, BusDriver &driver,
                                   Interaction &ui, QMdiArea *area)
    : QObject(&frame), m_frame(frame), m_services(services), m_line(line), m_driver(driver), m_ui(ui), m_area(area),
      m_diagnostics(diag::diagnosticsOf(&driver))
{
    m_menu = new QMenu(QStringLiteral("&Diagnostics"), &frame);
    m_menu->addAction(QStringLiteral("&Statistics"), this, [this] { openStatistics(); });
    m_menu->addAction(QStringLiteral("&Traffic Monitor"), this, [this] { openTrafficMonitor(); });
    // Plots the active device window only, so the action stays disabled until
    // setActiveDeviceWindow() is given one.
    m_plotAction = m_menu->addAction(QStringLiteral("T&rend Plot"), this, [this] {
        if (m_active)
            openTrendPlot(m_active);
    });
    m_plotAction->setEnabled(false);
    m_menu->addAction(QStringLiteral("&Open Recording..."), this, &FrameDiagnostics::askForRecording)
        ->setToolTip(QStringLiteral("Open a file written by a recording panel or zltctl record in a plot"));
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("T&est Station..."), this, [this] { openTestStation(); })
        ->setToolTip(QStringLiteral("Run a test plan on devices of the bus: a verdict per device, and reports"));
    m_menu->setToolTipsVisible(true);

    QStatusBar *bar = frame.statusBar();
    bar->setObjectName(QStringLiteral("diagnosticsStatusBar"));
    m_port = new QLabel;
    m_devices = new QLabel;
    m_turns = new QLabel;
    m_errors = new QToolButton;
    m_errors->setAutoRaise(true);
    m_port->setToolTip(QStringLiteral("The bus line in use: its port or network address and baud rate"));
    m_devices->setToolTip(QStringLiteral("How many devices the last scan of the bus found"));
    m_turns->setToolTip(QStringLiteral("Turns/s: polling turns per second, how often every open device window "
                                       "was read, over the last second or so"));
    m_errors->setToolTip(QStringLiteral("Line errors since the start: timeouts, CRC (check) errors, replies from "
                                        "the wrong address and stale replies. Click to open the statistics"));
    connect(m_errors, &QToolButton::clicked, this, [this] { openStatistics(); });
    // Stretch 1 gives the port label the spare width; the other three fields keep their own size.
    bar->addWidget(m_port, 1);
    bar->addWidget(m_devices);
    bar->addWidget(m_turns);
    bar->addWidget(m_errors);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &FrameDiagnostics::refreshStatus);
    m_timer->start();
    // The baseline for the first turn rate; refreshStatus() then runs at once so the fields are
    // never blank.
    m_lastTurnsAt = QDateTime::currentMSecsSinceEpoch();
    refreshStatus();
}

void FrameDiagnostics::refreshStatus()
{
    QString port;
    // Demo mode is checked first, so the demonstration's line reads "Demo" whatever its
    // diagnostics say.
    if (m_services.demoMode()) {
        port = QStringLiteral("Demo");
    } else if (!m_diagnostics) {
        port = QStringLiteral("Driver library");
    } else {
        const diag::LinkInfo link = m_diagnostics->linkInfo();
        port = QString::fromStdString(link.describe());
        if (!link.open)
            port += QStringLiteral(" (closed)");
    }
    m_port->setText(port);
    m_devices->setText(QStringLiteral("Devices: %1").arg(m_line.table.DeviceCount));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 elapsed = now - m_lastTurnsAt;
    // The rate is taken over at least 500 ms, or on the first call while the label is empty; an
    // early tick keeps the last figure. Example: 45 turns served in 1500 ms gives 45 × 1000 / 1500
    // = 30.0.
    if (elapsed >= 500 || m_turns->text().isEmpty()) {
        const double rate = elapsed > 0 ? double(m_line.servedTurns() - m_lastTurns) * 1000.0 / double(elapsed) : 0;
        m_turns->setText(QStringLiteral("Turns/s: %1").arg(rate, 0, 'f', 1));
        m_lastTurns = m_line.servedTurns();
        m_lastTurnsAt = now;
    }
    // Without diagnostics the button reads "Errors: 0".
    const uint64_t errors = m_diagnostics ? m_diagnostics->monitor().statistics().lineErrorsSinceStart : 0;
    m_errors->setText(QStringLiteral("Errors: %1").arg(errors));
}

void FrameDiagnostics::setActiveDeviceWindow(DeviceWindow *window)
{
    m_active = window;
    m_plotAction->setEnabled(window != nullptr);
}

// Caps the size at the area but never below the subwindow's minimum, then clamps its corner.
// Example: in an 800×600 area, a 1000×400 subwindow at x 300 becomes 800×400 at x 0.
void placeInside(QMdiSubWindow *sub, const QSize &area)
{
    // As large as it asks while that fits, never smaller than it can be drawn.
    const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
    const QSize size = sub->size().boundedTo(area).expandedTo(least);
    const int x = std::clamp(sub->x(), 0, std::max(0, area.width() - size.width()));
    const int y = std::clamp(sub->y(), 0, std::max(0, area.height() - size.height()));
    sub->setGeometry(x, y, size.width(), size.height());
}

// The view's size is read before addSubWindow(); the subwindow is made 16 wider and 36 taller than
// that, shown, then fitted to the viewport.
QMdiSubWindow *FrameDiagnostics::show(QWidget *view)
{
    view->setAttribute(Qt::WA_DeleteOnClose);
    const QSize size = view->size();
    QMdiSubWindow *sub = m_area->addSubWindow(view);
    sub->resize(size + QSize(16, 36));
    sub->show();
    placeInside(sub, m_area->viewport()->size());
    // Where it is and its settings are kept as they change.
    if (auto *frame = qobject_cast<frmContainer *>(&m_frame); frame && frame->session())
        frame->session()->watch(sub);
    return sub;
}

StatisticsView *FrameDiagnostics::openStatistics()
{
    // Made only when none is held; after show() the view's parent widget is its subwindow, which
    // is what setActiveSubWindow() takes.
    if (!m_statistics) {
        m_statistics = new StatisticsView(m_diagnostics);
        show(m_statistics);
    }
    m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(m_statistics->parentWidget()));
    return m_statistics;
}

TrafficMonitor *FrameDiagnostics::openTrafficMonitor()
{
    if (!m_traffic) {
        m_traffic = new TrafficMonitor(m_diagnostics, m_ui);
        show(m_traffic);
    }
    m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(m_traffic->parentWidget()));
    return m_traffic;
}

TrendPlot *FrameDiagnostics::openTrendPlot(DeviceWindow *window)
{
    // A reference into m_plots: a window with no plot gets a null entry here, which the new plot
    // then fills.
    QPointer<TrendPlot> &plot = m_plots[window];
    if (!plot) {
        QPointer<DeviceWindow> source(window);
        // The source holds the window by QPointer, so once the window is gone the plot reads empty
        // channels.
        plot = new TrendPlot(QStringLiteral("Trend Plot - %1").arg(window->windowTitle()), [source] {
            return source ? source->plotChannels() : PlotChannels{};
        }, m_ui);
        keepUnits(plot);
        attachPlot(window, plot);
        show(plot);
    }
    m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(plot->parentWidget()));
    return plot;
}

// Serves both new plots and plots adopted back.
void FrameDiagnostics::attachPlot(DeviceWindow *window, TrendPlot *plot)
{
    m_plots[window] = plot;
    connect(window, &DeviceWindow::displayUpdated, plot, &TrendPlot::sample);
    // The plot goes with its device window, unless detachPlots() kept it.
    connect(window, &QObject::destroyed, plot, [this, window, p = QPointer<TrendPlot>(plot)] {
        m_plots.remove(window);
        if (p && p->parentWidget())
            p->parentWidget()->close();
    });
}

// Cuts every window-to-plot connection, the destroyed one included, so the plots outlive their
// windows; each plot's source is emptied and it waits in m_waitingPlots for adoptPlots(). Entries
// whose plot is gone are skipped.
void FrameDiagnostics::detachPlots()
{
    for (auto it = m_plots.cbegin(); it != m_plots.cend(); ++it) {
        if (!it.value())
            continue;
        disconnect(it.key(), nullptr, it.value(), nullptr);
        it.value()->restartFrom({});  // no reading meanwhile
        m_waitingPlots << it.value();
    }
    m_plots.clear();
}

void FrameDiagnostics::adoptPlots(const QList<DeviceWindow *> &windows)
{
    // Null entries are dropped first, so only plots still open are matched.
    m_waitingPlots.removeAll(nullptr);
    for (DeviceWindow *window : windows) {
        const PlotChannels device = window->plotChannels();
        for (qsizetype i = 0; i < m_waitingPlots.size(); ++i) {
            TrendPlot *plot = m_waitingPlots[i];
            // A plot goes back only to a window with a model, the same model and serial, and no
            // plot of its own; the break after the first match makes removeAt(i) safe and gives a
            // window at most one plot.
            if (device.model.isEmpty() || plot->channels().model != device.model
                || plot->channels().serial != device.serial || m_plots.value(window))
                continue;
            QPointer<DeviceWindow> source(window);
            plot->restartFrom([source] { return source ? source->plotChannels() : PlotChannels{}; });
            attachPlot(window, plot);
            m_waitingPlots.removeAt(i);
            break;
        }
    }
}

void FrameDiagnostics::askForRecording()
{
    // The dialog answers later: the guard makes the answer do nothing once this object is gone,
    // and an empty path opens nothing.
    QPointer<FrameDiagnostics> self(this);
    m_ui.openFileNameLater(QStringLiteral("Open Recording"), QDir::currentPath(),
                           {QStringLiteral("Recordings (*.txt)"), QStringLiteral("All files (*)")},
                           [self](const QString &path) {
                               if (self && !path.isEmpty())
                                   self->openRecording(path);
                           });
}

RecordingPlot *FrameDiagnostics::openRecording(const QString &path)
{
    QString error;
    RecordingPlot *plot = RecordingPlot::open(path, m_ui, error);
    // A file that cannot be read as a recording is reported, and nothing is shown.
    if (!plot) {
        m_ui.message(error, QStringLiteral("Open Recording"), MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
        return nullptr;
    }
    keepUnits(plot->plot());
    m_area->setActiveSubWindow(show(plot));
    return plot;
}

void FrameDiagnostics::keepUnits(TrendPlot *plot)
{
    auto *frame = qobject_cast<frmContainer *>(&m_frame);
    const PlotChannels &channels = plot->channels();
    // Unit settings are kept only with a frmContainer that has a session and a plot that names a
    // model.
    if (!frame || !frame->session() || channels.model.isEmpty())
        return;
    SessionStore *store = &frame->session()->store();
    // Keys go under the device's group, so each device's units are kept apart by model and serial.
    const QString group = SessionStore::deviceGroup(channels.model, channels.serial) + u'/';
    QPointer<SessionStore> alive(store);
    // Through the QPointer, a store that is gone reads as invalid values and ignores writes;
    // writing an invalid value removes the key.
    plot->setUnitSettings({[alive, group](const QString &key) { return alive ? alive->value(group + key) : QVariant(); },
                           [alive, group](const QString &key, const QVariant &value) {
                               if (!alive)
                                   return;
                               if (value.isValid())
                                   alive->setValue(group + key, value);
                               else
                                   alive->remove(group + key);
                           }});
}

} // namespace zlt
