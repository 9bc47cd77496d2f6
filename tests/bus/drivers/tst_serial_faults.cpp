// The serial driver against the protocol server when the line misbehaves:
// lost, damaged, late and misaddressed replies, a lost port, devices at
// another rate, and ports that cannot be opened.

#include "Backends.h"

#include "bus/status/ZltStatus.h"

#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <unistd.h>

using namespace zlt;
using zlt::test::Backend;
using zlt::test::BackendKind;

namespace {

// The T7 steps by one after every read, so a value tells which read it came from.
const char *const kSteppingBus = "T7 1234 3 pos=100 step=1; QC4 1235 0; VL3 1236 13; W6 1237 10";

enum class Operation { Read, Set, Origin };

int32_t runOperation(BusDriver &bus, Operation operation, int32_t &value)
{
    switch (operation) {
    case Operation::Read: return bus.T7GetPosition(3, value);
    case Operation::Set: return bus.T7SetPosition(3, 100);
    case Operation::Origin: return bus.T7SetOrigin(3);
    }
    return -1;
}

const char *operationName(Operation operation)
{
    switch (operation) {
    case Operation::Read: return "T7GetPosition";
    case Operation::Set: return "T7SetPosition";
    case Operation::Origin: return "T7SetOrigin";
    }
    return "";
}

QString errorText(BusDriver &bus)
{
    return QString::fromStdString(test::lastError(bus));
}

// The scanned devices as "address:serial", in the driver's order.
QStringList deviceTable(BusDriver &bus)
{
    QStringList found;
    for (int32_t i = 0; i < bus.GetNumberOfDevices(); ++i) {
        int32_t type = 0, serial = 0, version = 0, address = -1;
        if (bus.GetDeviceInfo(i, type, serial, version, address) != ZLT_OK)
            found.append(QString("slot %1 unreadable").arg(i));
        else
            found.append(QString("%1:%2").arg(address).arg(serial));
    }
    return found;
}

// A line whose T7 at address 3 answers every request at once (4242), while
// the waits for it end as on a loaded machine: the first `endedWaits` waits of
// each attempt run to their deadline and report nothing readable, the reply
// can be read once `readableAfter` waits have passed, and during each ended
// wait the program was kept from running for `heldMs`.
class LoadedLinePipe : public BytePipe {
public:
    LoadedLinePipe(int endedWaits, int readableAfter, int heldMs)
        : m_endedWaits(endedWaits), m_readableAfter(readableAfter), m_heldMs(heldMs)
    {
    }
    int64_t heldNs = 0;
    int requests = 0;

    int32_t open(int32_t, std::string &) override { return ZLT_OK; }
    void close() override {}
    bool isOpen() const override { return true; }
    Io write(const uint8_t *data, size_t size, int) override
    {
        protocol::FrameParser parser(protocol::FrameKind::Request);
        parser.feed(data, size);
        if (auto request = parser.next()) {
            protocol::Frame reply{protocol::FrameKind::Reply, request->address, request->sequence, 0, {}};
            protocol::putValue(reply.payload, 4242);
            m_pending = protocol::encodeFrame(reply);
            m_waits = 0;
            ++requests;
        }
        return Io::Ok;
    }
    Io waitReadable(Clock::time_point deadline) override
    {
        if (++m_waits <= m_endedWaits || m_pending.empty()) {
            heldNs += int64_t(m_heldMs) * 1000000;
            std::this_thread::sleep_until(deadline);
            return Io::Timeout;
        }
        return Io::Ok;
    }
    Io read(uint8_t *buffer, size_t capacity, size_t &got) override
    {
        got = 0;
        if (m_waits >= m_readableAfter && !m_pending.empty()) {
            got = std::min(capacity, m_pending.size());
            std::copy_n(m_pending.begin(), got, buffer);
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(got));
        }
        return Io::Ok;
    }
    void drain() override {}
    Io discardInput() override
    {
        m_pending.clear();
        return Io::Ok;
    }
    int32_t setRate(int32_t, std::string &) override { return ZLT_OK; }
    std::string describe() const override { return "loaded line"; }
    int extraDelayMs() const override { return 0; }
    std::string extraDelayText() const override { return {}; }

private:
    int m_endedWaits;
    int m_readableAfter;
    int m_heldMs;
    int m_waits = 0;
    std::vector<uint8_t> m_pending;
};

} // namespace

class TestSerialFaults : public QObject {
    Q_OBJECT

private slots:
    // A reply that is in the port's buffer when its wait ends counts, and a
    // wait is not used up while the program itself was kept from running.
    void replyWaitOnALoadedMachine_data()
    {
        QTest::addColumn<int>("endedWaits");
        QTest::addColumn<int>("readableAfter");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::newRow("reply buffered as the wait ends") << 1 << 1 << 0 << int(ZLT_OK) << 1;
        QTest::newRow("kept from running through the wait") << 1 << 2 << 30 << int(ZLT_OK) << 1;
        QTest::newRow("nothing comes, nobody held") << 99 << 99 << 0 << int(ZLT_ERR_NO_ANSWER) << 3;
        QTest::newRow("reply only after the wait, nobody held") << 1 << 2 << 0 << int(ZLT_ERR_NO_ANSWER) << 3;
    }

    void replyWaitOnALoadedMachine()
    {
        QFETCH(int, endedWaits);
        QFETCH(int, readableAfter);
        QFETCH(int, heldMs);
        LastError error;
        LinkTiming timing;
        SerialLink link("loaded", 115200, timing, error, [](int32_t) { return true; });
        LoadedLinePipe *pipe = nullptr;
        link.setPipeMaker([&](const std::string &, std::string &) {
            auto made = std::make_unique<LoadedLinePipe>(endedWaits, readableAfter, heldMs);
            pipe = made.get();
            return made;
        });
        link.setHeldClock([&] { return pipe ? pipe->heldNs : -1; });
        std::string problem;
        QCOMPARE(link.start(115200, problem), int32_t(ZLT_OK));
        link.markOpen();
        int32_t value = 0;
        QFETCH(int, status);
        QCOMPARE(int(link.call(protocol::Command::T7GetPosition, 3, {}, &value)), status);
        QTEST(pipe->requests, "requests");
        QCOMPARE(value, status == ZLT_OK ? 4242 : 0);
    }

    void absentAddressTimesOutWithinItsBound()
    {
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        const int timeout = b.serial()->timeoutMs(protocol::Command::T7GetPosition);
        test::ProcessorWait processor;
        QElapsedTimer clock;
        clock.start();
        int32_t value = 0;
        QCOMPARE(b.bus().T7GetPosition(4, value), int32_t(ZLT_ERR_NO_ANSWER));
        const qint64 elapsed = clock.elapsed();
        // Beyond the three timeouts: what this thread waited for a processor, and 200 ms.
        const int64_t waited = processor.sinceLastMs();
        QVERIFY2(elapsed >= 3 * timeout - 3 && elapsed <= 3 * timeout + 200 + waited,
                 qPrintable(QString("%1 ms for three tries of %2 ms (%3 ms waiting for a processor)")
                                .arg(elapsed).arg(timeout).arg(waited)));
        QCOMPARE(errorText(b.bus()), QString("No answer: T7GetPosition at address 4, 115200 baud, 3 attempts: "
                                             "no reply within %1 ms; the scan found no device there")
                                         .arg(timeout));
    }

    // Each line fault: the status the call ends with, how often the device
    // ran the command, and that the device answers again once the fault is gone.
    void lineFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("deviceCalls");
        const int read = int(Operation::Read), set = int(Operation::Set), origin = int(Operation::Origin);
        QTest::newRow("flipped bit once: read retried") << "flip@3x1" << read << int(ZLT_OK) << 2;
        QTest::newRow("flipped bit once: absolute set retried") << "flip@3x1" << set << int(ZLT_OK) << 2;
        QTest::newRow("flipped bit once: origin never repeated") << "flip@3x1" << origin << int(ZLT_ERR_BAD_CRC) << 1;
        QTest::newRow("flipped bit always") << "flip@3" << read << int(ZLT_ERR_BAD_CRC) << 3;
        QTest::newRow("flipped length bit") << "flip@3=27" << read << int(ZLT_ERR_BAD_FRAME) << 3;
        QTest::newRow("flipped start byte") << "flip@3=1" << read << int(ZLT_ERR_NO_ANSWER) << 3;
        QTest::newRow("truncated once") << "truncate@3x1" << read << int(ZLT_OK) << 2;
        QTest::newRow("truncated always") << "truncate@3" << read << int(ZLT_ERR_BAD_FRAME) << 3;
        QTest::newRow("noise before every reply") << "noise@3=12" << read << int(ZLT_OK) << 1;
        QTest::newRow("wrong address once") << "wrong-address@3x1" << read << int(ZLT_OK) << 2;
        QTest::newRow("wrong address always") << "wrong-address@3" << read << int(ZLT_ERR_BAD_FRAME) << 3;
        QTest::newRow("request lost once") << "silence@3x1" << read << int(ZLT_OK) << 1;
        QTest::newRow("device silent") << "silence@3" << read << int(ZLT_ERR_NO_ANSWER) << 0;
        QTest::newRow("late once: the stale reply is dropped") << "late" << read << int(ZLT_OK) << 2;
        QTest::newRow("fault on another device") << "flip@0" << read << int(ZLT_OK) << 1;
    }

    void lineFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, operation);
        QFETCH(int, status);
        QFETCH(int, deviceCalls);
        Backend b(BackendKind::Serial, kSteppingBus);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        test::allowForLoad(*b.serial());
        // Half a timeout late: it arrives in the middle of the retry's wait.
        if (fault == "late") {
            const int timeout = b.serial()->timeoutMs(protocol::Command::T7GetPosition);
            fault = QString("late@3=%1x1").arg(timeout + timeout / 2);
        }
        sim::WireFault wireFault;
        std::string problem;
        QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
        b.server()->addFault(wireFault);

        const Operation op = Operation(operation);
        int32_t value = -1;
        QCOMPARE(runOperation(b.bus(), op, value), int32_t(status));
        QCOMPARE(b.devices().callCount(operationName(op), 3), deviceCalls);
        if (status == ZLT_OK && op == Operation::Read)
            QCOMPARE(value, 100 + deviceCalls - 1);  // the answer to the last read, never a stale one
        if (status != ZLT_OK) {
            const QString text = errorText(b.bus());
            QVERIFY2(text.contains(QString(operationName(op)) + " at address 3, 115200 baud"), qPrintable(text));
            QVERIFY2(text.contains(deviceCalls == 1 && op == Operation::Origin ? "1 attempt" : "3 attempts"),
                     qPrintable(text));
        }

        b.server()->clearFaults();
        QCOMPARE(runOperation(b.bus(), op, value), int32_t(ZLT_OK));
    }

    void lostPortIsReportedAndReopened()
    {
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QTemporaryDir dir;
        const std::string link = dir.filePath("zlt-port").toStdString();
        QCOMPARE(symlink(b.server()->path().c_str(), link.c_str()), 0);
        SerialBus bus(link, 115200);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));

        // The terminal is closed while the driver waits for the reply.
        b.server()->addFault({sim::WireFault::Kind::HangUp, 3, 1, 0});
        test::ProcessorWait processor;
        QElapsedTimer clock;
        clock.start();
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY(clock.elapsed() <= bus.timeoutMs(protocol::Command::T7GetPosition) + 100 + processor.sinceLastMs());
        QVERIFY2(errorText(bus).startsWith(QString::fromStdString("Port lost: " + link)), qPrintable(errorText(bus)));
        QCOMPARE(bus.IsInitialized(), 1);

        // The next call tries to reopen at once; the one after waits for the back-off.
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY2(errorText(bus).contains("cannot reopen"), qPrintable(errorText(bus)));
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_PORT_LOST));
        QVERIFY2(errorText(bus).contains("next reopen in"), qPrintable(errorText(bus)));

        // The port comes back under the same name: a later call reopens it and goes through.
        std::string error;
        QVERIFY2(b.server()->openPseudoTerminal(error), error.c_str());
        QCOMPARE(unlink(link.c_str()), 0);
        QCOMPARE(symlink(b.server()->path().c_str(), link.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(bus.T7GetPosition(3, value), int32_t(ZLT_OK), 5000);
        QCOMPARE(value, 100);
    }

    void scanTriesTheOtherRates()
    {
        Backend b(BackendKind::Serial, test::kTestBus, 38400);
        QVERIFY2(b.error().empty(), b.error().c_str());
        SerialBus bus(b.server()->path(), 9600);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_ERR_NO_DEVICES));
        QVERIFY2(errorText(bus).endsWith("at 9600 baud"), qPrintable(errorText(bus)));
        QCOMPARE(bus.IsInitialized(), 0);

        QCOMPARE(bus.InitializeZLT(0, SerialBus::kInitAutoBaud), int32_t(ZLT_OK));
        QCOMPARE(bus.baudRate(), 38400);
        QCOMPARE(bus.GetNumberOfDevices(), 4);

        // Re-initialising keeps to the rate in use and finds the bus at once.
        QCOMPARE(bus.InitializeZLT(0, SerialBus::kInitKeepRate), int32_t(ZLT_OK));
        QCOMPARE(bus.baudRate(), 38400);
    }

    // A reply damaged in both listening windows of the scan sends the driver
    // asking address by address, with retries; one lost in both is not there.
    void scanWithDamagedReplies_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("devices");
        QTest::newRow("damaged twice") << "flip@3x2" << 4;
        QTest::newRow("truncated twice") << "truncate@13x2" << 4;
        QTest::newRow("silent twice") << "silence@3x2" << 3;
    }

    void scanWithDamagedReplies()
    {
        QFETCH(QString, fault);
        QFETCH(int, devices);
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        sim::WireFault wireFault;
        std::string problem;
        QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
        b.server()->addFault(wireFault);
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(b.bus().GetNumberOfDevices(), devices);
    }

    // A reply whose start byte is hit is skipped whole as noise: the program's
    // rescan through libzltdrv still finds every device.
    void rescanAfterSkippedReply_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("fault");
        // (at 9600, whose 20 ms slots a busy machine cannot blur; the fault is
        // the same at every rate)
        QTest::newRow("T7") << 9600 << "flip@3=5x1";
        QTest::newRow("T7, lowest bit") << 9600 << "flip@3=1x1";
        QTest::newRow("QC4") << 9600 << "flip@0=3x1";
        QTest::newRow("VL3") << 9600 << "flip@13=7x1";
    }

    void rescanAfterSkippedReply()
    {
        QFETCH(int, baud);
        QFETCH(QString, fault);
        Backend b(BackendKind::Library, test::kTestBus, baud);
        QVERIFY2(b.error().empty(), b.error().c_str());
        b.allowForLoad();
        QCOMPARE(b.bus().InitializeZLT(0, 1), int32_t(ZLT_OK));
        QCOMPARE(b.bus().GetNumberOfDevices(), 4);
        sim::WireFault wireFault;
        std::string problem;
        QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
        b.server()->addFault(wireFault);
        QCOMPARE(b.bus().InitializeZLT(0, 33), int32_t(ZLT_OK));
        QCOMPARE(deviceTable(b.bus()), QStringList({"0:1235", "3:1234", "10:1237", "13:1236"}));
    }

    // Replies that are there but cannot be read: the scan says what it saw and
    // keeps to the rate they show is right, instead of trying the other four.
    void scanSaysWhatItSaw_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("seen");
        QTest::newRow("damaged") << "flip" << "replies failed their CRC check";
        QTest::newRow("cut short") << "truncate" << "replies were cut short";
        // (misaddressed replies are checked by slot below: with every reply
        // misaddressed the outcome rests on the timing of eight frames, which
        // a machine busy enough can blur)
    }

    void scanSaysWhatItSaw()
    {
        QFETCH(QString, fault);
        QFETCH(QString, seen);
        // At 9600 a slot is 20 ms: wide enough that a busy machine cannot
        // delay a reply into its neighbour's.
        Backend b(BackendKind::Serial, test::kTestBus, 9600);
        QVERIFY2(b.error().empty(), b.error().c_str());
        sim::WireFault wireFault;
        std::string problem;
        QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
        b.server()->addFault(wireFault);
        QCOMPARE(b.bus().InitializeZLT(0, SerialBus::kInitAutoBaud), int32_t(ZLT_ERR_NO_DEVICES));
        // Which addresses are listed depends on how many tries a busy machine
        // lets through, and so may the other kind of damage: a reply cut short
        // with the next slot's reply right behind it (a server kept from the
        // processor sends them back to back) reads as one frame that fails its
        // CRC check. The kind injected is always named.
        const QString text = errorText(b.bus());
        QVERIFY2(text.startsWith(QString("No devices found: InitializeZLT: no device could be read on %1: ")
                                     .arg(QString::fromStdString(b.server()->path()))),
                 qPrintable(text));
        QVERIFY2(text.contains(seen + " (address"), qPrintable(text));
        QVERIFY2(text.endsWith(") at 9600 baud"), qPrintable(text));
        QCOMPARE(b.serial()->baudRate(), 9600);
        QCOMPARE(b.bus().IsInitialized(), 0);
    }

    // A slotted reply must come in the slot of the address it carries: one
    // that carries its neighbour's address is no device at that address.
    void scanChecksEachSlot_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("table");   // address:serial
        QTest::newRow("next address up")
            << "wrong-address@3" << QStringList{"0:1235", "10:1237", "13:1236", "14:1238"};
        QTest::newRow("into a free slot")
            << "wrong-address@13" << QStringList{"0:1235", "3:1234", "10:1237", "14:1238"};
        QTest::newRow("last address onto the first")
            << "wrong-address@14" << QStringList{"0:1235", "3:1234", "10:1237", "13:1236"};
        QTest::newRow("once: asked again")
            << "wrong-address@10x1" << QStringList{"0:1235", "3:1234", "10:1237", "13:1236", "14:1238"};
    }

    void scanChecksEachSlot()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, table);
        Backend b(BackendKind::Serial, "T7 1234 3; QC4 1235 0; VL3 1236 13; W6 1237 10; T7 1238 14", 9600);
        QVERIFY2(b.error().empty(), b.error().c_str());
        sim::WireFault wireFault;
        std::string problem;
        QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
        b.server()->addFault(wireFault);
        // Wider slots: what counts is which slot a reply lands in, and a server
        // kept from the processor must not push a clean reply into the next one
        // (300 ms was seen too little once, with the load at 11 on two cores).
        test::allowForLoad(*b.serial(), 1000);
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(deviceTable(b.bus()), table);
    }

    void baudChangeIsConfirmed()
    {
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        test::allowForLoad(*b.serial());
        QCOMPARE(b.bus().SetBaudRate(57600), int32_t(ZLT_OK));
        QCOMPARE(b.serial()->baudRate(), 57600);
        QCOMPARE(b.devices().baudRate(), 57600);

        // The VL3 stays behind at 57600: the change is reported unconfirmed, naming it.
        b.server()->addFault({sim::WireFault::Kind::OtherBaud, 13, 0, 57600});
        QCOMPARE(b.bus().SetBaudRate(115200), int32_t(ZLT_ERR_NOT_CONFIRMED));
        QCOMPARE(errorText(b.bus()), QString("Change not confirmed: SetBaudRate at 115200 baud: "
                                             "no answer from address 13 after 3 attempts"));
        int32_t value = 0;
        QCOMPARE(b.bus().T7GetPosition(3, value), int32_t(ZLT_OK));
        QCOMPARE(b.bus().VL3GetMode(13, value), int32_t(ZLT_ERR_NO_ANSWER));
    }

    // The device is named by its serial number in a broadcast; when its answer
    // is lost the driver looks for it at both addresses before sending again.
    void addressChangeBySerial_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("deviceCalls");
        QTest::addColumn<int>("finalAddress");
        QTest::newRow("clean line") << "" << int(ZLT_OK) << 1 << 6;
        QTest::newRow("answer damaged after the change") << "flip@3x1" << int(ZLT_OK) << 1 << 6;
        QTest::newRow("request lost, sent again") << "silence@3x1" << int(ZLT_OK) << 1 << 6;
        QTest::newRow("device gone") << "silence@3" << int(ZLT_ERR_NOT_CONFIRMED) << 0 << 3;
    }

    void addressChangeBySerial()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(int, deviceCalls);
        QFETCH(int, finalAddress);
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        test::allowForLoad(*b.serial());
        if (!fault.isEmpty()) {
            sim::WireFault wireFault;
            std::string problem;
            QVERIFY2(sim::WireFault::parse(fault.toStdString(), wireFault, problem), problem.c_str());
            b.server()->addFault(wireFault);
        }
        QCOMPARE(b.bus().SetDeviceAddress(1234, 6), int32_t(status));
        QCOMPARE(b.devices().callCount("SetDeviceAddress"), deviceCalls);
        QCOMPARE(b.devices().deviceBySerial(1234)->identity.address, finalAddress);
        int32_t type = 0, serial = 0, version = 0, address = -1;
        for (int32_t i = 0; i < b.bus().GetNumberOfDevices(); ++i)
            if (b.bus().GetDeviceInfo(i, type, serial, version, address) == ZLT_OK && serial == 1234)
                break;
        QCOMPARE(address, finalAddress);
    }

    void portCannotBeUsed_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << "/nonexistent/ttyUSB0" << int(ZLT_ERR_PORT_OPEN)
                                 << "Port cannot be opened: /nonexistent/ttyUSB0: No such file or directory";
        QTest::newRow("not a terminal") << "/dev/null" << int(ZLT_ERR_PORT_CONFIG)
                                        << "Port cannot be configured: /dev/null: not a serial port";
    }

    void portCannotBeUsed()
    {
        QFETCH(QString, port);
        QFETCH(int, status);
        QFETCH(QString, text);
        auto bus = makeSerialBus(port.toStdString(), 9600);
        QCOMPARE(bus->InitializeZLT(0, 1), int32_t(status));
        QCOMPARE(errorText(*bus), text);
        QCOMPARE(bus->IsInitialized(), 0);
        int32_t value = 0;
        QCOMPARE(bus->T7GetPosition(3, value), int32_t(ZLT_ERR_NOT_INITIALIZED));
    }

    void defaultPortAndPortNumber()
    {
        if (access("/dev/ttyUSB0", F_OK) == 0 || access("/dev/ttyUSB7", F_OK) == 0)
            QSKIP("this machine has USB serial ports");
        auto bus = makeSerialBus();
        QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(errorText(*bus), QString("Port cannot be opened: /dev/ttyUSB0: No such file or directory"));
        QCOMPARE(bus->InitializeZLT(7, 1), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(errorText(*bus), QString("Port cannot be opened: /dev/ttyUSB7: No such file or directory"));
    }

    void portInUse()
    {
        Backend b(BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        SerialBus second(b.server()->path(), 115200);
        QCOMPARE(second.InitializeZLT(0, 0), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(errorText(second),
                 QString::fromStdString("Port cannot be opened: " + b.server()->path() + ": in use by another program"));
        int32_t value = 0;
        QCOMPARE(b.bus().T7GetPosition(3, value), int32_t(ZLT_OK));  // the first keeps working
    }
};

QTEST_GUILESS_MAIN(TestSerialFaults)
#include "tst_serial_faults.moc"
