/*
 * Tests the frame's start-up, reinitialize and exit paths against a simulated bus wrapped in
 * FrameHarness, which records every message box with the answer it was given, every bus call, the
 * device table, the device windows, and whether and with what exit code the program ended. Each
 * test builds a Harness, either with its default devices or with a description string, primes
 * faults or queued answers, then calls Form_Load, Exit or a reinitialize click and checks the
 * boxes, call log, table and windows. The last test instead runs the built program as a separate
 * offscreen process against a held pseudo-terminal line and reads its stderr.
 */
#include "bus/status/ZltStatus.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "shell/BusPanel.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"
#include "support/FrameHarness.h"
#include "support/PseudoTerminal.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace zlt;
using test::RecordingInteraction;

namespace {

// Text of the YesNoCancel prompt shown after InitializeZLT fails; it uses bare \r as line breaks,
// which the offscreen test turns into \n to match what the program writes to stderr.
const QString kInitFailedText = QStringLiteral(
    "Initialization Failed or there are no devices on the ZLT bus.\r\rDo you want to try again?\r\r"
    "Click YES to search the ZLT bus again,\rClick NO to play the ZLT Demo,\r"
    "Click Cancel to display the ZLT error and Exit.");

using Harness = test::FrameHarness;

// Shared check for every path that ends through the shutdown steps: the harness has ended with the
// given code, no device window remains and CloseZLT ran exactly once; a failed check here returns
// only from this helper, not from the calling test.
void verifyEndedByShutdown(Harness &h, int exitCode)
{
    QVERIFY(h.ended());
    QCOMPARE(h.exitCode(), exitCode);
    QVERIFY(h.frame->deviceWindows().isEmpty());
    QCOMPARE(h.bus->callCount("CloseZLT"), 1);
}

} // namespace

// QTest runs each private slot as a test function; the _data slot feeds rows to the slot of the
// same name without the suffix.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void normalScanOpensWindowsInSlotOrder();
    void frameIsLaidOutAndCentred();
    void failureThenYesThatSucceeds();
    void failureThenYesThatFails();
    void failureThenCancel();
    void failureThenNoStartsDemo();
    void invalidDevicesAreSkipped_data();
    void invalidDevicesAreSkipped();
    void reservedDeviceIsAcceptedWithoutWindow();
    void typeZeroEndsWithDeviceNumberError();
    void failedDeviceInfoEndsAtOnce();
    void moreDevicesThanTableSlots();
    void exitClosesEverything();
    void reinitializeRebuildsWindows();
    void reinitializeFailureShowsBothBoxes();
    void reinitializeRefusedInDemoMode();
    void offscreenStartupBoxGoesToStderr();
};

void TestStartup::normalScanOpensWindowsInSlotOrder()
{
    Harness h;
    h.frame->Form_Load();

    QVERIFY(!h.ended());
    QVERIFY(h.ui.messages.isEmpty());
    QCOMPARE(h.bus->callCount("InitializeZLT"), 1);
    // The first logged call is the start-up InitializeZLT with arguments 0 and 1 and result 0; the
    // reinitialize test expects 33 as the second argument instead.
    QCOMPARE(h.bus->calls().front().toString(), std::string("InitializeZLT(0, 1) = 0"));
    QCOMPARE(h.windowClasses(), QStringList({"frmT7Main", "frmQC4Main", "frmVL3Main", "frmW6Main"}));

    const DeviceTable &t = h.line().table;
    QCOMPARE(t.DeviceCount, 4);
    QCOMPARE(t.WindowCount, 4);
    // Slots follow the order in which the bus reports devices, not address order, so address 3
    // lands in slot 0 and address 0 in slot 1; title is carried but unchecked.
    const struct {
        int address, serial;
        const char *name, *title;
    } expected[] = {{3, 1234, "T7", "T7 #1234"},
                    {0, 1235, "QC4", "QC4 #1235"},
                    {13, 1236, "VL3", "VL3 #1236"},
                    {10, 1237, "W6", "ZLT-W6 #1237"}};
    for (int slot = 0; slot < 4; ++slot) {
        const auto &e = expected[slot];
        DeviceWindow *w = h.windowSlots()[size_t(slot)];
        QVERIFY(w);
        QCOMPARE(w->MyAddress, e.address);
        QCOMPARE(w->MySN, e.serial);
        QCOMPARE(w->MyIndex, slot);
        QCOMPARE(t.DeviceTypeName[size_t(slot)], QString::fromLatin1(e.name));
        // AddressSlot maps an address back to its slot, e.g. address 13 gives slot 2, while
        // AddressLoaded marks the address as taken.
        QCOMPARE(t.AddressSlot[size_t(e.address)], slot);
        QVERIFY(t.AddressLoaded[size_t(e.address)]);
        QCOMPARE(h.label(e.address)->text(), QStringLiteral("%1 #%2").arg(e.name).arg(e.serial));
        QVERIFY(!h.label(e.address)->isHidden());
        Q_UNUSED(e.title);
    }
    // QCOMPARE on floats compares fuzzily, so 1.05f matches the version the window parsed.
    QCOMPARE(qobject_cast<frmT7Main *>(h.windowSlots()[0].data())->MyVer, 1.05f);
    // Address 1 has no device, so its bus-panel label stays hidden.
    QVERIFY(h.label(1)->isHidden());
    QCOMPARE(h.frame->lblStatusBar()->text(), QStringLiteral("Running"));
    QCOMPARE(h.line().CurrentBaudRate, 9600);
    QVERIFY(!h.frame->line().UpdatesSuspended());
    QVERIFY(!h.demoMode());
    QVERIFY(!h.frame->tmrDemo()->isActive());
}

void TestStartup::frameIsLaidOutAndCentred()
{
    Harness h;
    h.frame->Form_Load();
    QVERIFY(h.frame->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = h.frame->frameGeometry();
    // Centred with integer division on the outer frame size: a 1920-wide screen and an 801-wide
    // frame give left 559.
    QCOMPARE(frame.left(), (screen.width() - frame.width()) / 2);
    QCOMPARE(frame.top(), (screen.height() - frame.height()) / 2);

    // The device windows are tiled side by side across the client area.
    QList<QMdiSubWindow *> subs = h.frame->clientArea()->subWindowList(QMdiArea::CreationOrder);
    QCOMPARE(subs.size(), 4);
    for (int i = 1; i < subs.size(); ++i) {
        QCOMPARE(subs[i]->y(), subs[0]->y());
        // Tiling allows one pixel of overlap: a window at x 0 and width 200 lets the next start at
        // 199 or later.
        QVERIFY(subs[i]->x() >= subs[i - 1]->x() + subs[i - 1]->width() - 1);
    }
    QCOMPARE(h.frame->busPanel()->lblGeneric(17)->text(), QStringLiteral("ZLT Bus"));
    QCOMPARE(h.frame->busPanel()->cmdReinitialize()->text(), QStringLiteral("Reinitialize"));
    QCOMPARE(h.frame->windowTitle(), QStringLiteral("ZLT Explorer"));
}

void TestStartup::failureThenYesThatSucceeds()
{
    Harness h;
    h.bus->failInitialize(ZLT_ERR_PORT_OPEN, "no port");
    h.ui.answers.enqueue(MsgResult::Yes);
    // The faults are cleared while the first box is showing, so the retry that Yes triggers
    // succeeds, giving two InitializeZLT calls and the normal four windows.
    h.ui.onMessage = [&h](const RecordingInteraction::Message &) { h.bus->clearFaults(); };
    h.frame->Form_Load();

    QCOMPARE(h.ui.messages.size(), 1);
    const auto &box = h.ui.messages.constFirst();
    QCOMPARE(box.text, kInitFailedText);
    QCOMPARE(box.title, QStringLiteral("ZLT Initialization Failed"));
    QCOMPARE(box.icon, MsgIcon::None);
    QCOMPARE(box.buttons, MsgButtons::YesNoCancel);
    QCOMPARE(box.defaultButton, MsgResult::Cancel);
    QCOMPARE(h.bus->callCount("InitializeZLT"), 2);
    QVERIFY(!h.ended());
    QCOMPARE(h.frame->deviceWindows().size(), 4);
}

void TestStartup::failureThenYesThatFails()
{
    Harness h;
    // The fault stays in place, so the retry after Yes fails again; the boxes are the retry
    // prompt, the No Devices Found box, then the driver error report.
    h.bus->failInitialize(ZLT_ERR_PORT_OPEN, "/dev/ttyUSB0: No such file or directory");
    h.ui.answers.enqueue(MsgResult::Yes);
    // Records the driver's error text at each box into textsAtMessages, so a box can be matched to
    // the text current when it appeared.
    h.captureDriverText();
    h.frame->Form_Load();

    QCOMPARE(h.ui.messages.size(), 3);
    const auto &none = h.ui.messages[1];
    QCOMPARE(none.text, QStringLiteral("No devices where found on the ZLT bus.\r\n"
                                       "Press Okay to display the ZLT error and Exit."));
    QCOMPARE(none.title, QStringLiteral("No Devices Found"));
    QCOMPARE(none.icon, MsgIcon::Exclamation);
    QCOMPARE(none.buttons, MsgButtons::OK);
    const auto &report = h.ui.messages[2];
    QCOMPARE(report.title, QStringLiteral("ZLT Error Code: 100"));
    QCOMPARE(report.text, h.textsAtMessages[2]);
    QVERIFY(report.text.contains(QLatin1String("No such file or directory")));
    QCOMPARE(report.icon, MsgIcon::Exclamation);
    verifyEndedByShutdown(h, 1);
}

void TestStartup::failureThenCancel()
{
    Harness h;
    h.bus->failInitialize(ZLT_ERR_PORT_OPEN, "busy");
    // Cancel skips the retry: InitializeZLT runs once and the error report follows the prompt
    // directly.
    h.ui.answers.enqueue(MsgResult::Cancel);
    h.captureDriverText();
    h.frame->Form_Load();

    QCOMPARE(h.ui.messages.size(), 2);
    QCOMPARE(h.ui.messages[1].title, QStringLiteral("ZLT Error Code: 100"));
    QCOMPARE(h.ui.messages[1].text, h.textsAtMessages[1]);
    QVERIFY(h.ui.messages[1].text.contains(QLatin1String("busy")));
    QCOMPARE(h.bus->callCount("InitializeZLT"), 1);
    verifyEndedByShutdown(h, 1);
}

void TestStartup::failureThenNoStartsDemo()
{
    Harness h;
    h.bus->failInitialize(ZLT_ERR_PORT_OPEN, "no port");
    // No switches to demo mode: the driver is closed once, the device count is never asked for, a
    // 50 ms demo timer starts and the same four windows are built with serials 1234 upward.
    h.ui.answers.enqueue(MsgResult::No);
    h.frame->Form_Load();

    QCOMPARE(h.ui.messages.size(), 1);
    QVERIFY(h.demoMode());
    QCOMPARE(h.bus->callCount("CloseZLT"), 1);
    QCOMPARE(h.bus->callCount("GetNumberOfDevices"), 0);
    QVERIFY(h.frame->tmrDemo()->isActive());
    QCOMPARE(h.frame->tmrDemo()->interval(), 50);
    QCOMPARE(h.windowClasses(), QStringList({"frmT7Main", "frmQC4Main", "frmVL3Main", "frmW6Main"}));
    const int addresses[] = {3, 0, 13, 10};
    for (int slot = 0; slot < 4; ++slot) {
        QCOMPARE(h.line().table.AddressSlot[size_t(addresses[slot])], slot);
        QCOMPARE(h.windowSlots()[size_t(slot)]->MyAddress, addresses[slot]);
        QCOMPARE(h.windowSlots()[size_t(slot)]->MySN, 1234 + slot);
    }
    QVERIFY(!h.ended());
}

void TestStartup::invalidDevicesAreSkipped_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("windows");
    // Each description line is type (name or number), serial, address; address 15 and type 6 are
    // the invalid cases, and the valid device beside them must still get its window.
    QTest::newRow("address 15 beside a T7") << "T7 10 1\nT7 11 15\n" << QStringList{"frmT7Main"};
    QTest::newRow("type 6 beside a W6") << "6 20 2\nW6 21 4\n" << QStringList{"frmW6Main"};
    QTest::newRow("only address 15") << "QC4 30 15\n" << QStringList{};
    QTest::newRow("only type 6") << "6 40 5\n" << QStringList{};
}

void TestStartup::invalidDevicesAreSkipped()
{
    QFETCH(QString, description);
    QFETCH(QStringList, windows);
    Harness h(description.toLatin1().constData());
    h.frame->Form_Load();

    // Rows that keep a valid device expect no box and a running program; rows with none expect the
    // "No devices found" box, suspended updates and shutdown with code 1.
    if (!windows.isEmpty()) {
        QVERIFY(h.ui.messages.isEmpty());
        QCOMPARE(h.windowClasses(), windows);
        QVERIFY(!h.ended());
        return;
    }
    QCOMPARE(h.ui.messages.size(), 1);
    const auto &box = h.ui.messages.constFirst();
    QCOMPARE(box.text,
             QStringLiteral("No devices found on the ZLT bus.\r\nOr the devices weren't setup properly"));
    QCOMPARE(box.title, QStringLiteral("No devices found"));
    QCOMPARE(box.icon, MsgIcon::None);
    QCOMPARE(box.buttons, MsgButtons::OK);
    QVERIFY(h.frame->line().UpdatesSuspended());
    verifyEndedByShutdown(h, 1);
}

void TestStartup::reservedDeviceIsAcceptedWithoutWindow()
{
    // Type 4 is entered in the table as Reserved but gets no window, and the program still reports
    // Running.
    Harness h("4 50 6\n");
    h.frame->Form_Load();
    QVERIFY(h.ui.messages.isEmpty());
    QVERIFY(h.frame->deviceWindows().isEmpty());
    QVERIFY(!h.windowSlots()[0]);
    QCOMPARE(h.line().table.DeviceTypeName[0], QStringLiteral("Reserved"));
    QCOMPARE(h.line().table.WindowCount, 0);
    QVERIFY(!h.ended());
    QCOMPARE(h.frame->lblStatusBar()->text(), QStringLiteral("Running"));
}

void TestStartup::typeZeroEndsWithDeviceNumberError()
{
    // A type 0 entry stops the scan at once: GetDeviceInfo runs for entries 0 and 1 only, and the
    // program shuts down with code 1.
    Harness h("T7 60 1\n0 61 2\nQC4 62 3\n");
    h.frame->Form_Load();
    QCOMPARE(h.ui.messages.size(), 1);
    const auto &box = h.ui.messages.constFirst();
    QCOMPARE(box.text, QStringLiteral("Device number error"));
    QCOMPARE(box.title, QStringLiteral("ZLT Explorer"));
    QCOMPARE(box.icon, MsgIcon::None);
    QCOMPARE(box.buttons, MsgButtons::OK);
    // The QC4 after it is never read.
    QCOMPARE(h.bus->callCount("GetDeviceInfo"), 2);
    verifyEndedByShutdown(h, 1);
}

void TestStartup::failedDeviceInfoEndsAtOnce()
{
    Harness h;
    // A GetDeviceInfo fault with ZLT_ERR_NO_ANSWER; its box title reads "Error Code", unlike the
    // "ZLT Error Code" title used after an initialize failure.
    h.bus->injectFault({"GetDeviceInfo", ZLT_ERR_NO_ANSWER, -1, 0, "device table entry 0 did not answer"});
    h.frame->Form_Load();
    QCOMPARE(h.ui.messages.size(), 1);
    const auto &box = h.ui.messages.constFirst();
    QCOMPARE(box.title, QStringLiteral("Error Code 200"));
    QCOMPARE(box.text, h.driverText());
    QVERIFY(box.text.contains(QLatin1String("device table entry 0 did not answer")));
    QVERIFY(h.ended());
    QCOMPARE(h.exitCode(), 1);
    // No shutdown steps: the driver is not closed.
    QCOMPARE(h.bus->callCount("CloseZLT"), 0);
}

void TestStartup::moreDevicesThanTableSlots()
{
    // A driver that reports 20 devices: the 16 slots are read, the rest ignored.
    Harness h("T7 70 0\n");
    // The bus reports 20 devices; reading stops at the 16 table slots while DeviceCount keeps the
    // reported 20.
    h.bus->setReportedCount(20);
    h.frame->Form_Load();
    QVERIFY(!h.ended());
    QCOMPARE(h.bus->callCount("GetDeviceInfo"), 16);
    QCOMPARE(h.line().table.DeviceCount, 20);
    // Slots 1..15 hold synthetic T7s at addresses 1..14 and 0.
    QCOMPARE(h.frame->deviceWindows().size(), 16);
}

void TestStartup::exitClosesEverything()
{
    Harness h;
    h.frame->Form_Load();
    QCOMPARE(h.frame->deviceWindows().size(), 4);
    // Exit ends with code 0 and clears WindowCount, every window slot and AddressLoaded for
    // addresses 0 to 14.
    h.frame->Exit();
    QVERIFY(h.frame->line().UpdatesSuspended());
    verifyEndedByShutdown(h, 0);
    QCOMPARE(h.line().table.WindowCount, 0);
    for (const auto &w : h.windowSlots())
        QVERIFY(!w);
    for (int a = 0; a < 15; ++a)
        QVERIFY(!h.line().table.AddressLoaded[size_t(a)]);
    // The labels stay as they were, without bold.
    QVERIFY(!h.label(3)->isHidden());
    QVERIFY(!h.label(3)->font().bold());
}

void TestStartup::reinitializeRebuildsWindows()
{
    Harness h;
    h.frame->Form_Load();
    QPointer<DeviceWindow> before = h.windowSlots()[0];
    // Clearing the log makes the reinitialize's InitializeZLT the first recorded call.
    h.bus->clearCalls();
    QTest::mouseClick(h.frame->busPanel()->cmdReinitialize(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Flushes deferred deletions so any window scheduled with deleteLater is destroyed before the
    // QPointer is checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(h.ui.messages.isEmpty());
    QCOMPARE(h.bus->calls().front().toString(), std::string("InitializeZLT(0, 33) = 0"));
    // Reinitialize does not close the driver, and the button is enabled again once it completes.
    QCOMPARE(h.bus->callCount("CloseZLT"), 0);
    QVERIFY(!before);  // the old windows are gone
    QCOMPARE(h.windowClasses(), QStringList({"frmT7Main", "frmQC4Main", "frmVL3Main", "frmW6Main"}));
    QCOMPARE(h.line().table.WindowCount, 4);
    QVERIFY(h.frame->busPanel()->cmdReinitialize()->isEnabled());
    QVERIFY(!h.frame->line().UpdatesSuspended());
    QCOMPARE(h.frame->lblStatusBar()->text(), QStringLiteral("Running"));
}

void TestStartup::reinitializeFailureShowsBothBoxes()
{
    Harness h;
    h.frame->Form_Load();
    // Start-up has already succeeded, so this fault only hits the reinitialize, which is called
    // directly rather than through a click.
    h.bus->failInitialize(ZLT_ERR_NO_DEVICES, "nothing answered at 9600 baud");
    h.captureDriverText();
    h.frame->cmdReinitialize_Click();

    QCOMPARE(h.ui.messages.size(), 2);
    // Two boxes appear: the driver error report, then a Critical box whose title writes "code" in
    // lower case; the status bar carries the code too and every address label ends hidden.
    QCOMPARE(h.ui.messages[0].title, QStringLiteral("Error Code 203"));
    QCOMPARE(h.ui.messages[0].text, h.textsAtMessages[0]);
    QVERIFY(h.ui.messages[0].text.contains(QLatin1String("nothing answered at 9600 baud")));
    QCOMPARE(h.ui.messages[0].icon, MsgIcon::Exclamation);
    QCOMPARE(h.ui.messages[1].text, QStringLiteral("Re-Initialization failed, exiting program!"));
    QCOMPARE(h.ui.messages[1].title, QStringLiteral("Error code 203"));
    QCOMPARE(h.ui.messages[1].icon, MsgIcon::Critical);
    QCOMPARE(h.frame->lblStatusBar()->text(), QStringLiteral("Re-Initialization Failed, Error Code 203"));
    verifyEndedByShutdown(h, 1);
    for (int a = 0; a < 15; ++a)
        QVERIFY(h.label(a)->isHidden());
}

void TestStartup::reinitializeRefusedInDemoMode()
{
    Harness h;
    h.bus->failInitialize(ZLT_ERR_PORT_OPEN, "no port");
    h.ui.answers.enqueue(MsgResult::No);
    h.frame->Form_Load();
    // In demo mode the click only shows a refusal box; the four demo windows stay and the demo
    // timer keeps running.
    h.frame->cmdReinitialize_Click();
    QCOMPARE(h.ui.messages.size(), 2);
    QCOMPARE(h.ui.messages[1].text, QStringLiteral("Reinitialize is not available in demo mode"));
    QCOMPARE(h.ui.messages[1].title, QStringLiteral("ZLT Explorer"));
    QCOMPARE(h.ui.messages[1].icon, MsgIcon::None);
    QCOMPARE(h.frame->deviceWindows().size(), 4);
    QVERIFY(h.frame->tmrDemo()->isActive());
}

// The program on a platform without a screen, its only port held by another
// program (a lock, as a second copy holds it): its start-up box waits for an
// answer nobody can give, so its text goes to stderr, and the port in use is
// named in the box's text, not only in its details.
void TestStartup::offscreenStartupBoxGoesToStderr()
{
    // Holds a pseudo-terminal line so the program finds its only port in use; the test needs the
    // hold to have succeeded.
    test::HeldLine line;
    QVERIFY(line.held());

    // A temporary home, config and runtime directory keep the child's settings and runtime files
    // away from the user's own.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points the program's port search at the held line's path.
    env.insert(QStringLiteral("ZLT_PORT_SEARCH"), line.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZLT_EXPLORER_PATH), {});
    QVERIFY(program.waitForStarted());

    const QString inUse = line.path() + QStringLiteral(": in use by another program");
    // Expected stderr: a heading line, the prompt with \r turned into \n, a blank line, then the
    // in-use text twice, once from the box text and once from its details.
    const QString expected = QStringLiteral("ZLT Initialization Failed:\n")
        + QString(kInitFailedText).replace(u'\r', u'\n') + QStringLiteral("\n\n") + inUse + u'\n' + inUse;
    QString err;
    QElapsedTimer waited;
    waited.start();
    // Collects stderr for up to 120 s, one read wait of at most 1 s at a time, stopping early once
    // the expected text appears or the program exits.
    while (!err.contains(expected) && program.state() == QProcess::Running && waited.elapsed() < 120'000) {
        program.waitForReadyRead(1000);
        err += QString::fromLocal8Bit(program.readAllStandardError());
    }
    // The state is taken before kill, since kill ends the process; a running program here shows it
    // is still blocked in the box.
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    // On failure the message prints everything read from stderr.
    QVERIFY2(err.contains(expected), qPrintable(err));
    QVERIFY(running);  // still waiting in the box
}

// QTEST_MAIN creates the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
