// capture and sniff: the frames of a line as pcapng (docs/capture.md), and a
// line listened to without a byte written to it.

#include "CtlSession.h"

#include "bus/capture/Capture.h"
#include "bus/capture/LineSplitter.h"
#include "bus/capture/ListenPort.h"
#include "bus/capture/TapAdapter.h"
#include "bus/diag/Diagnostics.h"
#include "bus/diag/FrameDecoder.h"
#include "bus/protocol/Commands.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zlt::ctl {

namespace {

using capture::CaptureFrame;
using Clock = std::chrono::steady_clock;

// Application name written into each capture the writer begins.
const std::string kApplication = "zltctl " ZLT_VERSION;

// Wall-clock microseconds, used as the time of bytes heard and of the capture's end.
int64_t epochUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where a capture goes: a file made for it, or standard output for "-".
class CaptureFile {
public:
    // "-" writes to standard output, which is never closed here; any other name is created or
    // truncated with mode 0666, and an open failure ends the command with the system's message.
    explicit CaptureFile(const QString &name) : m_name(name)
    {
        if (name == QLatin1String("-")) {
            m_fd = STDOUT_FILENO;
            return;
        }
        m_fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            failure(QStringLiteral("cannot create %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~CaptureFile()
    {
        // Only a descriptor still open and not standard output is closed; close() has already set
        // it to -1 when it ran.
        if (m_fd >= 0 && m_fd != STDOUT_FILENO)
            ::close(m_fd);
    }
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    int fd() const { return m_fd; }
    const QString &name() const { return m_name; }
    bool isFile() const { return m_fd != STDOUT_FILENO; }

    // Ends a capture that could not be written: what is in the file is whole.
    [[noreturn]] void cannotWrite(const std::string &error, uint64_t frames) const
    {
        failure(QStringLiteral("cannot write the capture to %1: %2 (%3 frames written, each whole)")
                    .arg(isFile() ? m_name : QStringLiteral("standard output"), QString::fromStdString(error))
                    .arg(frames));
    }
    // Closes the file; a failure is the last chance to hear of a write the system could not finish.
    void close(uint64_t frames)
    {
        // The descriptor is set to -1 before closing, so a failure reported by cannotWrite cannot
        // lead the destructor to close it again; EINTR is not taken as a failure.
        if (!isFile() || m_fd < 0)
            return;
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            cannotWrite(std::strerror(errno), frames);
    }

private:
    QString m_name;
    int m_fd = -1;
};

// Moves what the driver tapped into the capture.
struct Drain {
    // Writer and tap are borrowed; the Drain must not outlive them.
    capture::CaptureWriter &writer;
    capture::TapReader &tap;
    uint64_t limit = 0;   // frames; 0: no limit
    uint64_t lost = 0;    // frames the tap overwrote before they were read
    std::string error;    // set when a write failed
    std::vector<CaptureFrame> frames;

    // Compares the writer's total, so the limit counts frames across every call, not per batch.
    bool full() const { return limit > 0 && writer.written() >= limit; }

    // Writes the frames tapped since the last time; false once the limit is
    // reached or a write failed.
    bool operator()()
    {
        // Once a write has failed or the limit is reached, further calls do nothing and return
        // false.
        if (!error.empty() || full())
            return false;
        frames.clear();
        // take fills frames and returns how many were overwritten before being read; the sum is
        // reported at the end.
        lost += tap.take(frames);
        for (const CaptureFrame &frame : frames) {
            // The limit can be reached mid-batch; the rest of that batch is not written.
            if (full() || !writer.write(frame, error))
                return false;
        }
        return !full();
    }
};

// Drains the tap every few milliseconds on a thread of its own while a command runs.
class DrainThread {
public:
    // The thread wakes every 20 ms, or at once on stop, and runs the drain with the mutex released
    // so stop can set m_done meanwhile; it ends on m_done or when the drain returns false.
    // m_thread is declared last, so the mutex, condition and flag exist before the thread uses
    // them.
    explicit DrainThread(Drain &drain)
        : m_thread([this, &drain] {
              std::unique_lock lock(m_mutex);
              while (!m_done) {
                  m_wake.wait_for(lock, std::chrono::milliseconds(20));
                  lock.unlock();
                  const bool more = drain();
                  lock.lock();
                  if (!more)
                      break;
              }
          })
    {
    }
    ~DrainThread() { stop(); }
    DrainThread(const DrainThread &) = delete;
    DrainThread &operator=(const DrainThread &) = delete;

    // Safe to call twice: the second call finds the thread no longer joinable. The destructor
    // calls it, so the thread is joined even when the command throws.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

void pollInto(Session &s, Drain &drain, diag::Diagnostics &diagnostics, int32_t seconds)
{
    // Devices are found once; the loop then drains the tap, follows the link's rate, checks time
    // and wait, and polls the devices once more.
    const std::vector<Device> devices = s.scan();
    const auto wait = waitOf(s.settings().hooks);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // Without --duration seconds is -1, so only a false drain or a false wait(0) ends the loop.
    for (;;) {
        if (!drain())
            return;
        // The rate the scan found, or one the bus was set to.
        const diag::LinkInfo info = diagnostics.linkInfo();
        // When the link runs at a rate other than the one recorded, e.g. 19200 after a capture
        // begun at 9600, the capture's line is updated; the frames drained just before are written
        // under the old line.
        if (info.baudRate > 0 && info.baudRate != drain.writer.line().baudRate
            && !drain.writer.setLine(capture::Line{drain.writer.line().port, info.baudRate}, drain.error))
            return;
        if ((seconds > 0 && Clock::now() >= end) || !wait(0))
            return;
        pollOnce(s, devices);
    }
}

int32_t rateOption(const Session &s, bool &automatic)
{
    // Without --baud: the session's rate, else 9600. "auto" starts at the first listed rate and
    // sets automatic; any other value must be a listed rate.
    automatic = false;
    if (!s.isSet(QStringLiteral("baud")))
        return s.settings().baudRate > 0 ? s.settings().baudRate : 9600;
    const QString value = s.value(QStringLiteral("baud"));
    if (value == QLatin1String("auto")) {
        automatic = true;
        return protocol::kBaudRates.front();
    }
    const auto rate = parseInteger(value);
    if (!rate || !protocol::isBaudRate(int32_t(*rate)))
        usage(QStringLiteral("sniff: invalid --baud '%1' (use %2 or auto)")
                  .arg(value, QString::fromStdString(protocol::baudRateList(", "))));
    return int32_t(*rate);
}

// Tells when the bytes heard make no frames at the rate listened at: a line
// at another rate, as a receiver hears it, is bytes without a frame.
class RateWatch {
public:
    // This many bytes heard with no good frame are taken as a line at another rate.
    static constexpr uint64_t kBytesWithoutFrame = 128;

    RateWatch(Session &s, bool automatic, bool quiet) : m_session(s), m_automatic(automatic), m_quiet(quiet) {}

    void heard(size_t bytes) { m_bytes += bytes; }
    // A good frame resets the count; a rate is announced once per change, when finding it
    // automatically or after a report, unless quiet.
    void frame(int32_t rate)
    {
        m_bytes = 0;
        if (!m_following && (m_automatic || m_reported) && !m_quiet)
            m_session.warn(QStringLiteral("sniff: following the line at %1 baud").arg(rate));
        m_following = true;
        m_reported = false;
    }
    // The rate to listen at next, or 0 to stay.
    int32_t check(int32_t rate)
    {
        if (m_bytes < kBytesWithoutFrame)
            return 0;
        m_bytes = 0;
        m_following = false;
        if (m_automatic) {
            const auto at = std::find(protocol::kBaudRates.begin(), protocol::kBaudRates.end(), rate);
            const int32_t next = at == protocol::kBaudRates.end() || at + 1 == protocol::kBaudRates.end()
                                     ? protocol::kBaudRates.front()
                                     : *(at + 1);
            m_session.warn(QStringLiteral("sniff: no frame readable in %1 bytes at %2 baud; trying %3 baud")
                               .arg(kBytesWithoutFrame)
                               .arg(rate)
                               .arg(next));
            return next;
        }
        if (!m_reported)
            m_session.warn(QStringLiteral("sniff: cannot follow the line at %1 baud: %2 bytes heard without a readable "
                                          "frame (the line runs at another rate? try --baud auto)")
                               .arg(rate)
                               .arg(kBytesWithoutFrame));
        m_reported = true;
        return 0;
    }

private:
    Session &m_session;
    bool m_automatic;
    bool m_quiet;   // the rate it follows is not said
    uint64_t m_bytes = 0;
    bool m_following = false;
    bool m_reported = false;
};

} // namespace

void runCapture(Session &s)
{
    // capture FILE [COMMAND...]: the words after the file name are a command run while the frames
    // are captured.
    const QString name = s.argument(1, QStringLiteral("FILE (- for standard output)"));
    const QStringList command = s.args().mid(2);
    // count 0 is no limit, as Drain reads it; seconds -1 polls without end.
    const int32_t count = s.integerOption(QStringLiteral("count"), 1, INT32_MAX, 0);
    const int32_t seconds = s.integerOption(QStringLiteral("duration"), 1, 86'400 * 365, -1);
    if (!command.isEmpty()) {
        if (name == QLatin1String("-"))
            usage(QStringLiteral("capture: with a command the capture goes to a FILE; standard output is the command's"));
        if (s.isSet(QStringLiteral("duration")))
            usage(QStringLiteral("capture: --duration ends the polling; a command runs to its own end"));
        if (command.first() == QLatin1String("capture") || command.first() == QLatin1String("sniff"))
            usage(QStringLiteral("capture: %1 cannot run inside a capture").arg(command.first()));
    }
    // Only a driver with diagnostics that taps frames can be captured.
    diag::Diagnostics *diagnostics = diag::diagnosticsOf(&s.driver());
    if (!diagnostics || !diagnostics->linkInfo().tapsFrames)
        usage(QStringLiteral("capture: the driver keeps no frame taps"));

    CaptureFile file(name);
    capture::FileSink sink(file.fd());
    capture::CaptureWriter writer(sink, kApplication);
    const diag::LinkInfo info = diagnostics->linkInfo();
    std::string error;
    // The line starts at the link's rate if known, else the session's.
    if (!writer.begin(capture::Line{info.port, info.baudRate > 0 ? info.baudRate : s.settings().baudRate}, error))
        file.cannotWrite(error, 0);
    capture::TapReader tap(diagnostics->monitor());
    Drain drain{writer, tap, uint64_t(count), 0, {}, {}};

    // Whatever ends the command, the frames up to there are written and the file is closed whole.
    auto finish = [&] {
        drain();
        if (!drain.error.empty())
            file.cannotWrite(drain.error, writer.written());
        if (!writer.finish(drain.lost, epochUs(), error))
            file.cannotWrite(error, writer.written());
        file.close(writer.written());
    };
    // A Stop still writes the frames so far and closes the file whole before it is rethrown.
    try {
        if (command.isEmpty()) {
            pollInto(s, drain, *diagnostics, seconds);
        } else {
            // The thread drains while the command runs; leaving the block, by return or by Stop,
            // stops and joins it before finish drains again, so the two never drain at once.
            DrainThread thread(drain);
            s.runWithin(command);
        }
    } catch (const Stop &) {
        finish();
        throw;
    }
    finish();
    // No summary with a command, whose output owns standard output, or when the capture itself
    // went to standard output.
    if (!command.isEmpty() || !file.isFile())
        return;
    const QString lost = drain.lost > 0 ? QStringLiteral(" (%1 lost: the tap overflowed)").arg(drain.lost) : QString();
    if (s.json())
        s.object({{QStringLiteral("file"), name}, {QStringLiteral("frames"), double(writer.written())},
                  {QStringLiteral("lost"), double(drain.lost)}});
    else
        s.write(QStringLiteral("capture: %1 frames to %2%3\n").arg(writer.written()).arg(name, lost));
}

void runSniff(Session &s)
{
    // sniff [FILE]: with FILE, frames go to it as pcapng instead of text.
    s.noMoreThan(2);
    const QString port = s.value(QStringLiteral("port"));
    if (port.isEmpty())
        usage(QStringLiteral("sniff: --port DEVICE names the line to listen on"));
    if (port.contains(QLatin1String("://")))
        usage(QStringLiteral("sniff: %1 is a network line; sniff listens on a local serial port").arg(port));
    bool automatic = false;
    int32_t rate = rateOption(s, automatic);
    const int32_t count = s.integerOption(QStringLiteral("count"), 1, INT32_MAX, 0);
    const int32_t seconds = s.integerOption(QStringLiteral("duration"), 1, 86'400 * 365, -1);
    const bool hex = s.isSet(QStringLiteral("hex"));
    const QString output = s.args().value(1);
    if (!output.isEmpty() && (hex || s.json()))
        usage(QStringLiteral("sniff: --hex and --json are for the text on standard output; %1 gets pcapng").arg(output));

    capture::ListenPort line;
    std::string error;
    // The port is opened at the starting rate; rate follows later changes.
    if (!line.open(port.toStdString(), rate, error))
        failure(QStringLiteral("sniff: cannot listen: %1").arg(QString::fromStdString(error)));
    std::unique_ptr<CaptureFile> file;
    std::unique_ptr<capture::FileSink> sink;
    // The output chain exists only with FILE; declared in this order, writer is destroyed before
    // sink and sink before file.
    std::unique_ptr<capture::CaptureWriter> writer;
    if (!output.isEmpty()) {
        file = std::make_unique<CaptureFile>(output);
        sink = std::make_unique<capture::FileSink>(file->fd());
        writer = std::make_unique<capture::CaptureWriter>(*sink, kApplication);
        if (!writer->begin(capture::Line{port.toStdString(), rate}, error))
            file->cannotWrite(error, 0);
    }
    const bool quiet = s.isSet(QStringLiteral("quiet"));
    if (!quiet)
        s.warn(QStringLiteral("sniff: listening on %1 at %2 baud%3, read-only")
                   .arg(port)
                   .arg(rate)
                   .arg(automatic ? QStringLiteral(" (finding the rate)") : QString()));

    capture::LineSplitter splitter;
    diag::FrameDecoder decoder;
    RateWatch watch(s, automatic, quiet);
    // Frames written or printed, counted against --count.
    uint64_t given = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto done = [&] {
        return stopRequested() || (count > 0 && given >= uint64_t(count))
               || (seconds > 0 && Clock::now() >= end);
    };
    // Each piece the splitter found, written or printed; the line follows a rate change.
    auto give = [&] {
        CaptureFrame frame;
        // Count is checked inside the loop so a burst never gives more than asked; frames past it
        // stay in the splitter.
        while (!(count > 0 && given >= uint64_t(count)) && splitter.next(frame)) {
            if (writer && !writer->write(frame, error))
                file->cannotWrite(error, writer->written());
            if (!writer)
                printFrame(s, decoder.decode(capture::toTapped(frame)), 0, hex);
            ++given;
            if (frame.verdict == diag::Verdict::Good)
                watch.frame(rate);
            // A frame after which the line runs at another rate moves the listener to that rate.
            if (const int32_t next = capture::rateAfter(frame); next > 0 && next != rate) {
                if (!line.setRate(next, error))
                    failure(QStringLiteral("sniff: %1").arg(QString::fromStdString(error)));
                rate = next;
            }
        }
    };
    // A partial frame is given up after the quiet a device waits before it gives one up.
    constexpr int kIdleMs = 20;
    uint8_t buffer[512];
    bool lost = false;
    while (!done()) {
        // While a partial frame waits, the read times out after kIdleMs to notice the quiet;
        // otherwise every 100 ms, so done() is checked again. With --duration it is cut to the
        // time left: 35 ms left turns 100 into 35, and past the end 0.
        int timeout = splitter.pending() > 0 ? kIdleMs : 100;
        if (seconds > 0)
            timeout = int(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count(), 0, timeout));
        size_t got = 0;
        const capture::ListenPort::Io io = line.read(buffer, sizeof buffer, got, timeout);
        // A lost or failed line ends the loop; it is reported only after the capture is closed.
        if (io == capture::ListenPort::Io::Lost || io == capture::ListenPort::Io::Error) {
            lost = true;
            break;
        }
        // Quiet lets the splitter give up the partial frame it holds.
        if (io == capture::ListenPort::Io::Quiet)
            splitter.idle();
        else {
            splitter.feed(buffer, got, epochUs());
            watch.heard(got);
        }
        give();
        // Checked after give, so a good frame from this read resets the byte count first; an
        // automatic change is recorded in the capture's line.
        if (const int32_t next = watch.check(rate)) {
            if (!line.setRate(next, error))
                failure(QStringLiteral("sniff: %1").arg(QString::fromStdString(error)));
            rate = next;
            if (writer && !writer->setLine(capture::Line{port.toStdString(), rate}, error))
                file->cannotWrite(error, writer->written());
        }
    }
    // A frame still partial when listening ends is given up and given, within the count.
    splitter.idle();
    give();
    // The capture is closed whole before a lost line ends the command.
    if (file)
        file->close(writer->written());
    if (lost)
        failure(QStringLiteral("sniff: %1: %2").arg(port, QString::fromStdString(line.errorText())));
}

} // namespace zlt::ctl
