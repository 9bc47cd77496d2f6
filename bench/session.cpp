// Finding the bus and coming back to the last session, in two figures:
//  - port_search_s_4: seconds for InitializeZLT(0, ...) to search four
//    candidate ports (three silent pseudo-terminals, then zlt-busd answering
//    at 38400 baud) and open the last one;
//  - start_to_live_ms: from making the frame to the first device window
//    showing a value, on the default simulated bus (paced at its rate), with
//    the settings of an earlier run restored.
//
//   bench_session ZLT-BUSD

#include "BenchRow.h"
#include "FrameBench.h"
#include "ServerProcess.h"

#include "bus/drivers/SerialBus.h"
#include "bus/drivers/SwitchableBus.h"
#include "devices/common/DeviceWindow.h"
#include "session/SessionStore.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 3;

// A pseudo-terminal that nobody answers on, open for the object's life.
struct SilentLine {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string slave;
    SilentLine()
    {
        if (fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0)
            slave = ptsname(fd);
    }
    ~SilentLine()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::vector<double> portSearch(const std::string &busd)
{
    zlt::bench::ServerProcess server({busd, "--baud", "38400"});
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return {};
    }
    SilentLine lines[3];
    std::string list;
    for (const SilentLine &line : lines)
        list += line.slave + ":";
    list += server.path();
    setenv("ZLT_PORT_SEARCH", list.c_str(), 1);
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        zlt::SerialBus bus(zlt::kPortSearchName);
        QElapsedTimer timer;
        timer.start();
        const int32_t status = bus.InitializeZLT(0, 1);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (status != 0 || bus.portName() != server.path()) {
            std::fprintf(stderr, "port search: status %d on %s\n", status, bus.portName().c_str());
            return {};
        }
        rounds.push_back(seconds);
        bus.CloseZLT();
    }
    unsetenv("ZLT_PORT_SEARCH");
    return rounds;
}

// One start: the frame made, restored, loaded, polled until a window updated.
double startToLive()
{
    QElapsedTimer timer;
    timer.start();
    auto simulated = std::make_unique<zlt::sim::SimulatedBus>();
    simulated->setWirePacing(true);
    zlt::SwitchableBus bus(std::move(simulated), "simulate");
    zlt::SessionStore store;
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.setSessionStore(&store, true);
    frame.Form_Load();
    bool live = false;
    for (zlt::DeviceWindow *window : frame.deviceWindows())
        QObject::connect(window, &zlt::DeviceWindow::displayUpdated, [&live] { live = true; });
    frame.UpdateDisplays();
    zlt::bench::runEventsUntil([&live] { return live; }, 30);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    frame.close();
    return live ? ms : -1;
}

std::vector<double> startToLiveRounds()
{
    // The settings of an earlier run: one start that is not measured.
    if (startToLive() < 0)
        return {};
    std::vector<double> rounds;
    for (int round = 0; round < kRounds + 2; ++round) {
        const double ms = startToLive();
        if (ms < 0) {
            std::fprintf(stderr, "start to live: no window showed a value\n");
            return {};
        }
        rounds.push_back(ms);
    }
    return rounds;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_session ZLT-BUSD\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);  // the benchmark's settings, not the user's
    QApplication app(argc, argv);
    QFile::remove(zlt::SessionStore().fileName());

    bool ok = true;
    const std::vector<double> search = portSearch(argv[1]);
    // Each silent port is given up within its scans at the five rates.
    ok = !search.empty() && zlt::bench::addRow("port_search_s_4", "s", search, "<= 6") && ok;
    const std::vector<double> start = startToLiveRounds();
    ok = !start.empty() && zlt::bench::addRow("start_to_live_ms", "ms", start, "<= 500") && ok;
    QFile::remove(zlt::SessionStore().fileName());
    return ok ? 0 : 1;
}
