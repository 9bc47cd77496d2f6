// Processor time of the running program, as a share of one core: the demo with
// its four windows polling, and the same with updates suspended. A loop that
// spun on event processing would show 100%.
//
//   bench_idle_cpu [SECONDS]     (default 6 s per case, in three rounds)

#include "BenchRow.h"

#include "bus/Interaction.h"
#include "poll/PollingLoop.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Answers every box with its default button; the demo asks nothing.
class Defaults : public zlt::Interaction {
public:
    zlt::MsgResult message(const QString &, const QString &, zlt::MsgIcon, zlt::MsgButtons,
                           zlt::MsgResult defaultButton) override
    {
        return defaultButton;
    }
    QString inputText(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QStringList &) override { return {}; }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the polling loop for `seconds` and returns the processor share of one core.
double measure(zlt::AppState &state, double seconds)
{
    zlt::PollingLoop loop(state);
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000))
        loop.turn();
    return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    constexpr int kRounds = 3;
    QApplication app(argc, argv);
    zlt::sim::SimulatedBus bus;
    Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load(true);

    std::vector<double> demo, suspended;
    for (int round = 0; round < kRounds; ++round) {
        frame.state().flags.UpdatesSuspended = false;
        demo.push_back(100 * measure(frame.state(), seconds / kRounds));
        frame.state().flags.UpdatesSuspended = true;
        suspended.push_back(100 * measure(frame.state(), seconds / kRounds));
    }
    std::printf("demo, %d windows polling: %.2f%% of one core (median)\n", int(frame.deviceWindows().size()),
                zlt::bench::quantile(demo, 0.5));
    std::printf("updates suspended:        %.2f%% of one core (median)\n", zlt::bench::quantile(suspended, 0.5));
    frame.Exit();
    const bool written = zlt::bench::addRow("cpu_demo_pct", "%", demo, "< 3") &&
                         zlt::bench::addRow("cpu_suspended_pct", "%", suspended, "< 3");
    return written ? 0 : 1;
}
