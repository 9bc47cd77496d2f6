// record: a device's positions into a file through the desktop program's own
// recorder (poll/Recorder), so the file, its header, the schedule, the size
// limit and the one-write-per-record safety are the same code.

#include "CtlSession.h"

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "model/Resolution.h"
#include "bus/Interaction.h"
#include "util/MillisecondClock.h"
#include "recording/Recorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace zlt::ctl {

namespace {

// How often positions are read while only changes are recorded.
constexpr int kChangePollMs = 10;

// The device as a recording window reports it: read through the session, with
// the previous set starting at zero as in the windows.
class DeviceSource : public RecordingSource {
public:
    DeviceSource(Session &session, const Device &device) : m_session(session), m_device(device)
    {
        BusDriver &driver = session.driver();
        int32_t value = 0;
        if (device.type == TypeQC4) {
            for (int32_t port = 0; port < 4; ++port) {
                session.check(driver.QC4GetResolution(device.address, port, value));
                m_resolutions << value;
            }
        } else {
            session.check(device.type == TypeT7 ? driver.T7GetResolution(device.address, value)
                                                : driver.VL3GetResolution(device.address, value));
            m_resolutions << Resolution::fromRegister(value).counts();
        }
        const int32_t channels = items::positionChannels(device.type);
        m_current.assign(size_t(channels), 0.0);
        m_previous.assign(size_t(channels), 0.0);
    }

    // One reading of every channel, as the window's update does.
    void read()
    {
        BusDriver &driver = m_session.driver();
        for (size_t channel = 0; channel < m_current.size(); ++channel) {
            const int32_t address = m_device.address;
            if (m_device.type == TypeVL3) {
                float value = 0;
                m_session.check(channel == 0 ? driver.VL3GetPosition1(address, value)
                                             : driver.VL3GetPosition2(address, value));
                m_current[channel] = value;
            } else {
                int32_t value = 0;
                m_session.check(m_device.type == TypeT7 ? driver.T7GetPosition(address, value)
                                                        : driver.QC4GetPosition(address, int32_t(channel), value));
                m_current[channel] = value;
            }
        }
    }

    int records = 0;  // record steps that found the file open

    QString recordingPrefix() const override { return ProductType(m_device.type); }
    int32_t recordingAddress() const override { return m_device.address; }
    int32_t recordingSerial() const override { return m_device.serial; }
    QList<int32_t> recordingResolutions() const override { return m_resolutions; }
    QStringList recordingPositions(const QLocale &locale) const override
    {
        QStringList fields;
        for (double value : m_current)
            fields << (m_device.type == TypeVL3 ? singleField(float(value), locale) : integerField(int32_t(value)));
        return fields;
    }
    bool positionsDiffer() const override { return m_current != m_previous; }
    void rememberPositions() override
    {
        m_previous = m_current;
        ++records;
    }

private:
    Session &m_session;
    const Device m_device;
    QList<int32_t> m_resolutions;
    // VL3 positions are floats, the others 32-bit integers: a double holds both exactly.
    std::vector<double> m_current;
    std::vector<double> m_previous;
};

// The recorder's questions, answered for a program without a person: an
// existing file is added to, a missing directory is not created, a file past
// the size limit goes on with the limit raised (said once on stderr). The
// notice of a failed write is kept as the command's error.
class Answers : public Interaction {
public:
    explicit Answers(QString label) : m_label(label.isEmpty() ? QString() : label + QStringLiteral(": ")) {}

    QString failure;

    MsgResult message(const QString &text, const QString &title, MsgIcon, MsgButtons, MsgResult) override
    {
        const QString line = text.simplified();
        if (title == QLatin1String("Overwrite existing file?"))
            return MsgResult::No;  // "Press No to Add to it."
        if (title == QLatin1String("Directory does not exist")) {
            failure = line;
            return MsgResult::No;
        }
        if (title == QLatin1String("File size error")) {
            if (!m_sizeSaid)
                std::fprintf(stderr, "\nzltctl: %s%s\n", qPrintable(m_label),
                             qPrintable(line.section(QLatin1String("  "), 0, 0)));
            m_sizeSaid = true;
            return MsgResult::Yes;
        }
        failure = line;
        return MsgResult::OK;
    }
    QString inputText(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QStringList &) override { return {}; }

private:
    const QString m_label;  // "LINE: " when several lines record
    bool m_sizeSaid = false;
};

// The session's clock as the recorder's millisecond clock.
class HookClock : public MillisecondClock {
public:
    explicit HookClock(std::function<uint32_t()> clock) : m_clock(std::move(clock)) {}
    uint32_t timeGetTime() override { return m_clock(); }
    uint32_t timeBeginPeriod(uint32_t) override { return 0; }
    void Sleep(uint32_t milliseconds) override { sleepUnlessStopped(int(milliseconds)); }

private:
    std::function<uint32_t()> m_clock;
};

// "records 12, 345 bytes, 6.1 s" over itself on a terminal.
void showProgress(int records, qint64 bytes, uint32_t elapsedMs)
{
    std::fprintf(stderr, "\rrecords %d, %lld bytes, %.1f s ", records, static_cast<long long>(bytes),
                 elapsedMs / 1000.0);
    std::fflush(stderr);
}

} // namespace

void runRecord(Session &s)
{
    const int32_t address = integerIn(s.argument(1, QStringLiteral("address")), 0, kMaxAddress,
                                      QStringLiteral("address"));
    QString file = s.argument(2, QStringLiteral("file"));
    s.noMoreThan(3);
    const QString &label = s.settings().lineLabel;
    if (!label.isEmpty()) {
        // One file per line: "run.txt" becomes "run-LINE.txt".
        const QFileInfo named(file);
        if (!named.fileName().isEmpty() && !named.isDir())
            file = named.dir().filePath(named.completeBaseName() + u'-' + label
                                        + (named.suffix().isEmpty() ? QString() : u'.' + named.suffix()));
    }
    const bool onChange = s.isSet(QStringLiteral("on-change"));
    // Without either trigger, records go at the default interval.
    const bool onInterval = s.isSet(QStringLiteral("interval")) || !onChange;
    const int32_t interval = s.integerOption(QStringLiteral("interval"), 0, 86'400'000, 1000);
    int64_t durationMs = -1;  // until stopped
    if (s.isSet(QStringLiteral("duration"))) {
        bool ok = false;
        const double seconds = QLocale::c().toDouble(s.value(QStringLiteral("duration")), &ok);
        if (!ok || !(seconds > 0) || seconds > 31'536'000)
            usage(QStringLiteral("invalid duration '%1' (seconds, more than 0)").arg(s.value(QStringLiteral("duration"))));
        durationMs = int64_t(seconds * 1000 + 0.5);
    }
    const QFileInfo target(file);
    if (target.fileName().isEmpty() || target.isDir())
        usage(QStringLiteral("record: '%1' is not a file name").arg(file));

    if (!target.absoluteDir().exists())
        failure(QStringLiteral("%1: the directory %2 does not exist").arg(file, target.absolutePath()));

    const Device device = s.deviceAt(address);
    if (items::positionChannels(device.type) == 0)
        usage(QStringLiteral("the %1 at address %2 has no position to record").arg(ProductType(device.type)).arg(address));
    DeviceSource source(s, device);

    const WatchHooks &hooks = s.settings().hooks;
    const auto started = std::chrono::steady_clock::now();
    HookClock clock(hooks.clock ? hooks.clock : [started] {
        return uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    });
    const auto wait = hooks.wait ? hooks.wait : sleepUnlessStopped;
    Answers answers(label);
    int16_t sizeFactor = 1;
    Recorder recorder(source, answers, clock, sizeFactor);
    if (s.settings().dateTime)
        recorder.setDateTimeSource(s.settings().dateTime);
    recorder.RecordDirectory = target.absolutePath() + u'/';
    recorder.RecordFileName = target.fileName();
    recorder.setIntervalText(QString::number(interval));

    // The window has read its positions before its recording box is ticked.
    source.read();
    if (onInterval)
        recorder.setIntervalChecked(true);
    if (onChange)
        recorder.setPositionChangeChecked(true);
    if (!recorder.FileOpen)
        failure(answers.failure.isEmpty() ? QStringLiteral("%1: cannot be opened").arg(file) : answers.failure);

    // Several lines would write their counts over each other.
    const bool terminal = ::isatty(STDERR_FILENO) == 1 && label.isEmpty();
    const uint32_t start = clock.timeGetTime();
    uint32_t shown = start;
    for (;;) {
        recorder.RecordStep();
        if (!recorder.FileOpen)
            break;
        const uint32_t now = clock.timeGetTime();
        if (terminal && now - shown >= 200) {
            showProgress(source.records, QFileInfo(recorder.fullPath()).size(), now - start);
            shown = now;
        }
        if (durationMs >= 0 && int64_t(now - start) >= durationMs)
            break;
        // The interval record is due once the clock has passed its time.
        int64_t pause = onInterval ? int64_t(int32_t(uint32_t(recorder.MyInterval) - now)) + 1 : kChangePollMs;
        if (onChange)
            pause = std::min<int64_t>(pause, kChangePollMs);
        if (durationMs >= 0)
            pause = std::min<int64_t>(pause, durationMs - int64_t(now - start));
        if (!wait(int(std::clamp<int64_t>(pause, 0, 86'400'000))))
            break;
        source.read();
    }
    const bool failed = !recorder.FileOpen;
    const qint64 bytes = QFileInfo(recorder.fullPath()).size();
    recorder.CloseFile();
    if (terminal) {
        showProgress(source.records, bytes, clock.timeGetTime() - start);
        std::fputs("\n", stderr);
    }
    if (failed)
        failure(answers.failure);
    if (s.json()) {
        s.object({{QStringLiteral("file"), recorder.fullPath()},
                  {QStringLiteral("address"), address},
                  {QStringLiteral("records"), source.records},
                  {QStringLiteral("bytes"), double(bytes)}});
    }
}

} // namespace zlt::ctl
