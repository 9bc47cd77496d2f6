// The whole program over a real serial line: the frame on the serial driver,
// talking to simulated devices served on a pseudo-terminal.

#include "bus/status/ZltStatus.h"
#include "bus/drivers/DriverFactory.h"
#include "devices/common/ReadoutBox.h"
#include "devices/t7/frmT7Main.h"
#include "support/LineTurns.h"
#include "shell/BusPanel.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"
#include "support/RecordingInteraction.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace zlt;

namespace {

// Runs the whole program over a pseudo-terminal: the simulated devices, a server that serves them
// there, the serial driver opened on that terminal's path, and the frame built over the driver.
struct SerialBench {
    sim::SimulatedBus devices;
    std::unique_ptr<sim::BusServer> server;
    std::unique_ptr<BusDriver> driver;
    test::RecordingInteraction ui;
    std::unique_ptr<frmContainer> frame;

    bool start()
    {
        // The 9600 is the same speed the driver opens the line with in makeSerialBus below.
        server = std::make_unique<sim::BusServer>(devices, sim::BusServer::Options{1, false, 9600});
        std::string error;
        // If the terminal can't be opened, the reason is logged and start returns false, before
        // any driver or frame exists.
        if (!server->openPseudoTerminal(error)) {
            qWarning("%s", error.c_str());
            return false;
        }
        // The server is started before the driver and the frame are made, so it is already serving
        // when Form_Load scans.
        server->start();
        driver = makeSerialBus(server->path(), 9600);
        frame = std::make_unique<frmContainer>(*driver, ui);
        return true;
    }
    // Torn down in the reverse order of start: the frame before the driver it was built over, then
    // the driver, then the server.
    ~SerialBench()
    {
        frame.reset();
        driver.reset();
        if (server)
            server->stop();
    }
    frmT7Main *t7()
    {
        // Returns the first device window that is a frmT7Main, or null if the scan opened none.
        for (DeviceWindow *w : frame->deviceWindows())
            if (auto *t = qobject_cast<frmT7Main *>(w))
                return t;
        return nullptr;
    }
    void turn()
    {
        test::runTurn(*frame);
    }
};

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void scanOpensAWindowPerDevice();
    void silentDeviceFailsAndRestartRecovers();
};

void TestEndToEnd::scanOpensAWindowPerDevice()
{
    SerialBench b;
    QVERIFY(b.start());
    b.frame->Form_Load();
    QVERIFY(b.ui.messages.isEmpty());
    QCOMPARE(b.frame->deviceWindows().size(), 4);
    // The label index is the bus address: the T7 is at 3, and the QC4 is at 0.
    QCOMPARE(b.frame->busPanel()->lblDevice(3)->text(), QStringLiteral("T7 #1234"));
    QCOMPARE(b.frame->busPanel()->lblDevice(0)->text(), QStringLiteral("QC4 #1235"));
    frmT7Main *t7 = b.t7();
    QVERIFY(t7);
    QCOMPARE(t7->MyVer, 1.05f);
    b.turn();
    // A turn reads the position, so this is the value from the device.
    const int32_t first = t7->MyPosition;
    QTest::qWait(300);  // the default T7 turns by itself
    b.turn();
    QVERIFY(t7->MyPosition != first);
    QCOMPARE(t7->lblPosition->text(), QString::number(t7->MyPosition));

    b.frame->Exit();
    QVERIFY(b.frame->ended());
    QCOMPARE(b.frame->exitCode(), 0);
}

void TestEndToEnd::silentDeviceFailsAndRestartRecovers()
{
    SerialBench b;
    QVERIFY(b.start());
    b.frame->Form_Load();
    frmT7Main *t7 = b.t7();
    QVERIFY(t7);

    // Address 3 is the T7's, as its label showed in the scan test.
    b.devices.setSilent(3, true);
    QElapsedTimer timer;
    timer.start();
    b.turn();
    QVERIFY(t7->DeviceFailed);
    QVERIFY(timer.elapsed() < 5000);  // a silent device holds the loop for its timeouts only
    // The line's table holds the no-answer status under the window's index.
    QCOMPARE(b.frame->line().table.DeviceError[size_t(t7->MyIndex)], int32_t(ZLT_ERR_NO_ANSWER));
    QCOMPARE(b.frame->busPanel()->lblDevice(3)->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(t7->lblPosition->text(), QStringLiteral("Failed"));

    // The other windows keep polling; the failed one makes no more calls.
    const auto before = b.server->counters();
    b.turn();
    const auto after = b.server->counters();
    QVERIFY(after.replies > before.replies);
    // Requests this turn equal replies this turn, so no request went to the silent address.
    QCOMPARE(after.requests - before.requests, after.replies - before.replies);

    // "Get Last Error" shows the driver's words for it.
    t7->mnuLocalGetLastError->trigger();
    QCOMPARE(b.ui.messages.size(), 1);
    QCOMPARE(b.ui.messages[0].title, QStringLiteral("Error Code 200"));
    // The message names the silent address, and its title carries the error code.
    QVERIFY(b.ui.messages[0].text.contains(QLatin1String("address 3")));

    // Still silent: the restart fails again.
    t7->mnuLocalRestartDevice->trigger();
    QVERIFY(t7->DeviceFailed);
    // The failed restart leaves the restart menu in place.
    QVERIFY(t7->mnuLocalRestartDevice->isVisible());

    // Answering again: the restart brings the window back.
    b.devices.setSilent(3, false);
    t7->mnuLocalRestartDevice->trigger();
    // With the device answering, the restart clears the failure, and the label turns from red to
    // black.
    QVERIFY(!t7->DeviceFailed);
    QCOMPARE(b.frame->busPanel()->lblDevice(3)->palette().color(QPalette::WindowText), QColor(Qt::black));
    b.turn();
    QVERIFY(t7->lblPosition->text() != QStringLiteral("Failed"));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
