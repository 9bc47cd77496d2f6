// What the frame remembers between runs, the "&Bus" menu with Connect and
// Disconnect, and the first box's list of the ports tried.

#include "bus/drivers/SerialBus.h"
#include "bus/drivers/SwitchableBus.h"
#include "devices/common/RecordingPanel.h"
#include "devices/t7/frmT7Main.h"
#include "session/SessionStore.h"
#include "shell/FailedDeviceRetry.h"
#include "shell/ConnectDialog.h"
#include "shell/FolderMemory.h"
#include "shell/FrameDiagnostics.h"
#include "shell/FrameSession.h"
#include "views/StatisticsView.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"

#include "support/BusdProcess.h"
#include "support/FrameHarness.h"
#include "support/PseudoTerminal.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMap>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QImage>
#include <QtTest>

#include <atomic>


using namespace zlt;
using zlt::test::ManualClock;
using zlt::test::RecordingInteraction;

namespace {

// Builds a simulated bus from a one-line description such as "T7 1234 3; QC4 1235 0", with entries
// separated by semicolons. The caller owns the returned bus. The tests read the entries as type,
// serial number and address: "T7 1234 7" gives a window titled "T7 #1234" whose MyAddress is 7.
// Some entries add options such as pos=100.
std::unique_ptr<sim::SimulatedBus> simulated(const char *description)
{
    std::string error;
    // On failure, parse returns an empty result and fills `error`. "test" is the name given to the
    // parsed description.
    auto parsed = sim::BusDescription::parse(description, "test", error);
    // qFatal stops the whole test program, so a mistyped description in a test can never run
    // against a null bus.
    if (!parsed)
        qFatal("bad test bus: %s", error.c_str());
    return std::make_unique<sim::SimulatedBus>(*parsed);
}

// A frame on a bus that Connect can replace, remembering in `store`.
struct Rig {
    // The frame is given this wrapper rather than the driver itself, so connectTo can swap the
    // driver underneath without rebuilding the frame. It is declared before `frame`, so it is
    // destroyed after it, and the frame never outlives its bus.
    std::unique_ptr<SwitchableBus> bus;
    // Stands in for the user. Tests queue answers in fileNames and answers, and read back the
    // message boxes and file dialogs the frame showed. The frame holds a reference to it, so it
    // must outlive `frame`, which member order ensures.
    RecordingInteraction ui;
    // Time only moves when a test adds to clock.now, as the recording test does by 10 per turn.
    // Recorded intervals therefore do not depend on the machine's speed.
    ManualClock clock;
    // Declared last, so it is destroyed first, while the bus, ui and clock it refers to still
    // exist.
    std::unique_ptr<frmContainer> frame;

    // `store` may be null, as in connectKeepsTheTrendPlots, where nothing is remembered. With
    // `restore` false, the frame starts without reading the store, and
    // noRestoreLeavesTheStoreAlone shows that it then writes nothing either. Tests still have to
    // call Form_Load themselves after construction.
    Rig(std::unique_ptr<BusDriver> driver, SessionStore *store, bool restore = true)
    {
        // "simulate" is the connection line this bus reports. It shows up in the
        // recent-connections list and as "&1 simulate" in the Bus menu.
        bus = std::make_unique<SwitchableBus>(std::move(driver), "simulate");
        frame = std::make_unique<frmContainer>(*bus, ui, &clock);
        // The store is attached before Form_Load, so that loading can put the remembered places
        // back.
        frame->setSessionStore(store, restore);
    }
    // Convenience form for the common case: it parses the description text and hands the resulting
    // simulated driver to the constructor above.
    Rig(const char *description, SessionStore *store, bool restore = true)
        : Rig(simulated(description), store, restore)
    {
    }
    // Closes any frame the test left open, so that its closing path, including saving, runs while
    // bus, ui and clock are still alive.
    ~Rig()
    {
        // ended() is already true when Form_Load was answered with Cancel, as in
        // firstBoxListsThePortsTried. The guard keeps the frame from being closed a second time.
        if (!frame->ended())
            frame->close();
    }

    // Linear search over the client area's sub-windows for one whose inner widget carries the
    // given title, such as "T7 #1234" or "Statistics". Returns the first match, or null when none
    // is open.
    QMdiSubWindow *subOf(const QString &title)
    {
        for (QMdiSubWindow *sub : frame->clientArea()->subWindowList())
            if (sub->widget()->windowTitle() == title)
                return sub;
        return nullptr;
    }
    // Null either when no window has that title or when its widget is not a T. The caller can
    // check both cases with one QVERIFY.
    template <class T> T *windowOf(const QString &title)
    {
        QMdiSubWindow *sub = subOf(title);
        return sub ? qobject_cast<T *>(sub->widget()) : nullptr;
    }
    // Only device windows are listed, not views such as Statistics. Sorting makes comparisons
    // independent of the order in which the scan opened the windows.
    QStringList titles()
    {
        QStringList list;
        for (DeviceWindow *w : frame->deviceWindows())
            list << w->windowTitle();
        // For example, "VL3 #1236" and "T7 #1234" come back as {"T7 #1234", "VL3 #1236"}.
        list.sort();
        return list;
    }
    // Runs one poll turn of the frame and returns what runTurn reports. The tests expect true
    // while a bus is connected and false once Disconnect has held the line.
    bool turn()
    {
        // Posts a User event to the frame before running the turn.
        QCoreApplication::postEvent(frame.get(), new QEvent(QEvent::User));
        return test::runTurn(*frame);
    }
};

// Returns an empty string when the file cannot be opened, which lets fileDialogs and noRestore
// checks compare text without handling the failure. Latin-1 maps each byte to one character, so
// the comparisons are byte for byte.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Where the frame sits when nothing is restored: centred on the screen.
QPoint centred(const frmContainer &frame)
{
    // Uses the primary screen's geometry, not the virtual desktop, because that is the screen the
    // default placement is checked against.
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    const QRect outer = frame.frameGeometry();
    // Example: on a 1920x1080 screen at 0,0, a frame whose outer size is 800x600 is expected at
    // (560, 240).
    return QPoint(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

} // namespace

// QtTest runs each private slot as one test. init runs before every test and initTestCase runs
// once before all of them.
class tst_Session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTripThroughTheFrame();
    void viewSettingsComeBack();
    void recordingPanelComesBackWithoutRecording();
    void restoredWindowHoldsItsRecordingPanel_data();
    void restoredWindowHoldsItsRecordingPanel();
    void writtenWithinASecond();
    void damagedValuesGiveDefaults();
    void noRestoreLeavesTheStoreAlone();
    void recentConnectionsKeepFive();
    void firstBoxListsThePortsTried();
    void busMenuSitsBeforeDiagnostics();
    void connectAndDisconnectKeepTheRecording();
    void connectDialogNamesBadInputAndKeepsTheBus();
    void connectLeavesDemoMode();
    void returningAdapterIsFoundAgain();
    void windowListAndReopening();
    void viewsOpenInsideTheArea();
    void fileDialogsRememberTheirFolder();
    void connectDialogStartsFromTheLine();
    void connectDialogSaysWhatEachPortIs();
    void secondCopyKeepsItsSettingsApart();
    void connectKeepsTheTrendPlots();
    void stackingOrderComesBack();
    void disconnectWaitsForTheTurn();
    void placesCheckedAgainstTheScreens_data();
    void placesCheckedAgainstTheScreens();
    void hugePlotPlaceGivesTheDefault_data();
    void hugePlotPlaceGivesTheDefault();

private:
    // The settings file of this run alone: another run of these tests beside
    // it (a second checkout, a sanitizer build) must not write into it.
    test::IsolatedSettings m_settings;
};

// If the isolated settings cannot be set up, every later test would write to a shared file, so the
// run fails here instead.
void tst_Session::initTestCase()
{
    QVERIFY(m_settings.start());
}

// Gives each test an empty start: nothing remembered from the test before, and no port search list
// left behind.
void tst_Session::init()
{
    // Constructed only to learn the session file's name, which is then deleted.
    SessionStore store;
    QFile::remove(store.fileName());
    // Some tests set ZLT_PORT_SEARCH to choose which paths the serial search or the Connect dialog
    // tries. Clearing it here keeps one test's list out of the next.
    qunsetenv("ZLT_PORT_SEARCH");
}

// Two runs in sequence: the first changes places and settings and closes, and the second, on a
// changed bus, must find them again.
void tst_Session::roundTripThroughTheFrame()
{
    // Distinct, easy-to-check rectangles for the frame, the T7's sub-window and the Statistics
    // view.
    const QRect frameRect(20, 30, 760, 560);
    const QRect t7Rect(50, 40, 300, 250);
    const QRect statsRect(200, 10, 320, 220);
    {
        // The block scope ends the first run: its frame closes and its store goes away before the
        // second store reads the file.
        SessionStore store;
        Rig a("T7 1234 3; QC4 1235 0", &store);
        a.frame->Form_Load();
        a.frame->setGeometry(frameRect);
        QMdiSubWindow *t7 = a.subOf(QStringLiteral("T7 #1234"));
        QVERIFY(t7);
        t7->setGeometry(t7Rect);
        // Switches the T7 to its linear view, which the second run checks as LinearView.
        a.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->mnuLocalLinear->trigger();
        a.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->picFile->txtInterval->setText(QStringLiteral("250"));
        StatisticsView *stats = a.frame->diagnostics()->openStatistics();
        qobject_cast<QMdiSubWindow *>(stats->parentWidget())->setGeometry(statsRect);
        // Retry Failed Devices is on by default; switching it off shows that the off state is what
        // gets remembered.
        QVERIFY(a.frame->failedDeviceRetry()->isOn());
        a.frame->setRetryFailedDevices(false);
        // Closing the frame is where the last state is saved.
        a.frame->close();
    }
    // The T7 has moved to address 7 and a VL3 is new: the T7 keeps its window.
    SessionStore store;
    // Entries are reordered, the T7's address changes from 3 to 7, and a VL3 is added. Restoring
    // must therefore match windows by type and serial number, not by address or order.
    Rig b("QC4 1235 0; T7 1234 7; VL3 1300 5", &store);
    b.frame->Form_Load();
    QCOMPARE(b.frame->geometry(), frameRect);
    QVERIFY(!b.frame->failedDeviceRetry()->isOn());  // "Retry Failed Devices" stays off
    QMdiSubWindow *t7 = b.subOf(QStringLiteral("T7 #1234"));
    QVERIFY(t7);
    QCOMPARE(t7->geometry(), t7Rect);
    QVERIFY(b.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->LinearView);
    // The address comes from the live bus, not from the store.
    QCOMPARE(b.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->MyAddress, 7);
    // The recording interval comes back; the recording itself is not started.
    RecordingPanel *panel = b.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->picFile;
    QCOMPARE(panel->txtInterval->text(), QStringLiteral("250"));
    QVERIFY(!panel->chkInterval->isChecked() && !panel->chkPositionChange->isChecked());
    QVERIFY(!b.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->recorder().FileOpen);
    QMdiSubWindow *stats = b.subOf(QStringLiteral("Statistics"));
    QVERIFY(stats);
    QCOMPARE(stats->geometry(), statsRect);
    // The new device opens where the scan's tiling put it, with its first view.
    QVERIFY(b.subOf(QStringLiteral("VL3 #1300")));
    // The new VL3 must not inherit a linear setting: the key is either absent or false.
    QVERIFY(!store.contains(QStringLiteral("devices/VL3/1300/linear"))
            || !store.flag(QStringLiteral("devices/VL3/1300/linear"), false));
}

void tst_Session::viewSettingsComeBack()
{
    // Bitmask with every bit set except the one for the Good verdict, meaning "show everything but
    // good frames".
    const int errorsOnly = ~(1 << int(diag::Verdict::Good));
    const QRect plotRect(120, 60, 420, 300);
    {
        SessionStore store;
        Rig a("T7 1234 3; QC4 1235 0", &store);
        a.frame->Form_Load();
        TrafficMonitor *traffic = a.frame->diagnostics()->openTrafficMonitor();
        traffic->setAddressFilter(3);
        traffic->setVerdictFilter(errorsOnly);
        traffic->setShowHex(true);
        traffic->setPaused(true);
        TrendPlot *plot = a.frame->diagnostics()->openTrendPlot(a.windowOf<frmT7Main>(QStringLiteral("T7 #1234")));
        plot->setSpan(600);
        plot->setPaused(true);
        plot->setAxes(TrendPlot::Axes::Normalised);
        qobject_cast<QMdiSubWindow *>(plot->parentWidget())->setGeometry(plotRect);
        // Written as they change, not only at exit.
        QSignalSpy written(&store, &SessionStore::written);
        QVERIFY(written.wait(10000));
        // Reads the file directly rather than through the store, proving the values really reached
        // the disk before the frame closes.
        QSettings file(store.fileName(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("views/traffic/settings/address")).toInt(), 3);
        // Plot settings sit under the device's type and serial number, which is why they follow
        // the T7 to address 9 below.
        QCOMPARE(file.value(QStringLiteral("devices/T7/1234/plot/span")).toInt(), 600);
        a.frame->close();
    }
    // The T7 is at another address now: its plot follows its serial number.
    SessionStore store;
    // Same devices, but the T7 is now at address 9.
    Rig b("QC4 1235 0; T7 1234 9", &store);
    b.frame->Form_Load();
    auto *traffic = b.windowOf<TrafficMonitor>(QStringLiteral("Traffic Monitor"));
    QVERIFY(traffic);
    // The whole saved view state is compared at once, so a missing or extra key fails the test.
    QCOMPARE(traffic->viewState(), QVariantMap({{"address", 3}, {"verdicts", errorsOnly}, {"hex", true}, {"paused", true}}));
    QCOMPARE(traffic->filter()->active(), true);
    // Paused and filtered, the list may well be empty: the view says why.
    QVERIFY(!traffic->viewNote()->isHidden());
    QCOMPARE(traffic->viewNote()->text(), QStringLiteral("Paused: new frames are not added to the list. "
                                                         "Filtered (address 3, Errors only): the other frames are hidden."));
    // Clearing pause and both filters hides the note. -1 is the value used here for "no filter".
    traffic->setPaused(false);
    traffic->setAddressFilter(-1);
    traffic->setVerdictFilter(-1);
    QVERIFY(traffic->viewNote()->isHidden());
    // Puts pause and filters back as they were.
    traffic->setPaused(true);
    traffic->setAddressFilter(3);
    traffic->setVerdictFilter(errorsOnly);
    QMdiSubWindow *plotSub = b.subOf(QStringLiteral("Trend Plot - T7 #1234"));
    QVERIFY(plotSub);
    QCOMPARE(plotSub->geometry(), plotRect);
    auto *plot = qobject_cast<TrendPlot *>(plotSub->widget());
    QCOMPARE(plot->span(), 600);
    QVERIFY(plot->isPaused());
    QCOMPARE(plot->axes(), TrendPlot::Axes::Normalised);
    // No plot was opened for the QC4, so none is restored for it.
    QVERIFY(!b.subOf(QStringLiteral("Trend Plot - QC4 #1235")));

    // Closed by the user, the plot is not opened again; live again, it is kept live.
    plot->setPaused(false);
    // Closing a sub-window deletes it later, so the test waits for destroyed before closing the
    // frame. Otherwise the close would not be seen as a user close.
    QSignalSpy gone(plotSub, &QObject::destroyed);
    plotSub->close();
    QVERIFY(gone.wait(5000));
    b.frame->close();
    // A third store, created after the second run's frame has closed and saved.
    SessionStore again;
    Rig c("QC4 1235 0; T7 1234 9", &again);
    c.frame->Form_Load();
    QVERIFY(c.subOf(QStringLiteral("Traffic Monitor")));
    QVERIFY(!c.subOf(QStringLiteral("Trend Plot - T7 #1234")));
    // Opened by hand, the plot takes its remembered span and paused state.
    plot = c.frame->diagnostics()->openTrendPlot(c.windowOf<frmT7Main>(QStringLiteral("T7 #1234")));
    QCOMPARE(plot->span(), 600);
    QVERIFY(!plot->isPaused());
}

// The recording file and its triggers are remembered, but no recording starts on its own.
void tst_Session::recordingPanelComesBackWithoutRecording()
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("motor run.txt"));
    {
        SessionStore store;
        Rig a("T7 1234 3", &store);
        a.frame->Form_Load();
        auto *t7 = a.windowOf<frmT7Main>(QStringLiteral("T7 #1234"));
        // Queued answer for the file dialog that ShowDataRecordingPanel opens, naming the
        // recording file.
        a.ui.fileNames.enqueue(recording);
        t7->ShowDataRecordingPanel();
        // Checking either box starts recording, and the file is opened at once.
        t7->picFile->chkInterval->click();
        t7->picFile->chkPositionChange->click();
        QVERIFY(t7->recorder().FileOpen);
        a.frame->close();
    }
    // Removing the file lets the second run prove that nothing creates it again until the user
    // asks.
    QVERIFY(QFile::remove(recording));

    SessionStore store;
    // Address changes from 3 to 5; the window is still found by serial number.
    Rig b("T7 1234 5", &store);
    b.frame->Form_Load();
    auto *t7 = b.windowOf<frmT7Main>(QStringLiteral("T7 #1234"));
    RecordingPanel *panel = t7->picFile;
    // Showing the panel puts the file back, offers it in the dialog (cancelled here)
    // and shows the triggers; nothing records until the user checks a box again.
    t7->ShowDataRecordingPanel();
    QCOMPARE(panel->lblFileName->text(), QStringLiteral("motor run.txt"));
    QCOMPARE(t7->recorder().fullPath(), recording);
    // Exactly one dialog is shown, starting from the remembered file. No answer is queued for it,
    // so it ends with no file chosen.
    QCOMPARE(b.ui.fileDialogs.size(), 1);
    QCOMPARE(b.ui.fileDialogs.at(0).initialPath, recording);
    QVERIFY(panel->chkInterval->isChecked());
    QVERIFY(panel->chkPositionChange->isChecked());
    // Three polls with both boxes checked after a restore: the recorder stays closed, the file is
    // not created and no message is shown.
    for (int i = 0; i < 3; ++i)
        QVERIFY(b.turn());
    QVERIFY(!t7->recorder().FileOpen);
    QVERIFY(!QFile::exists(recording));
    QVERIFY(b.ui.messages.isEmpty());

    // Unchecked and checked again, the user's box starts the recording in that file.
    panel->chkInterval->click();
    panel->chkPositionChange->click();
    QVERIFY(!t7->recorder().FileOpen);
    panel->chkInterval->click();
    // One checked box is enough to open the file again.
    QVERIFY(t7->recorder().FileOpen);
    QVERIFY(QFile::exists(recording));
}

// Each row gives the state the sub-window is left in when the first run closes, and whether the
// recording panel had been shown in that run.
void tst_Session::restoredWindowHoldsItsRecordingPanel_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("normal, left narrow") << QStringLiteral("normal") << false;
    QTest::newRow("normal, panel shown last time") << QStringLiteral("normal") << true;
    QTest::newRow("maximized, then normal") << QStringLiteral("maximized") << true;
    QTest::newRow("minimized, then normal") << QStringLiteral("minimized") << true;
}

// A window put back as the last run left it (narrower than the panel, or
// maximized or minimized and then shown normally) holds the whole panel once
// the panel is shown: every control inside the window, the window inside its
// frame, the frame inside the client area.
void tst_Session::restoredWindowHoldsItsRecordingPanel()
{
    // Fetches the row's state and whether the panel was shown in the first run.
    QFETCH(QString, state);
    QFETCH(bool, shownBefore);
    QTemporaryDir dir;
    const QString title = QStringLiteral("T7 #1234");
    {
        SessionStore store;
        Rig a("T7 1234 3; QC4 1235 0", &store);
        a.frame->Form_Load();
        a.frame->resize(760, 560);
        QMdiSubWindow *sub = a.subOf(title);
        // 200x180 is narrower than the recording panel, which is the case this test is about.
        sub->setGeometry(QRect(30, 20, 200, 180));
        if (shownBefore) {
            // When the panel is shown in the first run, first.txt answers its file dialog.
            a.ui.fileNames.enqueue(dir.filePath(QStringLiteral("first.txt")));
            a.windowOf<frmT7Main>(title)->ShowDataRecordingPanel();
        }
        if (state == QLatin1String("maximized"))
            sub->showMaximized();
        else if (state == QLatin1String("minimized"))
            sub->showMinimized();
        a.frame->close();
    }
    SessionStore store;
    Rig b("T7 1234 3; QC4 1235 0", &store);
    b.frame->Form_Load();
    QMdiSubWindow *sub = b.subOf(title);
    auto *t7 = b.windowOf<frmT7Main>(title);
    QVERIFY(sub && t7);
    // Maximized and minimized states come back as they were left.
    QCOMPARE(sub->isMaximized(), state == QLatin1String("maximized"));
    QCOMPARE(sub->isMinimized(), state == QLatin1String("minimized"));
    // Answer for the file dialog that showing the panel opens in this run.
    b.ui.fileNames.enqueue(dir.filePath(QStringLiteral("second.txt")));
    t7->ShowDataRecordingPanel();
    // Shown normally after the restore, the window must now hold the panel.
    if (state != QLatin1String("normal"))
        sub->showNormal();

    // Formats a rectangle as "x,y wxh" for the failure messages below.
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // The device widget's rectangle in the sub-window's coordinates, to be compared with the
    // frame's contents.
    const QRect inFrame(t7->mapTo(sub, QPoint(0, 0)), t7->size());
    QVERIFY2(sub->contentsRect().contains(inFrame), qPrintable(text(inFrame) + QStringLiteral(" in ") + text(sub->contentsRect())));
    // The viewport rectangle starts at 0,0, the same coordinates the sub-window's geometry uses.
    const QRect area = b.frame->clientArea()->viewport()->rect();
    QVERIFY2(area.contains(sub->geometry()), qPrintable(text(sub->geometry()) + QStringLiteral(" in ") + text(area)));
    RecordingPanel *panel = t7->picFile;
    QVERIFY(panel->isVisible());
    // The panel is docked along the bottom across the full width of the window.
    QCOMPARE(panel->geometry(), QRect(0, t7->height() - panel->height(), t7->width(), panel->height()));
    // Direct children only, the controls laid out on the panel itself.
    const QList<QWidget *> controls = panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Guards against an empty list passing the loop below without checking anything.
    QVERIFY(controls.contains(panel->chkPositionChange));
    for (QWidget *control : controls) {
        const QRect inWindow(control->mapTo(t7, QPoint(0, 0)), control->size());
        QVERIFY2(t7->rect().contains(inWindow),
                 qPrintable(control->objectName() + u' ' + text(inWindow) + QStringLiteral(" in ") + text(t7->rect())));
    }
}

// A single move is saved without closing the frame, within a bounded delay.
void tst_Session::writtenWithinASecond()
{
    SessionStore store;
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    // Flushing first writes whatever Form_Load left pending, so the spy only sees the write caused
    // by the move below.
    store.flush();
    QSignalSpy written(&store, &SessionStore::written);
    QMdiSubWindow *t7 = rig.subOf(QStringLiteral("T7 #1234"));
    QElapsedTimer timer;
    timer.start();
    t7->setGeometry(QRect(10, 20, 280, 240));
    QVERIFY(written.wait(10000));
    // Bounded by the store's own delay; a loaded machine gets a generous margin.
    QVERIFY2(timer.elapsed() < 5 * SessionStore::kWriteDelayMs, qPrintable(QString::number(timer.elapsed())));
    QSettings file(store.fileName(), QSettings::IniFormat);
    // The key holds the sub-window's geometry under the device's type and serial number.
    QCOMPARE(file.value(QStringLiteral("devices/T7/1234/geometry")).toRect(), QRect(10, 20, 280, 240));
}

// Every bad value falls back to its default, and each one gets exactly one warning line.
void tst_Session::damagedValuesGiveDefaults()
{
    {
        SessionStore store;
        QFile file(store.fileName());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written by hand in INI form, where backslashes join subkeys. The file holds a geometry
        // that is not a rectangle, a T7 window far off the screen, a linear flag that is not a
        // boolean, and a state value the loader rejects. It also holds a Statistics view far to
        // the left, a traffic address and hex flag the loader rejects, and a recent list that is a
        // rectangle.
        file.write("[frame]\ngeometry=hello\n"
                   "[devices]\nT7\\1234\\geometry=@Rect(5000 5000 300 250)\nT7\\1234\\linear=perhaps\n"
                   "T7\\1234\\state=3\n"
                   "[views]\nstatistics\\open=true\nstatistics\\geometry=@Rect(-4000 10 300 200)\n"
                   "traffic\\open=true\ntraffic\\settings\\address=99\ntraffic\\settings\\hex=maybe\n"
                   "[connections]\nrecent=@Rect(1 2 3 4)\n");
    }
    SessionStore store;
    QStringList lines;
    // Collects warning lines instead of printing them, so they can be counted below.
    store.setWarningSink([&lines](const QString &line) { lines << line; });
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    // The frame geometry was rejected, so the frame opens centred.
    QCOMPARE(rig.frame->pos(), centred(*rig.frame));
    QMdiSubWindow *t7 = rig.subOf(QStringLiteral("T7 #1234"));
    // The T7 window's stored rectangle at 5000,5000 was rejected, so it opens inside the client
    // area.
    QVERIFY(t7 && t7->geometry().right() < rig.frame->clientArea()->width());
    QVERIFY(!rig.windowOf<frmT7Main>(QStringLiteral("T7 #1234"))->LinearView);
    QVERIFY(!t7->isMinimized() && !t7->isMaximized());
    QMdiSubWindow *stats = rig.subOf(QStringLiteral("Statistics"));
    // The Statistics view still opens, but not at the stored left edge of -4000.
    QVERIFY(stats && stats->geometry().left() >= 0);
    QCOMPARE(store.recentConnections(), QStringList{"simulate"});  // the damaged list gave way to this run's
    // One line for each item that could not be used, naming it.
    const QStringList keys{QStringLiteral("frame/geometry"), QStringLiteral("devices/T7/1234/geometry"),
                           QStringLiteral("devices/T7/1234/linear"), QStringLiteral("devices/T7/1234/state"),
                           QStringLiteral("views/statistics/geometry"), QStringLiteral("connections/recent"),
                           QStringLiteral("views/traffic/settings/address"), QStringLiteral("views/traffic/settings/hex")};
    // Each key must appear in exactly one line beginning "setting <key>:".
    for (const QString &key : keys)
        QVERIFY2(lines.filter(QStringLiteral("setting ") + key + u':').size() == 1, qPrintable(key + u' ' + lines.join(u'|')));
    // Eight keys and eight lines: no other warnings were given.
    QCOMPARE(lines.size(), keys.size());
}

// With restore off, the stored places are ignored and the file on disk stays exactly as it was.
void tst_Session::noRestoreLeavesTheStoreAlone()
{
    {
        SessionStore store;
        store.setValue(QStringLiteral("frame/geometry"), QRect(20, 30, 760, 560));
        store.setValue(QStringLiteral("devices/T7/1234/geometry"), QRect(50, 40, 300, 250));
    }
    // A temporary store is used only for its file name. The snapshot is taken after the block
    // above has written the two values.
    const QString before = fileText(SessionStore().fileName());
    {
        SessionStore store;
        // The third argument false turns restoring off.
        Rig rig("T7 1234 3", &store, false);
        rig.frame->Form_Load();
        QCOMPARE(rig.frame->pos(), centred(*rig.frame));
        QVERIFY(rig.subOf(QStringLiteral("T7 #1234"))->geometry() != QRect(50, 40, 300, 250));
        // A move that would normally be saved.
        rig.subOf(QStringLiteral("T7 #1234"))->setGeometry(QRect(1, 1, 290, 230));
        rig.frame->close();
    }
    // Byte-for-byte the same file: the move and the close wrote nothing.
    QCOMPARE(fileText(SessionStore().fileName()), before);
}

// The newest entry comes first, an entry added again moves to the front without a duplicate, and
// only five are kept.
void tst_Session::recentConnectionsKeepFive()
{
    SessionStore store;
    for (const char *entry : {"/dev/a", "/dev/b", "/dev/c", "/dev/a", "/dev/d", "/dev/e", "/dev/f"})
        store.addRecentConnection(QString::fromLatin1(entry));
    // Trace: a, b, c gives c,b,a. Adding a again gives a,c,b, then d gives d,a,c,b and e gives
    // e,d,a,c,b. Adding f gives f,e,d,a,c, and b drops off the end.
    QCOMPARE(store.recentConnections(), QStringList({"/dev/f", "/dev/e", "/dev/d", "/dev/a", "/dev/c"}));

    // One Connection and error string are reused for every row; `back` is the connection text
    // expected after parsing.
    Connection c;
    QString error;
    const struct {
        const char *entry;
        bool ok;
        const char *back;
    } rows[] = {{"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
                {"tcp://bench:4000 38400", true, "tcp://bench:4000 38400"},
                {"simulate", true, "simulate"},
                {"simulate:/tmp/bus.txt", true, "simulate:/tmp/bus.txt"},
                {"driver:/usr/lib/libx.so", true, "driver:/usr/lib/libx.so"},
                {"/dev/ttyUSB0 1234", false, ""},
                {"driver:", false, ""}};
    // A serial path followed by the rate 1234 and "driver:" with no path are both rejected. For
    // the accepted rows, c.text is the same line as given.
    for (const auto &row : rows) {
        QCOMPARE(parseConnection(QString::fromLatin1(row.entry), c, error), row.ok);
        if (row.ok)
            QCOMPARE(c.text, QString::fromLatin1(row.back));
    }
}

// When every port on the search list fails, the first box lists each path tried with the reason it
// failed.
void tst_Session::firstBoxListsThePortsTried()
{
    // A pseudo-terminal. Its slave path is a terminal where, as the expected details show, no
    // device answers.
    auto line = std::make_unique<test::SilentLine>();
    const QString silent = line->slave();
    QVERIFY(!silent.isEmpty());
    QTemporaryDir dir;
    // A path in an empty temporary folder, so it does not exist.
    const QString missing = dir.filePath(QStringLiteral("ttyUSB0"));
    // Colon-separated search list: the missing path first, then the silent one. The details must
    // follow this order.
    qputenv("ZLT_PORT_SEARCH", (missing + u':' + silent).toLocal8Bit());
    // Opened under the search name, the serial bus tries each path on ZLT_PORT_SEARCH instead of
    // one fixed port.
    auto serial = std::make_unique<SerialBus>(kPortSearchName);
    SerialBus::Timing timing;
    // A 5 ms margin keeps the attempts at each rate on the silent line short.
    timing.marginMs = 5;
    serial->setTiming(timing);
    SessionStore store;
    Rig rig(std::move(serial), &store);
    // Cancel is queued as the answer to the failure box, which ends the frame.
    rig.ui.answers.enqueue(MsgResult::Cancel);
    rig.frame->Form_Load();
    // The pseudo-terminal is released once loading is over.
    line.reset();
    QVERIFY(rig.ui.messages.size() >= 1);
    const RecordingInteraction::Message &box = rig.ui.messages.at(0);
    QCOMPARE(box.title, QStringLiteral("ZLT Initialization Failed"));
    QVERIFY(box.text.startsWith(QStringLiteral("Initialization Failed or there are no devices on the ZLT bus.")));
    QCOMPARE(box.buttons, MsgButtons::YesNoCancel);
    // One line per path in search order, each with its own reason.
    QCOMPARE(box.details, missing + QStringLiteral(": no such file\n") + silent
                              + QStringLiteral(": no device answered at any rate"));
    QVERIFY(rig.frame->ended());
}

// With a device active, its own menus sit between Window and Bus; Bus always comes before
// Diagnostics.
void tst_Session::busMenuSitsBeforeDiagnostics()
{
    SessionStore store;
    Rig rig("T7 1234 3; QC4 1235 0", &store);
    rig.frame->Form_Load();
    auto titles = [&] {
        QStringList list;
        for (QAction *a : rig.frame->menuBar()->actions())
            list << a->text();
        return list;
    };
    rig.frame->clientArea()->setActiveSubWindow(rig.subOf(QStringLiteral("T7 #1234")));
    // The active T7 adds "T7 &Options" before "&Bus".
    QCOMPARE(titles(), QStringList({"&Window", "T7 &Options", "&Bus", "&Diagnostics", "&Help"}));
    rig.frame->clientArea()->setActiveSubWindow(rig.subOf(QStringLiteral("QC4 #1235")));
    // The QC4 window adds no menu of its own here.
    QCOMPARE(titles(), QStringList({"&Window", "&Bus", "&Diagnostics", "&Help"}));
    QMenu *bus = rig.frame->busMenu();
    // The menu is filled in aboutToShow, so the signal is emitted by hand, as showing it would.
    emit bus->aboutToShow();
    QStringList items;
    for (QAction *a : bus->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The Bus menu holds Connect, Disconnect and Retry; then the recent connections, numbered,
    // here just this run's "simulate"; then the saving and restoring items.
    QCOMPARE(items, QStringList({"&Connect...", "&Disconnect", "&Retry Failed Devices", "-", "&1 simulate", "-",
                                 "&Save Device Settings...", "R&estore Device Settings...", "Save &Bus Settings...",
                                 "Restore B&us Settings..."}));
}

// Disconnect and Connect change the bus, but an open recording keeps every line it already has.
void tst_Session::connectAndDisconnectKeepTheRecording()
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.txt"));
    const QString busFile = dir.filePath(QStringLiteral("other.txt"));
    {
        QFile f(busFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A bus description file with one T7, serial 2000 at address 4.
        f.write("T7 2000 4\n");
    }
    SessionStore store;
    auto first = simulated("T7 1234 3");
    // A raw pointer kept so the test can move the simulated T7 and check the port after ownership
    // passes to the rig.
    sim::SimulatedBus *firstBus = first.get();
    Rig rig(std::move(first), &store);
    rig.frame->Form_Load();
    auto *t7 = rig.windowOf<frmT7Main>(QStringLiteral("T7 #1234"));
    QVERIFY(t7);
    rig.ui.fileNames.enqueue(recording);
    t7->ShowDataRecordingPanel();
    // The position-change trigger adds a record whenever the position moves.
    t7->picFile->chkPositionChange->click();
    // Three turns, each moving the T7 by 100 and the clock by 10, give three position changes and
    // so three records.
    for (int i = 1; i <= 3; ++i) {
        firstBus->T7SetPosition(3, 100 * i);
        rig.clock.now += 10;
        QVERIFY(rig.turn());
    }
    const QString before = fileText(recording);
    // At least five CRLF lines: a header, the column names and three records.
    QCOMPARE(before.count(QStringLiteral("\r\n")) >= 5, true);  // header, columns, three records

    // Live, the window draws in colour (the blue needle); disconnected, its
    // last values stay, all in grey, as stale.
    const auto colourful = [](QWidget *w) {
        const QImage image = w->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).hsvSaturation() > 64;
        return count;
    };
    QVERIFY(colourful(t7) > 0);
    const QString shownPosition = t7->lblPosition->text();
    // Disconnect releases the bus; the recording keeps every line.
    rig.frame->Disconnect();
    QCOMPARE(colourful(t7), 0);
    QCOMPARE(t7->lblPosition->text(), shownPosition);
    QVERIFY(rig.frame->isDisconnected());
    // While disconnected, a turn polls nothing and reports false.
    QVERIFY(!rig.turn());  // held: the windows are not polled, and the port goes
    // The port is closed shortly after, so the test waits until the old bus reports it is no
    // longer initialized.
    QVERIFY(test::waitFor([&] { return firstBus->IsInitialized() == 0; }));
    // A disconnected device is not marked as failed.
    QVERIFY(!t7->DeviceFailed);
    QCOMPARE(rig.frame->windowTitle(), QStringLiteral("ZLT Explorer (Disconnected)"));
    // Updates stay suspended until the next successful connect.
    QVERIFY(rig.frame->line().UpdatesSuspended());
    QVERIFY(fileText(recording).startsWith(before));

    // A line that cannot be used keeps things as they are.
    Connection bad;
    // A driver library that does not exist.
    bad.options.bus = Options::Bus::Library;
    bad.options.libraryPath = dir.filePath(QStringLiteral("missing.so"));
    QString error;
    // The failed connect reports the missing file's name and leaves the old windows and the
    // disconnected state as they were.
    QVERIFY(!rig.frame->connectTo(bad, error));
    QVERIFY2(error.contains(QStringLiteral("missing.so")), qPrintable(error));
    QCOMPARE(rig.titles(), QStringList{"T7 #1234"});
    QVERIFY(rig.frame->isDisconnected());

    // Connect: the new bus's windows, the old recording whole.
    Connection other;
    // Builds a connection to the bus file written above.
    QVERIFY(parseConnection(QStringLiteral("simulate:") + busFile, other, error));
    QVERIFY2(rig.frame->connectTo(other, error), qPrintable(error));
    QVERIFY(!rig.frame->isDisconnected());
    // The old T7 #1234 window is replaced by the new bus's T7 #2000.
    QCOMPARE(rig.titles(), QStringList{"T7 #2000"});
    QCOMPARE(rig.frame->windowTitle(), QStringLiteral("ZLT Explorer"));
    QVERIFY(!rig.frame->line().UpdatesSuspended());
    QVERIFY(fileText(recording).startsWith(before));
    // The new line goes to the front of the recent connections.
    QCOMPARE(store.recentConnections().value(0), QStringLiteral("simulate:") + busFile);
    // The new bus is polled again.
    QVERIFY(rig.turn());
}

// Each bad entry leaves the dialog open with an error naming the problem, and the present bus
// keeps running. A good entry then connects and closes the dialog.
void tst_Session::connectDialogNamesBadInputAndKeepsTheBus()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString badBus = dir.filePath(QStringLiteral("bad.txt"));
    const QString goodBus = dir.filePath(QStringLiteral("good.txt"));
    // Three files: plain text that is not a port, a bus description whose second entry has the
    // unknown type XX, and a valid one with a QC4.
    for (const auto &[path, text] : {std::pair{plain, "x"}, {badBus, "T7 1 3\nXX 2 4\n"}, {goodBus, "QC4 77 2\n"}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A pattern in the temporary folder that matches no file, so the port list stays empty.
    qputenv("ZLT_PORT_SEARCH", dir.filePath(QStringLiteral("none*")).toLocal8Bit());
    SessionStore store;
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    // Returns at once with the dialog shown, and the frame's turns keep running meanwhile.
    ConnectDialog *dialog = rig.frame->openConnectDialog();
    // Open without a nested loop: the call came back with the dialog up.
    QVERIFY(dialog->isVisible());
    QVERIFY(rig.turn());

    // okClicked stands in for the user pressing OK.
    auto press = [dialog] { dialog->okClicked(); };
    // Each row gives the kind to choose, how to fill its fields, and a text the error must
    // contain.
    const struct {
        ConnectDialog::Kind kind;
        std::function<void()> fill;
        QString expected;
    } rows[] = {
        {ConnectDialog::OtherPathKind, [&] { dialog->otherPath()->setText(plain); },
         plain + QStringLiteral(": not a serial port")},
        {ConnectDialog::OtherPathKind, [&] { dialog->otherPath()->setText(dir.filePath(QStringLiteral("gone"))); },
         dir.filePath(QStringLiteral("gone")) + QStringLiteral(": no such file")},
        {ConnectDialog::NetworkKind,
         [&] {
             dialog->host()->setText(QStringLiteral("127.0.0.1"));
             dialog->networkPort()->setText(QStringLiteral("70000"));
         },
         QStringLiteral("Port number '70000' is not in 1..65535.")},
        {ConnectDialog::NetworkKind,
         [&] {
             dialog->host()->setText(QStringLiteral("no-such-host.invalid"));
             dialog->networkPort()->setText(QStringLiteral("4000"));
         },
         QStringLiteral("no-such-host.invalid")},
        {ConnectDialog::SimulatedKind, [&] { dialog->busFile()->setText(badBus); }, badBus},
        {ConnectDialog::LibraryKind, [&] { dialog->library()->setText(dir.filePath(QStringLiteral("x.so"))); },
         dir.filePath(QStringLiteral("x.so"))},
    };
    // Fill, choose the kind, then press OK. Each failure must leave the dialog visible and the T7
    // still polled.
    for (const auto &row : rows) {
        row.fill();
        dialog->choose(row.kind);
        press();
        QVERIFY2(dialog->errorText().contains(row.expected), qPrintable(dialog->errorText()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(rig.titles(), QStringList{"T7 #1234"});
        QVERIFY(rig.turn());  // the present bus is still polled
    }
    // The valid file connects, the dialog closes and the QC4's window replaces the T7's.
    dialog->busFile()->setText(goodBus);
    dialog->choose(ConnectDialog::SimulatedKind);
    press();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(rig.titles(), QStringList{"QC4 #77"});

    // Cancel changes nothing.
    ConnectDialog *again = rig.frame->openConnectDialog();
    again->reject();
    QCOMPARE(rig.titles(), QStringList{"QC4 #77"});
}

// Connecting from demonstration mode ends the demonstration and opens the real bus's windows.
void tst_Session::connectLeavesDemoMode()
{
    SessionStore store;
    Rig rig("T7 1234 3", &store);
    // true starts the frame in demonstration mode.
    rig.frame->Form_Load(true);
    QVERIFY(rig.frame->demoMode());
    // The demonstration's windows are not remembered.
    rig.frame->deviceWindows().constLast()->parentWidget()->setGeometry(QRect(5, 5, 200, 300));
    QVERIFY(store.childGroups(QStringLiteral("devices")).isEmpty());
    Connection c;
    QString error;
    QVERIFY(parseConnection(QStringLiteral("simulate"), c, error));
    QVERIFY2(rig.frame->connectTo(c, error), qPrintable(error));
    QVERIFY(!rig.frame->demoMode());
    QVERIFY(!rig.frame->tmrDemo()->isActive());
    QCOMPARE(rig.frame->windowTitle(), QStringLiteral("ZLT Explorer"));
    // A plain "simulate" connection opens four device windows here.
    QCOMPARE(rig.titles().size(), 4);
}

// When the adapter disappears, its device fails with ZLT_ERR_PORT_LOST; when the adapter returns,
// the window recovers by itself.
void tst_Session::returningAdapterIsFoundAgain()
{
    // The adapter's by-id name is a link; unplugged, it goes; plugged back,
    // it comes again leading to another terminal.
    QProcess first, second;
    // Two servers with the same T7 at different positions, 100 and 500, so the position shows
    // which one answered.
    const QString firstPath = test::startServer(first, {QStringLiteral("--bus-text"), QStringLiteral("T7 1234 3 pos=100")});
    const QString secondPath = test::startServer(second, {QStringLiteral("--bus-text"), QStringLiteral("T7 1234 3 pos=500")});
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty() && secondPath != firstPath);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-ZLT_Adapter_A1-if00-port0"));
    // The bus opens the link, not the server's path, so the link can be pointed elsewhere later.
    QVERIFY(QFile::link(firstPath, link));
    auto serial = std::make_unique<SerialBus>(link.toStdString());
    // zlt-busd may wait for a processor on a loaded machine: a reply read late
    // must not fail the device before its port is taken away.
    SerialBus::Timing timing;
    // 300 ms of margin for replies that arrive late on a busy machine.
    timing.marginMs = 300;
    serial->setTiming(timing);
    SessionStore store;
    Rig rig(std::move(serial), &store);
    rig.frame->Form_Load();
    auto *t7 = rig.windowOf<frmT7Main>(QStringLiteral("T7 #1234"));
    QVERIFY(t7);
    QVERIFY(rig.turn());
    QCOMPARE(t7->MyPosition, 100);

    // Kills the first server and removes the link, as when the adapter is unplugged.
    first.kill();
    first.waitForFinished();
    QFile::remove(link);
    // Up to 20 turns for the failure to be noticed.
    for (int i = 0; i < 20 && !t7->DeviceFailed; ++i)
        rig.turn();
    QVERIFY(t7->DeviceFailed);
    QCOMPARE(t7->LastResult, int32_t(ZLT_ERR_PORT_LOST));

    // The link now leads to the second server.
    QVERIFY(QFile::link(secondPath, link));
    // The window comes back by itself: no Reinitialize, no prompt.
    QElapsedTimer waited;
    waited.start();
    // Turns are spaced 20 ms apart for up to 60 seconds, until the device is back and reads 500
    // from the second server.
    while ((t7->DeviceFailed || t7->MyPosition != 500) && waited.elapsed() < 60000) {
        rig.turn();
        QTest::qWait(20);
    }
    QVERIFY(!t7->DeviceFailed);
    QCOMPARE(t7->MyPosition, 500);
    // The same single window recovered, with no new window and no message box.
    QCOMPARE(rig.frame->deviceWindows().size(), 1);
    QVERIFY(rig.ui.messages.isEmpty());
    rig.frame->close();
    second.kill();
    second.waitForFinished();
}

// The Window menu lists the open windows, numbered, with the active one checked, followed by
// closed device windows that can be opened again.
void tst_Session::windowListAndReopening()
{
    SessionStore store;
    Rig rig("T7 1234 3; VL3 1236 13", &store);
    rig.frame->Form_Load();
    rig.frame->diagnostics()->openStatistics();
    rig.frame->clientArea()->setActiveSubWindow(rig.subOf(QStringLiteral("VL3 #1236")));
    // Emits aboutToShow so the menu builds its list. Separators read as "-", and checked items get
    // a trailing "*".
    auto listed = [&](QMenu *menu) {
        emit menu->aboutToShow();
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        return items;
    };
    // With the VL3 active the menu bar holds its own "&Window" menu; with a
    // view active, the frame's. Both list the windows the same way.
    QMenu *vl3Menu = rig.frame->menuBar()->actions().first()->menu();
    QVERIFY(rig.windowOf<DeviceWindow>(QStringLiteral("VL3 #1236"))->menuBarMenus().contains(vl3Menu));
    // The fixed items that come before the list of windows.
    const QStringList head{"Tile &Horizontally", "Tile &Vertically", "&Cascade", "E&xit", "-"};
    // Numbered in client-area order, with the active VL3 checked.
    QCOMPARE(listed(vl3Menu), head + QStringList({"&1 T7 #1234", "&2 VL3 #1236*", "&3 Statistics"}));
    rig.frame->clientArea()->setActiveSubWindow(rig.subOf(QStringLiteral("Statistics")));
    QMenu *frameMenu = rig.frame->menuBar()->actions().first()->menu();
    QVERIFY(frameMenu != vl3Menu && frameMenu->title() == QLatin1String("&Window"));
    QCOMPARE(listed(frameMenu), head + QStringList({"&1 T7 #1234", "&2 VL3 #1236", "&3 Statistics*"}));

    // Closed, the T7 is listed as such and opens again from the list.
    rig.subOf(QStringLiteral("T7 #1234"))->close();
    QCoreApplication::processEvents();
    // Stars are removed, since after the close which window is active is not what is being tested.
    const QStringList items = listed(frameMenu).replaceInStrings(QStringLiteral("*"), QString());
    // Open windows are numbered first; the closed T7 follows, unnumbered and marked "(closed)".
    QCOMPARE(items, head + QStringList({"&1 VL3 #1236", "&2 Statistics", "T7 #1234 (closed)"}));
    // The last item reopens the T7.
    frameMenu->actions().last()->trigger();
    QVERIFY(rig.subOf(QStringLiteral("T7 #1234")));

    // A double click on the bus panel label re-opens it too.
    rig.subOf(QStringLiteral("T7 #1234"))->close();
    QCoreApplication::processEvents();
    QVERIFY(!rig.subOf(QStringLiteral("T7 #1234")));
    // lblDevice(3) is the label for address 3, where the T7 sits.
    QTest::mouseDClick(rig.frame->lblDevice(3), Qt::LeftButton);
    QVERIFY(rig.subOf(QStringLiteral("T7 #1234")));
}

// Views opened on a small area are placed inside it, or pinned to the top left edge when they
// cannot shrink any further.
void tst_Session::viewsOpenInsideTheArea()
{
    SessionStore store;
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    // The viewport size, the space that sub-windows are placed in.
    const QSize area = rig.frame->clientArea()->viewport()->size();
    for (QWidget *view : {static_cast<QWidget *>(rig.frame->diagnostics()->openStatistics()),
                          static_cast<QWidget *>(rig.frame->diagnostics()->openTrafficMonitor())}) {
        QWidget *sub = view->parentWidget();
        const QRect placed = sub->geometry();
        // The smallest size the sub-window allows: the larger of its size hint and its set
        // minimum.
        const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
        // Inside the area, unless the view cannot be drawn smaller: then at the edge.
        const bool widthOk = placed.right() < area.width() || (placed.left() == 0 && placed.width() == least.width());
        const bool heightOk =
            placed.bottom() < area.height() || (placed.top() == 0 && placed.height() == least.height());
        QVERIFY2(widthOk && heightOk,
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6").arg(placed.x()).arg(placed.y())
                                .arg(placed.width()).arg(placed.height()).arg(area.width()).arg(area.height())));
        QVERIFY(placed.left() >= 0 && placed.top() >= 0);
    }
}

// File dialogs start in the folder chosen last time for the same dialog, across runs, unless that
// folder has since been removed.
void tst_Session::fileDialogsRememberTheirFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("runs"));
    QVERIFY(QDir().mkpath(folder));
    // Only a proposed path; nothing is ever created at /cwd.
    const QString asked = QStringLiteral("/cwd/T7-3.txt");
    SessionStore store;
    RecordingInteraction inner;
    // Wraps the recording interaction and remembers folders in `store`.
    FolderMemory ui(inner, store);

    // Nothing remembered: the dialog opens where it was asked to.
    inner.fileNames.enqueue(folder + QStringLiteral("/first.txt"));
    QCOMPARE(ui.saveFileName(QStringLiteral("Data Filename"), asked, QStringLiteral("txt"), {}),
             folder + QStringLiteral("/first.txt"));
    // Then in the folder chosen, with the name it proposes; Cancel forgets nothing.
    ui.saveFileName(QStringLiteral("Data Filename"), QStringLiteral("/cwd/T7-4.txt"), QStringLiteral("txt"), {});
    // Another dialog has its own.
    QString opened = QStringLiteral("not answered");
    // A dialog with another title starts from the path it was given. Its callback receives an
    // empty path because no answer is queued.
    ui.openFileNameLater(QStringLiteral("Open Recording"), QStringLiteral("/cwd"), {},
                         [&opened](const QString &path) { opened = path; });
    QCOMPARE(opened, QString());
    // Three dialogs have been recorded, and their starting paths are checked in order.
    QCOMPARE(inner.fileDialogs.size(), 3);
    QCOMPARE(inner.fileDialogs[0].initialPath, asked);
    QCOMPARE(inner.fileDialogs[1].initialPath, folder + QStringLiteral("/T7-4.txt"));
    QCOMPARE(inner.fileDialogs[2].initialPath, QStringLiteral("/cwd"));

    // The next run finds it; a folder removed since is not offered.
    store.flush();
    {
        // A new store and wrapper, as in the next run, find the remembered folder and combine it
        // with the proposed name.
        SessionStore next;
        FolderMemory later(inner, next);
        later.saveFileName(QStringLiteral("Data Filename"), asked, QStringLiteral("txt"), {});
        QCOMPARE(inner.fileDialogs.last().initialPath, folder + QStringLiteral("/T7-3.txt"));
    }
    // Once the folder is removed, the dialog starts from the asked path again.
    QVERIFY(QDir(folder).removeRecursively());
    ui.saveFileName(QStringLiteral("Data Filename"), asked, QStringLiteral("txt"), {});
    QCOMPARE(inner.fileDialogs.last().initialPath, asked);
}

// The dialog starts from the line given, so OK takes it back at once.
void tst_Session::connectDialogStartsFromTheLine()
{
    // A search pattern under a folder that does not exist, so no ports are listed.
    qputenv("ZLT_PORT_SEARCH", "/nonexistent/none*");
    // Each row gives a connection line, the kind the dialog should choose, a way to read its
    // fields, and the text they should hold.
    const struct {
        const char *entry;
        ConnectDialog::Kind kind;
        std::function<QString(ConnectDialog &)> field;
        const char *value;
    } rows[] = {
        {"/dev/pts/77 38400", ConnectDialog::OtherPathKind, [](ConnectDialog &d) { return d.otherPath()->text(); },
         "/dev/pts/77"},
        {"rfc2217://bench7:4001?margin=100", ConnectDialog::NetworkKind,
         [](ConnectDialog &d) {
             // The scheme box shows the scheme with its "://" included.
             return d.scheme()->currentText() + d.host()->text() + u' ' + d.networkPort()->text() + u' '
                    + d.margin()->text();
         },
         "rfc2217://bench7 4001 100"},
        {"tcp://[::1]:4000", ConnectDialog::NetworkKind,
         [](ConnectDialog &d) { return d.host()->text() + u' ' + d.networkPort()->text(); }, "::1 4000"},
        {"simulate:/tmp/bus.txt", ConnectDialog::SimulatedKind, [](ConnectDialog &d) { return d.busFile()->text(); },
         "/tmp/bus.txt"},
        {"driver:/usr/lib/libx.so", ConnectDialog::LibraryKind, [](ConnectDialog &d) { return d.library()->text(); },
         "/usr/lib/libx.so"},
    };
    RecordingInteraction ui;
    for (const auto &row : rows) {
        // A fresh dialog for each row.
        ConnectDialog dialog(ui, {});
        dialog.startFrom(QString::fromLatin1(row.entry));
        QCOMPARE(row.field(dialog), QString::fromLatin1(row.value));
        // What it reads back is the same line.
        Connection c;
        QString error;
        // Reading an OtherPath entry checks the file, and /dev/pts/77 need not exist.
        if (row.kind != ConnectDialog::OtherPathKind) {  // the path must exist to be read
            QVERIFY2(dialog.read(c, error), qPrintable(error));
            QCOMPARE(c.text, QString::fromLatin1(row.entry));
        }
    }
    // The rate given after a path selects that rate.
    ConnectDialog rated(ui, {});
    rated.startFrom(QStringLiteral("/dev/pts/77 38400"));
    QCOMPARE(rated.rate()->currentText(), QStringLiteral("38400"));
}

// Each port listed says what it is, as `zltctl ports` does: free, in use by
// this program (the line it has open), in use by another; with none found the
// dialog says so; the bus description and the driver library have a Browse
// button each.
void tst_Session::connectDialogSaysWhatEachPortIs()
{
    // Starts a server and returns the path of the line it serves.
    QProcess server;
    const QString own = test::startServer(server, {QStringLiteral("--bus-text"), QStringLiteral("T7 1234 3")});
    QVERIFY(!own.isEmpty());
    test::SilentLine freeLine;
    test::HeldLine heldLine;
    // A line that another holder keeps open.
    QVERIFY(!freeLine.slave().isEmpty() && heldLine.held());

    SessionStore store;
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    Connection line;
    QString error;
    QVERIFY(parseConnection(own, line, error));
    // Connecting to the server's line makes that path "in use by this program".
    QVERIFY2(rig.frame->connectTo(line, error), qPrintable(error));

    // The search list holds exactly the three lines.
    qputenv("ZLT_PORT_SEARCH", QStringList{own, freeLine.slave(), heldLine.path()}.join(u':').toLocal8Bit());
    ConnectDialog *dialog = rig.frame->openConnectDialog();
    QMap<QString, QString> states;
    for (int i = 0; i < dialog->portList()->topLevelItemCount(); ++i)
        states.insert(dialog->portList()->topLevelItem(i)->text(0), dialog->portList()->topLevelItem(i)->text(5));
    QCOMPARE(states, (QMap<QString, QString>{{own, "in use by this program"},
                                             {freeLine.slave(), "free"},
                                             {heldLine.path(), "in use"}}));
    QVERIFY(dialog->noPortsNote()->isHidden());

    QTemporaryDir dir;
    const QString busFile = dir.filePath(QStringLiteral("bench.txt"));
    QVERIFY(test::writeFile(busFile, "QC4 77 2\n"));
    const QString library = dir.filePath(QStringLiteral("libmaker.so"));
    // The Browse answer fills the bus file field, and reading the dialog gives "simulate:"
    // followed by that file.
    rig.ui.fileNames.enqueue(busFile);
    dialog->browseBusFile()->click();
    QCOMPARE(dialog->busFile()->text(), busFile);
    Connection chosen;
    QVERIFY2(dialog->read(chosen, error), qPrintable(error));
    QCOMPARE(chosen.text, QStringLiteral("simulate:") + busFile);
    rig.ui.fileNames.enqueue(library);
    dialog->browseLibrary()->click();
    QCOMPARE(dialog->library()->text(), library);
    // Two dialogs in all: one for the bus file and one for the library.
    QCOMPARE(rig.ui.fileDialogs.size(), 2);
    dialog->reject();

    // A pattern that matches nothing in the temporary folder.
    qputenv("ZLT_PORT_SEARCH", dir.filePath(QStringLiteral("ttyNONE*")).toLocal8Bit());
    // The dialog is built directly, not through the frame; only its port list and note are
    // checked.
    ConnectDialog none(rig.ui, {});
    QCOMPARE(none.portList()->topLevelItemCount(), 0);
    QVERIFY(!none.noPortsNote()->isHidden());
    QVERIFY2(none.noPortsNote()->text().startsWith(QStringLiteral("No serial port found on this machine (looked for %1)")
                                                      .arg(dir.filePath(QStringLiteral("ttyNONE*")))),
             qPrintable(none.noPortsNote()->text()));
    // Stops the server started at the beginning of the test.
    server.kill();
    server.waitForFinished();
}

// Two copies of the program for one user: the first to claim the settings
// file writes it; the second reads what was there, keeps its own changes
// (its frame's place, a removed key) to itself, says so in its status bar,
// and leaves the file as the first wrote it. Once the first is gone the next
// copy claims the file again.
void tst_Session::secondCopyKeepsItsSettingsApart()
{
    // The place the first copy writes and the second must leave on disk.
    const QRect firstPlace(20, 30, 760, 560);
    const QString file = SessionStore().fileName();
    // Reads the file directly on each call, apart from any store's cache.
    const auto onDisk = [&file](const QString &key) { return QSettings(file, QSettings::NativeFormat).value(key); };
    {
        // Held on the heap so that destroying it at the end of the block gives up its claim.
        auto first = std::make_unique<SessionStore>();
        // The first claim succeeds, so this store writes the file.
        QVERIFY(first->claim());
        QVERIFY(!first->isApart());
        first->setValue(QStringLiteral("frame/geometry"), firstPlace);
        first->setValue(QStringLiteral("devices/T7/1234/linear"), true);
        // Written to disk so the second store can read the values.
        first->flush();

        SessionStore second;
        // The second claim fails, so this store keeps its changes to itself.
        QVERIFY(!second.claim());
        QVERIFY(second.isApart());
        // It still reads what the first wrote.
        QCOMPARE(second.rect(QStringLiteral("frame/geometry"), QRect()), firstPlace);
        {
            Rig rig("T7 1234 3", &second);
            rig.frame->Form_Load();
            // The status bar note exists only in the copy that keeps apart.
            auto *note = rig.frame->findChild<QLabel *>(QStringLiteral("apartNote"));
            QVERIFY(note && note->isVisible());
            QCOMPARE(note->text(), QStringLiteral("Another copy is running: settings not saved"));
            QVERIFY(note->toolTip().contains(second.fileName()));
            QCOMPARE(rig.frame->geometry(), firstPlace);  // read at start
            rig.frame->setGeometry(QRect(100, 100, 700, 500));
            // Saves the new frame place into the second store only.
            rig.frame->session()->saveAll();
            // Removes the whole T7 group, which includes the linear key.
            second.remove(QStringLiteral("devices/T7/1234"));
            QCOMPARE(second.rect(QStringLiteral("frame/geometry"), QRect()), QRect(100, 100, 700, 500));
            QVERIFY(!second.contains(QStringLiteral("devices/T7/1234/linear")));
        }
        // Flushing an apart store leaves the file as the first wrote it.
        second.flush();
        QCOMPARE(onDisk(QStringLiteral("frame/geometry")).toRect(), firstPlace);
        QCOMPARE(onDisk(QStringLiteral("devices/T7/1234/linear")).toBool(), true);
        // The first store does not see the second's changes.
        QCOMPARE(first->rect(QStringLiteral("frame/geometry"), QRect()), firstPlace);
    }
    // The first store is gone, so a new store can claim the file.
    SessionStore next;
    QVERIFY(next.claim());
    QVERIFY(!next.isApart());
    Rig rig("T7 1234 3", &next);
    rig.frame->Form_Load();
    // In the copy that holds the file the note is never created.
    QVERIFY(!rig.frame->findChild<QLabel *>(QStringLiteral("apartNote")));
}

// Connect replaces the windows, not the plots: a device's plot stays open and
// follows the device's new window, its history starting again; a plot whose
// device is not on the new line stays open, waiting, without samples.
void tst_Session::connectKeepsTheTrendPlots()
{
    // Trend plots survive Connect. A plot whose device is still on the bus follows its new window
    // and starts a fresh history; a plot for a device that is gone stays open without samples.
    QTemporaryDir dir;
    const QString busFile = dir.filePath(QStringLiteral("next.txt"));
    // On the new bus, T7 1234 is at address 5 with position 700, and a VL3 replaces the QC4.
    QVERIFY(test::writeFile(busFile, "T7 1234 5 pos=700\nVL3 1236 13\n"));
    // No store, so nothing is remembered or restored in this test.
    Rig rig("T7 1234 3 pos=100; QC4 1235 0", nullptr);
    rig.frame->Form_Load();
    FrameDiagnostics *diagnostics = rig.frame->diagnostics();
    TrendPlot *t7Plot = diagnostics->openTrendPlot(rig.windowOf<frmT7Main>(QStringLiteral("T7 #1234")));
    TrendPlot *qc4Plot = diagnostics->openTrendPlot(rig.windowOf<DeviceWindow>(QStringLiteral("QC4 #1235")));
    // Two turns give the T7 plot two samples, the first at position 100.
    QVERIFY(rig.turn());
    QVERIFY(rig.turn());
    QCOMPARE(t7Plot->samples().size(), size_t(2));
    QCOMPARE(t7Plot->samples().value(0, 1), 100.0);

    Connection next;
    QString error;
    QVERIFY(parseConnection(QStringLiteral("simulate:") + busFile, next, error));
    // Connects to the new bus file.
    QVERIFY2(rig.frame->connectTo(next, error), qPrintable(error));
    QCOMPARE(rig.titles(), (QStringList{"T7 #1234", "VL3 #1236"}));
    QVERIFY(rig.turn());
    // The same plot sub-window is kept, not reopened.
    QCOMPARE(rig.subOf(QStringLiteral("Trend Plot - T7 #1234")), t7Plot->parentWidget());
    // History starts again: after one turn, one sample, at 700.
    QCOMPARE(t7Plot->samples().size(), size_t(1));
    QCOMPARE(t7Plot->samples().value(0, 0), 700.0);
    QCOMPARE(rig.subOf(QStringLiteral("Trend Plot - QC4 #1235")), qc4Plot->parentWidget());
    // The QC4 is not on the new bus, so its plot has no samples.
    QCOMPARE(qc4Plot->samples().size(), size_t(0));
    // Its device's window closed by the user, the plot goes with it as before.
    QSignalSpy gone(t7Plot, &QObject::destroyed);
    rig.subOf(QStringLiteral("T7 #1234"))->close();
    QVERIFY(gone.wait(5000));
}

// The windows come back stacked as they were left, whatever order they open in.
void tst_Session::stackingOrderComesBack()
{
    // QMdiArea's StackingOrder lists windows from the bottom to the top.
    const auto stacking = [](Rig &rig) {
        QStringList titles;
        for (QMdiSubWindow *sub : rig.frame->clientArea()->subWindowList(QMdiArea::StackingOrder))
            titles << sub->widget()->windowTitle();
        return titles;
    };
    // Activating each window in turn raises it, so the last one, the T7, ends on top.
    const QStringList left{"Statistics", "QC4 #1235", "Trend Plot - T7 #1234", "T7 #1234"};
    {
        SessionStore store;
        Rig a("T7 1234 3; QC4 1235 0", &store);
        a.frame->Form_Load();
        a.frame->diagnostics()->openStatistics();
        a.frame->diagnostics()->openTrendPlot(a.windowOf<frmT7Main>(QStringLiteral("T7 #1234")));
        for (const QString &title : left)
            a.frame->clientArea()->setActiveSubWindow(a.subOf(title));
        QCOMPARE(stacking(a), left);
        a.frame->close();
    }
    SessionStore store;
    Rig b("T7 1234 3; QC4 1235 0", &store);
    b.frame->Form_Load();
    // The stacking comes back the same, and the top window is the active one.
    QCOMPARE(stacking(b), left);
    QCOMPARE(b.frame->clientArea()->activeSubWindow(), b.subOf(QStringLiteral("T7 #1234")));
}

// Disconnect chosen while the line's turn is between two windows: the rest of
// the turn still reads the bus, then the port goes.
void tst_Session::disconnectWaitsForTheTurn()
{
    // Disconnect chosen in the middle of a turn lets that turn finish reading every window, then
    // closes the port.
    SessionStore store;
    auto simulatedBus = simulated("T7 1234 3; QC4 1235 0; VL3 1236 13");
    sim::SimulatedBus *bus = simulatedBus.get();
    Rig rig(std::move(simulatedBus), &store);
    rig.frame->Form_Load();
    // A first turn so the bus is already being polled when the delayed turn starts.
    QVERIFY(rig.turn());
    const QList<DeviceWindow *> windows = rig.frame->deviceWindows();
    QCOMPARE(windows.size(), 3);
    // The first read of the next turn waits, on the line's thread, until the
    // screen's thread has chosen Disconnect.
    std::atomic<bool> asked{false}, chosen{false};
    // Sets a 1 ms call delay and installs the sleeper that stands in for it.
    bus->setCallDelay(std::chrono::milliseconds(1));
    bus->setSleeper([&](std::chrono::microseconds) {
        // exchange lets only the first call post the Disconnect; later calls return at once.
        if (asked.exchange(true))
            return;
        // Queued to the frame, so Disconnect runs on the screen's thread while the line's thread
        // waits below.
        QMetaObject::invokeMethod(
            rig.frame.get(),
            [&] {
                rig.frame->Disconnect();
                chosen = true;
            },
            Qt::QueuedConnection);
        // Waits at most kLineWaitMs for the screen to act, so a failure ends the wait instead of
        // hanging the test.
        QDeadlineTimer deadline(test::kLineWaitMs);
        while (!chosen && !deadline.hasExpired())
            QThread::msleep(1);
    });
    // Clears the call log, so the counts below cover this turn alone.
    bus->clearCalls();
    rig.turn();
    QVERIFY(chosen);
    // Every window of that turn was read, and only then did the port go.
    QCOMPARE(bus->callCount("T7GetPosition"), 1);
    QVERIFY(bus->callCount("QC4GetPosition") > 0);
    QCOMPARE(bus->callCount("VL3GetInput"), 1);
    const std::vector<std::string> calls = bus->callStrings();
    QVERIFY(!calls.empty());
    // The last call's name, the text before "(", must be CloseZLT: the port went after the reads.
    QCOMPARE(QString::fromStdString(calls.back()).section(u'(', 0, 0), QStringLiteral("CloseZLT"));
    QCOMPARE(bus->IsInitialized(), 0);
    // Disconnecting mid-turn marks no device as failed.
    for (DeviceWindow *window : windows)
        QVERIFY2(!window->DeviceFailed, qPrintable(window->windowTitle()));
    // Afterwards the line is held and a turn reports false.
    QVERIFY(!rig.turn());
}

// A remembered place against two screens side by side: too large for them or
// out of their reach is no place for a window.
void tst_Session::placesCheckedAgainstTheScreens_data()
{
    // An empty problem means the place is usable; otherwise it is the exact text expected from
    // placeProblem.
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("problem");  // empty: usable
    QTest::newRow("on the first screen") << QRect(20, 30, 760, 560) << "";
    // Exactly as wide as both screens together.
    QTest::newRow("across both screens") << QRect(-100, 0, 3840, 1080) << "";
    // Accepted although it lies entirely left of the screens.
    QTest::newRow("a title bar's reach off the left") << QRect(-3000, 100, 400, 300) << "";
    // Far larger than the 3840x1080 the two screens cover.
    QTest::newRow("two thousand million pixels a side") << QRect(0, 0, 2000000000, 2000000000)
                                                        << "larger than the screens (3840x1080)";
    // One pixel taller than the screens.
    QTest::newRow("taller than the screens") << QRect(0, 0, 400, 1081) << "larger than the screens (3840x1080)";
    // Near the top of the int range, yet x plus width (2147483300) still fits.
    QTest::newRow("near the end of the numbers") << QRect(2147483000, 10, 300, 200) << "out of reach of the screens";
    QTest::newRow("far above") << QRect(10, -5000, 300, 200) << "out of reach of the screens";
}

void tst_Session::placesCheckedAgainstTheScreens()
{
    QFETCH(QRect, place);
    QFETCH(QString, problem);
    // Two 1920x1080 screens side by side, united into one 3840x1080 rectangle at 0,0.
    const QRect screens = QRect(0, 0, 1920, 1080) | QRect(1920, 0, 1920, 1080);
    // Compares the exact text, or the empty string for a usable place.
    QCOMPARE(SessionStore::placeProblem(place, screens), problem);
}

// A remembered place far larger than the screens, as one damaged value gave
// the plot of a T7 (and so the program a core and memory to burn at every
// start): the window opens as it would without it, with one line naming the key.
void tst_Session::hugePlotPlaceGivesTheDefault_data()
{
    // Each row damages one of the three places in turn.
    QTest::addColumn<QString>("key");
    QTest::newRow("the plot") << "devices/T7/1234/plot/geometry";
    QTest::newRow("the device window") << "devices/T7/1234/geometry";
    QTest::newRow("the frame") << "frame/geometry";
}

void tst_Session::hugePlotPlaceGivesTheDefault()
{
    QFETCH(QString, key);
    {
        SessionStore store;
        // Remembers the T7's window place and an open plot, then overwrites one key with the huge
        // rectangle.
        store.setValue(QStringLiteral("devices/T7/1234/geometry"), QRect(10, 10, 300, 250));
        store.setValue(QStringLiteral("devices/T7/1234/plot/open"), true);
        store.setValue(key, QRect(0, 0, 2000000000, 2000000000));
    }
    SessionStore store;
    QStringList lines;
    // Collects warning lines so the test can check there is exactly one.
    store.setWarningSink([&lines](const QString &line) { lines << line; });
    Rig rig("T7 1234 3", &store);
    rig.frame->Form_Load();
    QMdiSubWindow *plot = rig.subOf(QStringLiteral("Trend Plot - T7 #1234"));
    QVERIFY(plot);
    // The whole virtual desktop, which is the size each window is checked against.
    const QRect screens = QGuiApplication::primaryScreen()->virtualGeometry();
    for (const QWidget *window : {static_cast<QWidget *>(rig.frame.get()), static_cast<QWidget *>(plot),
                                  static_cast<QWidget *>(rig.subOf(QStringLiteral("T7 #1234")))}) {
        QVERIFY2(window->width() <= screens.width() && window->height() <= screens.height(),
                 qPrintable(QStringLiteral("%1: %2x%3").arg(window->windowTitle()).arg(window->width()).arg(window->height())));
    }
    // One line only, naming the key and the screens' size.
    QCOMPARE(lines, QStringList{QStringLiteral("setting %1: larger than the screens (%2x%3); using the default")
                                    .arg(key).arg(screens.width()).arg(screens.height())});
}

// Provides main, which creates the application and runs every test slot of tst_Session.
QTEST_MAIN(tst_Session)
#include "tst_session.moc"
