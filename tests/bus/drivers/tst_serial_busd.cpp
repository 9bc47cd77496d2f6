// zlt-busd as a program: its first line, its bus, its control input, its exit.

#include "Backends.h"

#include "bus/status/ZltStatus.h"

#include "bus/protocol/Frame.h"

#include "support/BusdProcess.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace zlt;
using zlt::test::controlAnswer;
using zlt::test::startServer;

namespace {

// The master end of a pseudo-terminal driven by hand, byte by byte.
class RawLine {
public:
    // Opens the master side of a new pseudo-terminal. The slave name is recorded only when grantpt
    // and unlockpt both succeed, so an empty slave() means the line is unusable. O_NOCTTY stops it
    // becoming the controlling terminal, and O_CLOEXEC keeps it out of child processes.
    RawLine()
    {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0 && grantpt(m_fd) == 0 && unlockpt(m_fd) == 0)
            m_slave = ptsname(m_fd);
    }
    ~RawLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string &slave() const { return m_slave; }
    // The rate is read through the master descriptor. This lets the test see the rate the server
    // set on its slave end.
    int32_t rate() const { return SerialPort::baudRateOf(m_fd); }

    // The values are appended to the payload in the order given. A short or failed write fails the
    // test at once.
    void send(uint8_t address, uint8_t sequence, protocol::Command command, std::initializer_list<int32_t> values = {})
    {
        protocol::Frame frame{protocol::FrameKind::Request, address, sequence, uint8_t(command), {}};
        for (int32_t v : values)
            protocol::putValue(frame.payload, v);
        const auto bytes = protocol::encodeFrame(frame);
        QCOMPARE(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The next reply within `ms`, or nothing.
    std::optional<protocol::Frame> reply(int ms = 500)
    {
        // The parser accepts only reply frames. It keeps bytes across reads, so a frame split over
        // several reads is still assembled.
        protocol::FrameParser parser(protocol::FrameKind::Reply);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            pollfd p{m_fd, POLLIN, 0};
            // Each poll waits only for the time left. A timeout or poll error ends the wait with
            // no frame.
            if (poll(&p, 1, int(ms - clock.elapsed())) <= 0)
                break;
            uint8_t buffer[64];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // End of file or a read error also ends the wait.
            if (n <= 0)
                break;
            parser.feed(buffer, size_t(n));
            // Only the first complete frame is returned. Any bytes read after it are dropped along
            // with the parser.
            if (auto frame = parser.next())
                return frame;
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
    std::string m_slave;
};

} // namespace

class TestSerialBusd : public QObject {
    Q_OBJECT

private slots:
    // With no arguments, the server reports its pseudo-terminal path and serves four devices at
    // 9600 baud. Index 1 holds serial 1234, which shows the scan lists devices in address order.
    void defaultBusWithoutArguments()
    {
        QProcess process;
        const QString path = startServer(process, {});
        QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));
        SerialBus bus(path.toStdString(), 9600);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(bus.GetNumberOfDevices(), 4);
        int32_t type = 0, serial = 0, version = 0, address = 0;
        QCOMPARE(bus.GetDeviceInfo(1, type, serial, version, address), int32_t(ZLT_OK));
        QCOMPARE(serial, 1234);  // in address order: QC4 at 0, then the T7 at 3
        QCOMPARE(address, 3);
        bus.CloseZLT();

        // SIGTERM must end the server cleanly, with exit code 0.
        process.terminate();  // SIGTERM
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void busFileFaultsAndControl()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        // The file holds a comment line, then a T7 (serial 4001, address 7, position 42) and a W6
        // (serial 4002, address 9, input 0x3C).
        file.write("# two devices\nT7 4001 7 pos=42\nW6 4002 9 in=0x3C\n");
        file.close();
        QProcess process;
        const QString path = startServer(process, {"--bus", file.fileName(), "--baud", "115200", "--turnaround", "0",
                                                   "--fault", "silence@9", "--control"});
        QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));
        SerialBus bus(path.toStdString(), 115200);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        // The silence@9 fault applies from the first request, so the first scan sees only the T7.
        QCOMPARE(bus.GetNumberOfDevices(), 1);  // the W6 is silenced from the start
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(7, value), int32_t(ZLT_OK));
        QCOMPARE(value, 42);

        // clear removes the fault. A rescan then finds the W6 as well.
        QCOMPARE(controlAnswer(process, "clear"), QString("ok"));
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(bus.GetNumberOfDevices(), 2);
        QCOMPARE(bus.W6GetInput(9, value), int32_t(ZLT_OK));
        QCOMPARE(value, 0x3C);

        QCOMPARE(controlAnswer(process, "silent 7 on"), QString("ok"));
        QCOMPARE(bus.T7GetPosition(7, value), int32_t(ZLT_ERR_NO_ANSWER));
        QCOMPARE(controlAnswer(process, "silent 7 off"), QString("ok"));
        QCOMPARE(bus.T7GetPosition(7, value), int32_t(ZLT_OK));
        // An unknown fault is refused with a message naming both the fault kind and the whole
        // spec.
        QCOMPARE(controlAnswer(process, "fault sideways"), QString("error: unknown fault 'sideways' in 'sideways'"));
        // quit over the control input ends the server on its own, with exit code 0.
        QCOMPARE(controlAnswer(process, "quit"), QString("ok"));
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 0);
    }

    // On a serial port the server sets the line rate itself and follows the
    // bus through rate changes and resets.
    void serverOnSerialPort()
    {
        RawLine line;
        QVERIFY(!line.slave().empty());
        std::string error;
        auto description = sim::BusDescription::parse(test::kTestBus, "test bus", error);
        QVERIFY2(description, error.c_str());
        // Here the server runs inside the test and opens the pseudo-terminal's slave end as its
        // serial port. The test drives the master end by hand.
        sim::SimulatedBus devices(*description);
        sim::BusServer server(devices, {});
        QVERIFY2(server.openPort(line.slave(), error), error.c_str());
        server.start();
        // The server sets the line to 9600 itself before any request arrives.
        QCOMPARE(line.rate(), 9600);

        // The reply echoes the request's address and sequence number. Payload value 1 of an
        // Identify reply carries the serial.
        line.send(3, 1, protocol::Command::Identify);
        auto answer = line.reply();
        QVERIFY(answer);
        QCOMPARE(int(answer->address), 3);
        QCOMPARE(int(answer->sequence), 1);
        QCOMPARE(protocol::getValue(answer->payload, 1), 1234);

        // The server changes the rate after handling the broadcast, so QTRY_COMPARE polls until
        // the line shows 57600. The simulated devices follow the change too.
        line.send(protocol::kBroadcastAddress, 2, protocol::Command::SetBaudRate, {57600});
        QTRY_COMPARE(line.rate(), 57600);
        QCOMPARE(devices.baudRate(), 57600);
        // A request at the new rate still gets an answer, which confirms both ends really
        // switched.
        line.send(0, 3, protocol::Command::QC4GetMode);
        answer = line.reply();
        QVERIFY(answer);
        QCOMPARE(protocol::getValue(answer->payload, 0), 0x55);

        // A broadcast Reset brings the line back to 9600.
        line.send(protocol::kBroadcastAddress, 4, protocol::Command::Reset);
        QTRY_COMPARE(line.rate(), 9600);
        server.stop();
    }

    // Each row pairs an argument list with text that must appear on standard error.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("rate") << QStringList{"--baud", "4800"} << "--baud: not one of";
        QTest::newRow("bus file") << QStringList{"--bus", "/nonexistent/bus.txt"} << "/nonexistent/bus.txt";
        QTest::newRow("fault") << QStringList{"--fault", "late@20"} << "address 20 is outside 0..14";
        QTest::newRow("option") << QStringList{"--colour"} << "unknown option '--colour'";
        // The joined --baud=4800 form is refused the same way as the separate form.
        QTest::newRow("joined rate") << QStringList{"--baud=4800"} << "--baud: not one of";
        QTest::newRow("missing value") << QStringList{"--bus"} << "option --bus needs a value (FILE)";
        // An option following --port is not taken as its value.
        QTest::newRow("value taken for an option") << QStringList{"--port", "--no-pacing"}
                                                   << "option --port needs a device path";
        QTest::newRow("fault at no rate") << QStringList{"--fault", "baud@3=12345"}
                                          << "fault 'baud@3=12345' needs a rate of 9600, 19200, 38400, 57600 or 115200";
        QTest::newRow("fault without a rate") << QStringList{"--fault", "baud@3"} << "fault 'baud@3' needs a rate";
        QTest::newRow("empty bus text") << QStringList{"--bus-text", ""} << "--bus-text: no bus description given";
        // Text holding only separators and spaces counts as empty.
        QTest::newRow("blank bus text") << QStringList{"--bus-text", " ; "} << "--bus-text: no bus description given";
        QTest::newRow("empty bus file name") << QStringList{"--bus", ""} << "--bus: no file name given";
        QTest::newRow("file and text") << QStringList{"--bus", "bus.txt", "--bus-text", "T7 1 3"}
                                       << "--bus and --bus-text: give one of them";
        QTest::newRow("directory as bus file") << QStringList{"--bus", "/tmp"} << "/tmp: cannot be read: Is a directory";
    }

    // Each bad argument list must make the server exit on its own within 5 s, with exit code 2.
    // The message goes to standard error and nothing goes to standard output.
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess process;
        process.start(ZLT_BUSD_PATH, arguments);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 2);
        const QString stderrText = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSerialBusd)
#include "tst_serial_busd.moc"
