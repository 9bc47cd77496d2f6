// zltctl record: over zlt-busd against the desktop program's own recording of
// the same samples, and as a process stopped by a signal, on a full disk and
// with its directory removed.

#include "CtlCommands.h"

#include "bus/drivers/DriverFactory.h"
#include "devices/common/DeviceWindow.h"
#include "devices/common/RecordingPanel.h"
#include "support/LineTurns.h"
#include "recording/Recorder.h"
#include "support/BusdProcess.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zlt;

namespace {

// Every recording model, standing still, each with positions of its own form.
const char *const kBus = "T7 100 3 res=3600 pos=-1234; QC4 200 0 res1=1000 res2=2000 res3=3000 res4=65536 pos1=1"
                         " pos2=-2 pos3=300000 pos4=4; VL3 300 13 res=0 pos1=1.5 pos2=-0.0625";

// Yields an empty array when the file cannot be opened, so a file not yet made counts as zero
// lines in the waits below instead of failing them.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// zlt-busd on a pseudo-terminal; stopped by its PID when the test ends.
struct Busd {
    QProcess process;
    QString path;
    // startServer fills `process` and returns the terminal's path; an empty path means the server
    // gave no terminal, and every user checks for that before going on.
    explicit Busd(const QString &bus)
    {
        path = test::startServer(process, {QStringLiteral("--no-pacing"), QStringLiteral("--turnaround=0"),
                                           QStringLiteral("--bus-text"), bus});
    }
    // Ends the server with the object and waits up to ten seconds, so it does not outlive the test
    // case that made it.
    ~Busd()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// Lines after the header and the column line: every one a whole record.
bool onlyWholeRecords(const QByteArray &file, int columns, int &records)
{
    // A file ending in '\n' splits into a last empty piece; any other last piece is a record cut
    // off mid-line. Fewer than three pieces leaves no room for the two opening lines, which are
    // not themselves checked.
    QList<QByteArray> lines = file.split('\n');
    if (lines.size() < 3 || !lines.last().isEmpty())
        return false;
    lines.removeLast();
    // Each record is a time with three decimals and '.' or ',' as separator, then exactly
    // `columns` tab-led numbers, then '\r'; with columns 1, "0.300\t-1234\r" matches while
    // "0.300\t-12" does not.
    const QRegularExpression record(QStringLiteral("^\\d+[.,]\\d{3}(\\t-?[0-9.,E+-]+){%1}\\r$").arg(columns));
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (!record.match(QString::fromLatin1(lines[i])).hasMatch())
            return false;
    }
    // With the empty piece removed, two opening lines and five records make seven lines, giving 5.
    records = int(lines.size() - 2);
    return true;
}

// The built zltctl recording over zlt-busd, run until the file holds `records`
// records (or zltctl has ended).
struct Recording {
    Busd busd;
    QProcess process;
    bool started = false;
    // Members start in declaration order, so the server is up and has a path before zltctl is
    // started with it.
    Recording(const QStringList &arguments, const QString &file, int records, const char *bus = kBus)
        : busd(QString::fromLatin1(bus))
    {
        process.start(QStringLiteral(ZLTCTL_PATH), QStringList{QStringLiteral("--port"), busd.path} + arguments);
        // False when the server gave no terminal or zltctl did not start within ten seconds; the
        // wait below is then skipped.
        started = !busd.path.isEmpty() && process.waitForStarted(10000);
        // Polls every 20 ms, at most 600 times, until the file holds records + 2 newlines (the two
        // opening lines plus the records) or zltctl has stopped; with records 0 and a file that is
        // never made, only zltctl stopping or the limit ends it.
        for (int i = 0; started && i < 600 && process.state() == QProcess::Running
             && readAll(file).count('\n') < records + 2;
             ++i)
            QTest::qWait(20);
    }
    // True at once when zltctl has already stopped, otherwise only if it stops within 30 seconds.
    bool finished() { return process.state() == QProcess::NotRunning || process.waitForFinished(30000); }
    // Runs before busd's destructor, since members are destroyed in reverse order, so zltctl is
    // killed before its server is terminated.
    ~Recording()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

} // namespace

class TestZltctlRecord : public QObject {
    Q_OBJECT

private slots:
    void sameFileAsTheDesktop_data();
    void sameFileAsTheDesktop();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void fileFails_data();
    void fileFails();
};

void TestZltctlRecord::sameFileAsTheDesktop_data()
{
    // The addresses follow kBus: the T7 at 3 with one position, the QC4 at 0 with four, the VL3 at
    // 13 with two.
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("columns");
    QTest::newRow("T7") << 3 << 1;
    QTest::newRow("QC4") << 0 << 4;
    QTest::newRow("VL3") << 13 << 2;
}

// The file zltctl writes over the serial line to zlt-busd is the file the
// desktop window's recorder writes for the same samples, byte for byte.
void TestZltctlRecord::sameFileAsTheDesktop()
{
    QFETCH(int, address);
    QFETCH(int, columns);
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 26, 53));
    QTemporaryDir dir;

    // zltctl: made-up time that only its waits move.
    Busd busd(QString::fromLatin1(kBus));
    QVERIFY2(!busd.path.isEmpty(), "zlt-busd gave no terminal");
    auto driver = makeSerialBus(busd.path.toStdString(), 9600);
    // Both hooks share `now`: each wait adds its milliseconds to what the clock returns, so the
    // run takes no real time, and it starts at 5000 like the desktop clock below.
    uint32_t now = 5000;
    ctl::Settings settings;
    settings.hooks.clock = [&now] { return now; };
    settings.hooks.wait = [&now](int ms) {
        now += uint32_t(ms);
        return true;
    };
    // A fixed date and time, the same one later handed to the desktop recorder, so the two files
    // can match byte for byte.
    settings.dateTime = [when] { return when; };
    const QString cliFile = dir.filePath(QStringLiteral("cli.txt"));
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code = ctl::runCommand(*driver,
                                     {QStringLiteral("record"), QString::number(address), cliFile,
                                      QStringLiteral("--interval"), QStringLiteral("100"), QStringLiteral("--duration=0.5")},
                                     outStream, errStream, settings);
    QCOMPARE(err, QString());
    QCOMPARE(code, 0);
    const QByteArray cli = readAll(cliFile);
    int records = 0;
    QVERIFY2(onlyWholeRecords(cli, columns, records), cli.constData());
    // A duration of 0.5 s at 100 ms intervals is expected to give five records.
    QCOMPARE(records, 5);

    // The desktop: the device's window on the same devices, its recording
    // panel ticked at the same clock reading, a polling turn at each record's time.
    test::FrameHarness h(kBus);
    h.frame->Form_Load();
    DeviceWindow *window = nullptr;
    // Keeps the last window whose address matches; stays null if none does.
    for (DeviceWindow *w : h.frame->deviceWindows())
        window = w->MyAddress == address ? w : window;
    QVERIFY(window);
    const QString desktopFile = dir.filePath(QStringLiteral("desktop.txt"));
    // Queued before the menu action that opens the recording panel, so the file that panel takes
    // is this one.
    h.ui.fileNames.enqueue(desktopFile);
    window->mnuLocalShowPicFile->trigger();
    window->recorder().setDateTimeSource([when] { return when; });
    window->picFile->txtInterval->setText(QStringLiteral("100"));
    // Set before the box is ticked so the desktop recording starts at the same clock reading as
    // zltctl's.
    h.clock.now = 5000;
    window->picFile->chkInterval->setChecked(true);
    QVERIFY(window->recorder().FileOpen);
    for (const QByteArray &line : cli.split('\n').mid(2)) {
        if (line.isEmpty())
            continue;
        const QString time = QString::fromLatin1(line.left(line.indexOf('\t')));
        // Turns each record's time back into a clock reading: "0.300" gives 300.5, truncated to
        // 300, so the clock reads 5300; the added 0.5 keeps a product like 299.9999 from dropping
        // a millisecond. The system locale reads the ',' separator the pattern also allows.
        h.clock.now = 5000 + uint32_t(QLocale::system().toDouble(time) * 1000 + 0.5);
        test::runTurn(*h.frame);
    }
    // Unticking ends the recording before the file is read for the comparison.
    window->picFile->chkInterval->setChecked(false);
    QCOMPARE(readAll(desktopFile), cli);
}

void TestZltctlRecord::stoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("columns");
    // The model column is the device address handed to zltctl.
    QTest::newRow("SIGTERM, QC4") << int(SIGTERM) << "0" << 4;
    QTest::newRow("SIGTERM, VL3") << int(SIGTERM) << "13" << 2;
    QTest::newRow("SIGINT, T7 on change") << int(SIGINT) << "3" << 1;
}

// A signal mid-record closes the file: exit 0, every record whole.
void TestZltctlRecord::stoppedBySignal()
{
    QFETCH(int, signal);
    QFETCH(QString, model);
    QFETCH(int, columns);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.txt"));
    QStringList arguments{QStringLiteral("record"), model, file};
    // The one-column T7 records on change; the others record at a 5 ms interval.
    arguments << (columns == 1 ? QStringList{QStringLiteral("--on-change")}
                               : QStringList{QStringLiteral("--interval"), QStringLiteral("5")});
    Recording recording(arguments, file, 4, "T7 100 3 step=7; QC4 200 0 step2=-3; VL3 300 13 step1=0.25");
    QVERIFY(recording.started);
    // Six newlines are the two opening lines and four records; fewer means zltctl ended or the
    // wait ran out first.
    QVERIFY2(readAll(file).count('\n') >= 6, readAll(file).constData());
    ::kill(pid_t(recording.process.processId()), signal);
    QVERIFY(recording.finished());
    QCOMPARE(recording.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recording.process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(recording.process.readAllStandardError()), QString());
    int records = 0;
    const QByteArray content = readAll(file);
    QVERIFY2(onlyWholeRecords(content, columns, records), content.constData());
    // At least four, since more may have been written before the signal arrived.
    QVERIFY(records >= 4);
}

void TestZltctlRecord::fileFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("full disk") << "full" << "No space left on device";
    QTest::newRow("directory removed") << "removed" << "the file was removed";
    QTest::newRow("no directory") << "missing" << "does not exist";
}

// A file that cannot take the next record ends the command with exit 1 and
// one line naming the file and the reason.
void TestZltctlRecord::fileFails()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(sub));
    if (kind == QLatin1String("full")) {
        // A full disk is an 8 KiB tmpfs mounted over sub; where mounting fails the row is skipped,
        // not failed.
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=8k"), QStringLiteral("tmpfs"), sub});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here: ")
                             + QString::fromUtf8(mount.readAllStandardError()).trimmed()));
    }
    // The missing case points into "gone", which is never created.
    const QString file = kind == QLatin1String("missing") ? dir.filePath(QStringLiteral("gone/run.txt"))
                                                          : sub + QStringLiteral("/run.txt");
    // --json makes the error a JSON object; for removed the wait lasts until three records are
    // written, so the directory goes while zltctl is recording, and the other kinds wait only for
    // the two opening lines or zltctl's end.
    Recording recording({QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("3"), file, QStringLiteral("--interval"), QStringLiteral("0")},
                        file, kind == QLatin1String("removed") ? 3 : 0);
    QVERIFY(recording.started);
    if (kind == QLatin1String("removed"))
        QVERIFY(QDir(sub).removeRecursively());
    const bool finished = recording.finished();
    // Unmounted before any check, so a failing QVERIFY does not leave the tmpfs mounted.
    if (kind == QLatin1String("full"))
        QProcess::execute(QStringLiteral("umount"), {sub});
    QVERIFY(finished);
    QCOMPARE(recording.process.exitCode(), 1);
    const QString err = QString::fromUtf8(recording.process.readAllStandardError());
    // Exactly one line on stderr.
    QCOMPARE(err.count(u'\n'), 1);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(err.startsWith(QLatin1String("{\"error\":{")), qPrintable(err));
    QVERIFY2(err.contains(file), qPrintable(err));
}

QTEST_MAIN(TestZltctlRecord)
#include "tst_zltctl_record.moc"
