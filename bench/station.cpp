// The test station, in two figures:
//  - test_plan_overhead_share: a plan of 20 measure steps of 10 reads each
//    run on a T7 at 115200 baud, the time of the run over the wire time of
//    its reads. The simulated bus paces every call by the time its bytes take
//    on the wire at the bus's rate, so what is above 1 is the run's own cost
//    (planning, figures, limits, results) and the pacing's sleeps;
//  - test_report_ms: writing the JUnit, HTML and CSV reports of a run of 15
//    devices with 30 steps each (the CSV log appended to).
//
//   bench_station

#include "BenchRow.h"

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "station/Plan.h"
#include "station/Reports.h"
#include "station/Run.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zlt;

constexpr int kRounds = 5;
constexpr int kReportRounds = 10;

std::unique_ptr<sim::SimulatedBus> busOf(const std::string &text)
{
    std::string error;
    const auto description = sim::BusDescription::parse(text, "bench", error);
    if (!description) {
        std::fprintf(stderr, "bench_station: %s\n", error.c_str());
        return nullptr;
    }
    return std::make_unique<sim::SimulatedBus>(*description);
}

// A plan for `models` of `steps` measure steps of `reads` reads of the position.
station::Plan measurePlan(const char *models, int steps, int reads)
{
    QByteArray json = QByteArray(R"({"format_version": 1, "name": "bench", "models": )") + models + R"(, "steps": [)";
    for (int i = 0; i < steps; ++i) {
        json += (i ? "," : "") + QByteArray(R"({"kind": "measure", "item": "position", "reads": )")
            + QByteArray::number(reads) + R"(, "limits": {"mean": {"min": -1000000, "max": 1000000}, "spread": {"max": 100000}}})";
    }
    json += "]}";
    const station::PlanFile file = station::parsePlan(json, QString());
    if (!file.ok())
        std::fprintf(stderr, "bench_station: %s\n", qPrintable(file.errorText()));
    return file.plan;
}

std::vector<station::DeviceUnderTest> scanned(BusDriver &bus)
{
    std::vector<station::DeviceUnderTest> devices;
    for (int32_t i = 0; i < bus.GetNumberOfDevices(); ++i) {
        station::DeviceUnderTest d;
        d.index = i;
        bus.GetDeviceInfo(i, d.type, d.serial, d.version, d.address);
        devices.push_back(d);
    }
    return devices;
}

std::vector<double> overheadShares()
{
    auto bus = busOf("T7 1234 3 res=3600 speed=360");
    const station::Plan plan = measurePlan(R"(["T7"])", 20, 10);
    if (!bus || plan.steps.empty() || bus->InitializeZLT(0, 1) != 0 || bus->SetBaudRate(115200) != 0)
        return {};
    bus->setWirePacing(true);
    const std::vector<station::DeviceUnderTest> devices = scanned(*bus);
    const double readSeconds = double(sim::SimulatedBus::kRequestBytes + sim::SimulatedBus::kReplyBytes)
        * sim::SimulatedBus::kBitsPerByte / 115200.0;
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        bus->clearCalls();
        QElapsedTimer timer;
        timer.start();
        const station::RunResult run = station::runPlan(*bus, plan, devices, {});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const int reads = bus->callCount("T7GetPosition");
        if (!run.allPassed() || reads != 200) {
            std::fprintf(stderr, "bench_station: the run did not pass (%d reads): %s\n", reads,
                         run.devices.empty() ? "no device" : qPrintable(run.devices.front().reason));
            return {};
        }
        rounds.push_back(seconds / (reads * readSeconds));
    }
    return rounds;
}

std::vector<double> reportMilliseconds()
{
    std::string text;
    for (int address = 0; address < 15; ++address)
        text += "T7 " + std::to_string(2000 + address) + " " + std::to_string(address) + " step=1;";
    auto bus = busOf(text);
    const station::Plan plan = measurePlan(R"(["T7"])", 30, 2);
    if (!bus || plan.steps.empty() || bus->InitializeZLT(0, 1) != 0)
        return {};
    const station::RunResult run = station::runPlan(*bus, plan, scanned(*bus), {"bench", "station", "simulate"});
    QTemporaryDir dir;
    if (run.devices.size() != 15 || !dir.isValid())
        return {};
    const station::ReportPaths paths{dir.filePath("run.xml"), dir.filePath("run.html"), dir.filePath("log.csv")};
    std::vector<double> rounds;
    for (int round = 0; round < kReportRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QStringList errors = station::writeReports(run, paths);
        rounds.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "bench_station: %s\n", qPrintable(errors.join("; ")));
            return {};
        }
    }
    return rounds;
}

} // namespace

int main()
{
    const std::vector<double> shares = overheadShares();
    const std::vector<double> reports = reportMilliseconds();
    if (shares.empty() || reports.empty())
        return 1;
    bool ok = zlt::bench::addRow("test_plan_overhead_share", "ratio", shares, "<= 1.2");
    ok = zlt::bench::addRow("test_report_ms", "ms", reports, "<= 200") && ok;
    return ok ? 0 : 1;
}
