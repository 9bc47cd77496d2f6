// The polling loop of the running program, in three figures:
//  - cpu_dead_pct: its processor share, as a share of one core, once the line
//    went dead: the frame on the serial driver against zlt-busd, the devices
//    found and their windows open, then every device silenced, so the windows
//    time out and stay in their failed state;
//  - records_per_turn: records a T7 window's recorder writes per polling turn
//    with recording at interval 0, on the default simulated bus;
//  - event_wait_max_ms: the longest wait of an event posted at a steady rate
//    from another thread, between its posting and its handling, while the line
//    polls the default simulated bus paced at 9600 baud;
//  - event_wait_max_ms_slow: the same while the line polls zlt-busd behind a
//    real ser2net on 127.0.0.1, every reply 150 ms late (?margin=400).
//
//   bench_polling ZLT-BUSD [SECONDS]   (default 2 s a round, three rounds a figure)

#include "BenchRow.h"
#include "FrameBench.h"
#include "ServerProcess.h"

#include "bus/drivers/SerialBus.h"
#include "devices/common/DeviceWindow.h"
#include "recording/Recorder.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"
#include "support/NetServers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 3;
using SteadyClock = std::chrono::steady_clock;

// Every device silenced once its window is open; the share over each round.
std::vector<double> deadLine(const std::string &busd, double seconds)
{
    zlt::bench::ServerProcess server({busd, "--control"}, true);
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return {};
    }
    zlt::SerialBus bus(server.path());
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load();
    const QList<zlt::DeviceWindow *> windows = frame.deviceWindows();
    if (windows.isEmpty()) {
        std::fprintf(stderr, "dead line: the scan found no device on %s\n", server.path().c_str());
        return {};
    }
    for (const zlt::DeviceWindow *window : windows)
        server.command("silent " + std::to_string(window->MyAddress) + " on");
    // Polling needs no timer of its own once every window failed; this one
    // bounds each wait for events so that a round ends on time.
    QTimer tick;
    tick.start(100);

    frame.UpdateDisplays();
    QElapsedTimer settle;
    settle.start();
    auto failed = [&] {
        for (const zlt::DeviceWindow *window : windows)
            if (!window->DeviceFailed)
                return false;
        return true;
    };
    zlt::bench::runEventsUntil(failed, 10);
    std::printf("dead line: %d of %d windows failed after %.2f s\n",
                int(std::count_if(windows.begin(), windows.end(), [](auto *w) { return w->DeviceFailed; })),
                int(windows.size()), double(settle.elapsed()) / 1000);

    std::vector<double> share;
    for (int round = 0; round < kRounds; ++round)
        share.push_back(100 * zlt::bench::loopCpuShare(seconds));
    frame.Exit();
    return share;
}

qint64 lineCount(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
}

// Records per serving turn, each round over `seconds` of polling.
std::vector<double> recordsPerTurn(double seconds)
{
    zlt::sim::SimulatedBus bus;
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load();
    zlt::Recorder *recorder = nullptr;
    for (zlt::DeviceWindow *window : frame.deviceWindows())
        if (window->picFile && window->recorder().defaultFileName().startsWith(QLatin1String("T7")))
            recorder = &window->recorder();
    QTemporaryDir directory;
    if (!recorder || !directory.isValid()) {
        std::fprintf(stderr, "records per turn: no T7 window to record\n");
        return {};
    }
    recorder->RecordDirectory = directory.path() + QLatin1Char('/');
    recorder->RecordFileName = QStringLiteral("t7.txt");
    recorder->setIntervalText(QStringLiteral("0"));
    recorder->setIntervalChecked(true);
    if (!recorder->FileOpen) {
        std::fprintf(stderr, "records per turn: the recording file did not open\n");
        return {};
    }

    frame.UpdateDisplays();
    std::vector<double> perTurn;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 lines0 = lineCount(recorder->fullPath());
        const uint64_t turns0 = frame.line().servedTurns();
        zlt::bench::runEvents(seconds);
        const uint64_t turns = frame.line().servedTurns() - turns0;
        const qint64 records = lineCount(recorder->fullPath()) - lines0;
        std::printf("records per turn, round %d: %lld records in %llu turns\n", round + 1,
                    static_cast<long long>(records), static_cast<unsigned long long>(turns));
        perTurn.push_back(turns ? double(records) / double(turns) : 0.0);
    }
    recorder->setIntervalChecked(false);
    frame.Exit();
    return perTurn;
}

// An event that carries the time it was posted at.
class StampedEvent : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    StampedEvent() : QEvent(type()), posted(SteadyClock::now()) {}
    const SteadyClock::time_point posted;
};

class WaitRecorder : public QObject {
public:
    double longestMs = 0;
    int handled = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != StampedEvent::type())
            return QObject::event(e);
        const auto waited = SteadyClock::now() - static_cast<StampedEvent *>(e)->posted;
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(waited).count());
        ++handled;
        return true;
    }
};

// The longest wait of an event posted every 5 ms while `frame` polls, each
// round over `seconds`.
std::vector<double> eventWaitOn(zlt::frmContainer &frame, double seconds, const char *what)
{
    frame.UpdateDisplays();
    std::vector<double> longest;
    for (int round = 0; round < kRounds; ++round) {
        WaitRecorder receiver;
        std::atomic<bool> posting{true};
        std::thread poster([&] {
            auto next = SteadyClock::now();
            while (posting) {
                QCoreApplication::postEvent(&receiver, new StampedEvent);
                next += std::chrono::milliseconds(5);
                std::this_thread::sleep_until(next);
            }
        });
        zlt::bench::runEvents(seconds);
        posting = false;
        poster.join();
        QCoreApplication::sendPostedEvents(&receiver);  // the last ones, still waiting
        std::printf("event wait (%s), round %d: %d events, longest %.1f ms, %llu turns so far\n", what, round + 1,
                    receiver.handled, receiver.longestMs, static_cast<unsigned long long>(frame.line().servedTurns()));
        longest.push_back(receiver.longestMs);
    }
    frame.Exit();
    return longest;
}

std::vector<double> eventWait(double seconds)
{
    zlt::sim::SimulatedBus bus;
    bus.setWirePacing(true);
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load();
    if (frame.deviceWindows().isEmpty() || bus.baudRate() != 9600) {
        std::fprintf(stderr, "event wait: the default bus at 9600 was not found\n");
        return {};
    }
    return eventWaitOn(frame, seconds, "9600 baud");
}

// A network line whose every reply comes 150 ms late.
std::vector<double> eventWaitSlow(const std::string &busd, double seconds)
{
    zlt::bench::ServerProcess server({busd, "--turnaround", "150"});
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return {};
    }
    zlt::test::Ser2net ser2net;
    std::string error;
    if (!ser2net.start(server.path(), 9600, error)) {
        std::fprintf(stderr, "event wait (slow): %s\n", error.c_str());
        return {};
    }
    zlt::SerialBus bus(ser2net.rawUrl() + "?margin=400", 9600);
    zlt::bench::Defaults ui;
    zlt::frmContainer frame(bus, ui);
    frame.Form_Load();
    if (frame.deviceWindows().isEmpty()) {
        std::fprintf(stderr, "event wait (slow): no device found through ser2net\n");
        return {};
    }
    std::vector<double> waits = eventWaitOn(frame, seconds, "150 ms late replies");
    ser2net.stop();
    return waits;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_polling ZLT-BUSD [SECONDS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string busd = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    QApplication app(argc, argv);

    const std::vector<double> dead = deadLine(busd, seconds);
    const std::vector<double> records = recordsPerTurn(seconds);
    const std::vector<double> waits = eventWait(seconds);
    const std::vector<double> slowWaits = eventWaitSlow(busd, std::max(seconds, 3.0));
    bool ok = true;
    if (!dead.empty())
        ok = zlt::bench::addRow("cpu_dead_pct", "%", dead, "< 1") && ok;
    if (!records.empty())
        ok = zlt::bench::addRow("records_per_turn", "records", records, "== 1") && ok;
    if (!waits.empty())
        ok = zlt::bench::addRow("event_wait_max_ms", "ms", waits, "<= 16") && ok;
    if (!slowWaits.empty())
        ok = zlt::bench::addRow("event_wait_max_ms_slow", "ms", slowWaits, "<= 16") && ok;
    return ok && !dead.empty() && !records.empty() && !waits.empty() && !slowWaits.empty() ? 0 : 1;
}
