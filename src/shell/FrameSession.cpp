/*
 * Keeps the frame's layout between runs in a SessionStore: the frame's own place, each device
 * window's place, state and linear or rotary view (keyed by model and serial number), each
 * device's trend plot, the Statistics and Traffic views, recording panel fields and the stacking
 * order. The restore methods read stored values, test them against the screens or the client area
 * now, and pass anything unusable to refuse() with a reason. watch() hooks a sub-window once;
 * after that, eventFilter() saves each move, resize and state change, except while m_restoring is
 * set. With restore off nothing is written, and demo-mode device windows and plots are neither
 * restored nor saved. saveStacking() writes nothing until restoreStacking() has run (from
 * restoreViews()), and saveAll() stops it again at exit.
 */
#include "FrameSession.h"

#include "FrameDiagnostics.h"
#include "frmContainer.h"

#include "devices/common/DeviceWindow.h"
#include "devices/common/RecordingPanel.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "session/SessionStore.h"
#include "views/StatisticsView.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

#include <functional>
#include <limits>

namespace zlt {

namespace {

const QString kFrameGeometry = QStringLiteral("frame/geometry");
const QString kFrameMaximized = QStringLiteral("frame/maximized");
// Appended to a device group, e.g. "<group>/plot/open", "<group>/plot/geometry" and the plot's own
// settings under "<group>/plot/<name>".
const QString kPlotGroup = QStringLiteral("/plot");
// Ends in a slash, so field names such as "interval" or "file" are appended directly.
const QString kRecordingGroup = QStringLiteral("/recording/");
const QString kTrafficSettings = QStringLiteral("views/traffic/settings");
const QString kStacking = QStringLiteral("frame/stacking");
// Short enough for the status bar of the frame at its first size, beside the diagnostics fields.
const QString kApartNote = QStringLiteral("Another copy is running: settings not saved");

// The views the frame remembers, by their key under "views/".
QString viewKey(QWidget *view)
{
    if (qobject_cast<StatisticsView *>(view))
        return QStringLiteral("statistics");
    if (qobject_cast<TrafficMonitor *>(view))
        return QStringLiteral("traffic");
    // Any other widget, null included, has no key: keyOf() then gives none and saveViews() does
    // not count it.
    return {};
}

// A pointer to the window's own flag, so callers both read the current view and compare it with
// the stored one; null for other device types, which skips the linear setting.
bool *linearViewOf(DeviceWindow *window)
{
    if (auto *t7 = qobject_cast<frmT7Main *>(window))
        return &t7->LinearView;
    if (auto *qc4 = qobject_cast<frmQC4Main *>(window))
        return &qc4->LinearView;
    if (auto *vl3 = qobject_cast<frmVL3Main *>(window))
        return &vl3->LinearView;
    return nullptr;
}

// Minimized is tested first, so a window that is both minimized and maximized is stored as
// minimized.
QString stateName(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return QStringLiteral("minimized");
    if (state & Qt::WindowMaximized)
        return QStringLiteral("maximized");
    return QStringLiteral("normal");
}

} // namespace

FrameSession::FrameSession(frmContainer &frame, SessionStore &store, bool restore)
    : QObject(&frame), m_frame(frame), m_store(store), m_restore(restore)
{
    // The frame's own moves, resizes and state changes reach eventFilter(), which saves them
    // through saveFrame().
    frame.installEventFilter(this);
    if (m_restore)
        m_stacking = store.textList(kStacking);
    // Each activation asks for the stacking to be saved; saveStacking() ignores these until
    // restoreStacking() has run and after saveAll().
    connect(frame.clientArea(), &QMdiArea::subWindowActivated, this, [this] { saveStacking(); });
    if (store.isApart()) {
        // Said for as long as it holds: other messages come and go beside it.
        auto *note = new QLabel(kApartNote, &frame);
        note->setObjectName(QStringLiteral("apartNote"));
        note->setToolTip(QStringLiteral("Another copy of ZLT Explorer runs for this user. This copy read the "
                                        "settings of %1 when it started; what it changes there is forgotten when "
                                        "it ends, so the copy that started first keeps them.")
                             .arg(store.fileName()));
        frame.statusBar()->addPermanentWidget(note);
    }
}

bool FrameSession::reachable(const QRect &rect, bool frame) const
{
    if (!frame) {
        // A window in the client area keeps its title bar inside what the
        // area shows or scrolls to: the visible part and the windows there now.
        QMdiArea *area = m_frame.clientArea();
        // The area can scroll to any window in it, so the extent is the viewport united with every
        // sub-window's current geometry.
        QRect extent(QPoint(0, 0), area->viewport()->size());
        for (const QMdiSubWindow *sub : area->subWindowList())
            extent |= sub->geometry();
        const QRect title(rect.topLeft(), QSize(rect.width(), 24));
        // Needs 40 px of the 24 px title strip inside that extent, a top not above 0, and at least
        // 40 px of the window to the right of x = 0. Example: rect (-300, 10, 320x200) fails,
        // since -300 is not greater than -320 + 40 = -280.
        return extent.intersected(title).width() >= 40 && rect.top() >= 0 && rect.left() > -rect.width() + 40;
    }
    // For the frame, some screen's available area must show at least 100x20 px of its top 40 px
    // strip. Example: a 800x600 rect at x 1900 on a single 1920-wide screen overlaps only 20 px
    // and is refused.
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(QRect(rect.topLeft(), QSize(rect.width(), 40)));
        if (visible.width() >= 100 && visible.height() >= 20)
            return true;
    }
    return false;
}

bool FrameSession::restoreFrame()
{
    if (!m_restore || !m_store.contains(kFrameGeometry))
        return false;
    // An invalid default means nothing usable was read; false sends the caller to its own
    // centring.
    const QRect rect = m_store.rect(kFrameGeometry, QRect());
    if (!rect.isValid())
        return false;
    if (!reachable(rect, true)) {
        m_store.refuse(kFrameGeometry, QStringLiteral("no screen shows that place now; the frame opens centred"));
        return false;
    }
    // While set, eventFilter() saves nothing for the move, resize and state events it receives, so
    // a restore is not written back as a change.
    m_restoring = true;
    m_frame.setGeometry(rect);
    // Maximized only after the stored rectangle is set, so that rectangle is what the frame
    // returns to when unmaximized.
    if (m_store.flag(kFrameMaximized, false))
        m_frame.showMaximized();
    m_restoring = false;
    return true;
}

QString FrameSession::keyOf(QMdiSubWindow *sub) const
{
    QWidget *widget = sub ? sub->widget() : nullptr;
    if (auto *window = qobject_cast<DeviceWindow *>(widget)) {
        // The model name comes from the line's device table at the window's index; a device with
        // no model name gets no key and is neither restored nor saved.
        const QString model = const_cast<frmContainer &>(m_frame).line().table.DeviceTypeName[size_t(window->MyIndex)];
        return model.isEmpty() ? QString() : SessionStore::deviceGroup(model, window->MySN);
    }
    if (auto *plot = qobject_cast<TrendPlot *>(widget)) {
        // A device's live plot, kept with the device's values.
        const PlotChannels &channels = plot->channels();
        // Keyed by the plot's own model and serial, so a plot keeps its key while it waits for its
        // device after a rescan.
        return channels.model.isEmpty() ? QString()
                                        : SessionStore::deviceGroup(channels.model, channels.serial) + kPlotGroup;
    }
    const QString view = viewKey(widget);
    return view.isEmpty() ? QString() : QStringLiteral("views/") + view;
}

void FrameSession::restoreDeviceWindows()
{
    // The demonstration's devices are not the user's: nothing of theirs is kept.
    if (!m_restore || m_frame.demoMode())
        return;
    m_restoring = true;
    for (DeviceWindow *window : m_frame.deviceWindows()) {
        auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget());
        const QString group = keyOf(sub);
        // Runs before the geometry test, so a device met for the first time still gets its
        // recording panel settings.
        restoreRecordingPanel(window, group);
        if (group.isEmpty() || !m_store.contains(group + QStringLiteral("/geometry"))) {
            watch(sub);
            continue;  // a device met for the first time keeps its first place
        }
        restorePlot(window, group);
        const QString key = group + QStringLiteral("/geometry");
        const QRect rect = m_store.rect(key, QRect());
        // An invalid rectangle (none stored or unreadable) is passed over without a refusal; only
        // a valid one that no longer fits is refused.
        if (rect.isValid() && reachable(rect, false)) {
            sub->setGeometry(rect);
            sub->raise();  // over the windows of devices met for the first time
        } else if (rect.isValid()) {
            m_store.refuse(key, QStringLiteral("outside the window area now; the window keeps its place"));
        }
        // The switch goes through the window's own menu action, as a user's choice would; a
        // missing or disabled action leaves the current view.
        if (bool *linear = linearViewOf(window)) {
            const bool wanted = m_store.flag(group + QStringLiteral("/linear"), *linear);
            if (wanted != *linear) {
                QAction *item = wanted ? window->mnuLocalLinear : window->mnuLocalRotary;
                if (item && item->isEnabled())
                    item->trigger();
            }
        }
        const QString stateKey = group + QStringLiteral("/state");
        const QString state = m_store.text(stateKey, QStringLiteral("normal"));
        // "normal" needs no call; any other unknown text is refused and the window stays normal.
        if (state != QLatin1String("normal") && state != QLatin1String("minimized")
            && state != QLatin1String("maximized"))
            m_store.refuse(stateKey, QStringLiteral("not normal, minimized or maximized; using normal"));
        else if (state == QLatin1String("minimized"))
            sub->showMinimized();
        else if (state == QLatin1String("maximized"))
            sub->showMaximized();
        // Hooked after the restore, so the changes made above are not saved back as the user's.
        watch(sub);
    }
    m_restoring = false;
}

void FrameSession::restoreRecordingPanel(DeviceWindow *window, const QString &group)
{
    // A window without a recording panel, or a device without a key, has nothing to restore.
    if (!window->picFile || group.isEmpty())
        return;
    // Into the controls only: a recording is started by the user, never by a restore.
    RecordingPanel *panel = window->picFile;
    const QString interval = group + kRecordingGroup + QStringLiteral("interval");
    if (m_store.contains(interval))
        panel->txtInterval->setText(
            QString::number(m_store.integer(interval, 1000, 0, std::numeric_limits<int32_t>::max())));
    const QString file = group + kRecordingGroup + QStringLiteral("file");
    const QString path = m_store.text(file);
    // Only an absolute path that names a file is used; anything else is refused and the panel
    // keeps its default name.
    if (!path.isEmpty() && QFileInfo(path).isAbsolute() && !QFileInfo(path).fileName().isEmpty())
        panel->setRememberedFile(path);
    else if (!path.isEmpty())
        m_store.refuse(file, QStringLiteral("not a full file path; the panel offers its default name"));
    const QString everyInterval = group + kRecordingGroup + QStringLiteral("everyInterval");
    const QString everyChange = group + kRecordingGroup + QStringLiteral("everyChange");
    // Set only when either box was stored; the one missing then reads as false.
    if (m_store.contains(everyInterval) || m_store.contains(everyChange))
        panel->recorder().showTriggers(m_store.flag(everyInterval, false), m_store.flag(everyChange, false));
}

void FrameSession::restorePlot(DeviceWindow *window, const QString &group)
{
    // Only a plot stored as open is reopened; openTrendPlot() may give null, and then no geometry
    // is applied.
    if (!m_store.flag(group + kPlotGroup + QStringLiteral("/open"), false))
        return;
    TrendPlot *plot = m_frame.diagnostics()->openTrendPlot(window);
    auto *sub = plot ? qobject_cast<QMdiSubWindow *>(plot->parentWidget()) : nullptr;
    const QString key = group + kPlotGroup + QStringLiteral("/geometry");
    const QRect rect = m_store.rect(key, QRect());
    if (sub && rect.isValid() && reachable(rect, false))
        sub->setGeometry(rect);
    else if (sub && rect.isValid())
        m_store.refuse(key, QStringLiteral("outside the window area now; the plot opens where it fits"));
}

void FrameSession::keepRecordingPanel(RecordingPanel *panel, QMdiSubWindow *sub)
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    const QString group = keyOf(sub) + kRecordingGroup;
    // An empty keyOf() leaves just the suffix, so a window without a key, like a demo-mode one,
    // keeps nothing.
    if (group == kRecordingGroup || m_frame.demoMode())
        return;
    connect(panel->txtInterval, &QLineEdit::textChanged, this, [this, group](const QString &text) {
        bool ok = false;
        const int interval = text.toInt(&ok);
        // Only a non-negative integer is stored: "abc" or "-5" typed into the box leave the stored
        // interval as it was.
        if (ok && interval >= 0)
            m_store.setValue(group + QStringLiteral("interval"), interval);
    });
    Recorder *recorder = &panel->recorder();
    connect(recorder, &Recorder::fileNameChanged, this, [this, group, panel, recorder] {
        // A cleared file name is not stored, so the last chosen file stays remembered.
        if (recorder->RecordFileName.isEmpty())
            return;
        panel->setRememberedFile(recorder->fullPath());
        m_store.setValue(group + QStringLiteral("file"), recorder->fullPath());
    });
    connect(recorder, &Recorder::checkBoxesChanged, this, [this, group, recorder] {
        // Closing the windows at exit can change the boxes; those changes are not the user's and
        // are not kept.
        if (m_frame.ended())
            return;
        m_store.setValue(group + QStringLiteral("everyInterval"), recorder->intervalChecked());
        m_store.setValue(group + QStringLiteral("everyChange"), recorder->positionChangeChecked());
    });
}

QVariantMap FrameSession::readViewState(const QString &group, const QVariantMap &defaults) const
{
    QVariantMap state;
    // Only keys the store holds are returned, so the view keeps its own value for the rest.
    // Example: defaults {paused: false, rows: 500} with only ".../rows" stored give {rows: stored
    // integer}.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const QString key = group + u'/' + it.key();
        if (!m_store.contains(key))
            continue;
        // Each value is read as the kind of its default: bool as a flag, int over the whole int
        // range, anything else as text.
        if (it.value().typeId() == QMetaType::Bool)
            state.insert(it.key(), m_store.flag(key, it.value().toBool()));
        else if (it.value().typeId() == QMetaType::Int)
            state.insert(it.key(), m_store.integer(key, it.value().toInt(), std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
        else
            state.insert(it.key(), m_store.text(key, it.value().toString()));
    }
    return state;
}

template <class View> void FrameSession::keepViewState(View *view, const QString &group)
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    // restoreViewState() returns the keys it would not take; each is refused under its full store
    // key.
    for (const QString &key : view->restoreViewState(readViewState(group, view->viewState())))
        m_store.refuse(group + u'/' + key, QStringLiteral("not a value the view offers; using its own"));
    // Each change writes every value the view reports, not only the one that changed.
    connect(view, &View::viewStateChanged, this, [this, view, group] {
        if (m_frame.ended())
            return;
        const QVariantMap state = view->viewState();
        for (auto it = state.begin(); it != state.end(); ++it)
            m_store.setValue(group + u'/' + it.key(), it.value());
    });
}

void FrameSession::saveStacking()
{
    if (!m_restore || !m_stackingRestored || m_restoring || m_frame.demoMode()
        || m_frame.ended())
        return;
    QStringList order;
    // Bottom first; windows without a key, such as the Test Station view, are left out of the
    // order.
    for (QMdiSubWindow *sub : m_frame.clientArea()->subWindowList(QMdiArea::StackingOrder))
        if (const QString key = keyOf(sub); !key.isEmpty())
            order << key;
    m_store.setValue(kStacking, order);
}

void FrameSession::restoreStacking()
{
    // Set before the demo check, so saveStacking()'s own checks decide what is saved from here on.
    m_stackingRestored = true;
    if (m_frame.demoMode())
        return;
    QList<QMdiSubWindow *> order;
    const QList<QMdiSubWindow *> subs = m_frame.clientArea()->subWindowList();
    // Windows are put in the stored order; keys whose windows did not open this run are skipped.
    for (const QString &key : std::as_const(m_stacking))
        for (QMdiSubWindow *sub : subs)
            if (keyOf(sub) == key)
                order << sub;
    // Activated first: activating moves the window left active just below it.
    if (!order.isEmpty())
        m_frame.clientArea()->setActiveSubWindow(order.back());
    for (QMdiSubWindow *sub : std::as_const(order))
        sub->raise();
    // The store is brought in line with what is shown now, dropping keys of windows that did not
    // open.
    saveStacking();
}

void FrameSession::restoreViews()
{
    if (!m_restore)
        return;
    // Last: every window restored is there to be stacked.
    struct Stack {
        FrameSession *session;
        // Runs as `stack` goes out of scope at the end of restoreViews(), after every view below
        // has been opened and placed.
        ~Stack() { session->restoreStacking(); }
    } stack{this};
    // Read first: each view opened saves which are open.
    QStringList wanted;
    for (const QString &key : {QStringLiteral("statistics"), QStringLiteral("traffic")})
        if (m_store.flag(QStringLiteral("views/%1/open").arg(key), false))
            wanted << key;
    FrameDiagnostics *diagnostics = m_frame.diagnostics();
    const struct {
        QString key;
        std::function<QWidget *()> open;
    } views[] = {
        {QStringLiteral("statistics"), [diagnostics] { return diagnostics->openStatistics(); }},
        {QStringLiteral("traffic"), [diagnostics] { return diagnostics->openTrafficMonitor(); }},
    };
    for (const auto &view : views) {
        const QString group = QStringLiteral("views/") + view.key;
        if (!wanted.contains(view.key))
            continue;
        // The opener returns the view; its sub-window is its parent, and without one nothing is
        // placed.
        QWidget *widget = view.open();
        auto *sub = qobject_cast<QMdiSubWindow *>(widget->parentWidget());
        if (!sub)
            continue;
        const QString key = group + QStringLiteral("/geometry");
        const QRect rect = m_store.rect(key, QRect());
        if (rect.isValid() && reachable(rect, false))
            sub->setGeometry(rect);
        else if (rect.isValid())
            m_store.refuse(key, QStringLiteral("outside the window area now; the view opens where it fits"));
    }
}

void FrameSession::watch(QMdiSubWindow *sub)
{
    // The property marks a window already hooked, so a second watch() adds no duplicate
    // connections.
    if (!sub || sub->property("zltWatched").toBool())
        return;
    sub->setProperty("zltWatched", true);
    sub->installEventFilter(this);
    if (auto *window = qobject_cast<DeviceWindow *>(sub->widget())) {
        for (QAction *item : {window->mnuLocalRotary, window->mnuLocalLinear})
            if (item)
                connect(item, &QAction::triggered, this, [this, sub] { saveWindow(sub); });
        if (window->picFile)
            keepRecordingPanel(window->picFile, sub);
    }
    if (auto *monitor = qobject_cast<TrafficMonitor *>(sub->widget()))
        keepViewState(monitor, kTrafficSettings);
    if (auto *plot = qobject_cast<TrendPlot *>(sub->widget()); plot && !keyOf(sub).isEmpty()
        && !m_frame.demoMode()) {
        const QString group = keyOf(sub);
        // A plot is hooked only when it has a device key and the frame is not in demo mode.
        keepViewState(plot, group);
        if (m_restore)
            m_store.setValue(group + QStringLiteral("/open"), true);
        connect(sub, &QObject::destroyed, this, [this, group] {
            // A plot closed by the frame's end stays stored as open, so the next run reopens it.
            if (m_restore && !m_frame.ended())
                m_store.setValue(group + QStringLiteral("/open"), false);
        });
    }
    if (!viewKey(sub->widget()).isEmpty()) {
        connect(sub, &QObject::destroyed, this, [this] {
            if (!m_frame.ended())
                saveViews();
        });
        // Saved now as well, so the new view is stored as open without waiting for a change.
        saveViews();
    }
}

bool FrameSession::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!m_restoring && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange)) {
        if (watched == &m_frame)
            saveFrame();
        else if (auto *sub = qobject_cast<QMdiSubWindow *>(watched))
            saveWindow(sub);
    }
    // Events are only observed, never consumed.
    return QObject::eventFilter(watched, event);
}

void FrameSession::saveFrame()
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    if (!m_frame.isVisible() || m_frame.ended())
        return;
    const bool maximized = m_frame.isMaximized();
    // The maximized flag is always written; the geometry only for a normal frame, so the stored
    // rectangle is the normal size.
    m_store.setValue(kFrameMaximized, maximized);
    if (!maximized && !m_frame.isMinimized())
        m_store.setValue(kFrameGeometry, m_frame.geometry());
}

void FrameSession::saveWindow(QMdiSubWindow *sub)
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    if (m_frame.demoMode()
        && (qobject_cast<DeviceWindow *>(sub->widget()) || qobject_cast<TrendPlot *>(sub->widget())))
        return;
    const QString group = keyOf(sub);
    // A hidden sub-window, one without a key, or any window after the frame has ended is not
    // saved.
    if (group.isEmpty() || m_frame.ended() || !sub->isVisible())
        return;
    const Qt::WindowStates state = sub->windowState();
    m_store.setValue(group + QStringLiteral("/state"), stateName(state));
    // As for the frame, a minimized or maximized window keeps its last normal geometry in the
    // store.
    if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized)))
        m_store.setValue(group + QStringLiteral("/geometry"), sub->geometry());
    if (auto *window = qobject_cast<DeviceWindow *>(sub->widget()))
        if (const bool *linear = linearViewOf(window))
            m_store.setValue(group + QStringLiteral("/linear"), *linear);
}

void FrameSession::saveViews()
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    QStringList open;
    for (QMdiSubWindow *sub : m_frame.clientArea()->subWindowList()) {
        const QString key = viewKey(sub->widget());
        if (!key.isEmpty())
            open << key;
    }
    // Both flags are written each time, false for a view not open, so closing one clears its flag.
    for (const QString &key : {QStringLiteral("statistics"), QStringLiteral("traffic")})
        m_store.setValue(QStringLiteral("views/%1/open").arg(key), open.contains(key));
}

void FrameSession::connected(const QString &connection)
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    m_store.addRecentConnection(connection);
}

void FrameSession::saveAll()
{
    if (!m_restore)
        return;  // --no-restore leaves the stored settings as they are
    if (m_frame.isVisible())
        saveFrame();
    for (QMdiSubWindow *sub : m_frame.clientArea()->subWindowList())
        saveWindow(sub);
    saveViews();
    saveStacking();
    // The windows closed after this activate one another: that order is not the user's.
    m_stackingRestored = false;
    // Written now rather than within the store's usual second.
    m_store.flush();
}

} // namespace zlt
