// Runs of test plans on simulated devices, in process: the verdict of each
// device, every step's values, limits and outcome, what stops a device and
// what does not. The devices and the run share one clock that moves only when
// the run waits, so every figure is exact.

#include "station/Plan.h"
#include "station/Run.h"

#include "model/DeviceTypes.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QTest>

using namespace zlt;
using namespace zlt::station;

namespace {

const char *const kBench = "T7 1234 3 fw=0x0105 res=3600 mode=4 step=10;"
                           "QC4 2000 0 fw=0x0102 res=1000 step2=5;"
                           "VL3 1236 13 fw=0x0201 in=0x05;"
                           "W6 1237 10 fw=0x0100 loop=0x0F loopdelay=50 in=0xA0";

// A simulated bus whose clock is the run's: milliseconds that pass only when
// the run waits. It can also hand back a T7 mode other than the one written.
class Bench : public sim::SimulatedBus {
public:
    explicit Bench(const sim::BusDescription &description) : SimulatedBus(description)
    {
        setClock([this] { return uint32_t(m_ms); });
    }

    double ms() const { return m_ms; }
    bool wait(int ms)
    {
        m_ms += ms;
        return true;
    }
    int32_t tamperedMode = -1;  // >= 0: what T7GetMode answers

protected:
    void carry(Transaction &transaction) override
    {
        SimulatedBus::carry(transaction);
        if (transaction.op == Op::T7GetMode && tamperedMode >= 0)
            transaction.out[0] = tamperedMode;
    }

private:
    double m_ms = 0;
};

std::unique_ptr<Bench> makeBench(const char *text = kBench)
{
    std::string error;
    const auto description = sim::BusDescription::parse(text, "bench", error);
    if (!description)
        qFatal("%s", error.c_str());
    auto bench = std::make_unique<Bench>(*description);
    bench->InitializeZLT(0, 1);
    return bench;
}

Plan planOf(const QByteArray &steps, const char *models = R"(["T7", "QC4", "VL3", "W6"])")
{
    const PlanFile file = parsePlan(QByteArray(R"({"format_version": 1, "name": "bench", "models": )") + models
                                        + R"(, "steps": [)" + steps + "]}",
                                    QString());
    if (!file.ok())
        qFatal("%s", qPrintable(file.errorText()));
    return file.plan;
}

std::vector<DeviceUnderTest> scanned(BusDriver &bus)
{
    std::vector<DeviceUnderTest> devices;
    for (int32_t i = 0; i < bus.GetNumberOfDevices(); ++i) {
        DeviceUnderTest d;
        d.index = i;
        bus.GetDeviceInfo(i, d.type, d.serial, d.version, d.address);
        devices.push_back(d);
    }
    return devices;
}

// The run's hooks on the bench's clock; prompts answered with `answer`.
RunHooks benchHooks(Bench &bench, std::function<bool(const DeviceUnderTest &, const Step &)> answer = {})
{
    RunHooks hooks;
    hooks.clock = [&bench] { return bench.ms() / 1000.0; };
    hooks.wait = [&bench](int ms) { return bench.wait(ms); };
    hooks.prompt = std::move(answer);
    return hooks;
}

RunResult runOn(Bench &bench, const Plan &plan, RunHooks hooks = {})
{
    if (!hooks.clock)
        hooks = benchHooks(bench, hooks.prompt);
    return runPlan(bench, plan, devicesForPlan(plan, scanned(bench)), RunInfo{"op", "station", "simulate"}, hooks);
}

const DeviceResult &deviceOf(const RunResult &run, int32_t serial)
{
    for (const DeviceResult &d : run.devices) {
        if (d.device.serial == serial)
            return d;
    }
    qFatal("no result for serial %d", serial);
}

QStringList outcomes(const DeviceResult &d)
{
    QStringList list;
    for (const StepResult &s : d.steps)
        list << outcomeText(s.outcome);
    return list;
}

} // namespace

class TestStationRun : public QObject {
    Q_OBJECT

private slots:
    // A passing plan: every device PASS, every step's figures, limits and
    // time kept; each device runs only the steps of its model.
    void passingPlan()
    {
        auto bench = makeBench();
        const Plan plan = planOf(R"(
            {"kind": "identify", "firmware_min": "1.00", "serial_pattern": "12[0-9]{2}|2000"},
            {"kind": "measure", "models": ["T7"], "item": "position", "units": "degrees", "reads": 5,
             "limits": {"last": {"min": 4, "max": 4}, "mean": {"min": 2, "max": 2}, "min": {"max": 0},
                        "max": {"min": 4}, "spread": {"max": 4}}},
            {"kind": "measure", "models": ["QC4"], "item": "position", "port": 2, "units": "revolutions", "reads": 3,
             "interval_ms": 100, "limits": {"rate": {"min": 0.049, "max": 0.051}, "last": {"max": 0.02}}},
            {"kind": "measure", "models": ["VL3"], "item": "inputs", "limits": {"last": {"min": 5, "max": 5}}},
            {"kind": "set", "models": ["W6"], "item": "output", "value": 3},
            {"kind": "expect", "models": ["W6"], "item": "inputs", "value": 163, "within_ms": 500},
            {"kind": "wait", "models": ["W6"], "ms": 30})");
        const RunResult run = runOn(*bench, plan);
        QCOMPARE(run.devices.size(), size_t(4));
        QVERIFY(run.allPassed());
        QCOMPARE(run.planSha256, plan.sha256);
        for (const DeviceResult &d : run.devices) {
            QCOMPARE(d.failedStep, -1);
            QVERIFY(d.reason.isEmpty());
            for (const StepResult &s : d.steps) {
                QCOMPARE(s.outcome, Outcome::Pass);
                QVERIFY(s.started.isValid());
                QVERIFY2(!s.measured.isEmpty() && !s.limits.isEmpty(), qPrintable(s.name));
            }
        }
        const DeviceResult &t7 = deviceOf(run, 1234);
        QCOMPARE(t7.steps.size(), size_t(2));
        // Reads 0, 10, 20, 30, 40 counts at 3600 counts a turn, in degrees.
        const StepResult &turns = t7.steps[1];
        QCOMPARE(turns.reads, 5);
        QCOMPARE(turns.unit, QString("°"));
        QCOMPARE(turns.checks.size(), size_t(5));
        QCOMPARE(turns.checks[0].figure, Figure::Last);
        QCOMPARE(turns.checks[0].value, 4.0);
        QCOMPARE(turns.checks[1].value, 2.0);
        QCOMPARE(turns.checks[4].figure, Figure::Spread);
        QCOMPARE(turns.checks[4].value, 4.0);
        QCOMPARE(turns.measured, QString("last 4 °, mean 2 °, min 0 °, max 4 °, spread 4 ° (5 reads)"));
        QCOMPARE(turns.limits, QString("last = 4 °; mean = 2 °; min <= 0 °; max >= 4 °; spread <= 4 °"));
        // 5 counts a read, a read each 100 ms: 50 counts a second, in turns of 1000 counts.
        const StepResult &rate = deviceOf(run, 2000).steps[1];
        // The figures in a fixed order: last, mean, min, max, spread, rate, change.
        QCOMPARE(rate.checks[1].figure, Figure::Rate);
        QCOMPARE(rate.checks[1].value, 0.05);
        QCOMPARE(rate.limits, QString("last <= 0.02 rev; rate 0.049..0.051 rev/s"));
        QVERIFY(rate.seconds >= 0.2);
        // The W6's low four inputs are wired to its outputs, 50 ms away: reads each 20 ms.
        const DeviceResult &w6 = deviceOf(run, 1237);
        QCOMPARE(w6.steps[2].measured, QString("0xA3 after 0.060 s"));
        QCOMPARE(w6.steps[2].reads, 4);
        QCOMPARE(deviceOf(run, 1236).steps[1].measured, QString("last 0x05 (1 read)"));
    }

    // FAIL names the first failed step; a failed step with stop_on_fail
    // (the default) leaves the device's later steps not run, one without
    // it lets them run.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("limit stops the device")
            << QByteArray(R"({"kind": "identify"},
                {"kind": "measure", "item": "position", "reads": 2, "limits": {"mean": {"max": 4}}},
                {"kind": "wait", "ms": 1})")
            << QStringList{"pass", "fail", "skipped"}
            << "step 2 measure position: mean 5 is outside <= 4";
        QTest::newRow("limit without stop_on_fail")
            << QByteArray(R"({"kind": "measure", "item": "position", "reads": 2, "stop_on_fail": false,
                              "limits": {"spread": {"min": 20}}},
                {"kind": "measure", "item": "position", "limits": {"last": {"min": 1000}}},
                {"kind": "wait", "ms": 1})")
            << QStringList{"fail", "fail", "skipped"}
            << "step 1 measure position: spread 10 is outside >= 20";
        QTest::newRow("firmware too old")
            << QByteArray(R"({"kind": "identify", "firmware_min": "1.10", "serial_min": 1300}, {"kind": "wait", "ms": 1})")
            << QStringList{"fail", "skipped"}
            << "step 1 identify: firmware 1.05 is older than 1.10; serial 1234 is outside >= 1300";
        QTest::newRow("serial pattern")
            << QByteArray(R"({"kind": "identify", "serial_pattern": "9.*"})") << QStringList{"fail"}
            << "step 1 identify: serial 1234 does not match 9.*";
        QTest::newRow("a setting read back otherwise")
            << QByteArray(R"({"kind": "settings", "settings": {"mode": 6, "resolution": 1000}})")
            << QStringList{"fail"} << "step 1 settings: mode: failed: read back 0x07";
        QTest::newRow("prompt change out of limits")
            << QByteArray(R"({"kind": "prompt", "text": "Turn it", "measure": {"item": "position", "reads": 3,
                              "limits": {"change": {"min": 3600}}}})")
            << QStringList{"fail"} << "step 1 prompt: change 30 is outside >= 3600";
    }

    void failures()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, reason);
        auto bench = makeBench();
        bench->tamperedMode = 7;
        const Plan plan = planOf(steps, R"(["T7"])");
        const RunResult run = runOn(*bench, plan, benchHooks(*bench, [](const DeviceUnderTest &, const Step &) { return true; }));
        QCOMPARE(run.devices.size(), size_t(1));
        const DeviceResult &t7 = deviceOf(run, 1234);
        QCOMPARE(t7.verdict, Verdict::Fail);
        QCOMPARE(::outcomes(t7), outcomes);
        QCOMPARE(t7.reason, reason);
        QCOMPARE(t7.steps[size_t(t7.failedStep)].outcome, Outcome::Fail);
        // Skipped steps name the failed step that stopped the device: the last one run.
        for (size_t i = 1; i < t7.steps.size(); ++i) {
            if (t7.steps[i].outcome == Outcome::Skipped && t7.steps[i - 1].outcome != Outcome::Skipped)
                QCOMPARE(t7.steps[i].message, QString("not run: step %1 failed").arg(t7.steps[i - 1].number));
        }
        QVERIFY(!run.allPassed());
        QCOMPARE(run.count(Verdict::Fail), 1);
    }

    // An input that never reaches its value fails when the time is up, with
    // what was read; within the time is on the run's clock.
    void expectTimesOut()
    {
        auto bench = makeBench();
        const RunResult run = runOn(*bench, planOf(R"(
            {"kind": "expect", "item": "inputs", "value": 255, "mask": 240, "within_ms": 100, "interval_ms": 30},
            {"kind": "expect", "item": "inputs", "value": 175, "mask": 240, "within_ms": 100})", R"(["W6"])"));
        const DeviceResult &w6 = run.devices.front();
        QCOMPARE(::outcomes(w6), (QStringList{"fail", "skipped"}));
        const StepResult &step = w6.steps[0];
        QCOMPARE(step.message, QString("inputs was 0xA0, not 0xFF within 100 ms"));
        QCOMPARE(step.measured, QString("0xA0 after 0.100 s"));
        QCOMPARE(step.limits, QString("inputs 0xFF (mask 0xF0) within 100 ms"));
        QCOMPARE(step.reads, 5);  // at 0, 30, 60, 90 and 100 ms
        QCOMPARE(bench->ms(), 100.0);
    }

    // A device that stops answering, or refuses a call, errs with the
    // driver's text; its later steps are not run; the next device is tested.
    void deviceErrs()
    {
        auto bench = makeBench();
        bench->injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 0, "the T7 went quiet"});
        bench->injectFault({"W6SetOutput", ZLT_ERR_DEVICE_REFUSED, 10, 0, "the W6 refuses"});
        const RunResult run = runOn(*bench, planOf(R"(
            {"kind": "identify"},
            {"kind": "measure", "models": ["T7", "VL3"], "item": "resolution", "limits": {"last": {"min": 2}}},
            {"kind": "measure", "models": ["T7"], "item": "position", "limits": {"last": {"min": 0}}, "stop_on_fail": false},
            {"kind": "set", "models": ["W6"], "item": "output", "value": 1, "stop_on_fail": false},
            {"kind": "wait", "ms": 5})"));
        const DeviceResult &t7 = deviceOf(run, 1234);
        QCOMPARE(t7.verdict, Verdict::Error);
        QCOMPARE(::outcomes(t7), (QStringList{"pass", "pass", "error", "skipped"}));
        QCOMPARE(t7.steps[2].status, ZLT_ERR_NO_ANSWER);
        QVERIFY2(t7.steps[2].message.contains("the T7 went quiet"), qPrintable(t7.steps[2].message));
        QCOMPARE(t7.steps[3].message, QString("not run: step 3 erred"));
        QVERIFY(t7.reason.startsWith("step 3 measure position: "));
        const DeviceResult &w6 = deviceOf(run, 1237);
        QCOMPARE(w6.verdict, Verdict::Error);
        QCOMPARE(::outcomes(w6), (QStringList{"pass", "error", "skipped"}));
        QCOMPARE(w6.steps[1].status, ZLT_ERR_DEVICE_REFUSED);
        QCOMPARE(deviceOf(run, 2000).verdict, Verdict::Pass);
        QCOMPARE(deviceOf(run, 1236).verdict, Verdict::Pass);
        QCOMPARE(run.count(Verdict::Error), 2);
    }

    // A prompt reads its item first and measures the change once answered;
    // no operator, or one who does not answer, errs.
    void prompts()
    {
        const Plan plan = planOf(R"({"kind": "prompt", "text": "Turn the shaft", "measure": {"item": "position",
            "units": "degrees", "limits": {"change": {"min": 1, "max": 1}}}})", R"(["T7"])");
        auto bench = makeBench();
        QStringList asked;
        // Each read finds the shaft 10 counts (1 °) further on.
        RunResult run = runOn(*bench, plan, benchHooks(*bench, [&](const DeviceUnderTest &d, const Step &step) {
            asked << QString("%1: %2").arg(d.name(), step.text);
            return true;
        }));
        QCOMPARE(asked, QStringList{"T7 #1234: Turn the shaft"});
        const StepResult &step = run.devices.front().steps.front();
        QCOMPARE(step.outcome, Outcome::Pass);
        QCOMPARE(step.measured, QString("change 1 ° (1 read)"));

        for (const bool hook : {false, true}) {
            bench = makeBench();
            RunHooks hooks = benchHooks(*bench);
            if (hook)
                hooks.prompt = [](const DeviceUnderTest &, const Step &) { return false; };
            run = runOn(*bench, plan, hooks);
            const StepResult &unanswered = run.devices.front().steps.front();
            QCOMPARE(unanswered.outcome, Outcome::Error);
            QCOMPARE(unanswered.message, hook ? QString("the operator did not answer the prompt")
                                              : QString("no operator to answer the prompt"));
            QCOMPARE(run.devices.front().verdict, Verdict::Error);
        }
    }

    // Stopped from outside: the device under test errs, its later steps and
    // the devices after it are not run.
    void stopped()
    {
        auto bench = makeBench();
        const Plan plan = planOf(R"({"kind": "identify"}, {"kind": "wait", "ms": 100}, {"kind": "identify"})");
        RunHooks hooks = benchHooks(*bench);
        int waits = 0;
        hooks.wait = [&waits](int) { return ++waits < 2; };
        const RunResult run = runOn(*bench, plan, hooks);
        QVERIFY(run.stopped);
        QCOMPARE(run.devices.size(), size_t(2));
        QCOMPARE(run.devices[0].verdict, Verdict::Pass);
        QCOMPARE(::outcomes(run.devices[1]), (QStringList{"pass", "error", "skipped"}));
        QCOMPARE(run.devices[1].steps[1].message, QString("the run was stopped"));
        QCOMPARE(run.devices[1].steps[2].message, QString("not run: the run was stopped"));
    }

    // The devices a plan is for, and the ones it refuses.
    void devicesOfThePlan()
    {
        auto bench = makeBench();
        const Plan plan = planOf(R"({"kind": "identify"})", R"(["W6", "T7"])");
        const std::vector<DeviceUnderTest> found = scanned(*bench);
        const std::vector<DeviceUnderTest> devices = devicesForPlan(plan, found);
        QCOMPARE(devices.size(), size_t(2));
        QCOMPARE(devices[0].serial, 1234);
        QCOMPARE(devices[1].serial, 1237);
        QVERIFY(refusalFor(plan, devices[0]).isEmpty());
        const auto qc4 = std::find_if(found.begin(), found.end(), [](const DeviceUnderTest &d) { return d.type == TypeQC4; });
        QCOMPARE(refusalFor(plan, *qc4), QString("the device at address 0 is a QC4; the plan is for W6, T7"));
    }
};

QTEST_GUILESS_MAIN(TestStationRun)
#include "tst_station_run.moc"
