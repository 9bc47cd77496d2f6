// zltctl given files that are not what they should be, as a process: devices,
// FIFOs and files far too large refused at once with their names, and every
// read of a file that never ends stopped by SIGINT or SIGTERM.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than any of these runs takes on a loaded machine; only a program that
// does not end reaches it.
constexpr int kEndMs = 30000;

const QByteArray kRecording = "T7#3, 12/16/26 20:57:31, Serial#: 1234, Address: 3, Resolution: 3600\r\n"
                              "Time\tPosition\r\n0.000\t900\r\n1.000\t910\r\n";

QString settingsDevice(int serial)
{
    return QStringLiteral(R"({"model": "T7", "serial": %1, "firmware": "2.10", "address": 3, "baud_rate": 9600,)"
                          R"( "saved": "2026-12-17T09:30:00Z", "settings": {"mode": 4, "resolution": 1000}})")
        .arg(serial);
}

// The write end of a FIFO, opened once a reader has it open (before that the
// open fails with ENXIO), so what is written goes to that reader.
class FifoWriter {
public:
    bool openWhenRead(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        return QTest::qWaitFor([&] { return (m_fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                               kEndMs);
    }
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    ~FifoWriter() { close(); }

private:
    int m_fd = -1;
};

struct Ended {
    bool ended = false;
    int code = -1;
    QString out;
    QString err;
};

Ended waitForEnd(QProcess &process)
{
    Ended e;
    e.ended = process.waitForFinished(kEndMs);
    if (!e.ended) {
        process.kill();
        process.waitForFinished();
        return e;
    }
    e.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    e.out = QString::fromUtf8(process.readAllStandardOutput());
    e.err = QString::fromUtf8(process.readAllStandardError());
    return e;
}

} // namespace

class TestZltctlFiles : public QObject {
    Q_OBJECT

private slots:
    // A folder of its own for each row, as the rows make files of one name.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // config load and diff refuse what cannot be a settings file before reading
    // it, and name a file of many problems in one short line.
    void settingsFilesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("device") << "/dev/zero" << "not a regular file (a character device)";
        QTest::newRow("FIFO nobody writes") << "fifo" << "not a regular file (a FIFO)";
        QTest::newRow("50 MB") << "large" << "52428800 bytes, more than a settings file holds (at most 1048576)";
        QTest::newRow("3000 copies of one device")
            << "copies" << "devices[1].serial: T7 #100 is also devices[0] (3000 copies in all)";
    }

    void settingsFilesRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString path = m_dir->filePath(kind);
        if (kind.startsWith(u'/')) {
            path = kind;
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == "large") {
                QVERIFY(file.resize(50 * 1024 * 1024));
            } else {
                QStringList devices;
                for (int i = 0; i < 3000; ++i)
                    devices << settingsDevice(100);
                file.write(QStringLiteral(R"({"format_version": 1, "devices": [%1]})").arg(devices.join(u',')).toUtf8());
            }
        }
        for (const QStringList &command : {QStringList{"config", "load", path}, QStringList{"config", "diff", "3", path}}) {
            QProcess process;
            process.start(QStringLiteral(ZLTCTL_PATH), QStringList{"--simulate"} + command);
            const Ended e = waitForEnd(process);
            QVERIFY2(e.ended, qPrintable(command.join(u' ') + " did not end"));
            QCOMPARE(e.err, "zltctl: " + path + ": " + message + "\n");
            QCOMPARE(e.code, 1);
        }
    }

    // stats reads a FIFO as far as its writer goes; a device that never ends
    // a line is refused within its first line; SIGINT and SIGTERM end a read
    // that waits for more, of a recording or of a bus description.
    void readsEndOnEverySource_data()
    {
        QTest::addColumn<QString>("command");     // PATH stands for the path
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("written");  // into the FIFO
        QTest::addColumn<int>("signal");          // sent then; 0: the writer closes instead
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        QTest::newRow("stats: FIFO read to its end") << "stats PATH" << "fifo" << kRecording << 0 << 0 << "";
        QTest::newRow("stats: FIFO nobody writes, SIGINT") << "stats PATH" << "fifo" << QByteArray() << SIGINT << 1
                                                           << "zltctl: stats: stopped while reading PATH\n";
        QTest::newRow("stats: FIFO half written, SIGTERM") << "stats PATH" << "fifo" << kRecording.left(100) << SIGTERM
                                                           << 1 << "zltctl: stats: stopped while reading PATH\n";
        QTest::newRow("stats: /dev/zero") << "stats PATH" << "/dev/zero" << QByteArray() << 0 << 1
                                          << "zltctl: PATH is not a recording: line 1 holds binary data, not text\n";
        QTest::newRow("bus description: FIFO half written, SIGINT")
            << "--simulate PATH scan" << "fifo" << QByteArray("T7 100 3\n") << SIGINT << 2
            << "zltctl: PATH: cannot be read: stopped\n";
    }

    void readsEndOnEverySource()
    {
        QFETCH(QString, command);
        QFETCH(QString, source);
        QFETCH(QByteArray, written);
        QFETCH(int, signal);
        QFETCH(int, code);
        QFETCH(QString, err);
        const QString path = source.startsWith(u'/') ? source : m_dir->filePath(source);
        if (source == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QProcess process;
        process.start(QStringLiteral(ZLTCTL_PATH), command.replace("PATH", path).split(u' '));
        QVERIFY(process.waitForStarted());
        FifoWriter writer;
        if (source == "fifo") {
            QVERIFY(writer.openWhenRead(path));
            QVERIFY(writer.write(written));
            if (signal)
                ::kill(pid_t(process.processId()), signal);
            else
                writer.close();
        }
        const Ended e = waitForEnd(process);
        QVERIFY2(e.ended, qPrintable(command + " did not end"));
        QCOMPARE(e.err, err.replace("PATH", path));
        QCOMPARE(e.code, code);
        if (code == 0)
            QVERIFY2(e.out.contains("Position\t2\t900\t910\t"), qPrintable(e.out));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestZltctlFiles)
#include "tst_zltctl_files.moc"
