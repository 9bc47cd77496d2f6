/*
 * Exercises a simulated device bus through the same status-returning calls a program would make,
 * checking register values, status codes and error texts. Before each test, `init` builds a fresh
 * bus from the six-device description `kBus`, ties its clock to `m_ms`, opens it and clears its
 * call log, so every test starts from the same state. Motion is driven only by moving `m_ms`
 * forward or by per-read steps, which keeps every expected number exact. Data-driven tests pair a
 * `_data` function with `QFETCH` rows. Some rows carry whole bus calls as `BusCall` values, so one
 * test body can check many operations.
 */
#include "sim/SimulatedBus.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace zlt;
using namespace zlt::sim;

using BusCall = std::function<int32_t(SimulatedBus &)>;
// Registers `BusCall` with Qt's meta-type system so it can be used as a `QTest` data column and
// read back with `QFETCH`.
Q_DECLARE_METATYPE(BusCall)

namespace {

// One device of each model, a device of the reserved type and two T7s for the
// bus-wide commands; nothing moves unless a test says so.
const char kBus[] = "T7  1234 3  res=3600\n"
                    "QC4 1235 0\n"
                    "VL3 1236 13 in=0x05\n"
                    "W6  1237 10 in=0xA5\n"
                    "4   1238 6\n"
                    "T7  1239 4  res=1000 fw=0x0301 date=1999-11-30 config=0x0102\n";

// Parses the description under the source name "test" and builds a bus from it. On a parse error
// it logs the parser's message and returns null, so callers check the pointer before using it.
std::unique_ptr<SimulatedBus> makeBus(const std::string &text)
{
    std::string error;
    auto description = BusDescription::parse(text, "test", error);
    if (!description) {
        qWarning("%s", error.c_str());
        return nullptr;
    }
    return std::make_unique<SimulatedBus>(*description);
}

// Copies the bus's last error text out of a fixed `kErrorTextSize` buffer into a `std::string`, so
// tests can compare it directly.
std::string lastErrorText(SimulatedBus &bus)
{
    char buffer[kErrorTextSize];
    bus.GetLastErrorText(buffer);
    return buffer;
}

// Folds a T7 position read into one value that a single `QCOMPARE` can check: the position on
// success, otherwise the negated status. For example, a silent device yields `-ZLT_ERR_NO_ANSWER`.
// The -999 start value is replaced on every successful read.
int32_t t7Read(SimulatedBus &bus, int32_t address)
{
    int32_t position = -999;
    const int32_t status = bus.T7GetPosition(address, position);
    return status == ZLT_OK ? position : -status;
}

} // namespace

// Qt Test runs each private slot as a test, calling `init` before each one and before each data
// row of a data-driven test.
class TestSimulatedBus : public QObject {
    Q_OBJECT

private:
    // Replaced in `init` for every test, and again inside `loopedInputs`, which needs a
    // description of its own.
    std::unique_ptr<SimulatedBus> m_bus;
    // Simulated milliseconds returned by the bus clock. Tests add to it to let devices with a
    // speed move. It is reset to 1000 in `init` so elapsed-time arithmetic starts from the same
    // point each time.
    uint32_t m_ms = 1000;

private slots:
    // The clock lambda captures `this`, so changing `m_ms` later in a test changes what the bus
    // sees as the current time.
    void init()
    {
        m_bus = makeBus(kBus);
        QVERIFY(m_bus);
        m_ms = 1000;
        m_bus->setClock([this] { return m_ms; });
        // Opens the bus so that tests can call device operations at once. Tests that need a bus
        // that is closed or scanned differently build their own.
        QCOMPARE(m_bus->InitializeZLT(0, 1), ZLT_OK);
        // Clearing the log after opening leaves only the test's own calls in it;
        // `callLogRecordsEveryCall` relies on this.
        m_bus->clearCalls();
    }

    // Resolution 0 is accepted and read back as 0, which the error text elsewhere calls 65536.
    // Values 2 through 65536 are stored unchanged. Values 1, 65537 and negatives are refused, and
    // the register keeps the 3600 it had (described for the T7; the QC4 has no `res=` and still
    // reads 3600).
    void resolutionIsStoredAsWritten_data()
    {
        QTest::addColumn<int32_t>("written");
        QTest::addColumn<int32_t>("status");
        QTest::addColumn<int32_t>("readBack");
        QTest::newRow("3600") << 3600 << int32_t(ZLT_OK) << 3600;
        QTest::newRow("2, the smallest") << 2 << int32_t(ZLT_OK) << 2;
        QTest::newRow("0 means 65536") << 0 << int32_t(ZLT_OK) << 0;
        QTest::newRow("65536 kept as written") << 65536 << int32_t(ZLT_OK) << 65536;
        QTest::newRow("1 refused") << 1 << int32_t(ZLT_ERR_OUT_OF_RANGE) << 3600;
        QTest::newRow("65537 refused") << 65537 << int32_t(ZLT_ERR_OUT_OF_RANGE) << 3600;
        QTest::newRow("negative refused") << -3600 << int32_t(ZLT_ERR_OUT_OF_RANGE) << 3600;
    }

    // The same rule on the T7, the VL3 and a QC4 port.
    void resolutionIsStoredAsWritten()
    {
        QFETCH(int32_t, written);
        QFETCH(int32_t, status);
        QFETCH(int32_t, readBack);
        int32_t t7 = -1, vl3 = -1, qc4 = -1, otherPort = -1;
        QCOMPARE(m_bus->T7SetResolution(3, written), status);
        QCOMPARE(m_bus->VL3SetResolution(13, written), status);
        // Only port 2 of the QC4 is written. Port 1 is read at the end to show that ports do not
        // share the register.
        QCOMPARE(m_bus->QC4SetResolution(0, 2, written), status);
        QCOMPARE(m_bus->T7GetResolution(3, t7), ZLT_OK);
        QCOMPARE(m_bus->VL3GetResolution(13, vl3), ZLT_OK);
        QCOMPARE(m_bus->QC4GetResolution(0, 2, qc4), ZLT_OK);
        QCOMPARE(m_bus->QC4GetResolution(0, 1, otherPort), ZLT_OK);
        QCOMPARE(t7, readBack);
        QCOMPARE(vl3, readBack);
        QCOMPARE(qc4, readBack);
        QCOMPARE(otherPort, 3600);
    }

    // Mode bit 0x04 turns on multi-turn counting. Without it, a position is reduced modulo the
    // resolution. Worked numbers: 7205 mod 3600 = 5; -1 becomes 3599; with resolution 0 the
    // modulus is 65536, so 70000 becomes 4464. Mode 0xF9 has every bit set except 0x04 and 0x02,
    // so 3601 still wraps to 1.
    void t7PositionWrapsUnlessMultiTurn_data()
    {
        QTest::addColumn<int32_t>("mode");
        QTest::addColumn<int32_t>("resolution");
        QTest::addColumn<int32_t>("written");
        QTest::addColumn<int32_t>("read");
        QTest::newRow("inside") << 0 << 3600 << 1234 << 1234;
        QTest::newRow("equal to the resolution wraps to 0") << 0 << 3600 << 3600 << 0;
        QTest::newRow("past one turn") << 0 << 3600 << 7205 << 5;
        QTest::newRow("negative wraps from the top") << 0 << 3600 << -1 << 3599;
        QTest::newRow("resolution 0 wraps at 65536") << 0 << 0 << 70000 << 4464;
        QTest::newRow("multi-turn keeps turns") << 4 << 3600 << 7205 << 7205;
        QTest::newRow("multi-turn keeps negatives") << 4 << 3600 << -1 << -1;
        QTest::newRow("other mode bits still wrap") << 0xF9 << 3600 << 3601 << 1;
    }

    void t7PositionWrapsUnlessMultiTurn()
    {
        QFETCH(int32_t, mode);
        QFETCH(int32_t, resolution);
        QFETCH(int32_t, written);
        QFETCH(int32_t, read);
        // The Strobe bit is masked off so the read returns the live position instead of a latched
        // one.
        QCOMPARE(m_bus->T7SetMode(3, mode & ~SimDevice::kStrobeBit), ZLT_OK);
        QCOMPARE(m_bus->T7SetResolution(3, resolution), ZLT_OK);
        QCOMPARE(m_bus->T7SetPosition(3, written), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), read);
        // `SetOrigin` makes the current shaft position the new zero, whatever the mode or
        // resolution was.
        QCOMPARE(m_bus->T7SetOrigin(3), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 0);
    }

    // The speeds are in counts per second of simulated time. Trace: both T7s are set to 100 at
    // 1000 ms, and the strobe latches every T7. At 1500 ms, device 3 (Strobe bit set) still
    // reports the latch of 100, while its shaft has moved 1000 × 0.5 = 500 to 600. Device 4 (no
    // Strobe bit) reports its live 100 + 100 × 0.5 = 150. The second strobe latches 600. At 2000
    // ms the shaft is at 1100, but reads keep returning 600 until the Strobe bit is cleared.
    void t7StrobeLatchesEveryT7()
    {
        m_bus->modifyDevice(3, [](SimDevice &d) { d.channels[0].speed = 1000; });
        m_bus->modifyDevice(4, [](SimDevice &d) { d.channels[0].speed = 100; });
        QCOMPARE(m_bus->T7SetMode(3, SimDevice::kStrobeBit), ZLT_OK);
        QCOMPARE(m_bus->T7SetPosition(3, 100), ZLT_OK);
        QCOMPARE(m_bus->T7SetPosition(4, 100), ZLT_OK);

        QCOMPARE(m_bus->T7SetStrobe(), ZLT_OK);
        m_ms += 500;
        QCOMPARE(t7Read(*m_bus, 3), 100);  // the latch, not the moved shaft
        QCOMPARE(t7Read(*m_bus, 4), 150);  // no Strobe bit: the live position
        QCOMPARE(m_bus->T7SetStrobe(), ZLT_OK);
        m_ms += 500;
        QCOMPARE(t7Read(*m_bus, 3), 600);
        // A second read returns the same latch, which shows that reading does not consume or
        // refresh it.
        QCOMPARE(t7Read(*m_bus, 3), 600);
        QCOMPARE(m_bus->T7SetMode(3, 0), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 1100);
    }

    // `T7SetSleep` and `T7SetWakeup` address every T7 at once. While they sleep, both position and
    // mode reads fail with no answer, and so does `identify`; other models keep answering.
    void t7SleepSilencesEveryT7UntilWakeup()
    {
        QCOMPARE(m_bus->T7SetSleep(), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), -ZLT_ERR_NO_ANSWER);
        int32_t mode = -1;
        QCOMPARE(m_bus->T7GetMode(4, mode), ZLT_ERR_NO_ANSWER);
        QVERIFY(!m_bus->identify(3));
        QCOMPARE(m_bus->QC4GetMode(0, mode), ZLT_OK);  // other models do not sleep
        QCOMPARE(m_bus->T7SetWakeup(), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 0);
        QCOMPARE(m_bus->T7GetMode(4, mode), ZLT_OK);
    }

    // A `step` is added after each read, while a `speed` accumulates with clock time. For the QC4,
    // the time between `init` at 1000 ms and the read at 2500 ms is 1.5 s, so port 1 reads 200 ×
    // 1.5 = 300 and port 3 reads −50 × 1.5 = −75, unwrapped. Ten more milliseconds add 2 to port
    // 1. On the VL3, `channels[1]` drives Position2 and `channels[0]` drives Position1.
    void positionsMoveByStepAndSpeed()
    {
        m_bus->modifyDevice(3, [](SimDevice &d) { d.channels[0].step = 5; });
        m_bus->modifyDevice(0, [](SimDevice &d) {
            d.channels[1].speed = 200;
            d.channels[3].speed = -50;
        });
        m_bus->modifyDevice(13, [](SimDevice &d) { d.channels[1].step = 0.25; });

        // Each read answers the current position, then the step applies.
        QCOMPARE(t7Read(*m_bus, 3), 0);
        QCOMPARE(t7Read(*m_bus, 3), 5);
        QCOMPARE(m_bus->T7SetPosition(3, 100), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 100);
        QCOMPARE(t7Read(*m_bus, 3), 105);
        m_bus->modifyDevice(3, [](SimDevice &d) { d.channels[0].step = -10; });
        QCOMPARE(m_bus->T7SetPosition(3, 5), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 5);
        // The step of −10 takes 5 to −5, which wraps to 3600 − 5 = 3595 because the T7 is
        // single-turn.
        QCOMPARE(t7Read(*m_bus, 3), 3595);  // single-turn steps wrap too

        m_ms += 1500;
        int32_t p[4] = {};
        QCOMPARE(m_bus->QC4GetAllPositions(0, p[0], p[1], p[2], p[3]), ZLT_OK);
        QCOMPARE(p[0], 0);
        QCOMPARE(p[1], 300);
        QCOMPARE(p[2], 0);
        QCOMPARE(p[3], -75);
        m_ms += 10;
        QCOMPARE(m_bus->QC4GetPosition(0, 1, p[1]), ZLT_OK);
        QCOMPARE(p[1], 302);

        float v = 0;
        QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
        QCOMPARE(v, 0.0f);
        QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
        QCOMPARE(v, 0.25f);
        QCOMPARE(m_bus->VL3GetPosition1(13, v), ZLT_OK);
        QCOMPARE(v, 0.0f);
    }

    // Speeds and steps far past anything a description takes (a test can put
    // them in the fields) keep every read defined: a VL3 shows the largest
    // float, counters hold a register value.
    void extremeMotionStaysInRange()
    {
        const double huge = 1e308;
        m_bus->modifyDevice(3, [huge](SimDevice &d) { d.channels[0].speed = huge; });
        m_bus->modifyDevice(0, [huge](SimDevice &d) {
            d.channels[0].speed = huge;
            d.channels[1].step = -huge;
        });
        m_bus->modifyDevice(13, [huge](SimDevice &d) {
            d.channels[0].speed = huge;
            d.channels[1].speed = -huge;
        });
        // Each of the three rounds adds 4 s of huge motion, so any overflow would build up across
        // rounds. The T7 must still read inside 0..3599 and the VL3 must clamp to ±`float` max.
        // For the QC4, only the status is checked.
        for (int round = 0; round < 3; ++round) {
            m_ms += 4000;
            const int32_t t7 = t7Read(*m_bus, 3);
            QVERIFY2(t7 >= 0 && t7 < 3600, qPrintable(QString::number(t7)));
            int32_t p[4] = {};
            QCOMPARE(m_bus->QC4GetAllPositions(0, p[0], p[1], p[2], p[3]), ZLT_OK);
            float v = 0;
            QCOMPARE(m_bus->VL3GetPosition1(13, v), ZLT_OK);
            QCOMPARE(v, std::numeric_limits<float>::max());
            QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
            QCOMPARE(v, -std::numeric_limits<float>::max());
        }
    }

    // Position, resolution and count mode are kept per port, while the mode is one value per
    // device. `QC4Reset` on port 2 zeroes only that port's count; the other three keep 1000, 2000
    // and 4000.
    void qc4PortsAreIndependent()
    {
        for (int32_t port = 0; port < 4; ++port) {
            QCOMPARE(m_bus->QC4SetPosition(0, port, 1000 * (port + 1)), ZLT_OK);
            QCOMPARE(m_bus->QC4SetResolution(0, port, 100 + port), ZLT_OK);
            QCOMPARE(m_bus->QC4SetCMR(0, port, 0x20 + 2 * port), ZLT_OK);
        }
        QCOMPARE(m_bus->QC4SetMode(0, 0x15), ZLT_OK);
        QCOMPARE(m_bus->QC4Reset(0, 2), ZLT_OK);

        int32_t p[4] = {};
        QCOMPARE(m_bus->QC4GetAllPositions(0, p[0], p[1], p[2], p[3]), ZLT_OK);
        const int32_t expected[4] = {1000, 2000, 0, 4000};
        for (int32_t port = 0; port < 4; ++port) {
            int32_t resolution = 0, cmr = 0, position = 0;
            QCOMPARE(p[port], expected[port]);
            QCOMPARE(m_bus->QC4GetPosition(0, port, position), ZLT_OK);
            QCOMPARE(position, expected[port]);
            QCOMPARE(m_bus->QC4GetResolution(0, port, resolution), ZLT_OK);
            QCOMPARE(resolution, 100 + port);
            QCOMPARE(m_bus->QC4GetCMR(0, port, cmr), ZLT_OK);
            QCOMPARE(cmr, 0x20 + 2 * port);
        }
        int32_t mode = 0;
        QCOMPARE(m_bus->QC4GetMode(0, mode), ZLT_OK);
        QCOMPARE(mode, 0x15);
        // Counts are not wrapped to the resolution.
        QCOMPARE(m_bus->QC4SetPosition(0, 0, -2147483647), ZLT_OK);
        QCOMPARE(m_bus->QC4GetPosition(0, 0, p[0]), ZLT_OK);
        // Port 0's resolution is 100, yet it holds −2147483647 exactly. Earlier it read 1000
        // rather than 0, which shows the count is never reduced modulo the resolution.
        QCOMPARE(p[0], -2147483647);
    }

    // `VL3SetOrigin` zeroes both float position registers at once. The output register is checked
    // through `deviceAt`, because the test uses no call that reads it back.
    void vl3Registers()
    {
        float v = 0;
        QCOMPARE(m_bus->VL3SetPosition1(13, 12.5f), ZLT_OK);
        QCOMPARE(m_bus->VL3SetPosition2(13, -3.25f), ZLT_OK);
        QCOMPARE(m_bus->VL3GetPosition1(13, v), ZLT_OK);
        QCOMPARE(v, 12.5f);
        QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
        QCOMPARE(v, -3.25f);
        QCOMPARE(m_bus->VL3SetOrigin(13), ZLT_OK);
        QCOMPARE(m_bus->VL3GetPosition1(13, v), ZLT_OK);
        QCOMPARE(v, 0.0f);
        QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
        QCOMPARE(v, 0.0f);

        int32_t value = 0;
        QCOMPARE(m_bus->VL3SetMode(13, 0x0C), ZLT_OK);
        QCOMPARE(m_bus->VL3GetMode(13, value), ZLT_OK);
        QCOMPARE(value, 0x0C);
        QCOMPARE(m_bus->VL3SetOutput(13, 0x5A), ZLT_OK);
        QCOMPARE(m_bus->deviceAt(13)->outputs, 0x5A);
        // A NaN position is refused with out-of-range rather than stored.
        QCOMPARE(m_bus->VL3SetPosition1(13, std::numeric_limits<float>::quiet_NaN()), ZLT_ERR_OUT_OF_RANGE);
    }

    // `described` is the device's `in=` value from `kBus`. The W6 row sets 257, which does not fit
    // in a byte, to show that `setInputs` stores it without checking.
    void inputsAreDescribedAndSettable_data()
    {
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<int32_t>("described");
        QTest::addColumn<int32_t>("set");
        QTest::newRow("VL3") << 13 << 0x05 << 0x80;
        // A test may put a value there that the device could never send.
        QTest::newRow("W6 out of a byte") << 10 << 0xA5 << 257;
    }

    void inputsAreDescribedAndSettable()
    {
        QFETCH(int32_t, address);
        QFETCH(int32_t, described);
        QFETCH(int32_t, set);
        const auto read = [&] {
            int32_t inputs = -1;
            // Each model has its own input call, so the address decides which one is used: 13 is
            // the VL3 and 10 is the W6.
            const int32_t status = address == 13 ? m_bus->VL3GetInput(address, inputs)
                                                 : m_bus->W6GetInput(address, inputs);
            return status == ZLT_OK ? inputs : -status;
        };
        QCOMPARE(read(), described);
        QVERIFY(m_bus->setInputs(address, set));
        QCOMPARE(read(), set);
        // `setInputs` returns false when no device sits at the address; address 5 is empty in
        // `kBus`.
        QVERIFY(!m_bus->setInputs(5, set));
    }

    // A device may be made to hold what it would refuse over the bus, such as
    // resolution 1, so the program's handling of it can be tested.
    void registersCanHoldRefusedValues()
    {
        QVERIFY(m_bus->modifyDevice(3, [](SimDevice &d) { d.resolution = 1; }));
        QVERIFY(!m_bus->modifyDevice(5, [](SimDevice &) {}));
        int32_t resolution = -1;
        QCOMPARE(m_bus->T7GetResolution(3, resolution), ZLT_OK);
        QCOMPARE(resolution, 1);
        // `deviceBySerial` reaches the same device as address 3, so the forced value is visible
        // both ways.
        QCOMPARE(m_bus->deviceBySerial(1234)->resolution, 1);
        QCOMPARE(m_bus->T7SetPosition(3, 7), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 0);  // one count per turn: always 0
    }

    // The W6 output and motor registers take 0..255; 256 and −1 are refused. The earlier valid
    // values stay, as the copy of the device shows.
    void w6Registers()
    {
        QCOMPARE(m_bus->W6SetOutput(10, 0xF0), ZLT_OK);
        QCOMPARE(m_bus->W6SetMotors(10, 0x1F), ZLT_OK);
        QCOMPARE(m_bus->W6SetOutput(10, 256), ZLT_ERR_OUT_OF_RANGE);
        QCOMPARE(m_bus->W6SetMotors(10, -1), ZLT_ERR_OUT_OF_RANGE);
        const SimDevice w6 = *m_bus->deviceAt(10);
        QCOMPARE(w6.outputs, 0xF0);
        QCOMPARE(w6.motors, 0x1F);
    }

    // Inputs wired to outputs, as on a test fixture: the wired bits read
    // the outputs as written, after the delay; the others keep `in`.
    void loopedInputs_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<int>("address");
        // `loop=` is the mask of wired bits and `loopdelay=` the settling time in milliseconds.
        // The VL3 row writes the same mask in decimal, showing both forms are accepted.
        QTest::newRow("W6, four wires, 30 ms") << "W6 1 10 in=0xA5 loop=0x0F loopdelay=30" << 10;
        QTest::newRow("VL3, four wires, 30 ms") << "VL3 1 10 in=0xA5 loop=15 loopdelay=30" << 10;
    }

    void loopedInputs()
    {
        QFETCH(QString, bus);
        QFETCH(int, address);
        // The added W6 at address 11 has no wires. The "; " joins two devices in one description
        // string.
        m_bus = makeBus(bus.toStdString() + "; W6 2 11 in=0x3C");
        m_bus->setClock([this] { return m_ms; });
        QCOMPARE(m_bus->InitializeZLT(0, 1), ZLT_OK);
        const bool w6 = m_bus->deviceAt(address)->type() == kTypeW6;
        const auto inputs = [&](int32_t at) {
            int32_t value = -1;
            const int32_t status = at == address && !w6 ? m_bus->VL3GetInput(at, value) : m_bus->W6GetInput(at, value);
            return status == ZLT_OK ? value : -1;
        };
        const auto output = [&](int32_t value) {
            return w6 ? m_bus->W6SetOutput(address, value) : m_bus->VL3SetOutput(address, value);
        };
        // `in=0xA5` with the low four bits replaced by outputs 0 gives 0xA0. After writing 0x3F,
        // the wired bits become 0x3F & 0x0F = 0xF, which shows as 0xAF only once the full 30 ms
        // has passed.
        QCOMPARE(inputs(address), 0xA0);  // the outputs start at 0
        QCOMPARE(output(0x3F), ZLT_OK);
        m_ms += 29;
        QCOMPARE(inputs(address), 0xA0);
        m_ms += 1;
        QCOMPARE(inputs(address), 0xAF);
        // A change before the wires have settled: they carry the earlier one until then.
        QCOMPARE(output(0x01), ZLT_OK);
        m_ms += 10;
        // This write comes 10 ms after 0x01 and restarts the delay. At 39 ms after 0x01 the inputs
        // still show 0xAF, so 0x01 is never seen. At 30 ms after 0x02 they show 0xA2.
        QCOMPARE(output(0x02), ZLT_OK);
        m_ms += 29;
        QCOMPARE(inputs(address), 0xAF);
        m_ms += 1;
        QCOMPARE(inputs(address), 0xA2);
        // A refused output write changes neither the outputs nor what is on the wires.
        QCOMPARE(output(256), ZLT_ERR_OUT_OF_RANGE);
        QCOMPARE(inputs(address), 0xA2);
        QCOMPARE(inputs(11), 0x3C);  // a device without wires
        // A bus reset's outputs are on the wires at once.
        QCOMPARE(m_bus->ResetZLT(), ZLT_OK);
        QCOMPARE(inputs(address), 0xA0);
    }

    // After `ResetZLT`, run-time state returns to power-on values: the baud rate goes back to
    // 9600, positions and the latch to 0, the sleep is ended and VL3 outputs go to 0. Stored
    // settings such as T7 resolution and QC4 count mode survive. W6 outputs and motors take the
    // values given by `W6SetInitialOutput` and `W6SetInitialMotors`, not the last ones written.
    void resetRestoresPowerOnState()
    {
        QCOMPARE(m_bus->T7SetMode(3, 0x06), ZLT_OK);
        QCOMPARE(m_bus->T7SetResolution(3, 500), ZLT_OK);
        QCOMPARE(m_bus->T7SetPosition(3, 42), ZLT_OK);
        QCOMPARE(m_bus->T7SetStrobe(), ZLT_OK);
        QCOMPARE(m_bus->QC4SetPosition(0, 3, 77), ZLT_OK);
        QCOMPARE(m_bus->QC4SetCMR(0, 3, 0x3A), ZLT_OK);
        QCOMPARE(m_bus->VL3SetPosition2(13, 9.5f), ZLT_OK);
        QCOMPARE(m_bus->VL3SetOutput(13, 0xFF), ZLT_OK);
        QCOMPARE(m_bus->W6SetInitialOutput(10, 0x0F), ZLT_OK);
        QCOMPARE(m_bus->W6SetInitialMotors(10, 0x05), ZLT_OK);
        QCOMPARE(m_bus->W6SetOutput(10, 0xFF), ZLT_OK);
        QCOMPARE(m_bus->W6SetMotors(10, 0xFF), ZLT_OK);
        QCOMPARE(m_bus->SetBaudRate(57600), ZLT_OK);
        QCOMPARE(m_bus->T7SetSleep(), ZLT_OK);

        QCOMPARE(m_bus->ResetZLT(), ZLT_OK);

        QCOMPARE(m_bus->baudRate(), 9600);
        QCOMPARE(t7Read(*m_bus, 3), 0);  // awake again; the latch is 0 too
        // Mode 0x04 does not include the Strobe bit, so this read is the live position. It is also
        // 0, so the reset cleared the shaft as well as the latch.
        QCOMPARE(m_bus->T7SetMode(3, 0x04), ZLT_OK);
        QCOMPARE(t7Read(*m_bus, 3), 0);
        int32_t value = 0;
        QCOMPARE(m_bus->T7GetResolution(3, value), ZLT_OK);
        QCOMPARE(value, 500);  // settings survive a reset
        QCOMPARE(m_bus->QC4GetPosition(0, 3, value), ZLT_OK);
        QCOMPARE(value, 0);
        QCOMPARE(m_bus->QC4GetCMR(0, 3, value), ZLT_OK);
        QCOMPARE(value, 0x3A);
        float v = 1;
        QCOMPARE(m_bus->VL3GetPosition2(13, v), ZLT_OK);
        QCOMPARE(v, 0.0f);
        QCOMPARE(m_bus->deviceAt(13)->outputs, 0);
        const SimDevice w6 = *m_bus->deviceAt(10);
        QCOMPARE(w6.outputs, 0x0F);
        QCOMPARE(w6.motors, 0x05);
    }

    // Exactly five rates are accepted. For refused rows, `after` is 38400 because the test sets
    // that rate first and a refused rate must leave it in place.
    void baudRates_data()
    {
        QTest::addColumn<int32_t>("rate");
        QTest::addColumn<int32_t>("status");
        QTest::addColumn<int32_t>("after");
        for (int32_t rate : {9600, 19200, 38400, 57600, 115200})
            QTest::addRow("%d", rate) << rate << int32_t(ZLT_OK) << rate;
        for (int32_t rate : {0, 14400, 115201, -9600})
            QTest::addRow("%d refused", rate) << rate << int32_t(ZLT_ERR_BAD_BAUD_RATE) << 38400;
    }

    void baudRates()
    {
        QFETCH(int32_t, rate);
        QFETCH(int32_t, status);
        QFETCH(int32_t, after);
        QCOMPARE(m_bus->SetBaudRate(38400), ZLT_OK);
        QCOMPARE(m_bus->SetBaudRate(rate), status);
        QCOMPARE(m_bus->baudRate(), after);
        // A device read still succeeds after the change, so the devices switched along with the
        // bus.
        QCOMPARE(t7Read(*m_bus, 3), 0);  // the devices follow the rate
    }

    // Valid addresses are 0..14, and a device may be given its own address again. Address 0
    // belongs to the QC4 with serial 1235, so it is refused with a text that names that serial.
    void setDeviceAddressBySerial_data()
    {
        QTest::addColumn<int32_t>("serial");
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<int32_t>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("moves") << 1234 << 7 << int32_t(ZLT_OK) << "No error";
        QTest::newRow("own address") << 1234 << 3 << int32_t(ZLT_OK) << "No error";
        QTest::newRow("in use") << 1234 << 0 << int32_t(ZLT_ERR_ADDRESS_IN_USE)
                                << "Address in use: SetDeviceAddress: address 0 is in use by serial number 1235";
        QTest::newRow("15") << 1234 << 15 << int32_t(ZLT_ERR_BAD_ADDRESS)
                            << "Invalid bus address: SetDeviceAddress: address 15 is outside 0..14";
        QTest::newRow("-1") << 1234 << -1 << int32_t(ZLT_ERR_BAD_ADDRESS)
                            << "Invalid bus address: SetDeviceAddress: address -1 is outside 0..14";
        QTest::newRow("unknown serial") << 4321 << 7 << int32_t(ZLT_ERR_NO_SUCH_SERIAL)
                                        << "No device with that serial number: SetDeviceAddress: no device with "
                                           "serial number 4321";
    }

    void setDeviceAddressBySerial()
    {
        QFETCH(int32_t, serial);
        QFETCH(int32_t, address);
        QFETCH(int32_t, status);
        QFETCH(QString, text);
        QCOMPARE(m_bus->SetDeviceAddress(serial, address), status);
        if (status != ZLT_OK)
            QCOMPARE(QString::fromStdString(lastErrorText(*m_bus)), text);
        // After a successful move the T7 answers only at its new address, and the old one gives no
        // answer. After a refused move it stays at 3.
        const int32_t now = status == ZLT_OK ? address : 3;
        QCOMPARE(t7Read(*m_bus, now), 0);
        if (now != 3)
            QCOMPARE(t7Read(*m_bus, 3), -ZLT_ERR_NO_ANSWER);
        int32_t type = 0, sn = 0, version = 0, at = -1;
        // Index 0 of the device table is the T7 with serial 1234, listed first in `kBus`. Its
        // reported address must follow the move.
        QCOMPARE(m_bus->GetDeviceInfo(0, type, sn, version, at), ZLT_OK);
        QCOMPARE(sn, 1234);
        QCOMPARE(at, now);
    }

    // A silent device cannot be given a new address, and it still holds the old one. Moving the
    // QC4 onto address 3 is therefore refused as in use.
    void silentDeviceCannotBeMoved()
    {
        QVERIFY(m_bus->setSilent(3, true));
        QCOMPARE(m_bus->SetDeviceAddress(1234, 7), ZLT_ERR_NO_ANSWER);
        QCOMPARE(m_bus->SetDeviceAddress(1235, 3), ZLT_ERR_ADDRESS_IN_USE);  // it still holds its address
    }

    // Each error text has the form "category: operation: detail", and the detail names the
    // address, port or value at fault. `o` turns each lambda into a `BusCall`, so rows of
    // different lambda types fit one column.
    void errorsNameOperationAddressAndValue_data()
    {
        QTest::addColumn<BusCall>("call");
        QTest::addColumn<int32_t>("status");
        QTest::addColumn<QString>("text");
        auto o = [](auto f) { return BusCall(f); };
        QTest::newRow("no device") << o([](SimulatedBus &b) { int32_t v; return b.T7GetPosition(5, v); })
                                   << int32_t(ZLT_ERR_NO_ANSWER)
                                   << "No answer: T7GetPosition: no answer from the device at address 5";
        QTest::newRow("wrong model") << o([](SimulatedBus &b) { int32_t v; return b.T7GetPosition(0, v); })
                                     << int32_t(ZLT_ERR_WRONG_MODEL)
                                     << "Wrong device model: T7GetPosition: the device at address 0 is a QC4, not a T7";
        QTest::newRow("W6 call on a VL3") << o([](SimulatedBus &b) { return b.W6SetOutput(13, 1); })
                                          << int32_t(ZLT_ERR_WRONG_MODEL)
                                          << "Wrong device model: W6SetOutput: the device at address 13 is a VL3, "
                                             "not a W6";
        // Address 6 holds the description line "4 1238 6", a numeric type with no model name, so
        // the text names it as "type 4".
        QTest::newRow("reserved type") << o([](SimulatedBus &b) { int32_t v; return b.QC4GetMode(6, v); })
                                       << int32_t(ZLT_ERR_WRONG_MODEL)
                                       << "Wrong device model: QC4GetMode: the device at address 6 is of type 4, "
                                          "not a QC4";
        QTest::newRow("address 15") << o([](SimulatedBus &b) { int32_t v; return b.W6GetInput(15, v); })
                                    << int32_t(ZLT_ERR_BAD_ADDRESS)
                                    << "Invalid bus address: W6GetInput: address 15 is outside 0..14";
        QTest::newRow("port 4") << o([](SimulatedBus &b) { int32_t v; return b.QC4GetPosition(0, 4, v); })
                                << int32_t(ZLT_ERR_BAD_PORT)
                                << "Invalid port number: QC4GetPosition: port 4 is outside 0..3";
        QTest::newRow("port -1") << o([](SimulatedBus &b) { return b.QC4Reset(0, -1); })
                                 << int32_t(ZLT_ERR_BAD_PORT) << "Invalid port number: QC4Reset: port -1 is outside 0..3";
        QTest::newRow("resolution 1") << o([](SimulatedBus &b) { return b.T7SetResolution(3, 1); })
                                      << int32_t(ZLT_ERR_OUT_OF_RANGE)
                                      << "Value out of range: T7SetResolution: resolution 1 is outside 0 (65536) and "
                                         "2..65536";
        QTest::newRow("mode 256") << o([](SimulatedBus &b) { return b.T7SetMode(3, 256); })
                                  << int32_t(ZLT_ERR_OUT_OF_RANGE)
                                  << "Value out of range: T7SetMode: value 256 is outside 0..255";
        QTest::newRow("count mode 300") << o([](SimulatedBus &b) { return b.QC4SetCMR(0, 1, 300); })
                                        << int32_t(ZLT_ERR_OUT_OF_RANGE)
                                        << "Value out of range: QC4SetCMR: count mode 300 is outside 0..255";
        QTest::newRow("baud 14400") << o([](SimulatedBus &b) { return b.SetBaudRate(14400); })
                                    << int32_t(ZLT_ERR_BAD_BAUD_RATE)
                                    << "Invalid baud rate: SetBaudRate: 14400 baud is not one of 9600, 19200, 38400, "
                                       "57600, 115200";
        // `kBus` has six answering devices, so the valid indexes are 0..5.
        QTest::newRow("index past the table")
            << o([](SimulatedBus &b) { int32_t t, s, v, a; return b.GetDeviceInfo(6, t, s, v, a); })
            << int32_t(ZLT_ERR_BAD_INDEX) << "No such device index: GetDeviceInfo: index 6 is outside 0..5";
    }

    void errorsNameOperationAddressAndValue()
    {
        QFETCH(BusCall, call);
        QFETCH(int32_t, status);
        QFETCH(QString, text);
        QCOMPARE(call(*m_bus), status);
        QCOMPARE(QString::fromStdString(lastErrorText(*m_bus)), text);
        // The text stays until the next failure: a later success leaves it.
        QCOMPARE(t7Read(*m_bus, 3), 0);
        QCOMPARE(QString::fromStdString(lastErrorText(*m_bus)), text);
    }

    // Each call is tried on a bus that was never opened and on one that was opened and then
    // closed. This list includes `ResetZLT` and `CloseZLT` themselves. The row's name is also the
    // operation expected in the error text.
    void closedBusRefusesEveryCall_data()
    {
        QTest::addColumn<BusCall>("call");
        QTest::addColumn<bool>("afterClose");
        QTest::addColumn<QString>("operation");
        const std::pair<const char *, BusCall> calls[] = {
            {"T7GetPosition", [](SimulatedBus &b) { int32_t v; return b.T7GetPosition(3, v); }},
            {"T7SetStrobe", [](SimulatedBus &b) { return b.T7SetStrobe(); }},
            {"GetDeviceInfo", [](SimulatedBus &b) { int32_t t, s, v, a; return b.GetDeviceInfo(0, t, s, v, a); }},
            {"SetBaudRate", [](SimulatedBus &b) { return b.SetBaudRate(9600); }},
            {"ResetZLT", [](SimulatedBus &b) { return b.ResetZLT(); }},
            {"CloseZLT", [](SimulatedBus &b) { return b.CloseZLT(); }},
            {"GetCommPort", [](SimulatedBus &b) { int32_t p; return b.GetCommPort(p); }},
            {"W6SetMotors", [](SimulatedBus &b) { return b.W6SetMotors(10, 0); }},
        };
        for (const auto &[name, call] : calls) {
            QTest::addRow("%s before InitializeZLT", name) << call << false << name;
            QTest::addRow("%s after CloseZLT", name) << call << true << name;
        }
    }

    void closedBusRefusesEveryCall()
    {
        QFETCH(BusCall, call);
        QFETCH(bool, afterClose);
        QFETCH(QString, operation);
        // A separate bus is built because `m_bus` was already opened by `init`.
        std::unique_ptr<SimulatedBus> bus = makeBus(kBus);
        if (afterClose) {
            QCOMPARE(bus->InitializeZLT(0, 1), ZLT_OK);
            QCOMPARE(bus->GetNumberOfDevices(), 6);
            QCOMPARE(bus->CloseZLT(), ZLT_OK);
        }
        QCOMPARE(bus->IsInitialized(), 0);
        // `GetNumberOfDevices` on a closed bus returns 0, not an error status.
        QCOMPARE(bus->GetNumberOfDevices(), 0);
        QCOMPARE(call(*bus), ZLT_ERR_NOT_INITIALIZED);
        QCOMPARE(QString::fromStdString(lastErrorText(*bus)),
                 QString("Bus not initialised: %1: the bus is not open").arg(operation));
    }

    // A scan lists only devices that answer, in description order, so the silent T7 at address 2
    // is skipped. Model names give types W6 = 1, T7 = 2 and QC4 = 5, while numeric types are kept
    // as written. A device without `fw=` reports version 0x0100.
    void scanListsAnsweringDevicesInDescriptionOrder()
    {
        std::unique_ptr<SimulatedBus> bus = makeBus("W6 10 9\n"
                                                    "T7 11 2 silent=1\n"
                                                    "0 12 4\n"
                                                    "6 13 5\n"
                                                    "T7 14 15\n"
                                                    "QC4 15 1 fw=0x0203 date=12/31/98 config=0x0104\n");
        QVERIFY(bus);
        QCOMPARE(bus->InitializeZLT(0, 1), ZLT_OK);
        QCOMPARE(bus->IsInitialized(), 1);
        QCOMPARE(bus->GetNumberOfDevices(), 5);
        const int32_t expected[5][4] = {{1, 10, 0x0100, 9}, {0, 12, 0x0100, 4}, {6, 13, 0x0100, 5},
                                        {2, 14, 0x0100, 15}, {5, 15, 0x0203, 1}};
        for (int32_t i = 0; i < 5; ++i) {
            int32_t t = -1, s = -1, v = -1, a = -1;
            QCOMPARE(bus->GetDeviceInfo(i, t, s, v, a), ZLT_OK);
            QCOMPARE(t, expected[i][0]);
            QCOMPARE(s, expected[i][1]);
            QCOMPARE(v, expected[i][2]);
            QCOMPARE(a, expected[i][3]);
        }
        // A `GetAllDeviceInfo` record holds type, serial, version, address, then the date as
        // month, day and year as written, then the config value. So "12/31/98" gives 12, 31, 98,
        // and elsewhere "1999-11-30" gives 11, 30, 1999.
        int32_t f[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        QCOMPARE(bus->GetAllDeviceInfo(4, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), ZLT_OK);
        const int32_t record[8] = {5, 15, 0x0203, 1, 12, 31, 98, 0x0104};
        for (int k = 0; k < 8; ++k)
            QCOMPARE(f[k], record[k]);

        // The silent T7 joins at the next scan once it answers again.
        QVERIFY(bus->setSilent(2, false));
        // Calling `InitializeZLT` again on an open bus rescans it, so the T7 that now answers is
        // counted.
        QCOMPARE(bus->InitializeZLT(0, 33), ZLT_OK);
        QCOMPARE(bus->GetNumberOfDevices(), 6);
    }

    // An empty description and one whose devices are all silent both fail the scan. Both
    // "silent=yes" and "silent=1" are accepted.
    void initializeWithoutAnsweringDevices_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::newRow("empty") << "# nothing here\n";
        QTest::newRow("all silent") << "T7 1 3 silent=yes\nW6 2 4 silent=1\n";
    }

    void initializeWithoutAnsweringDevices()
    {
        QFETCH(QString, bus);
        std::unique_ptr<SimulatedBus> b = makeBus(bus.toStdString());
        QVERIFY(b);
        // A failed scan leaves the bus closed and the device count at 0.
        QCOMPARE(b->InitializeZLT(0, 1), ZLT_ERR_NO_DEVICES);
        QCOMPARE(b->IsInitialized(), 0);
        QCOMPARE(b->GetNumberOfDevices(), 0);
        QCOMPARE(lastErrorText(*b), std::string("No devices found: InitializeZLT: no device answered on the bus"));
    }

    // Index 5 is the T7 with serial 1239 at address 4. While it is silent, the call fails, leaves
    // all eight outputs untouched, and its text names both the address and the index.
    void getAllDeviceInfoOfSilentDeviceLeavesValues()
    {
        QVERIFY(m_bus->setSilent(4, true));
        int32_t f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        QCOMPARE(m_bus->GetAllDeviceInfo(5, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), ZLT_ERR_NO_ANSWER);
        for (int32_t v : f)
            QCOMPARE(v, 0);
        QCOMPARE(lastErrorText(*m_bus),
                 std::string("No answer: GetAllDeviceInfo: no answer from the device at address 4 (index 5)"));
        QVERIFY(m_bus->setSilent(4, false));
        QCOMPARE(m_bus->GetAllDeviceInfo(5, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), ZLT_OK);
        const int32_t record[8] = {2, 1239, 0x0301, 4, 11, 30, 1999, 0x0102};
        for (int k = 0; k < 8; ++k)
            QCOMPARE(f[k], record[k]);
    }

    // `setSilent` returns false for an empty address. While a device is silent, `identify` returns
    // an empty optional; once it answers again, `identify` returns its serial and type.
    void silentDeviceAndBack()
    {
        QVERIFY(m_bus->setSilent(3, true));
        QVERIFY(!m_bus->setSilent(5, true));
        QCOMPARE(t7Read(*m_bus, 3), -ZLT_ERR_NO_ANSWER);
        QVERIFY(!m_bus->identify(3));
        QCOMPARE(t7Read(*m_bus, 4), 0);  // the others still answer
        QVERIFY(m_bus->setSilent(3, false));
        QCOMPARE(t7Read(*m_bus, 3), 0);
        const std::optional<DeviceIdentity> id = m_bus->identify(3);
        QVERIFY(id);
        QCOMPARE(id->serial, 1234);
        QCOMPARE(id->type, int32_t(kTypeT7));
    }

    // An address of −1 matches any address, and a count of 0 means the fault repeats until
    // `clearFaults` is called. Trace: count 1 fails only the first read at address 3. Count 3
    // fails three reads at 3 and is then used up, so address 4 is unaffected. Count 0 fails all
    // ten reads. Address 4 with count 2 fails only the first two reads there.
    void injectedStatus_data()
    {
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("at3");  // statuses of five reads at address 3
        QTest::addColumn<QString>("at4");  // and of five at address 4
        QTest::newRow("once") << -1 << 1 << "201 0 0 0 0" << "0 0 0 0 0";
        QTest::newRow("three times") << -1 << 3 << "201 201 201 0 0" << "0 0 0 0 0";
        QTest::newRow("until cleared") << -1 << 0 << "201 201 201 201 201" << "201 201 201 201 201";
        QTest::newRow("only address 4") << 4 << 2 << "0 0 0 0 0" << "201 201 0 0 0";
    }

    void injectedStatus()
    {
        QFETCH(int32_t, address);
        QFETCH(int, count);
        QFETCH(QString, at3);
        QFETCH(QString, at4);
        // The fields are the operation, the status, the address, the count and an optional text.
        // An empty text gets a default detail naming the address, as the next test shows.
        m_bus->injectFault({"T7GetPosition", ZLT_ERR_BAD_CRC, address, count, ""});
        QStringList seen3, seen4;
        for (int i = 0; i < 5; ++i) {
            int32_t p = 0;
            seen3 << QString::number(m_bus->T7GetPosition(3, p));
        }
        for (int i = 0; i < 5; ++i) {
            int32_t p = 0;
            seen4 << QString::number(m_bus->T7GetPosition(4, p));
        }
        QCOMPARE(seen3.join(' '), at3);
        QCOMPARE(seen4.join(' '), at4);
        int32_t mode = 0;
        // Only the named operation is affected by the fault.
        QCOMPARE(m_bus->T7GetMode(3, mode), ZLT_OK);  // other operations are untouched
        m_bus->clearFaults();
        QCOMPARE(t7Read(*m_bus, 3), 0);
    }

    // An injected failure stops the call before it takes effect: the position stays 0 and the baud
    // rate stays 9600. A given text replaces the detail, while the category prefix is kept.
    void injectedStatusTextAndNoEffect()
    {
        m_bus->injectFault({"T7SetPosition", ZLT_ERR_DEVICE_BUSY, 3, 1, ""});
        QCOMPARE(m_bus->T7SetPosition(3, 500), ZLT_ERR_DEVICE_BUSY);
        QCOMPARE(lastErrorText(*m_bus), std::string("Device busy: T7SetPosition: injected failure at address 3"));
        QCOMPARE(t7Read(*m_bus, 3), 0);  // the failed write did not reach the device
        m_bus->injectFault({"SetBaudRate", ZLT_ERR_NOT_CONFIRMED, -1, 1, "SetBaudRate: 2 devices did not follow"});
        QCOMPARE(m_bus->SetBaudRate(19200), ZLT_ERR_NOT_CONFIRMED);
        QCOMPARE(lastErrorText(*m_bus), std::string("Change not confirmed: SetBaudRate: 2 devices did not follow"));
        QCOMPARE(m_bus->baudRate(), 9600);
    }

    // The forced failure applies to every `InitializeZLT` until `clearFaults`, and it leaves the
    // bus that `init` had opened closed. The error text is the category followed by the given
    // text.
    void initializeFailsWhenTold()
    {
        m_bus->failInitialize(ZLT_ERR_PORT_OPEN, "/dev/ttyUSB0: No such file or directory");
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCOMPARE(m_bus->InitializeZLT(0, 1), ZLT_ERR_PORT_OPEN);
            QCOMPARE(m_bus->IsInitialized(), 0);
            QCOMPARE(m_bus->GetNumberOfDevices(), 0);
            QCOMPARE(lastErrorText(*m_bus), std::string("Port cannot be opened: /dev/ttyUSB0: No such file or directory"));
        }
        m_bus->clearFaults();
        QCOMPARE(m_bus->InitializeZLT(0, 1), ZLT_OK);
        QCOMPARE(m_bus->GetNumberOfDevices(), 6);
    }

    // `setReportedCount` changes only the count that is reported. Indexes 0..5 stay the real
    // devices. Indexes 6..19 are synthetic T7s with serial `kSyntheticSerialBase` plus the index,
    // version 0x0105 and address 2. When a status is given, those extra indexes fail with it
    // instead. A count of −1 goes back to the real count.
    void reportedCountWithSyntheticOrFailingExtras()
    {
        m_bus->setReportedCount(20);
        QCOMPARE(m_bus->GetNumberOfDevices(), 20);
        int32_t t = 0, s = 0, v = 0, a = 0;
        QCOMPARE(m_bus->GetDeviceInfo(5, t, s, v, a), ZLT_OK);
        QCOMPARE(s, 1239);  // real devices keep their indexes
        QCOMPARE(m_bus->GetDeviceInfo(17, t, s, v, a), ZLT_OK);
        QCOMPARE(t, int32_t(kTypeT7));
        QCOMPARE(s, SimulatedBus::kSyntheticSerialBase + 17);
        QCOMPARE(v, 0x0105);
        QCOMPARE(a, 2);
        QCOMPARE(m_bus->GetDeviceInfo(20, t, s, v, a), ZLT_ERR_BAD_INDEX);

        m_bus->setReportedCount(8, ZLT_ERR_BAD_FRAME);
        QCOMPARE(m_bus->GetNumberOfDevices(), 8);
        QCOMPARE(m_bus->GetDeviceInfo(6, t, s, v, a), ZLT_ERR_BAD_FRAME);
        QCOMPARE(lastErrorText(*m_bus), std::string("Bad reply: GetDeviceInfo: no device behind index 6"));

        m_bus->setReportedCount(-1);
        QCOMPARE(m_bus->GetNumberOfDevices(), 6);
    }

    void delayAndWirePacing_data()
    {
        QTest::addColumn<BusCall>("call");
        QTest::addColumn<int32_t>("baud");
        QTest::addColumn<bool>("pacing");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<qint64>("expectedUs");
        const BusCall read = [](SimulatedBus &b) { int32_t p; return b.T7GetPosition(3, p); };
        const BusCall broadcast = [](SimulatedBus &b) { return b.T7SetStrobe(); };
        const BusCall local = [](SimulatedBus &b) { return b.GetNumberOfDevices(); };
        // 18 bytes of 10 bits: 180 bits; a broadcast has no reply: 80 bits.
        QTest::newRow("delay only") << read << 9600 << false << 25 << qint64(25000);
        QTest::newRow("read at 9600") << read << 9600 << true << 0 << qint64(18750);
        QTest::newRow("read at 115200") << read << 115200 << true << 0 << qint64(1562);
        QTest::newRow("broadcast at 19200") << broadcast << 19200 << true << 0 << qint64(4166);
        QTest::newRow("delay and pacing") << read << 57600 << true << 3 << qint64(3000 + 3125);
        QTest::newRow("local call not paced") << local << 9600 << true << 0 << qint64(0);
        QTest::newRow("failing read still paced")
            << BusCall([](SimulatedBus &b) { int32_t p; return b.T7GetPosition(9, p); }) << 38400 << true << 0
            << qint64(4687);
    }

    void delayAndWirePacing()
    {
        QFETCH(BusCall, call);
        QFETCH(int32_t, baud);
        QFETCH(bool, pacing);
        QFETCH(int, delayMs);
        QFETCH(qint64, expectedUs);
        // The baud rate is set before the sleeper is replaced, so this call's own pause is not
        // recorded.
        QCOMPARE(m_bus->SetBaudRate(baud), ZLT_OK);
        std::vector<qint64> pauses;
        // Replacing the sleeper records each pause instead of waiting. Exactly one pause per call
        // is expected, with the delay and the wire time summed into it.
        m_bus->setSleeper([&pauses](std::chrono::microseconds us) { pauses.push_back(us.count()); });
        m_bus->setCallDelay(std::chrono::milliseconds(delayMs));
        m_bus->setWirePacing(pacing);
        call(*m_bus);
        if (expectedUs == 0) {
            QVERIFY(pauses.empty());
        } else {
            QCOMPARE(pauses.size(), size_t(1));
            QCOMPARE(pauses.front(), expectedUs);
        }
    }

    // With the default sleeper the delay is a real wait. The bound is 29 ms rather than 30 to
    // allow for timer granularity.
    void delaySleepsForReal()
    {
        m_bus->setCallDelay(std::chrono::milliseconds(30));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(t7Read(*m_bus, 3), 0);
        QVERIFY(timer.elapsed() >= 29);
    }

    // Each log entry has the form "operation(arguments) = returned value". A failed call records
    // its status, and `GetNumberOfDevices` records the count it returned. `results` holds the
    // values a call wrote out, so a failed call has none. `callCount` can also filter by address.
    // `GetLastErrorText` is logged as well.
    void callLogRecordsEveryCall()
    {
        int32_t p = 0;
        float f = 0;
        char text[kErrorTextSize];
        m_bus->T7GetPosition(3, p);
        m_bus->T7GetPosition(0, p);
        m_bus->VL3SetPosition1(13, 2.5f);
        m_bus->VL3SetPosition2(13, 0.1f);
        m_bus->VL3GetPosition1(13, f);
        m_bus->QC4SetPosition(0, 2, -40);
        m_bus->T7SetStrobe();
        m_bus->GetNumberOfDevices();
        m_bus->GetLastErrorText(text);
        const std::vector<std::string> expected = {
            "T7GetPosition(3) = 0",        "T7GetPosition(0) = 9",         "VL3SetPosition1(13, 2.5) = 0",
            "VL3SetPosition2(13, 0.1) = 0", "VL3GetPosition1(13) = 0",     "QC4SetPosition(0, 2, -40) = 0",
            "T7SetStrobe() = 0",           "GetNumberOfDevices() = 6",    "GetLastErrorText() = 0"};
        QCOMPARE(m_bus->callStrings(), expected);

        const std::vector<CallRecord> calls = m_bus->calls();
        // Entry 4 is `VL3GetPosition1`, which returns the 2.5 written just before, since nothing
        // moves the VL3 in this test.
        QCOMPARE(calls[4].results, std::vector<double>{2.5});
        QVERIFY(calls[1].results.empty());  // a failed call wrote nothing
        QCOMPARE(m_bus->callCount("T7GetPosition"), 2);
        QCOMPARE(m_bus->callCount("T7GetPosition", 0), 1);
        QCOMPARE(m_bus->callCount("T7SetOrigin"), 0);
        QCOMPARE(m_bus->lastCall()->operation, std::string("GetLastErrorText"));

        // Lowering the limit drops the oldest entries and keeps the newest three, so `T7SetStrobe`
        // becomes the first.
        m_bus->setCallLogLimit(3);
        QCOMPARE(m_bus->calls().size(), size_t(3));
        QCOMPARE(m_bus->calls().front().operation, std::string("T7SetStrobe"));
        m_bus->clearCalls();
        QVERIFY(m_bus->calls().empty());
        QVERIFY(!m_bus->lastCall());
    }
};

// Runs the tests without a GUI application. The `.moc` include is needed because the `Q_OBJECT`
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestSimulatedBus)
#include "tst_sim_bus.moc"
