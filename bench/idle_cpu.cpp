// Processor time of the running program, as a share of one core: the demo with
// its four windows polling, and the same with updates suspended. A loop that
// spun on event processing would show 100%.
//
//   bench_idle_cpu [SECONDS]     (default 6 s per case, in three rounds)

#include "BenchRow.h"
#include "FrameBench.h"

#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    constexpr int kRounds = 3;
    QApplication app(argc, argv);
    zlt::sim::SimulatedBus bus;
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load(true);
    frame.UpdateDisplays();

    std::vector<double> demo, suspended;
    for (int round = 0; round < kRounds; ++round) {
        frame.line().setUpdatesSuspended(false);
        demo.push_back(100 * zlt::bench::loopCpuShare(seconds / kRounds));
        frame.line().setUpdatesSuspended(true);
        suspended.push_back(100 * zlt::bench::loopCpuShare(seconds / kRounds));
    }
    std::printf("demo, %d windows polling: %.2f%% of one core (median)\n", int(frame.deviceWindows().size()),
                zlt::bench::quantile(demo, 0.5));
    std::printf("updates suspended:        %.2f%% of one core (median)\n", zlt::bench::quantile(suspended, 0.5));
    frame.Exit();
    const bool written = zlt::bench::addRow("cpu_demo_pct", "%", demo, "< 3") &&
                         zlt::bench::addRow("cpu_suspended_pct", "%", suspended, "< 3");
    return written ? 0 : 1;
}
