// The serial driver over the network through a real ser2net: a dropped
// connection, rate changes that a raw TCP line refuses and an RFC 2217 line
// carries out, the auto-baud scan, round-trip timeouts, and malformed names.

#include "Backends.h"

#include "bus/status/ZltStatus.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zlt;
using zlt::test::Backend;
using zlt::test::BackendKind;

namespace {

QString errorText(BusDriver &bus)
{
    return QString::fromStdString(test::lastError(bus));
}

std::string urlOf(Backend &b, BackendKind kind)
{
    return kind == BackendKind::RawTcp ? b.ser2net()->rawUrl() : b.ser2net()->rfcUrl();
}

// A peer on 127.0.0.1 that sends without end: from the moment a client
// connects, or once the client's first bytes (its first request) came in.
class FloodingPeer {
public:
    bool start(bool atOnce)
    {
        if ((m_listener = test::listenOnLoopback(m_port)) < 0)
            return false;
        m_thread = std::thread([this, atOnce] { serve(atOnce); });
        return true;
    }

    ~FloodingPeer() { stop(); }

    // Ends the stream and closes the connection (the client then sees it gone).
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    uint16_t port() const { return m_port; }
    uint64_t sent() const { return m_sent; }

private:
    // Waits up to 50 ms for `events` on `fd`; false when stopped.
    bool ready(int fd, short events)
    {
        pollfd p{fd, events, 0};
        while (!m_stop)
            if (poll(&p, 1, 50) > 0)
                return true;
        return false;
    }

    void serve(bool atOnce)
    {
        if (!ready(m_listener, POLLIN))
            return;
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        uint8_t request[64];
        if (!atOnce && (!ready(fd, POLLIN) || recv(fd, request, sizeof request, 0) <= 0)) {
            ::close(fd);
            return;
        }
        // Replies to every address that fail their CRC, back to back: damage the
        // scan asks about again. No telnet command byte (0xFF) in them.
        uint8_t noise[4090];
        for (size_t i = 0; i + 10 <= sizeof noise; i += 10) {
            const uint8_t frame[10] = {0x5A, uint8_t(i / 10 % 15), 0x00, 0x04, 1, 2, 3, 4, 0x00, 0x00};
            std::copy(frame, frame + 10, noise + i);
        }
        const int big = 8 << 20;  // much in flight, so the stream never runs dry between our turns
        setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
        while (ready(fd, POLLOUT)) {
            const ssize_t n = send(fd, noise, sizeof noise, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (n > 0)
                m_sent += uint64_t(n);
            if (recv(fd, request, sizeof request, MSG_DONTWAIT) == 0)
                break;  // the client closed its end
        }
        ::close(fd);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

} // namespace

class TestSerialNetwork : public QObject {
    Q_OBJECT

private slots:
    void droppedConnection_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("raw TCP") << int(BackendKind::RawTcp);
        QTest::newRow("RFC 2217") << int(BackendKind::Rfc2217);
    }

    // ser2net dies while the driver waits for a reply: the port is lost within
    // one timeout, named by host and port, and comes back with the server.
    void droppedConnection()
    {
        QFETCH(int, kind);
        Backend b{BackendKind(kind)};
        QVERIFY2(b.error().empty(), b.error().c_str());
        const std::string url = urlOf(b, BackendKind(kind));
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        // Viewers (the frame's status bar) name the line by its network address.
        QCOMPARE(b.serial()->linkInfo().port, url);
        QVERIFY(b.serial()->linkInfo().latencyTimerMs >= 20);  // the round trip and the default margin

        b.server()->addFault({sim::WireFault::Kind::Silence, 3, 0, 0});
        const pid_t pid = pid_t(b.ser2net()->pid());
        QVERIFY(pid > 0);
        std::thread killer([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ::kill(pid, SIGKILL);
        });
        QElapsedTimer clock;
        clock.start();
        int32_t value = 0;
        const int32_t status = b.bus().T7GetPosition(3, value);
        const qint64 elapsed = clock.elapsed();
        killer.join();
        b.ser2net()->stop();  // reaps it
        QCOMPARE(status, int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY2(elapsed <= b.serial()->timeoutMs(protocol::Command::T7GetPosition) + 100,
                 qPrintable(QString::number(elapsed)));
        QCOMPARE(errorText(b.bus()), QString::fromStdString("Port lost: " + url
                                                            + ": the server closed the connection during "
                                                              "T7GetPosition at 115200 baud"));

        // Nobody listens now: the reopen is refused at once and backs off.
        QCOMPARE(b.bus().T7GetPosition(3, value), int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY2(errorText(b.bus()).contains(QString::fromStdString("cannot reopen " + url + ": cannot connect")),
                 qPrintable(errorText(b.bus())));
        QCOMPARE(b.bus().T7GetPosition(3, value), int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY2(errorText(b.bus()).contains("next reopen in"), qPrintable(errorText(b.bus())));

        b.server()->clearFaults();
        std::string problem;
        QVERIFY2(b.ser2net()->restart(problem), problem.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(b.bus().T7GetPosition(3, value), int32_t(ZLT_OK), 5000);
        QCOMPARE(value, 100);
        QCOMPARE(b.serial()->baudRate(), 115200);
    }

    // Nothing reaches the devices: they would change rate and the line could not follow.
    void rateChangeOverRawTcpIsRefused()
    {
        Backend b(BackendKind::RawTcp);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        const int rateCalls = b.devices().callCount("SetBaudRate");  // the server's own, at start
        const QString refusal = QString::fromStdString(
            "Port cannot be configured: SetBaudRate: " + b.ser2net()->rawUrl()
            + ": cannot set 19200 baud: a raw TCP line's rate is fixed by its server (115200 baud here); "
              "a server port of RFC 2217 (rfc2217://) lets the driver set it");
        QCOMPARE(b.bus().SetBaudRate(19200), int32_t(ZLT_ERR_PORT_CONFIG));
        QCOMPARE(errorText(b.bus()), refusal);
        QCOMPARE(b.bus().ResetZLT(), int32_t(ZLT_ERR_PORT_CONFIG));
        QVERIFY2(errorText(b.bus()).contains("a raw TCP line's rate is fixed by its server"),
                 qPrintable(errorText(b.bus())));
        QCOMPARE(b.devices().callCount("SetBaudRate"), rateCalls);
        QCOMPARE(b.devices().callCount("ResetZLT"), 0);
        QCOMPARE(b.devices().baudRate(), 115200);
        QCOMPARE(b.bus().SetBaudRate(115200), int32_t(ZLT_OK));  // the rate it has is no change
        int32_t value = 0;
        QCOMPARE(b.bus().T7GetPosition(3, value), int32_t(ZLT_OK));

        // Devices at another rate: the auto-baud scan cannot try it on such a line, and says so.
        for (int32_t address : {0, 3, 10, 13})
            b.server()->addFault({sim::WireFault::Kind::OtherBaud, address, 0, 57600});
        QCOMPARE(b.bus().InitializeZLT(0, SerialBus::kInitAutoBaud), int32_t(ZLT_ERR_NO_DEVICES));
        QVERIFY2(errorText(b.bus()).endsWith("at 115200 baud (the rate its server fixes)"),
                 qPrintable(errorText(b.bus())));
        b.server()->clearFaults();
        int32_t port = -1;
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(b.bus().GetCommPort(port), int32_t(ZLT_OK));
        QCOMPARE(port, 0);  // a network line has no local port number
    }

    // The driver sets the far line's rate: the scan finds devices at another
    // rate, and rate changes and resets work as on a local port.
    void autoBaudScanOverRfc2217()
    {
        Backend b(BackendKind::Rfc2217, test::kTestBus, 38400);
        QVERIFY2(b.error().empty(), b.error().c_str());
        SerialBus bus(b.ser2net()->rfcUrl(), 9600);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_ERR_NO_DEVICES));
        QVERIFY2(errorText(bus).endsWith("at 9600 baud"), qPrintable(errorText(bus)));
        QCOMPARE(bus.InitializeZLT(0, SerialBus::kInitAutoBaud), int32_t(ZLT_OK));
        QCOMPARE(bus.baudRate(), 38400);
        QCOMPARE(bus.GetNumberOfDevices(), 4);

        QCOMPARE(bus.SetBaudRate(57600), int32_t(ZLT_OK));
        QCOMPARE(b.devices().baudRate(), 57600);
        QCOMPARE(bus.ResetZLT(), int32_t(ZLT_OK));
        QCOMPARE(b.devices().baudRate(), 9600);
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
        QCOMPARE(bus.baudRate(), 9600);
    }

    // Every reply wait adds the measured round trip and the margin the name sets.
    void timeoutsAddRoundTripAndMargin()
    {
        Backend b(BackendKind::Rfc2217);
        QVERIFY2(b.error().empty(), b.error().c_str());
        SerialBus plain(b.ser2net()->rfcUrl() + "?margin=0", 115200);
        QCOMPARE(plain.InitializeZLT(0, 0), int32_t(ZLT_OK));
        const int plainTimeout = plain.timeoutMs(protocol::Command::T7GetPosition);
        const int roundTrip = plain.pipeDelayMs();
        plain.CloseZLT();

        SerialBus bus(b.ser2net()->rfcUrl() + "?margin=150", 115200);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        QVERIFY2(bus.pipeDelayMs() >= 150, qPrintable(QString::number(bus.pipeDelayMs())));
        const int timeout = bus.timeoutMs(protocol::Command::T7GetPosition);
        QVERIFY2(timeout - plainTimeout >= 150 - roundTrip, qPrintable(QString("%1 vs %2").arg(timeout).arg(plainTimeout)));

        b.server()->addFault({sim::WireFault::Kind::Silence, 3, 0, 0});
        QElapsedTimer clock;
        clock.start();
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_NO_ANSWER));
        QVERIFY(clock.elapsed() >= 3 * timeout - 3);
        const QString text = errorText(bus);
        QVERIFY2(text.contains(QString("no reply within %1 ms (").arg(timeout)), qPrintable(text));
        QVERIFY2(text.contains(QString::fromStdString("the network round trip to 127.0.0.1:"
                                                      + std::to_string(b.ser2net()->rfcPort())))
                     && text.contains("a margin of 150 ms"),
                 qPrintable(text));
    }

    void badNetworkPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text");
        const QString hostPort = "(expected tcp://HOST:PORT[?margin=MS])";
        QTest::newRow("no port") << "tcp://127.0.0.1" << "tcp://127.0.0.1: no port number " + hostPort;
        QTest::newRow("no host") << "tcp://:4001" << "tcp://:4001: no host " + hostPort;
        QTest::newRow("port out of range")
            << "rfc2217://bench7:70000"
            << "rfc2217://bench7:70000: port '70000' is not a number from 1 to 65535 "
               "(expected rfc2217://HOST:PORT[?margin=MS])";
        QTest::newRow("bad margin") << "tcp://bench7:4001?margin=-5"
                                    << "tcp://bench7:4001?margin=-5: margin '-5' is not a whole number of ms "
                                       "from 0 to 60000 " + hostPort;
        QTest::newRow("unknown option") << "tcp://bench7:4001?speed=9600"
                                        << "tcp://bench7:4001?speed=9600: unknown option 'speed=9600' " + hostPort;
        QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                               << "tcp://::1:4001: an IPv6 address needs brackets " + hostPort;
    }

    void badNetworkPort()
    {
        QFETCH(QString, port);
        QFETCH(QString, text);
        SerialBus bus(port.toStdString(), 9600);
        QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(errorText(bus), "Port cannot be opened: " + text);
        QCOMPARE(bus.IsInitialized(), 0);
    }

    void serverNotThere()
    {
        // A free port: connection refused at once.
        const std::string url = "tcp://127.0.0.1:" + std::to_string(test::freePort());
        SerialBus refused(url, 9600);
        QCOMPARE(refused.InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(errorText(refused), QString::fromStdString("Port cannot be opened: " + url
                                                            + ": cannot connect: Connection refused"));

        // An RFC 2217 name for a raw port: the rate is never confirmed.
        Backend b(BackendKind::RawTcp);
        QVERIFY2(b.error().empty(), b.error().c_str());
        const std::string wrong = "rfc2217://127.0.0.1:" + std::to_string(b.ser2net()->rawPort());
        SerialBus bus(wrong, 115200);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_ERR_PORT_CONFIG));
        QCOMPARE(errorText(bus), QString::fromStdString("Port cannot be configured: " + wrong
                                                        + ": the server did not confirm 115200 baud within 2000 "
                                                          "ms; does it serve RFC 2217 (the COM-PORT option)?"));
    }

    // A peer that never stops sending: the scan gives up within a bounded time,
    // saying why, instead of reading for as long as the stream lasts.
    void floodingPeer_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<int>("status");
        QTest::newRow("raw TCP, after the first request") << "tcp" << false << int(ZLT_ERR_PORT_IO);
        QTest::newRow("RFC 2217, while the rate is set") << "rfc2217" << true << int(ZLT_ERR_PORT_IO);
    }

    void floodingPeer()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, atOnce);
        QFETCH(int, status);
        FloodingPeer peer;
        QVERIFY(peer.start(atOnce));
        const std::string url = scheme.toStdString() + "://127.0.0.1:" + std::to_string(peer.port());
        setenv("ZLT_PORT", url.c_str(), 1);
        setenv("ZLT_BAUD", "115200", 1);
        std::string problem;
        auto library = loadLibraryDriver(ZLT_LIBRARY_PATH, problem);
        QVERIFY2(library, problem.c_str());
        // The scan runs beside; should it never end, the peer stops and the test fails.
        auto scan = std::async(std::launch::async, [&] { return library->InitializeZLT(0, 0); });
        const bool ended = scan.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        peer.stop();
        unsetenv("ZLT_PORT");
        unsetenv("ZLT_BAUD");
        QVERIFY2(ended, "the scan was still reading the stream after 30 s");
        QCOMPARE(scan.get(), int32_t(status));
        QVERIFY(peer.sent() > 0);
        const QString text = errorText(*library);
        QVERIFY2(text.contains(QString::fromStdString(url)) && text.contains("the far end keeps sending: "),
                 qPrintable(text));
        QCOMPARE(library->IsInitialized(), 0);
    }

    // libzltdrv takes the same names from ZLT_PORT.
    void libraryOverNetwork()
    {
        Backend b(BackendKind::Rfc2217);
        QVERIFY2(b.error().empty(), b.error().c_str());
        setenv("ZLT_PORT", b.ser2net()->rfcUrl().c_str(), 1);
        setenv("ZLT_BAUD", "9600", 1);
        std::string problem;
        auto library = loadLibraryDriver(ZLT_LIBRARY_PATH, problem);
        QVERIFY2(library, problem.c_str());
        QCOMPARE(library->InitializeZLT(0, 1), int32_t(ZLT_OK));  // auto-baud finds them at 115200
        QCOMPARE(library->GetNumberOfDevices(), 4);
        int32_t value = 0;
        QCOMPARE(library->T7GetPosition(3, value), int32_t(ZLT_OK));
        QCOMPARE(value, 100);
        QCOMPARE(library->CloseZLT(), int32_t(ZLT_OK));
        unsetenv("ZLT_PORT");
        unsetenv("ZLT_BAUD");
    }
};

QTEST_GUILESS_MAIN(TestSerialNetwork)
#include "tst_serial_network.moc"
