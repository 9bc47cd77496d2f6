// Captures on a zlt-busd line at 115200 baud:
//   capture_cost_share   T7 position reads per second while zltctl capture
//                        writes every frame to a file, over reads without
//   sniff_decoded_share  a line driven by a master polling every device for
//                        10 s and heard through a tap by zltctl sniff: the
//                        frames it decoded over the frames the master's tap saw
//
//   bench_capture ZLT-BUSD ZLTCTL

#include "BenchRow.h"
#include "ServerProcess.h"

#include "CtlCommands.h"
#include "support/CtlRun.h"
#include "support/LineTap.h"

#include "bus/capture/Capture.h"
#include "bus/diag/Diagnostics.h"
#include "bus/drivers/SerialBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Each watch run reads the position this many times, and readsPerSecond requires exactly this many
// output lines.
constexpr int kReadsPerRound = 600;

std::unique_ptr<zlt::SerialBus> driverOn(const std::string &path)
{
    auto driver = std::make_unique<zlt::SerialBus>(path, 115200);
    zlt::SerialBus::Timing timing = driver->timing();
    // Only the margin is raised, to 300 ms; the other timing fields keep the driver's values.
    timing.marginMs = 300;
    driver->setTiming(timing);
    return driver;
}

// Reads per second of `watch`, from the times it printed (the scan left out); -1 on failure.
double readsPerSecond(zlt::BusDriver &driver, const QString &prefix)
{
    // With an empty prefix this is a plain watch; with "capture FILE -- " the same watch runs
    // under capture.
    const zlt::test::Result r = zlt::test::runOn(
        driver, prefix + QStringLiteral("watch 3 --interval 0 --count %1").arg(kReadsPerRound));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    if (r.code != 0 || lines.size() != kReadsPerRound) {
        std::fprintf(stderr, "bench_capture: %s%s\n", qPrintable(r.err), qPrintable(lines.value(0)));
        return -1;
    }
    const double first = lines.first().section(u'\t', 0, 0).toDouble();
    const double last = lines.last().section(u'\t', 0, 0).toDouble();
    // The rate counts 599 intervals between the first and last printed times, so the scan before
    // the first read is left out. For example, 599 / (12.0 - 10.0) gives 299.5 reads/s.
    return last > first ? (kReadsPerRound - 1) / (last - first) : -1;
}

// Counts the frames of a capture file: `all` gets every frame read, and the return value is the
// number whose verdict is Good. If the file does not open, it returns 0 and leaves `all` as it
// was.
uint64_t goodFrames(const QString &path, uint64_t &all)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    zlt::capture::FileSource source(fd);
    zlt::capture::CaptureReader reader(source);
    zlt::capture::CaptureFrame frame;
    uint64_t good = 0;
    all = 0;
    // Reading stops at the first item that is not a frame.
    while (reader.next(frame) == zlt::capture::CaptureReader::Item::Frame) {
        ++all;
        good += frame.verdict == zlt::diag::Verdict::Good;
    }
    ::close(fd);
    return good;
}

bool captureCost(const std::string &busd, const QString &dir)
{
    zlt::bench::ServerProcess server({busd, "--baud", "115200"});
    if (!server.ok()) {
        std::fprintf(stderr, "bench_capture: %s\n", server.error().c_str());
        return false;
    }
    auto driver = driverOn(server.path());
    std::vector<double> shares;
    const QString file = dir + QStringLiteral("/cost.pcapng");
    // Without, with, without again: what the machine's load does meanwhile falls on both sides.
    for (int round = 0; round < 7; ++round) {
        const double before = readsPerSecond(*driver, QString());
        const double with = readsPerSecond(*driver, QStringLiteral("capture %1 -- ").arg(file));
        const double after = readsPerSecond(*driver, QString());
        // One failed run ends the figure, and no row is written.
        if (before <= 0 || with <= 0 || after <= 0)
            return false;
        // For example, 300 and 290 reads/s before and after average to 295; with 290 while
        // capturing, the share is 290 / 295 ≈ 0.983.
        const double without = (before + after) / 2;
        shares.push_back(with / without);
        std::printf("round %d: %.1f reads/s capturing, %.1f without\n", round + 1, with, without);
    }
    return zlt::bench::addRow("capture_cost_share", "share", shares, ">= 0.98");
}

bool sniffShare(const std::string &busd, const std::string &zltctl, const QString &dir)
{
    zlt::bench::ServerProcess server({busd, "--baud", "115200"});
    if (!server.ok()) {
        std::fprintf(stderr, "bench_capture: %s\n", server.error().c_str());
        return false;
    }
    // The master drives the line through masterPath, while sniff listens through listenerPath.
    zlt::test::LineTap tap(QString::fromStdString(server.path()), B115200);
    if (!tap.ok()) {
        std::fprintf(stderr, "bench_capture: the tap could not be set up\n");
        return false;
    }
    const QString heard = dir + QStringLiteral("/sniffed.pcapng");
    QProcess sniff;
    sniff.start(QString::fromStdString(zltctl), {QStringLiteral("sniff"), QStringLiteral("--port"), tap.listenerPath(),
                                                 QStringLiteral("--baud"), QStringLiteral("115200"), heard});
    QString said;
    QElapsedTimer timer;
    timer.start();
    // Waits up to 10 s for sniff to say on standard error that it listens, so the monitor run does
    // not begin before it can hear the line.
    while (!said.contains(QLatin1String("listening on")) && timer.elapsed() < 10000) {
        sniff.waitForReadyRead(200);
        said += QString::fromUtf8(sniff.readAllStandardError());
    }
    if (!said.contains(QLatin1String("listening on"))) {
        std::fprintf(stderr, "bench_capture: sniff did not start: %s\n", qPrintable(said));
        return false;
    }

    auto driver = driverOn(tap.masterPath().toStdString());
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The monitor keeps going while this hook returns true, which bounds the run to 10 s.
    const zlt::ctl::WatchHooks tenSeconds{{}, [end](int) { return Clock::now() < end; }};
    zlt::diag::Diagnostics *diagnostics = zlt::diag::diagnosticsOf(driver.get());
    const uint64_t before = diagnostics->monitor().frames().written();
    const zlt::test::Result r = zlt::test::runOn(*driver, QStringLiteral("monitor"), tenSeconds);
    // The diagnostics frame counter is read before and after the run, so the difference counts
    // only this run's frames.
    const uint64_t sent = diagnostics->monitor().frames().written() - before;
    if (r.code != 0) {
        std::fprintf(stderr, "bench_capture: monitor: %s\n", qPrintable(r.err));
        return false;
    }
    // The listener has heard the whole line once its file holds as many frames (or it never will).
    uint64_t all = 0, good = 0;
    timer.restart();
    // Each pass re-reads the whole file until it holds as many good frames as were sent, for at
    // most 10 s; waitForReadyRead only paces the passes.
    while ((good = goodFrames(heard, all)) < sent && timer.elapsed() < 10000)
        sniff.waitForReadyRead(100);
    sniff.terminate();
    sniff.waitForFinished(10000);
    std::printf("master's tap: %llu frames; heard: %llu frames, %llu of them good; the listener wrote %llu bytes\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(all),
                static_cast<unsigned long long>(good), static_cast<unsigned long long>(tap.listenerWrote()));
    // With no frame sent, the share would divide by zero.
    if (sent == 0)
        return false;
    // A single value: for example, 998 good of 1000 sent gives 0.998, which misses the "== 1"
    // target.
    return zlt::bench::addRow("sniff_decoded_share", "share", {double(good) / double(sent)}, "== 1");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_capture ZLT-BUSD ZLTCTL\n");
        return 2;
    }
    QTemporaryDir dir;
    // Both figures run even when the first fails, each with its own server; the temporary
    // directory holds their capture files.
    const bool cost = captureCost(argv[1], dir.path());
    const bool sniff = sniffShare(argv[1], argv[2], dir.path());
    return cost && sniff ? 0 : 1;
}
