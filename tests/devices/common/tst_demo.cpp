/*
 * Tests for the demo mode. demoTick advances a DemoState, whose fields include counters, reals, a
 * walking bit, an accumulator and a random byte, using a seeded QRandomGenerator; the first tests
 * check the state after a given number of ticks. The other tests use a FrameHarness. They start
 * the frame in demo mode, check that the four device windows show the generator's values without
 * calling the driver, and replay the demo from the frame or from a device window's menu. They also
 * check that actions which would reach the bus are disabled or refused with a message.
 */
#include "devices/common/IndicatorArea.h"
#include "devices/common/ReadoutBox.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "support/LineTurns.h"
#include "shell/DemoGenerator.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace zlt;
using test::FrameHarness;

class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void generatorAfterTicks_data();
    void generatorAfterTicks();
    void accumulatorRoundsHalfToEven();
    void randomByteStaysInRange();
    void startUpNoRunsTheDemo();
    void windowsShowTheGenerator();
    void playDemoAgainContinuesTheWaveforms();
    void playDemoFromADeviceWindow();
    void refusalsInDemoMode();
};

// The expected state after a number of ticks: the four counters, the wave's direction, the walking
// bit and DemoReal[1], which grows by 50.2 per tick.
struct Expected {
    std::array<int32_t, 4> counters;
    bool rising;
    uint8_t walkingBit;
    double real1;
};
Q_DECLARE_METATYPE(Expected)

void TestDemo::generatorAfterTicks_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<Expected>("expected");
    // The wave runs -10, 0, 10, ... 3600, 3590, ...; the ramps grow by 2, 4, 8.
    QTest::newRow("1") << 1 << Expected{{-10, 2, 4, 8}, true, 1, 50.2};
    // At tick 50 the wave is 10 × (50 − 2) = 480, and the ramps are 2, 4 and 8 times 50.
    QTest::newRow("50") << 50 << Expected{{480, 100, 200, 400}, true, 1, 50 * 50.2};
    QTest::newRow("230") << 230 << Expected{{2280, 460, 920, 1840}, true, 2, 230 * 50.2};
    QTest::newRow("362: the wave turns") << 362 << Expected{{3600, 724, 1448, 2896}, false, 2, 362 * 50.2};
    QTest::newRow("1840: the bit has left") << 1840 << Expected{{3260, 3680, 7360, 14720}, false, 0, 1840 * 50.2};
    // At tick 3985 every field returns to zero.
    QTest::newRow("3985: everything restarts") << 3985 << Expected{{0, 0, 0, 0}, false, 0, 0.0};
}

void TestDemo::generatorAfterTicks()
{
    QFETCH(int, ticks);
    QFETCH(Expected, expected);
    DemoState demo;
    // A fixed seed makes the random bytes the same on every run.
    QRandomGenerator random(7);
    for (int i = 0; i < ticks; ++i)
        demoTick(demo, random);
    QCOMPARE(demo.DemoCounter, expected.counters);
    QCOMPARE(demo.DemoRising, expected.rising);
    QCOMPARE(demo.DemoWalkingBit, expected.walkingBit);
    QVERIFY(qAbs(demo.DemoReal[1] - expected.real1) < 1e-6);
    if (ticks == 1) {
        QCOMPARE(demo.DemoAccumulator, 0);
        QVERIFY(qAbs(demo.DemoReal[0] - 0.01) < 1e-12);
        QCOMPARE(demo.DemoRandomByte, uint8_t(0));  // the first random byte comes at tick 50
    }
    if (ticks == 50)
        QVERIFY(demo.DemoRandomByte >= 1 && demo.DemoRandomByte <= 254);
    if (ticks == 3985) {
        QCOMPARE(demo.DemoAccumulator, 0);
        QCOMPARE(demo.DemoReal[0], 0.0);
        QCOMPARE(demo.DemoRandomByte, uint8_t(0));
        // One further tick gives counter 1 the value 2, just as from a fresh state.
        demoTick(demo, random);  // and starts again from there
        QCOMPARE(demo.DemoCounter[1], 2);
    }
}

void TestDemo::accumulatorRoundsHalfToEven()
{
    // The wave is 10 (n - 2) at tick n: at tick 7 the sum is 0.5 and stays 0,
    // at tick 8 it is 0.6 and becomes 1, at tick 9 it is 1.7 and becomes 2.
    DemoState demo;
    QRandomGenerator random(1);
    // The accumulator's value after each of the first nine ticks.
    const int32_t expected[] = {0, 0, 0, 0, 0, 0, 0, 1, 2};
    for (int32_t value : expected) {
        demoTick(demo, random);
        QCOMPARE(demo.DemoAccumulator, value);
    }
}

void TestDemo::randomByteStaysInRange()
{
    DemoState demo;
    QRandomGenerator random(42);
    QSet<int> seen;
    for (int i = 0; i < 50 * 400; ++i) {
        demoTick(demo, random);
        // Counter 1 grows by 2 per tick, so it is a non-zero multiple of 100 every 50 ticks, when
        // a new random byte has been drawn.
        if (demo.DemoCounter[1] % 100 == 0 && demo.DemoCounter[1] != 0) {
            QVERIFY(demo.DemoRandomByte >= 1 && demo.DemoRandomByte <= 254);
            seen << demo.DemoRandomByte;
        }
    }
    // More than 100 distinct values among the samples shows that the byte varies and does not
    // repeat one value.
    QVERIFY(seen.size() > 100);
}

void TestDemo::startUpNoRunsTheDemo()
{
    FrameHarness h;
    // Starting with true enters demo mode: the driver is never initialised, it is closed once, and
    // the demo timer runs.
    h.frame->Form_Load(true);
    QVERIFY(h.demoMode());
    QCOMPARE(h.bus->callCount("InitializeZLT"), 0);
    QCOMPARE(h.bus->callCount("CloseZLT"), 1);
    QVERIFY(h.frame->tmrDemo()->isActive());
    QCOMPARE(h.windowClasses(), QStringList({"frmT7Main", "frmQC4Main", "frmVL3Main", "frmW6Main"}));
    // The demo windows carry fixed serial numbers from 1234 to 1237.
    QCOMPARE(h.window<frmT7Main>(0)->windowTitle(), QStringLiteral("T7 #1234"));
    QCOMPARE(h.window<frmQC4Main>(1)->windowTitle(), QStringLiteral("QC4 #1235"));
    QCOMPARE(h.window<frmVL3Main>(2)->windowTitle(), QStringLiteral("VL3 #1236"));
    QCOMPARE(h.window<frmW6Main>(3)->windowTitle(), QStringLiteral("ZLT-W6 #1237"));
    QCOMPARE(h.window<frmT7Main>(0)->MyVer, 2.0f);
}

void TestDemo::windowsShowTheGenerator()
{
    FrameHarness h;
    h.frame->Form_Load(true);
    // The start-up calls are cleared so that the empty-calls check below covers only the reads.
    h.bus->clearCalls();
    h.setDemo([](DemoState &demo) {
        demo.DemoAccumulator = 3650;
        demo.DemoCounter = {100, 200, -300, 400};
        demo.DemoReal = {12.5, 1234567.0};
        demo.DemoWalkingBit = 8;
        demo.DemoRandomByte = 0xA5;
    });
    for (DeviceWindow *w : h.frame->deviceWindows())
        w->readNow();

    QVERIFY(h.bus->calls().empty());  // nothing reaches the driver in demo mode
    QCOMPARE(h.window<frmT7Main>(0)->MyPosition, 50);  // 3650 mod 3600
    QCOMPARE(h.window<frmT7Main>(0)->lblPosition->text(), QStringLiteral("50"));
    QCOMPARE(h.line().positions.QC4Position, (std::array<int32_t, 4>{100, 200, -300, 400}));
    QCOMPARE(h.window<frmQC4Main>(1)->picPosition[2]->text(), QStringLiteral("#3 = -300"));
    QCOMPARE(h.window<frmVL3Main>(2)->picPosition[0]->text(), QStringLiteral("12.5"));
    QCOMPARE(h.window<frmVL3Main>(2)->picPosition[1]->text(), QStringLiteral("1234567"));
    QCOMPARE(h.window<frmVL3Main>(2)->MyInputs, 8);
    // 0xA5 has bit 0 set and bit 1 clear, hence ON and then OFF.
    QCOMPARE(h.window<frmW6Main>(3)->InputValue, 0xA5);
    QCOMPARE(h.window<frmW6Main>(3)->lblInputStatus[0]->text(), QStringLiteral("ON"));
    QCOMPARE(h.window<frmW6Main>(3)->lblInputStatus[1]->text(), QStringLiteral("OFF"));

    // A negative accumulator keeps its sign through the remainder.
    h.setDemo([](DemoState &demo) { demo.DemoAccumulator = -3601; });
    h.window<frmT7Main>(0)->readNow();
    // -3601 % 3600 is -1, because the remainder takes the sign of the dividend.
    QCOMPARE(h.window<frmT7Main>(0)->MyPosition, -1);
}

void TestDemo::playDemoAgainContinuesTheWaveforms()
{
    FrameHarness h;
    h.frame->Form_Load(true);
    // The wait lets the timer run for at least ten ticks, so a reset would be seen below.
    QTRY_VERIFY_WITH_TIMEOUT(h.demo().DemoCounter[1] >= 20, 5000);
    // A QPointer is used because replaying may delete the old window.
    QPointer<DeviceWindow> oldT7 = h.windowSlots()[0];
    const int32_t before = h.demo().DemoCounter[1];
    h.frame->PlayDemo();
    QVERIFY(h.demo().DemoCounter[1] >= before);  // not reset
    QVERIFY(!oldT7 || !oldT7->isLoaded());
    QCOMPARE(h.windowClasses(), QStringList({"frmT7Main", "frmQC4Main", "frmVL3Main", "frmW6Main"}));
    QCOMPARE(h.line().table.WindowCount, 4);
    QVERIFY(!h.frame->line().UpdatesSuspended());
    // The replay closes the driver a second time.
    QCOMPARE(h.bus->callCount("CloseZLT"), 2);
    // The timer keeps advancing the same generator after the replay.
    QTRY_VERIFY_WITH_TIMEOUT(h.demo().DemoCounter[1] > before + 4, 5000);
}

void TestDemo::playDemoFromADeviceWindow()
{
    // Every device window's Help menu plays the demo like the frame's.
    FrameHarness h;
    // Started without true, the frame is not in demo mode until the menu item is triggered.
    h.frame->Form_Load();
    QVERIFY(!h.demoMode());
    DeviceWindow *qc4 = h.windowSlots()[1];
    qc4->menuItem(QStringLiteral("Play Demo"))->trigger();
    QVERIFY(h.demoMode());
    QVERIFY(h.frame->tmrDemo()->isActive());
    // In demo mode the QC4 window sits at address 0 and the VL3 window at 13.
    QCOMPARE(h.windowSlots()[1]->MyAddress, 0);
    QCOMPARE(h.windowSlots()[2]->MyAddress, 13);
    QCOMPARE(h.label(3)->text(), QStringLiteral("T7 #1234"));
    // The device windows disable what would reach the bus.
    DeviceWindow *t7 = h.windowSlots()[0];
    // Each of these menu items would reach the bus, so each is disabled in the demo.
    for (const char *caption : {"Set Mode", "Set Origin", "Set Absolute Position", "Set Resolution",
                                "Get Factory Info", "Change Address", "Reset Devices", "Set Baud Rate",
                                "Get Last Error"})
        QVERIFY2(!t7->menuItem(QLatin1String(caption))->isEnabled(), caption);
}

void TestDemo::refusalsInDemoMode()
{
    FrameHarness h;
    h.frame->Form_Load(true);
    auto *t7 = h.window<frmT7Main>(0);
    const struct {
        QWidget *target;
        const char *text;
    } clicks[] = {{t7->lblPosition, "Set Absolute Position is not available in demo mode"},
                  {t7->lblMode, "Set Mode is not available in demo mode"},
                  {t7->picResolution, "Set Resolution is not available in demo mode"},
                  {t7->picDisplay, "Get Factory Information is not available in demo mode"}};
    // Each click shows exactly one message titled "ZLT Explorer" with no icon; no prompt is ever
    // opened.
    for (const auto &click : clicks) {
        h.ui.messages.clear();
        QTest::mouseClick(click.target, Qt::LeftButton);
        QCOMPARE(h.ui.messageTexts(), QStringList{QString::fromLatin1(click.text)});
        QCOMPARE(h.ui.messages[0].title, QStringLiteral("ZLT Explorer"));
        QCOMPARE(h.ui.messages[0].icon, MsgIcon::None);
    }
    QVERIFY(h.ui.prompts.isEmpty());

    h.ui.messages.clear();
    h.frame->cmdReinitialize_Click();
    QCOMPARE(h.ui.messageTexts(), QStringList{"Reinitialize is not available in demo mode"});
    h.ui.messages.clear();
    // Changing the address is refused and leaves the window's address at 0.
    h.windowSlots()[1]->ZLTChangeAddress(5);
    QCOMPARE(h.ui.messageTexts(), QStringList{"Change Address is not available in demo mode"});
    QCOMPARE(h.windowSlots()[1]->MyAddress, 0);
}

QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
