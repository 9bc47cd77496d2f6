// Captures on a line: zltctl capture while polling and while a command runs,
// zltctl sniff on a tapped zlt-busd line (nothing written) and on a line at
// another rate, and zlt-busd --replay showing a capture's faults again.

#include "CtlCommands.h"
#include "support/BusdProcess.h"
#include "support/CtlRun.h"
#include "support/LineTap.h"

#include "bus/capture/Capture.h"
#include "bus/drivers/SerialBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace zlt;
using test::Result;
using test::runOn;

namespace {

struct Read {
    std::vector<capture::CaptureFrame> frames;
    std::vector<capture::Line> lines;
    std::string error;
};

// Reads a whole capture file into memory, keeping each frame next to the line it was captured on.
// A file that cannot be opened gives an empty result with `error` set; a read error keeps the
// frames read before it.
Read readCapture(const QString &path)
{
    Read r;
    // O_CLOEXEC keeps the descriptor out of the zltctl and zlt-busd processes that the tests
    // start.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = "cannot open " + path.toStdString();
        return r;
    }
    capture::FileSource source(fd);
    capture::CaptureReader reader(source);
    capture::CaptureFrame frame;
    capture::CaptureReader::Item item;
    // `next` is called until it returns something other than a frame, which is either the end of
    // the file or an error. `reader.line()` is read after each frame, so every frame gets the line
    // in force when it was read.
    while ((item = reader.next(frame)) == capture::CaptureReader::Item::Frame) {
        r.frames.push_back(frame);
        r.lines.push_back(reader.line());
    }
    // A clean end leaves `error` empty, and the tests compare it against an empty string.
    if (item == capture::CaptureReader::Item::Error)
        r.error = reader.error();
    ::close(fd);
    return r;
}

std::vector<uint8_t> bytesOf(const capture::CaptureFrame &f)
{
    // `bytes` is a fixed-size array and only its first `size` bytes belong to the frame. Comparing
    // whole arrays would also compare the unused tail.
    return std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + f.size);
}

// The serial driver on `path`, with room for a machine that is slow to serve.
std::unique_ptr<SerialBus> slackDriver(const QString &path, int32_t baud)
{
    auto driver = std::make_unique<SerialBus>(path.toStdString(), baud);
    SerialBus::Timing timing = driver->timing();
    // Gives the driver 300 ms beyond its computed timing, so a slow test machine or a tap in the
    // path does not turn a late reply into a timeout.
    timing.marginMs = 300;
    driver->setTiming(timing);
    return driver;
}

// Monitor lines without their time: what a run shows of the line.
QStringList withoutTimes(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        lines << line.section(QStringLiteral("  "), 1);
    return lines;
}

// Waits (letting events run) until `process` printed a line on stderr containing `text`.
bool waitForError(QProcess &process, const QString &text, QString &seen)
{
    QElapsedTimer timer;
    timer.start();
    // Gives up after 15 s, waiting at most 200 ms per read. `seen` accumulates across reads and
    // across calls, so text split over two reads is still found, and a caller that reuses the same
    // string keeps the earlier output.
    while (!seen.contains(text) && timer.elapsed() < 15000) {
        process.waitForReadyRead(200);
        seen += QString::fromUtf8(process.readAllStandardError());
    }
    return seen.contains(text);
}

} // namespace

class TestCaptureLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Polling into a file: the frames the driver tapped, in order, the line
    // named, a summary line; --count stops it.
    void capturePollsIntoAFile()
    {
        auto devices = test::makeBus("T7 100 1 pos=5; QC4 200 0");
        const QString path = m_dir.filePath(QStringLiteral("poll.pcapng"));
        // `--count 12` makes capture stop by itself after twelve frames, so the run needs no hook
        // to end it.
        const Result r = runOn(*devices, QStringLiteral("capture %1 --count 12").arg(path));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("capture: 12 frames to %1\n").arg(path));
        const Read read = readCapture(path);
        QCOMPARE(read.error, std::string());
        QCOMPARE(read.frames.size(), size_t(12));
        QCOMPARE(read.lines.front().port, std::string("Simulated bus"));
        // The scan first, then the polls: requests and their good replies.
        QCOMPARE(read.frames[0].bytes[2], uint8_t(protocol::Command::IdentifyAll));
        int requests = 0, replies = 0;
        for (const capture::CaptureFrame &f : read.frames) {
            QCOMPARE(f.verdict, diag::Verdict::Good);
            (f.direction == diag::Direction::Sent ? requests : replies)++;
        }
        // The twelve frames include the scan, so only a lower bound of five is asserted for each
        // direction rather than exact counts.
        QVERIFY(requests >= 5 && replies >= 5);
    }

    // A command captured: its own output as usual, its frames (the scan
    // included) in the file, the value it printed in the last reply.
    void captureRunsACommand()
    {
        auto devices = test::makeBus("T7 100 1 pos=321; QC4 200 0");
        const QString path = m_dir.filePath(QStringLiteral("get.pcapng"));
        const Result r = runOn(*devices, QStringLiteral("capture %1 -- get 1 position").arg(path));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("321\n"));
        const Read read = readCapture(path);
        QCOMPARE(read.error, std::string());
        // At least the scan request, the get request and its reply.
        QVERIFY(read.frames.size() >= 3);
        const capture::CaptureFrame &last = read.frames.back();
        QCOMPARE(last.direction, diag::Direction::Received);
        // Bytes 4 to 7 of the reply hold the value, and `getValue` reads it from offset 0 of this
        // slice. The 321 printed on stdout must match the 321 on the wire.
        const std::vector<uint8_t> payload(last.bytes.begin() + 4, last.bytes.begin() + 8);
        QCOMPARE(protocol::getValue(payload, 0), 321);
        // The frame before the last reply is the request it answers, identified by its command
        // byte at offset 2.
        QCOMPARE(read.frames[read.frames.size() - 2].bytes[2], uint8_t(protocol::Command::T7GetPosition));
    }

    // What capture refuses, and a file that cannot be written.
    void captureErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("no file") << "capture" << 2 << "capture: missing FILE";
        QTest::newRow("command to stdout") << "capture - -- scan" << 2 << "with a command the capture goes to a FILE";
        QTest::newRow("duration with command") << "capture %1/x.pcapng --duration 2 -- scan" << 2
                                               << "--duration ends the polling";
        QTest::newRow("nested") << "capture %1/y.pcapng -- sniff --port /dev/null" << 2
                                << "sniff cannot run inside a capture";
        // After substitution this becomes "<temp dir>/missing/z.pcapng". That directory is never
        // created, so opening the file fails, with exit code 1 rather than the usage code 2.
        QTest::newRow("no directory") << "capture %1/missing/z.pcapng" << 1 << "cannot create";
        QTest::newRow("full disk") << "capture /dev/full --count 5" << 1
                                   << "cannot write the capture to /dev/full: No space left on device (0 frames";
        QTest::newRow("sniff without port") << "sniff" << 2 << "--port DEVICE names the line";
        QTest::newRow("sniff network") << "sniff --port tcp://127.0.0.1:1" << 2 << "is a network line";
        QTest::newRow("sniff bad rate") << "sniff --port /dev/null --baud 1234" << 2 << "invalid --baud '1234'";
        QTest::newRow("sniff not a tty") << "sniff --port /dev/null" << 1 << "/dev/null: not a serial port";
    }

    void captureErrors()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        QFETCH(QString, error);
        auto devices = test::makeBus("T7 100 1");
        // Only rows that contain "%1" get the temporary directory substituted; the others run
        // exactly as written.
        const Result r = runOn(*devices, command.contains(QLatin1String("%1")) ? command.arg(m_dir.path()) : command);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(error), qPrintable(r.err));
    }

    // A listener on a tapped line hears both sides: the same frames, byte for
    // byte and in order, as the master's own capture holds; and it never
    // writes a byte (the far end of its terminal reads nothing).
    void sniffHearsTheLineAndWritesNothing()
    {
        QProcess busd;
        // `startServer` returns the device path zlt-busd serves, or an empty string if it did not
        // come up.
        const QString devices = test::startServer(busd, {QStringLiteral("--baud"), QStringLiteral("115200")});
        QVERIFY(!devices.isEmpty());
        // The tap sits between the master's end and the bus. It hands the listener a path that
        // carries copies of both directions at 115200, and it counts anything written back on that
        // path.
        test::LineTap tap(devices, B115200);
        QVERIFY(tap.ok());

        const QString heard = m_dir.filePath(QStringLiteral("sniffed.pcapng"));
        QProcess sniff;
        sniff.start(ZLTCTL_PATH, {QStringLiteral("sniff"), QStringLiteral("--port"), tap.listenerPath(),
                                  QStringLiteral("--baud"), QStringLiteral("115200"), heard});
        QString stderrText;
        // The listener must be ready before the master starts; otherwise the first frames would
        // reach no one and the counts would differ.
        QVERIFY2(waitForError(sniff, QStringLiteral("listening on"), stderrText), qPrintable(stderrText));

        const QString own = m_dir.filePath(QStringLiteral("master.pcapng"));
        auto driver = slackDriver(tap.masterPath(), 115200);
        // `--interval 0` polls back to back, so the listener hears frames at the bus's full rate.
        const Result r = runOn(*driver, QStringLiteral("capture %1 -- watch 3 --count 5 --interval 0").arg(own));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        const Read master = readCapture(own);
        QCOMPARE(master.error, std::string());
        QVERIFY(master.frames.size() >= 14);

        // The listener has heard it all once its file holds as many frames.
        Read listened;
        // The capture is re-read on every retry while sniff is still writing it. The frame count
        // can only reach the master's count once the listener has decoded every frame.
        QTRY_VERIFY_WITH_TIMEOUT((listened = readCapture(heard)).frames.size() >= master.frames.size(), 15000);
        sniff.terminate();
        QVERIFY(sniff.waitForFinished(10000));
        QCOMPARE(sniff.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sniff.exitCode(), 0);
        // The file is read once more after sniff has exited, because it may have been flushed or
        // completed on termination. From here the counts must match exactly, not just reach a
        // minimum.
        listened = readCapture(heard);
        QCOMPARE(listened.error, std::string());
        QCOMPARE(listened.frames.size(), master.frames.size());
        for (size_t i = 0; i < master.frames.size(); ++i) {
            QCOMPARE(bytesOf(listened.frames[i]), bytesOf(master.frames[i]));
            QCOMPARE(listened.frames[i].direction, master.frames[i].direction);
            QCOMPARE(listened.frames[i].verdict, diag::Verdict::Good);
        }
        QCOMPARE(listened.lines.front(), (capture::Line{tap.listenerPath().toStdString(), 115200}));
        // Any byte the listener wrote to its path would show up in this counter.
        QCOMPARE(tap.listenerWrote(), uint64_t(0));
        busd.terminate();
        busd.waitForFinished(10000);
    }

    // Bytes at another rate than the listener's make no frames: it says which
    // rate it could not follow; with auto it moves on and says when it follows.
    void sniffReportsARateItCannotFollow()
    {
        // `posix_openpt` opens a fresh pseudo-terminal master, and `ptsname` gives the path of its
        // slave for sniff to open. Bytes written to the master arrive at sniff as line input.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        const QString line = QString::fromLatin1(ptsname(master));
        std::vector<uint8_t> garbage(300);
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = uint8_t(0x80 | (i * 37 % 64));   // what a line twice as fast looks like: no start byte

        QProcess fixed;
        fixed.start(ZLTCTL_PATH, {QStringLiteral("sniff"), QStringLiteral("--port"), line, QStringLiteral("--baud"),
                                  QStringLiteral("115200")});
        QString fixedErr;
        QVERIFY2(waitForError(fixed, QStringLiteral("listening on"), fixedErr), qPrintable(fixedErr));
        QCOMPARE(::write(master, garbage.data(), garbage.size()), ssize_t(garbage.size()));
        // `fixedErr` still holds the output from the wait above, so this wait searches the whole
        // of stderr so far.
        QVERIFY2(waitForError(fixed, QStringLiteral("cannot follow the line at 115200 baud"), fixedErr),
                 qPrintable(fixedErr));
        fixed.terminate();
        QVERIFY(fixed.waitForFinished(10000));
        QCOMPARE(fixed.exitCode(), 0);
        // Noise was printed as noise, nothing else.
        const QString out = QString::fromUtf8(fixed.readAllStandardOutput());
        // The printed lines go to stdout while status messages go to stderr, so the two are
        // checked separately.
        QVERIFY2(out.contains(QLatin1String("noise skipped")) && !out.contains(QLatin1String("good")), qPrintable(out));

        QProcess automatic;
        automatic.start(ZLTCTL_PATH, {QStringLiteral("sniff"), QStringLiteral("--port"), line, QStringLiteral("--baud"),
                                      QStringLiteral("auto"), QStringLiteral("--json")});
        QString autoErr;
        QVERIFY2(waitForError(automatic, QStringLiteral("listening on"), autoErr), qPrintable(autoErr));
        QCOMPARE(::write(master, garbage.data(), garbage.size()), ssize_t(garbage.size()));
        // After noise it cannot decode, auto mode switches to another rate before any valid frame
        // has arrived.
        QVERIFY2(waitForError(automatic, QStringLiteral("trying 19200 baud"), autoErr), qPrintable(autoErr));
        // A valid request written to the pseudo-terminal arrives whatever rate sniff has set, so
        // sniff can now follow the line. `--json` prints the decoded command name in quotes.
        const std::vector<uint8_t> frame = protocol::encodeFrame({protocol::FrameKind::Request, 3, 1, 0x14, {}});
        QCOMPARE(::write(master, frame.data(), frame.size()), ssize_t(frame.size()));
        QVERIFY2(waitForError(automatic, QStringLiteral("following the line at"), autoErr), qPrintable(autoErr));
        automatic.terminate();
        QVERIFY(automatic.waitForFinished(10000));
        QVERIFY(QString::fromUtf8(automatic.readAllStandardOutput()).contains(QLatin1String("\"T7 get position\"")));
        ::close(master);
    }

    // A session with faults injected through zlt-busd's control, replayed by
    // zlt-busd --replay: monitor shows the same frames, faults and all.
    void replayShowsTheSameFaults()
    {
        QProcess busd;
        const QString devices = test::startServer(busd, {QStringLiteral("--baud"), QStringLiteral("115200"),
                                                         QStringLiteral("--control")});
        QVERIFY(!devices.isEmpty());
        const QString path = m_dir.filePath(QStringLiteral("faults.pcapng"));
        auto driver = slackDriver(devices, 115200);
        bool injected = false;
        int left = 6;
        // On the first call only, the hook sends the five faults to zlt-busd's control. It then
        // returns true for six calls (left 6 down to 1) and false on the seventh, which ends
        // monitor.
        const ctl::WatchHooks hooks{{}, [&](int) {
                                        if (!injected) {
                                            for (const char *fault : {"fault flip@3x1", "fault truncate@0x1",
                                                                      "fault noise@13=5x1", "fault silence@10x1",
                                                                      "fault wrong-address@3x1"})
                                                test::controlAnswer(busd, fault);
                                            injected = true;
                                        }
                                        return left-- > 0;
                                    }};
        const Result original = runOn(*driver, QStringLiteral("capture %1 -- monitor").arg(path), hooks);
        QCOMPARE(original.err, QString());
        QCOMPARE(original.code, 0);
        for (const char *seen : {"CRC error", "framing error", "noise skipped", "wrong address"})
            QVERIFY2(original.out.contains(QLatin1String(seen)), seen);
        busd.terminate();
        busd.waitForFinished(10000);

        QProcess replay;
        const QString line = test::startServer(replay, {QStringLiteral("--replay"), path});
        QVERIFY(!line.isEmpty());
        auto again = slackDriver(line, 115200);
        // Resetting the counter gives the replayed monitor the same six rounds, so both runs print
        // the same number of frames.
        left = 6;
        const ctl::WatchHooks same{{}, [&](int) { return left-- > 0; }};
        const Result replayed = runOn(*again, QStringLiteral("monitor"), same);
        QCOMPARE(replayed.err, QString());
        QCOMPARE(replayed.code, 0);
        // The replay serves at its own pace, so only the timestamps may differ. Everything else,
        // including each fault line, must match.
        QCOMPARE(withoutTimes(replayed.out), withoutTimes(original.out));

        // A request the capture never saw: no reply, one line on zlt-busd's stderr.
        const Result unseen = runOn(*again, QStringLiteral("get 3 mode"));
        QCOMPARE(unseen.code, 1);
        replay.terminate();
        QVERIFY(replay.waitForFinished(10000));
        const QStringList complaints = QString::fromUtf8(replay.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        // Exactly one complaint: the replay reports the unknown request once and stays silent
        // about the monitor requests it was able to serve.
        QCOMPARE(complaints.size(), 1);
        QVERIFY2(complaints[0].startsWith(QLatin1String("zlt-busd: replay: the capture holds no T7 get mode to address 3")),
                 qPrintable(complaints[0]));
    }

    // Files --replay cannot serve: each named with its trouble, exit 2, no line served.
    void replayRefusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A positive size extends the file sparsely to that size with `resize`. A size of -1
        // writes no file at all.
        QTest::addColumn<qint64>("size");   // sparse size, 0: the bytes alone
        QTest::addColumn<QString>("error");
        capture::MemorySink sink;
        capture::CaptureWriter writer(sink, "test");
        std::string error;
        // Builds a valid one-frame capture in memory. Each row damages a copy of it in a different
        // way.
        writer.begin(capture::Line{"/dev/ttyUSB0", 9600}, error);
        const std::vector<uint8_t> frame = protocol::encodeFrame({protocol::FrameKind::Request, 3, 1, 0x14, {}});
        capture::CaptureFrame f;
        f.size = uint8_t(frame.size());
        f.length = f.size;
        std::copy(frame.begin(), frame.end(), f.bytes.begin());
        writer.write(f, error);
        const QByteArray good(reinterpret_cast<const char *>(sink.bytes.data()), qsizetype(sink.bytes.size()));
        QTest::newRow("empty") << QByteArray() << qint64(0) << "the file is empty";
        // Cutting three bytes leaves the last block shorter than its declared length.
        QTest::newRow("cut short") << good.left(good.size() - 3) << qint64(0) << "cut short";
        QByteArray ethernet = good;
        // Offset 4 holds the first block's total length. Eight bytes into the next block, after
        // its type and length fields, is the pcapng link-type field, and this sets it to 1
        // (Ethernet).
        ethernet[int(sink.bytes[4]) + 8] = 1;
        QTest::newRow("other link type") << ethernet << qint64(0) << "has link type 1";
        // `1 << 30` is 1073741824 bytes. The zeros after the good blocks are not a valid block
        // header, and the expected message says so.
        QTest::newRow("huge") << good << (qint64(1) << 30) << "is no whole block";
        // Size -1 means the bytes are never written, so the path names a file that does not exist.
        QTest::newRow("missing") << QByteArray("-") << qint64(-1) << "No such file or directory";
    }

    void replayRefusesBadFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        // Each row gets its own file, e.g. "bad-cut-short.pcapng" for the "cut short" row, since
        // spaces are replaced with dashes.
        const QString path = m_dir.filePath(QStringLiteral("bad-%1.pcapng").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            if (size > 0)
                QVERIFY(file.resize(size));
        }
        QProcess replay;
        replay.start(ZLT_BUSD_PATH, {QStringLiteral("--replay"), path});
        QVERIFY(replay.waitForFinished(30000));
        QCOMPARE(replay.exitCode(), 2);
        QCOMPARE(replay.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(replay.readAllStandardError());
        // The message must start with the option and the path, so the user can tell which file was
        // refused.
        QVERIFY2(err.startsWith(QLatin1String("zlt-busd: --replay ") + path) && err.contains(error), qPrintable(err));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestCaptureLine)
#include "tst_capture_line.moc"
