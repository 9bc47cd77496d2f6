/*
 * Exercises the frame and its device windows on a simulated bus: popup and menu-bar contents, the
 * polling turn, sleep, failure and recovery, bus reset, dialog placement and the T7 mode dialog.
 * Each test builds a FrameHarness and calls Form_Load first. The default bus puts a T7 at address
 * 3, a QC4 at 0, a VL3 at 13 and a W6 at 10 in window slots 0 to 3. Tests drive single polling
 * turns and inspect the call log, the line's address table and the widgets. Tables such as
 * DeviceError are indexed by slot, while address labels are indexed by bus address.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/ChildDialog.h"
#include "devices/common/ReadoutBox.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/t7/frmT7Mode.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "shell/FailedDeviceRetry.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QSignalSpy>
#include <QTimer>

using namespace zlt;
using test::FrameHarness;

namespace {

// One turn of the polling loop. A wake-up event is posted first, so that a
// turn that ends by waiting for events returns at once. True when the turn
// served the bus, false when it was idle.
bool turn(FrameHarness &h)
{
    return test::runTurn(*h.frame);
}

// The reads of a turn by operation and address, in order, each once.
QStringList readsOf(FrameHarness &h)
{
    // Matches only calls whose operation name contains "Get", capturing the name and its first
    // argument. For example, "QC4GetPosition(0, 2) = 0" becomes "QC4GetPosition(0)".
    static const QRegularExpression read(QStringLiteral("^(\\w+Get\\w+)\\((\\d+)"));
    QStringList reads;
    for (const QString &call : h.calls())
        if (const auto m = read.match(call); m.hasMatch())
            reads << m.captured(1) + QLatin1Char('(') + m.captured(2) + QLatin1Char(')');
    // removeDuplicates keeps first occurrences, so a QC4's four port reads collapse into one entry
    // and the order of windows is kept.
    reads.removeDuplicates();
    return reads;
}

QStringList popupCaptions(DeviceWindow *w)
{
    QStringList captions;
    for (QAction *a : w->mnuLocal()->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return captions;
}

QColor textColor(QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

// Two T7s alone on the bus at addresses 1 and 2, so labels 1 and 2 and the line-wide sleep
// commands can be checked.
const char *const kTwoT7s = "T7 100 1 res=3600 speed=100\nT7 101 2 res=1000\n";

} // namespace

class TestFramework : public QObject {
    Q_OBJECT

private slots:
    void popupItemsInOrder_data();
    void popupItemsInOrder();
    void popupOpensUnderTheMenuLabel();
    void menuBarFollowsTheActiveWindow();
    void pollingServesWindowsInLoadOrder();
    void suspendedTurnServesNothingButEvents();
    void turnWithoutDeviceCallsIsIdle_data();
    void turnWithoutDeviceCallsIsIdle();
    void sleepingT7sShowSleepAndAreNotRead();
    void sleepAndWakeupAcrossTwoT7s();
    void windowClosedDuringATurnIsPassedOver();
    void failedStateAndRestart();
    void restartWhileStillSilentFailsAgain();
    void retryFailedDevices_data();
    void retryFailedDevices();
    void getLastErrorWithoutError();
    void closingAFailedWindowKeepsItsRedLabel();
    void resetDevicesZeroesEveryWindow();
    void dialogPlacement();
    void modeDialogWaitEndsWithPlayDemo();
    void modeDialogOkWritesTheMode();
    void refusedTimerResolutionIsReportedOnce();
};

void TestFramework::popupItemsInOrder_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QStringList>("items");
    // Every model's popup contains the bus group and the error tail. The W6 popup holds nothing
    // else.
    const QStringList bus{"Change Address", "Set Baud Rate", "Reset Devices", "Get Factory Info"};
    const QStringList tail{"-", "Get Last Error", "Restart Device"};
    const QStringList recording{"-", "Show Data Recording Panel", "Hide Data Recording Panel"};
    QTest::newRow("T7") << 0
                        << QStringList{"Set Mode", "Set Origin", "Set Absolute Position", "Set Resolution", "-"} + bus +
                               QStringList{"-", "Display Rotary Line", "Display Linear Line"} + tail + recording;
    QStringList qc4{"Set Mode"};
    // QC4 items come in four per-port families, each preceded by a separator and numbered 1 to 4.
    for (const char *family : {"Set Absolute Position #", "Set Resolution #", "Set CMR #", "Reset Position #"}) {
        qc4 << "-";
        for (int n = 1; n <= 4; ++n)
            qc4 << QString::fromLatin1(family) + QString::number(n);
    }
    QTest::newRow("QC4") << 1 << qc4 + QStringList{"-"} + bus +
                                    QStringList{"-", "Display Rotary Lines", "Display Linear Lines"} + tail + recording;
    QTest::newRow("VL3") << 2
                         << QStringList{"Set Mode", "Set Origin", "Set Absolute Position #1", "Set Absolute Position #2",
                                        "Set Resolution", "-"} +
                                bus +
                                QStringList{"-", "Display Rotary Lines", "Display Linear Lines", "-",
                                            "Display Another ZLT Device on VL3 Display#1",
                                            "Display Another ZLT Device on VL3 Display#2"} +
                                tail + recording;
    QTest::newRow("W6") << 3 << bus + tail;
}

void TestFramework::popupItemsInOrder()
{
    QFETCH(int, slot);
    QFETCH(QStringList, items);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    QCOMPARE(w->mnuLocal()->title(), QStringLiteral("MyMenu"));
    QCOMPARE(popupCaptions(w), items);
    // Restart Device stays hidden until the window fails, and the hide-panel and rotary items
    // start disabled. Those two checks are skipped where the window has no such item.
    QVERIFY(!w->mnuLocalRestartDevice->isVisible());
    if (w->mnuLocalHidePicFile)
        QVERIFY(!w->mnuLocalHidePicFile->isEnabled());
    if (w->mnuLocalRotary)
        QVERIFY(!w->mnuLocalRotary->isEnabled());
}

void TestFramework::popupOpensUnderTheMenuLabel()
{
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[0];
    QCOMPARE(w->lblMenu()->text(), QStringLiteral("Menu"));
    QCOMPARE(w->lblMenu()->pos(), QPoint(0, 0));
    QTest::mouseClick(w->lblMenu(), Qt::LeftButton);
    // QTRY_VERIFY polls, so a popup that becomes visible only after the click returns still
    // passes.
    QTRY_VERIFY(w->mnuLocal()->isVisible());
    // The popup's top left equals the label's bottom left in global coordinates, which puts the
    // menu right under the label.
    const QPoint expected = w->lblMenu()->mapToGlobal(QPoint(0, w->lblMenu()->height()));
    QCOMPARE(w->mnuLocal()->pos(), expected);
    w->mnuLocal()->close();
}

void TestFramework::menuBarFollowsTheActiveWindow()
{
    FrameHarness h(kTwoT7s);
    h.frame->Form_Load();
    // Hidden actions get a " (hidden)" suffix, so one comparison checks both titles and
    // visibility.
    auto titles = [&h] {
        QStringList list;
        for (QAction *a : h.frame->menuBar()->actions())
            list << a->text() + (a->isVisible() ? QString() : QStringLiteral(" (hidden)"));
        return list;
    };
    QMdiArea *area = h.frame->clientArea();
    QList<QMdiSubWindow *> subs = area->subWindowList(QMdiArea::CreationOrder);
    area->setActiveSubWindow(subs[0]);
    QCOMPARE(titles(), QStringList({"&Window", "T7 &Options", "&Bus", "&Diagnostics", "&Help"}));
    // Only the active window's address label is bold. Activating the second sub-window moves the
    // bold to label 2.
    QVERIFY(h.label(1)->font().bold());
    QVERIFY(!h.label(2)->font().bold());
    area->setActiveSubWindow(subs[1]);
    QVERIFY(!h.label(1)->font().bold());
    QVERIFY(h.label(2)->font().bold());

    // With another model on the bus the sleep commands are not offered.
    FrameHarness mixed;
    mixed.frame->Form_Load();
    auto *t7 = mixed.window<frmT7Main>(0);
    QVERIFY(!t7->mnuOptions->menuAction()->isVisible());
}

void TestFramework::pollingServesWindowsInLoadOrder()
{
    FrameHarness h;
    h.frame->Form_Load();
    // Clearing the calls made while loading leaves readsOf with this turn's calls only.
    h.bus->clearCalls();
    turn(h);
    // Reads follow load order, one window after another. The VL3 is read on both channels and its
    // input in the same turn.
    QCOMPARE(readsOf(h), QStringList({"T7GetPosition(3)", "QC4GetPosition(0)", "VL3GetPosition1(13)",
                                      "VL3GetPosition2(13)", "VL3GetInput(13)", "W6GetInput(10)"}));
    QCOMPARE(h.bus->callCount("QC4GetPosition"), 4);  // the default QC4 has every port active
    // The read result has replaced the label's initial "Position" caption.
    QVERIFY(h.window<frmT7Main>(0)->lblPosition->text() != QStringLiteral("Position"));
}

void TestFramework::suspendedTurnServesNothingButEvents()
{
    FrameHarness h;
    h.frame->Form_Load();
    h.frame->line().setUpdatesSuspended(true);
    h.bus->clearCalls();
    bool handled = false;
    // A zero-delay timer queued before the turn shows that events are processed even though no bus
    // call is made.
    QTimer::singleShot(0, h.frame.get(), [&handled] { handled = true; });
    turn(h);
    QVERIFY(h.bus->calls().empty());
    QVERIFY(handled);  // events still run
    // Commands still respond while suspended.
    h.windowSlots()[3]->mnuLocalGetLastError->trigger();
    QCOMPARE(h.ui.messageTexts(), QStringList{"No errors found"});
}

void TestFramework::turnWithoutDeviceCallsIsIdle_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("served");
    // An empty bus column means the default bus. Each idle row removes every reason to call a
    // device: demo mode, all windows disabled, suspension, a QC4 with no active port, or only T7s
    // while asleep.
    QTest::newRow("live devices") << "" << "" << true;
    QTest::newRow("demo mode") << "" << "demo" << false;
    QTest::newRow("every window failed") << "" << "failed" << false;
    QTest::newRow("updates suspended") << "" << "suspended" << false;
    QTest::newRow("a QC4 with no active port") << "QC4 10 2 mode=0\n" << "" << false;
    QTest::newRow("the T7s asleep") << "T7 11 1\nT7 12 2\n" << "sleep" << false;
}

void TestFramework::turnWithoutDeviceCallsIsIdle()
{
    // An idle turn waits for the next event instead of spinning.
    QFETCH(QString, bus);
    QFETCH(QString, situation);
    // The temporary byte array behind qPrintable lives until the end of this full expression,
    // which covers the constructor call.
    FrameHarness h(bus.isEmpty() ? nullptr : qPrintable(bus));
    h.frame->Form_Load(situation == QLatin1String("demo"));
    if (situation == QLatin1String("failed"))
        for (DeviceWindow *w : h.frame->deviceWindows())
            w->DisableDevice();
    h.frame->line().setUpdatesSuspended(situation == QLatin1String("suspended"));
    // Both setters run on every row, and each is true only when the row names that situation.
    h.frame->line().setSleepMode(situation == QLatin1String("sleep"));
    QTEST(turn(h), "served");
}

void TestFramework::sleepingT7sShowSleepAndAreNotRead()
{
    FrameHarness h;
    h.frame->Form_Load();
    h.frame->line().setSleepMode(true);
    h.bus->clearCalls();
    turn(h);
    auto *t7 = h.window<frmT7Main>(0);
    // Sleeping T7s show "Mode = Sleep" without any read. The W6 still gets its one input read and
    // the QC4 its four port reads.
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode = Sleep"));
    QCOMPARE(h.bus->callCount("T7GetPosition") + h.bus->callCount("T7GetMode"), 0);
    QCOMPARE(h.bus->callCount("W6GetInput"), 1);
    QCOMPARE(h.bus->callCount("QC4GetPosition"), 4);

    // Woken, the next update reads the mode again and shows it in decimal.
    h.frame->line().setSleepMode(false);
    // Address 3 is the default T7, so its new mode 6 shows after the next turn.
    h.bus->modifyDevice(3, [](sim::SimDevice &d) { d.mode = 6; });
    turn(h);
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode = 6"));
}

void TestFramework::sleepAndWakeupAcrossTwoT7s()
{
    FrameHarness h(kTwoT7s);
    h.frame->Form_Load();
    auto *first = h.window<frmT7Main>(0);
    auto *second = h.window<frmT7Main>(1);
    // Sleep acts on the whole line: one T7SetSleep from the first window puts both T7s to sleep.
    first->mnuSleep->trigger();
    QVERIFY(h.frame->line().SleepMode());
    QCOMPARE(h.bus->callCount("T7SetSleep"), 1);
    QVERIFY(!first->DeviceFailed);  // commands off, but not failed
    QVERIFY(!first->mnuLocalT7SetMode->isEnabled());
    QVERIFY(!first->mnuLocalZLTChangeAdd->isEnabled());
    QVERIFY(!first->mnuLocalRestartDevice->isVisible());
    // The address label stays black, the colour of a window that has not failed.
    QCOMPARE(textColor(h.label(1)), QColor(Qt::black));
    h.bus->clearCalls();
    turn(h);
    QCOMPARE(first->lblMode->text(), QStringLiteral("Mode = Sleep"));
    QCOMPARE(second->lblMode->text(), QStringLiteral("Mode = Sleep"));
    // With only sleeping T7s on the bus, the turn makes no call at all.
    QVERIFY(h.bus->calls().empty());

    // Wakeup from the other window also acts line-wide with a single T7SetWakeup, and the next
    // turn reads both modes again.
    second->mnuWakeup->trigger();
    QVERIFY(!h.frame->line().SleepMode());
    QCOMPARE(h.bus->callCount("T7SetWakeup"), 1);
    turn(h);
    QCOMPARE(first->lblMode->text(), QStringLiteral("Mode = 0"));
    QCOMPARE(second->lblMode->text(), QStringLiteral("Mode = 0"));
    QVERIFY(!first->mnuLocalT7SetMode->isEnabled());  // stays off in the window that slept
    QVERIFY(second->mnuLocalT7SetMode->isEnabled());
}

void TestFramework::windowClosedDuringATurnIsPassedOver()
{
    FrameHarness h;
    h.frame->Form_Load();
    h.bus->clearCalls();
    // The QC4 closes itself from its own menu while the T7 is being served.
    QSignalSpy spy(h.windowSlots()[1].data(), &QObject::destroyed);
    // Being queued, the close runs inside the turn's own event processing rather than before the
    // turn starts, so the loop meets a window that closed mid-turn.
    QMetaObject::invokeMethod(
        h.frame.get(), [&h] { qobject_cast<QMdiSubWindow *>(h.windowSlots()[1]->parentWidget())->close(); },
        Qt::QueuedConnection);
    turn(h);
    // The T7 before the closed QC4 and the VL3 and W6 after it are each read once. The QC4 gets no
    // read.
    QCOMPARE(h.bus->callCount("T7GetPosition"), 1);
    QCOMPARE(h.bus->callCount("QC4GetPosition"), 0);
    QCOMPARE(h.bus->callCount("VL3GetPosition1"), 1);
    QCOMPARE(h.bus->callCount("W6GetInput"), 1);
    // Closing unloads address 0 and lowers the window count to 3, but the label for address 0
    // stays shown.
    QVERIFY(!h.line().table.AddressLoaded[0]);
    QCOMPARE(h.line().table.WindowCount, 3);
    QVERIFY(!h.label(0)->isHidden());
    turn(h);  // the closed window is deleted at the loop's own level
    // destroyed fires only by the end of the second turn, matching the deferred deletion.
    QCOMPARE(spy.count(), 1);
}

void TestFramework::failedStateAndRestart()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    // The fault makes the T7's next position read at address 3 go unanswered.
    h.bus->injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 1, "the T7 at address 3 did not answer"});
    turn(h);

    QVERIFY(t7->DeviceFailed);
    QCOMPARE(t7->lblPosition->text(), QStringLiteral("Failed"));
    QCOMPARE(h.line().table.DeviceError[0], int32_t(ZLT_ERR_NO_ANSWER));
    QCOMPARE(textColor(h.label(3)), QColor(Qt::red));
    QVERIFY(t7->mnuLocalRestartDevice->isVisible());
    // Every command that talks to the device is disabled after a failure. Get Last Error stays
    // enabled so the stored error can be read.
    for (QAction *a : {t7->mnuLocalT7SetMode, t7->mnuLocalT7SetOrigin, t7->mnuLocalT7SetPos, t7->mnuLocalT7SetRes,
                       t7->mnuLocalZLTChangeAdd, t7->mnuLocalZLTSetBaudRate, t7->mnuLocalZLTResetZLT})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(t7->mnuLocalGetLastError->isEnabled());
    QVERIFY(!t7->picPosition->isEnabled());
    // The other windows go on; the failed one makes no more calls.
    h.bus->clearCalls();
    turn(h);
    QCOMPARE(h.bus->callCount("T7GetPosition"), 0);
    QCOMPARE(h.bus->callCount("W6GetInput"), 1);

    // captureDriverText records the driver's error text when each message is raised. The box must
    // show exactly that text, titled with the error code.
    h.captureDriverText();
    t7->mnuLocalGetLastError->trigger();
    QCOMPARE(h.ui.messages.size(), 1);
    QCOMPARE(h.ui.messages[0].title, QStringLiteral("Error Code 200"));
    QCOMPARE(h.ui.messages[0].icon, MsgIcon::Exclamation);
    QCOMPARE(h.ui.messages[0].text, h.textsAtMessages[0]);

    // Restart clears the failed state, hides its own item, turns the label black and re-enables
    // commands before any turn runs.
    t7->mnuLocalRestartDevice->trigger();
    QVERIFY(!t7->DeviceFailed);
    QVERIFY(!t7->mnuLocalRestartDevice->isVisible());
    QCOMPARE(textColor(h.label(3)), QColor(Qt::black));
    QVERIFY(t7->mnuLocalT7SetMode->isEnabled());
    QCOMPARE(h.line().table.DeviceError[0], int32_t(ZLT_ERR_NO_ANSWER));  // kept for Get Last Error
    turn(h);
    QVERIFY(t7->lblPosition->text() != QStringLiteral("Failed"));
}

void TestFramework::restartWhileStillSilentFailsAgain()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *w6 = h.window<frmW6Main>(3);
    h.bus->setSilent(10, true);
    turn(h);
    QVERIFY(w6->DeviceFailed);
    // The busy fault on W6SetMotors makes the restart fail again. Its code replaces the stored
    // no-answer code in slot 3.
    h.bus->injectFault({"W6SetMotors", ZLT_ERR_DEVICE_BUSY, 10, 0, {}});
    w6->mnuLocalRestartDevice->trigger();
    QVERIFY(w6->DeviceFailed);
    QVERIFY(w6->mnuLocalRestartDevice->isVisible());
    QCOMPARE(h.line().table.DeviceError[3], int32_t(ZLT_ERR_DEVICE_BUSY));
    QCOMPARE(textColor(h.label(10)), QColor(Qt::red));

    // Answering again, the restart brings it back.
    h.bus->clearFaults();
    h.bus->setSilent(10, false);
    w6->mnuLocalRestartDevice->trigger();
    QVERIFY(!w6->DeviceFailed);
    // After a successful restart the title shows model and serial.
    QCOMPARE(w6->windowTitle(), QStringLiteral("ZLT-W6 #1237"));
}

void TestFramework::retryFailedDevices_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("read");  // the call that asks the device
    QTest::addColumn<bool>("on");
    QTest::newRow("T7, on") << 0 << 3 << "T7GetPosition" << true;
    QTest::newRow("W6, on") << 3 << 10 << "W6GetInput" << true;
    QTest::newRow("T7, off") << 0 << 3 << "T7GetPosition" << false;
}

// A silent device fails its window; with "Retry Failed Devices" on, it is
// asked again between turns and its window comes back once it answers. Off,
// the window stays failed and the device is not asked.
void TestFramework::retryFailedDevices()
{
    QFETCH(int, slot);
    QFETCH(int, address);
    QFETCH(QString, read);
    QFETCH(bool, on);
    FrameHarness h;
    h.frame->Form_Load();
    FailedDeviceRetry *retry = h.frame->failedDeviceRetry();
    QAction *item = nullptr;
    // The item is found by its caption in the Bus menu. A null result fails the next check.
    for (QAction *a : h.frame->busMenu()->actions())
        if (a->text() == QStringLiteral("&Retry Failed Devices"))
            item = a;
    QVERIFY(item && item->isCheckable());
    QVERIFY(item->isChecked());  // on by default
    QVERIFY(retry->isOn());
    // Two triggers toggle it off and back on. The off row triggers a third time to leave it off.
    item->trigger();
    item->trigger();
    QVERIFY(retry->isOn());
    if (!on)
        item->trigger();
    QCOMPARE(retry->isOn(), on);

    DeviceWindow *window = h.windowSlots()[size_t(slot)];
    // Silencing the address fails the window on the next turn whether retry is on or off.
    h.bus->setSilent(address, true);
    turn(h);
    QVERIFY(window->DeviceFailed);

    // Still silent: asked, and still failed.
    h.bus->clearCalls();
    // retryNow starts a retry at once, so the test need not wait for one between turns.
    if (on)
        retry->retryNow();
    turn(h);  // the answer comes back before the turn's end
    // With retry on, exactly one read reaches the still-silent device, and with it off, none does.
    // A retry that fails posts no status message.
    QCOMPARE(h.bus->callCount(read.toStdString()), on ? 1 : 0);
    QVERIFY(window->DeviceFailed);
    QVERIFY(h.frame->statusBar()->currentMessage().isEmpty());

    h.bus->setSilent(address, false);
    if (on)
        retry->retryNow();
    turn(h);
    // Once the device answers, retry restores the window: Restart hides, the label turns black and
    // the status bar names the window with " answers again". With retry off, everything stays
    // failed.
    QCOMPARE(window->DeviceFailed, !on);
    QCOMPARE(window->mnuLocalRestartDevice->isVisible(), !on);
    QCOMPARE(textColor(h.label(address)), on ? QColor(Qt::black) : QColor(Qt::red));
    QCOMPARE(h.frame->statusBar()->currentMessage(),
             on ? window->windowTitle() + QStringLiteral(" answers again") : QString());
    h.bus->clearCalls();
    turn(h);
    QCOMPARE(h.bus->callCount(read.toStdString()), on ? 1 : 0);  // polled again, or not at all
}

void TestFramework::getLastErrorWithoutError()
{
    FrameHarness h;
    h.frame->Form_Load();
    // Slot 2 is the VL3, which has no stored error, so an information box titled "Get Last Error"
    // appears.
    h.windowSlots()[2]->mnuLocalGetLastError->trigger();
    QCOMPARE(h.ui.messages.size(), 1);
    QCOMPARE(h.ui.messages[0].text, QStringLiteral("No errors found"));
    QCOMPARE(h.ui.messages[0].title, QStringLiteral("Get Last Error"));
    QCOMPARE(h.ui.messages[0].icon, MsgIcon::Information);
}

void TestFramework::closingAFailedWindowKeepsItsRedLabel()
{
    FrameHarness h;
    h.frame->Form_Load();
    h.bus->setSilent(13, true);
    turn(h);
    QVERIFY(h.windowSlots()[2]->DeviceFailed);
    // Closing the failed VL3's sub-window unloads address 13. Its label stays shown and red, still
    // reading model and serial.
    qobject_cast<QMdiSubWindow *>(h.windowSlots()[2]->parentWidget())->close();
    QVERIFY(!h.line().table.AddressLoaded[13]);
    QVERIFY(!h.label(13)->isHidden());
    QCOMPARE(textColor(h.label(13)), QColor(Qt::red));
    QCOMPARE(h.label(13)->text(), QStringLiteral("VL3 #1236"));
}

void TestFramework::resetDevicesZeroesEveryWindow()
{
    FrameHarness h;
    h.frame->Form_Load();
    // A non-default baud rate and W6 output are set first, so the reset can be seen to restore
    // them.
    h.line().CurrentBaudRate = 38400;
    h.window<frmW6Main>(3)->OutputByte = 0x0F;
    h.bus->clearCalls();
    h.windowSlots()[3]->mnuLocalZLTResetZLT->trigger();
    QCOMPARE(h.line().CurrentBaudRate, 9600);
    QCOMPARE(h.frame->lblStatusBar()->text(), QStringLiteral("Running"));
    // After ResetZLT, each window zeroes its device in slot order: the T7 sets its origin, the QC4
    // resets ports 0 to 3 and the VL3 zeroes both positions. The W6 makes no call but clears its
    // OutputByte.
    QCOMPARE(h.calls(), QStringList({"ResetZLT() = 0", "T7SetOrigin(3) = 0", "QC4Reset(0, 0) = 0",
                                     "QC4Reset(0, 1) = 0", "QC4Reset(0, 2) = 0", "QC4Reset(0, 3) = 0",
                                     "VL3SetPosition1(13, 0) = 0", "VL3SetPosition2(13, 0) = 0"}));
    QCOMPARE(h.window<frmW6Main>(3)->OutputByte, uint8_t(0));
    QVERIFY(h.ui.messages.isEmpty());

    // A failed reset is reported and the windows are zeroed all the same.
    h.bus->injectFault({"ResetZLT", ZLT_ERR_NO_ANSWER, -1, 1, "nobody"});
    h.bus->clearCalls();
    // The frame's own Bus menu handler runs the same reset as the window's item.
    h.frame->mnuZLTResetZLT_Click();
    QCOMPARE(h.ui.messages.size(), 1);
    QCOMPARE(h.ui.messages[0].title, QStringLiteral("Error Code 200"));
    QCOMPARE(h.bus->callCount("T7SetOrigin"), 1);
}

void TestFramework::dialogPlacement()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    auto *own = qobject_cast<QMdiSubWindow *>(t7->parentWidget());
    const QSize client = h.frame->clientArea()->viewport()->size();

    // Centred over the window...
    own->setGeometry(100, 50, 300, 300);
    // A 900 by 900 probe dialog is shown in the frame, so CenterDialogOver has a sub-window to
    // move.
    auto *dialog = new ChildDialog(h.frame->context(), QStringLiteral("probe"), 900, 900);
    dialog->showInFrame();
    t7->CenterDialogOver(dialog);
    QMdiSubWindow *sub = dialog->subWindow();
    // Centring takes half the window's width minus half the dialog's, then adds the window's own
    // position in the client area.
    QCOMPARE(sub->x(), t7->width() / 2 - dialog->width() / 2 + own->x());
    QCOMPARE(sub->y(), t7->height() / 2 - dialog->height() / 2 + own->y());
    // ...pushed back inside the client area at the bottom right...
    own->setGeometry(client.width() - 40, client.height() - 40, 300, 300);
    t7->CenterDialogOver(dialog);
    QCOMPARE(sub->x() + sub->width(), client.width());
    QCOMPARE(sub->y() + sub->height(), client.height());
    // ...and at the top left.
    own->setGeometry(-250, -250, 300, 300);
    t7->CenterDialogOver(dialog);
    QCOMPARE(sub->pos(), QPoint(0, 0));

    // While it is open no second dialog opens, and the line goes on polling.
    QVERIFY(h.dialogOpen());
    h.bus->clearCalls();
    // turn returns true: an open dialog does not stop polling.
    QVERIFY(turn(h));
    QVERIFY(h.bus->callCount("T7GetPosition") > 0);
    dialog->closeDialog();
    QVERIFY(!h.dialogOpen());
}

void TestFramework::modeDialogWaitEndsWithPlayDemo()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    bool dialogSeen = false;
    // After 20 ms, while SetMode's dialog is open, this records that the mode dialog exists and
    // switches to demo mode.
    QTimer::singleShot(20, h.frame.get(), [&] {
        dialogSeen = h.frame->clientArea()->findChild<frmT7Mode *>() != nullptr;
        h.frame->PlayDemo();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the watchdog is still running afterwards, the wait ended within 5 seconds instead of
    // hanging.
    watchdog.start(5000);
    t7->SetMode();  // returns at once: the dialog is open
    QVERIFY(test::waitForDialogsToClose(*h.frame));
    QVERIFY(watchdog.isActive());
    QVERIFY(dialogSeen);
    // Switching to demo rebuilds four windows, ends the wait without any T7SetMode call and leaves
    // updates running.
    QVERIFY(h.demoMode());
    QCOMPARE(h.bus->callCount("T7SetMode"), 0);
    QVERIFY(!h.frame->line().UpdatesSuspended());
    QCOMPARE(h.frame->deviceWindows().size(), 4);

    // Another wait in the rebuilt window starts afresh.
    auto *demoT7 = h.window<frmT7Main>(0);
    RegisterExchange handedBack;
    // The exchange is read after Cancel, so it must be neither open nor accepted.
    QTimer::singleShot(20, h.frame.get(), [&] {
        if (auto *dialog = h.frame->clientArea()->findChild<frmT7Mode *>()) {
            dialog->cmdCancel->click();
            handedBack = dialog->exchange();
        }
    });
    demoT7->SetMode();
    QVERIFY(test::waitForDialogsToClose(*h.frame));
    QVERIFY(!handedBack.open);
    QVERIFY(!handedBack.accepted);
}

void TestFramework::modeDialogOkWritesTheMode()
{
    FrameHarness h;
    h.frame->Form_Load();
    h.bus->modifyDevice(3, [](sim::SimDevice &d) { d.mode = 66; });
    auto *t7 = h.window<frmT7Main>(0);
    t7->InitForm();
    // InitForm shows the mode in hex, so 66 appears as "Mode= 42". After the dialog, the label
    // uses the "Mode: " form instead.
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode= 42"));
    QStringList checked;
    QTimer::singleShot(20, h.frame.get(), [&] {
        auto *dialog = h.frame->clientArea()->findChild<frmT7Mode *>();
        if (!dialog)
            return;
        for (QCheckBox *box : dialog->chkMode)
            if (box->isChecked())
                checked << box->text();
        // The title is the window's model and serial, padded with spaces to 30 characters.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("T7 #1234").leftJustified(30));
        QVERIFY(h.dialogOpen());
        dialog->cmdOK->click();
    });
    t7->SetMode();
    QVERIFY(test::waitForDialogsToClose(*h.frame));
    QCOMPARE(checked, QStringList({"Strobe", "/256"}));
    // OK with the boxes left as read writes mode 66 back to address 3.
    QCOMPARE(h.bus->lastCall()->toString(), std::string("T7SetMode(3, 66) = 0"));
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode: 42"));
    QVERIFY(!h.dialogOpen());

    // A second Set Mode while a dialog is open does nothing.
    h.setDialogOpen(true);
    h.bus->clearCalls();
    t7->SetMode();
    // With the flag set, no mode dialog opens; any left over from the OK above must be closed.
    QVERIFY(h.frame->clientArea()->findChild<frmT7Mode *>() == nullptr ||
            !h.frame->clientArea()->findChild<frmT7Mode *>()->isOpen());
}

void TestFramework::refusedTimerResolutionIsReportedOnce()
{
    FrameHarness h;
    // Sets the clock's answer to the timer period request so that the frame reports a refusal.
    h.clock.periodAnswer = 97;
    h.frame->Form_Load();
    // Exit after 100 ms ends the polling loop that UpdateDisplays runs.
    QTimer::singleShot(100, h.frame.get(), [&h] { h.frame->Exit(); });
    h.frame->UpdateDisplays();  // the line polls until Exit ends the program
    QVERIFY(test::waitFor([&h] { return h.ended(); }));
    // The refusal is reported exactly once, as an information box, and the program still polls and
    // exits with code 0.
    QCOMPARE(h.ui.messages.size(), 1);
    QCOMPARE(h.ui.messages[0].text, QStringLiteral("TimeBeginPeriod Error."));
    QCOMPARE(h.ui.messages[0].title, QStringLiteral("TimeBeginPeriod Error"));
    QCOMPARE(h.ui.messages[0].icon, MsgIcon::Information);
    QVERIFY(h.bus->callCount("T7GetPosition") > 0);  // polling ran anyway
    QVERIFY(h.ended());
    QCOMPARE(h.exitCode(), 0);
}

QTEST_MAIN(TestFramework)
#include "tst_framework.moc"
