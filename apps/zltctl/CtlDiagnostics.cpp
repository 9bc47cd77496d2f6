// watch --stats and monitor: the driver's counters and tapped frames; the
// polling round and the frame lines that capture and sniff share.

#include "CtlSession.h"

#include "bus/BusDriver.h"
#include "model/DeviceTable.h"
#include "bus/diag/Diagnostics.h"
#include "bus/diag/FrameDecoder.h"
#include "bus/diag/StatsText.h"

#include <chrono>

namespace zlt::ctl {

namespace {

// The counters, one line per address that saw traffic and one for the bus.
void printStats(Session &s)
{
    // A driver without diagnostics gets one line of output rather than an error.
    diag::Diagnostics *diagnostics = diag::diagnosticsOf(&s.driver());
    if (!diagnostics) {
        s.write(QStringLiteral("stats: the driver keeps no counters\n"));
        return;
    }
    for (const std::string &line : diag::statsLines(diagnostics->monitor().statistics()))
        s.write(QString::fromStdString(line) + u'\n');
}

} // namespace

// One polling round over the devices found, as the desktop program reads them.
// Failures are left to the frames to show.
void pollOnce(Session &s, const std::vector<Device> &devices)
{
    // The values read are thrown away; the calls exist only to make traffic for the taps.
    BusDriver &bus = s.driver();
    for (const Device &d : devices) {
        int32_t value = 0;
        float real = 0;
        // A QC4 is read on ports 0 to 3, a VL3 at both positions, T7 and W6 once each; any other
        // type is skipped.
        switch (d.type) {
        case TypeT7: bus.T7GetPosition(d.address, value); break;
        case TypeQC4:
            for (int32_t port = 0; port < 4; ++port)
                bus.QC4GetPosition(d.address, port, value);
            break;
        case TypeVL3:
            bus.VL3GetPosition1(d.address, real);
            bus.VL3GetPosition2(d.address, real);
            break;
        case TypeW6: bus.W6GetInput(d.address, value); break;
        default: break;
        }
    }
}

// Frame times are printed relative to the monitor's wall-clock start; hex adds the raw bytes to
// the text line, while JSON always carries them.
void printFrame(Session &s, const diag::DecodedFrame &d, int64_t startWallMs, bool hex)
{
    if (s.json()) {
        s.object({{QStringLiteral("time"), QString::fromStdString(diag::FrameDecoder::timeText(startWallMs, d.timeUs))},
                  {QStringLiteral("direction"), QString::fromStdString(diag::directionName(d.direction))},
                  {QStringLiteral("address"), d.address},
                  {QStringLiteral("sequence"), d.sequence},
                  {QStringLiteral("name"), QString::fromStdString(d.name)},
                  {QStringLiteral("values"), QString::fromStdString(d.values)},
                  {QStringLiteral("verdict"), QString::fromStdString(diag::verdictName(d.verdict))},
                  {QStringLiteral("hex"), QString::fromStdString(d.hex)}});
    } else {
        s.write(QString::fromStdString(diag::FrameDecoder::line(d, startWallMs, hex)) + u'\n');
    }
}

// With --stats the counters are printed once watch ends, whether normally or by a Stop, which is
// then rethrown so its exit code stands.
void runWatchCommand(Session &s)
{
    if (!s.isSet(QStringLiteral("stats"))) {
        runWatch(s);
        return;
    }
    try {
        runWatch(s);
    } catch (const Stop &) {
        printStats(s);
        throw;
    }
    printStats(s);
}

void runMonitor(Session &s)
{
    s.noMoreThan(1);
    // 1 second up to 365 days; the option left out gives -1.
    const int32_t seconds = s.integerOption(QStringLiteral("seconds"), 1, 86'400 * 365, -1);  // -1: until stopped
    const bool hex = s.isSet(QStringLiteral("hex"));
    diag::Diagnostics *diagnostics = diag::diagnosticsOf(&s.driver());
    // Without frame taps there is nothing to show, so this is a usage error rather than a driver
    // failure.
    if (!diagnostics || !diagnostics->linkInfo().tapsFrames)
        usage(QStringLiteral("monitor: the driver keeps no frame taps"));
    diag::LinkMonitor &monitor = diagnostics->monitor();
    // The cursor is taken before the scan so the scan's own frames are shown too.
    uint64_t cursor = monitor.frames().written();   // the frames from here on: the scan and every poll
    const std::vector<Device> devices = s.scan();

    const auto wait = s.settings().hooks.wait ? s.settings().hooks.wait : sleepUnlessStopped;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    diag::FrameDecoder decoder;
    std::vector<diag::TappedFrame> frames;
    for (;;) {
        frames.clear();
        if (const uint64_t missed = monitor.frames().readSince(cursor, frames, diag::FrameRing::Rows::WithUnanswered))
            s.write(QStringLiteral("(%1 frames not shown: the ring overflowed)\n").arg(missed));
        for (const diag::TappedFrame &frame : frames)
            printFrame(s, decoder.decode(frame), monitor.startWallMs(), hex);
        // wait(0) only asks whether a stop has arrived; each poll's frames are read at the top of
        // the next pass, so those of the last poll still print before the loop ends.
        if ((seconds > 0 && std::chrono::steady_clock::now() >= end) || !wait(0))
            break;
        pollOnce(s, devices);
    }
}

} // namespace zlt::ctl
