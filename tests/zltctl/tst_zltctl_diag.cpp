// zltctl watch --stats and monitor, over the serial driver and a line that
// damages replies, and on the simulated bus.

#include "CtlCommands.h"
#include "support/CtlRun.h"

#include "bus/drivers/DriverFactory.h"
#include "bus/drivers/SerialBus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"
#include "sim/server/WireFault.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace zlt;
using test::makeBus;
using test::Result;
using test::runOn;
using test::runProgram;

namespace {

// A hook that lets `rounds` waits pass and then stops, without sleeping.
ctl::WatchHooks stopAfter(int rounds)
{
    auto left = std::make_shared<int>(rounds);
    return ctl::WatchHooks{{}, [left](int) { return (*left)-- > 0; }};
}

} // namespace

class TestZltctlDiag : public QObject {
    Q_OBJECT

private slots:
    // Two flipped replies on the line: watch --stats ends with the counters
    // that saw them, a line for the address and one for the bus.
    void watchStatsCountTheLineFaults()
    {
        // Next to the QC4, so the scan has no reason to ask the T7's address again.
        auto devices = makeBus("T7 100 1 pos=5; QC4 200 0");
        sim::BusServer server(*devices, sim::BusServer::Options{1, false, 115200});
        std::string error;
        QVERIFY2(server.openPseudoTerminal(error), error.c_str());
        server.start();
        auto driver = std::make_unique<SerialBus>(server.path(), 115200);
        // Slack for a server kept from the processor on a loaded machine, the
        // scan's slots included: the counts are about the flipped replies alone.
        SerialBus::Timing timing = driver->timing();
        timing.marginMs = 300;
        driver->setTiming(timing);
        sim::WireFault fault;
        QVERIFY(sim::WireFault::parse("flip@1x2", fault, error));
        // The line goes bad after the scan and the first read.
        bool added = false;
        const ctl::WatchHooks hooks{{}, [&](int) {
                                        if (!added)
                                            server.addFault(fault);
                                        added = true;
                                        return true;
                                    }};

        const Result r = runOn(*driver, QStringLiteral("watch 1 --count 3 --interval 0 --stats"), hooks);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        const QRegularExpression stats3(
            R"(^stats 1 transactions=3 timeouts=0 crc_errors=2 wrong_address=0 stale=0 retries=2 failures=0 )"
            R"(rtt_median_ms=\d+\.\d{3} rtt_p99_ms=\d+\.\d{3}$)");
        QVERIFY2(stats3.match(lines[3]).hasMatch(), qPrintable(lines[3]));
        // The bus line has the scan's traffic too.
        QVERIFY2(lines[4].startsWith(QStringLiteral("stats bus transactions=")), qPrintable(lines[4]));
        QVERIFY2(lines[4].contains(QStringLiteral(" crc_errors=2 ")), qPrintable(lines[4]));
    }

    // A watch that ends in a failure still prints the counters.
    void watchStatsAfterAFailure()
    {
        auto devices = makeBus("T7 100 3 pos=5");
        devices->injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 0, {}});
        const Result r = runOn(*devices, QStringLiteral("watch 3 --count 2 --stats"));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(QRegularExpression(R"(^stats 3 transactions=1 timeouts=1 .* failures=1 )",
                                                   QRegularExpression::MultilineOption)),
                 qPrintable(r.out));
    }

    // monitor scans, polls every device found and prints the frames decoded.
    void monitorPrintsEveryFrame()
    {
        auto devices = makeBus("T7 100 3 pos=5; QC4 200 0; VL3 300 13 pos1=1.5; W6 400 10 in=0xA5");
        const Result r = runOn(*devices, QStringLiteral("monitor --hex"), stopAfter(2));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.first().contains(QStringLiteral("->  addr 15  seq 1  Identify all  good  | A5 1F 07 00")),
                 qPrintable(lines.first()));
        // Two polling rounds: a T7 read, four QC4 reads, two VL3 reads and a
        // W6 read, each a request and its reply.
        QCOMPARE(lines.size(), 1 + 2 * 2 * 8);
        QVERIFY(r.out.contains(QStringLiteral("<-  addr 3  seq 2  ok (T7 get position)  [5]  good")));
        QVERIFY(r.out.contains(QStringLiteral("ok (VL3 get position 1)  [1.5]  good")));
        QVERIFY(r.out.contains(QStringLiteral("ok (W6 get inputs)  [165]  good")));
        QCOMPARE(r.out.count(QStringLiteral("QC4 get position  [3]")), 2);
    }

    void monitorNeedsTaps()
    {
        auto devices = makeBus("T7 100 3");
        Result r = runOn(*devices, QStringLiteral("monitor --seconds 0"));
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("invalid seconds '0'")), qPrintable(r.err));
        r = runOn(*devices, QStringLiteral("monitor extra"));
        QCOMPARE(r.code, 2);
    }
};

QTEST_GUILESS_MAIN(TestZltctlDiag)
#include "tst_zltctl_diag.moc"
