// One table of device-behaviour checks, run on every backend: what the
// program sees through BusDriver must not depend on whether the devices are
// in process, behind the wire protocol, or behind the C library.

#include "Backends.h"

#include "bus/status/ZltStatus.h"

#include <QtTest>

using namespace zlt;
using zlt::test::Backend;
using zlt::test::BackendKind;

namespace {

using Check = void (*)(BusDriver &bus, sim::SimulatedBus &devices);

// Searches indices 0 up to the device count for the first one whose GetDeviceInfo succeeds and
// reports this serial. An index that fails to read is skipped rather than ending the search.
// Checks find devices this way so they do not depend on the order a backend lists them in.
int32_t indexOfSerial(BusDriver &bus, int32_t serial)
{
    // The count is read again on every pass. On a closed or empty bus it is 0, so the loop never
    // runs.
    for (int32_t i = 0; i < bus.GetNumberOfDevices(); ++i) {
        int32_t type = 0, s = 0, version = 0, address = 0;
        if (bus.GetDeviceInfo(i, type, s, version, address) == ZLT_OK && s == serial)
            return i;
    }
    // -1 means no readable entry carried the serial. Callers either test for it or pass it on,
    // where it comes back as ZLT_ERR_BAD_INDEX.
    return -1;
}

void scanFindsEveryDevice(BusDriver &bus, sim::SimulatedBus &)
{
    QCOMPARE(bus.IsInitialized(), 1);
    // Every backend is set up with the same four-device bus, so every backend must report exactly
    // four.
    QCOMPARE(bus.GetNumberOfDevices(), 4);
    struct Entry {
        int32_t type, serial, version, address;
    };
    // Each entry gives type, serial, version and address. The serial is used only to find the
    // entry; the other three fields are compared.
    const Entry expected[] = {{2, 1234, 0x0105, 3}, {5, 1235, 0x0102, 0}, {3, 1236, 0x0201, 13}, {1, 1237, 0x0100, 10}};
    for (const Entry &e : expected) {
        const int32_t index = indexOfSerial(bus, e.serial);
        QVERIFY2(index >= 0, qPrintable(QString("serial %1 missing").arg(e.serial)));
        int32_t type = 0, serial = 0, version = 0, address = 0;
        QCOMPARE(bus.GetDeviceInfo(index, type, serial, version, address), int32_t(ZLT_OK));
        QCOMPARE(type, e.type);
        QCOMPARE(version, e.version);
        QCOMPARE(address, e.address);
    }
    int32_t type = 0, serial = 0, version = 0, address = 0;
    // With four devices the valid indices are 0..3, so 4 is the first index past the end.
    QCOMPARE(bus.GetDeviceInfo(4, type, serial, version, address), int32_t(ZLT_ERR_BAD_INDEX));
}

// GetAllDeviceInfo returns eight fields for the device with serial 1234. The first four must match
// what the scan reports; the last four come from the device's stored record.
void factoryRecord(BusDriver &bus, sim::SimulatedBus &)
{
    const int32_t index = indexOfSerial(bus, 1234);
    int32_t v[8] = {};
    QCOMPARE(bus.GetAllDeviceInfo(index, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), int32_t(ZLT_OK));
    const int32_t expected[8] = {2, 1234, 0x0105, 3, 3, 14, 2019, 0x0100};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(v[i], expected[i]);
    // A negative index is refused the same way as one past the end. The check ignores whatever the
    // call leaves in v.
    QCOMPARE(bus.GetAllDeviceInfo(-1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), int32_t(ZLT_ERR_BAD_INDEX));
}

// The T7 sits at address 3 and starts at position 100. Each setter is read back through its
// getter, so the value has to survive the round trip through each backend. Mode 256 and resolution
// 1 are refused while 0x04 and 1000 are accepted. SetOrigin makes the position read back as 0.
void t7Registers(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 100);
    QCOMPARE(bus.T7SetPosition(3, 77), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 77);
    QCOMPARE(bus.T7SetResolution(3, 1000), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetResolution(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 1000);
    QCOMPARE(bus.T7SetMode(3, 0x04), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetMode(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0x04);
    QCOMPARE(bus.T7SetMode(3, 256), int32_t(ZLT_ERR_OUT_OF_RANGE));
    QCOMPARE(bus.T7SetResolution(3, 1), int32_t(ZLT_ERR_OUT_OF_RANGE));
    QCOMPARE(bus.T7SetOrigin(3), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0);
}

// Once the strobe bit is set in the mode, T7SetStrobe takes the position at that moment (10). A
// later T7SetPosition(20) must not change what T7GetPosition returns.
void t7StrobeLatchesPosition(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.T7SetMode(3, sim::SimDevice::kStrobeBit), int32_t(ZLT_OK));
    QCOMPARE(bus.T7SetPosition(3, 10), int32_t(ZLT_OK));
    QCOMPARE(bus.T7SetStrobe(), int32_t(ZLT_OK));
    QCOMPARE(bus.T7SetPosition(3, 20), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 10);
}

// T7SetSleep and T7SetWakeup take no address. While asleep, the T7 at 3 gives no answer, yet the
// W6 at 10 still does. After wake-up, the T7 answers again.
void t7SleepAndWake(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.T7SetSleep(), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_NO_ANSWER));
    QCOMPARE(bus.W6GetInput(10, value), int32_t(ZLT_OK));  // only the T7s sleep
    QCOMPARE(bus.T7SetWakeup(), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
}

// The QC4 at address 0 has ports 0..3, so 4 and -1 are refused with ZLT_ERR_BAD_PORT.
// GetAllPositions then shows that writing port 3 left port 1 at its starting -5. QC4Reset on port
// 1 sets its position to 0.
void qc4Ports(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.QC4GetMode(0, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0x55);
    QCOMPARE(bus.QC4GetPosition(0, 1, value), int32_t(ZLT_OK));
    QCOMPARE(value, -5);
    QCOMPARE(bus.QC4GetCMR(0, 2, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0x12);
    QCOMPARE(bus.QC4SetCMR(0, 0, 0x21), int32_t(ZLT_OK));
    QCOMPARE(bus.QC4GetCMR(0, 0, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0x21);
    QCOMPARE(bus.QC4SetResolution(0, 3, 2000), int32_t(ZLT_OK));
    QCOMPARE(bus.QC4GetResolution(0, 3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 2000);
    QCOMPARE(bus.QC4SetPosition(0, 3, 99), int32_t(ZLT_OK));
    int32_t p[4] = {};
    QCOMPARE(bus.QC4GetAllPositions(0, p[0], p[1], p[2], p[3]), int32_t(ZLT_OK));
    QCOMPARE(p[1], -5);
    QCOMPARE(p[3], 99);
    QCOMPARE(bus.QC4Reset(0, 1), int32_t(ZLT_OK));
    QCOMPARE(bus.QC4GetPosition(0, 1, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0);
    QCOMPARE(bus.QC4GetResolution(0, 4, value), int32_t(ZLT_ERR_BAD_PORT));
    QCOMPARE(bus.QC4SetCMR(0, -1, 0), int32_t(ZLT_ERR_BAD_PORT));
}

// The VL3 at address 13 reports positions as floats. The values used (1.5 and -2.25) are exact
// binary fractions. SetOutput refuses 256 and accepts 0x3C. SetOrigin sets position 1 to 0.
void vl3Channels(BusDriver &bus, sim::SimulatedBus &)
{
    float position = 0;
    int32_t value = 0;
    QCOMPARE(bus.VL3GetPosition1(13, position), int32_t(ZLT_OK));
    QCOMPARE(position, 1.5f);
    QCOMPARE(bus.VL3SetPosition2(13, -2.25f), int32_t(ZLT_OK));
    QCOMPARE(bus.VL3GetPosition2(13, position), int32_t(ZLT_OK));
    QCOMPARE(position, -2.25f);
    QCOMPARE(bus.VL3GetInput(13, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0x05);
    QCOMPARE(bus.VL3SetOutput(13, 0x3C), int32_t(ZLT_OK));
    QCOMPARE(bus.VL3SetOutput(13, 256), int32_t(ZLT_ERR_OUT_OF_RANGE));
    QCOMPARE(bus.VL3SetOrigin(13), int32_t(ZLT_OK));
    QCOMPARE(bus.VL3GetPosition1(13, position), int32_t(ZLT_OK));
    QCOMPARE(position, 0.0f);
}

// The W6 setters have no matching getters on the driver, so the check reads the simulated device
// itself through devices. A refused SetMotors(-1) must leave motors at the 0x03 written just
// before it.
void w6Io(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    QCOMPARE(bus.W6GetInput(10, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0xA5);
    QCOMPARE(bus.W6SetOutput(10, 0x0F), int32_t(ZLT_OK));
    QCOMPARE(bus.W6SetMotors(10, 0x03), int32_t(ZLT_OK));
    QCOMPARE(bus.W6SetInitialOutput(10, 0x55), int32_t(ZLT_OK));
    QCOMPARE(bus.W6SetInitialMotors(10, 0x01), int32_t(ZLT_OK));
    QCOMPARE(bus.W6SetMotors(10, -1), int32_t(ZLT_ERR_OUT_OF_RANGE));
    // deviceAt is tested before use, so a missing device fails the check instead of being
    // dereferenced.
    const auto w6 = devices.deviceAt(10);
    QVERIFY(w6);
    QCOMPARE(w6->outputs, 0x0F);
    QCOMPARE(w6->motors, 0x03);
    QCOMPARE(w6->initialOutputs, 0x55);
    QCOMPARE(w6->initialMotors, 0x01);
}

// The address layout is 0 QC4, 3 T7, 10 W6, 13 VL3. A command sent to another model's address
// gives ZLT_ERR_WRONG_MODEL. Addresses 15 and -1 are refused as addresses (ZLT_ERR_BAD_ADDRESS),
// not reported as absent devices.
void wrongModelOrAddress(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.T7GetPosition(0, value), int32_t(ZLT_ERR_WRONG_MODEL));
    QCOMPARE(bus.QC4GetMode(3, value), int32_t(ZLT_ERR_WRONG_MODEL));
    QCOMPARE(bus.W6SetOutput(13, 1), int32_t(ZLT_ERR_WRONG_MODEL));
    QCOMPARE(bus.T7GetPosition(15, value), int32_t(ZLT_ERR_BAD_ADDRESS));
    QCOMPARE(bus.VL3GetMode(-1, value), int32_t(ZLT_ERR_BAD_ADDRESS));
}

// The device is chosen by its serial number. After the move from 3 to 5, both the simulated device
// and the driver's own table must show address 5. Address 0 is held by the QC4, 4321 matches no
// device, and 15 is refused as an address.
void addressChangeBySerial(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    QCOMPARE(bus.SetDeviceAddress(1234, 5), int32_t(ZLT_OK));
    QCOMPARE(bus.T7GetPosition(5, value), int32_t(ZLT_OK));
    QVERIFY(devices.deviceAt(5) && devices.deviceAt(5)->identity.serial == 1234);
    int32_t type = 0, serial = 0, version = 0, address = 0;
    QCOMPARE(bus.GetDeviceInfo(indexOfSerial(bus, 1234), type, serial, version, address), int32_t(ZLT_OK));
    QCOMPARE(address, 5);
    QCOMPARE(bus.SetDeviceAddress(1234, 0), int32_t(ZLT_ERR_ADDRESS_IN_USE));
    QCOMPARE(bus.SetDeviceAddress(4321, 6), int32_t(ZLT_ERR_NO_SUCH_SERIAL));
    QCOMPARE(bus.SetDeviceAddress(1234, 15), int32_t(ZLT_ERR_BAD_ADDRESS));
}

// After the change, the simulated bus runs at 19200 and a T7 call still succeeds, so the driver
// moved to the new rate as well. 4800 is refused.
void baudRateChange(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    QCOMPARE(bus.SetBaudRate(19200), int32_t(ZLT_OK));
    QCOMPARE(devices.baudRate(), 19200);
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(bus.SetBaudRate(4800), int32_t(ZLT_ERR_BAD_BAUD_RATE));
}

// Starting from 38400 and a T7 at position 50 with resolution 1000, ResetZLT puts the bus back to
// 9600 and the position back to 0. The resolution stays at 1000.
void resetRestoresPowerOnState(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    QCOMPARE(bus.SetBaudRate(38400), int32_t(ZLT_OK));
    QCOMPARE(bus.T7SetPosition(3, 50), int32_t(ZLT_OK));
    QCOMPARE(bus.T7SetResolution(3, 1000), int32_t(ZLT_OK));
    QCOMPARE(bus.ResetZLT(), int32_t(ZLT_OK));
    QCOMPARE(devices.baudRate(), 9600);
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0);
    QCOMPARE(bus.T7GetResolution(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 1000);
}

// setSilent returns whether the address exists. While silent, the call fails and the last error
// text begins with the status text followed by the command name. Clearing the flag makes the
// device answer again.
void silentDeviceAnswersAgain(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    QVERIFY(devices.setSilent(13, true));
    QCOMPARE(bus.VL3GetMode(13, value), int32_t(ZLT_ERR_NO_ANSWER));
    QVERIFY(QString::fromStdString(test::lastError(bus)).startsWith("No answer: VL3GetMode"));
    QVERIFY(devices.setSilent(13, false));
    QCOMPARE(bus.VL3GetMode(13, value), int32_t(ZLT_OK));
}

// The injected fault makes the T7 at 3 report busy once; the second call at 1230 proves it is used
// up. 3600 is the resolution the T7 starts with, which holds because each row builds a fresh
// backend.
void deviceReportsStatus(BusDriver &bus, sim::SimulatedBus &devices)
{
    int32_t value = 0;
    devices.injectFault({"T7GetResolution", ZLT_ERR_DEVICE_BUSY, 3, 1, {}});
    QCOMPARE(bus.T7GetResolution(3, value), int32_t(ZLT_ERR_DEVICE_BUSY));
    QVERIFY(QString::fromStdString(test::lastError(bus)).startsWith("Device busy: T7GetResolution"));
    QCOMPARE(bus.T7GetResolution(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 3600);
}

// After CloseZLT the bus reports no devices and calls give ZLT_ERR_NOT_INITIALIZED. A fresh
// InitializeZLT finds all four devices again.
void closedBus(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = 0;
    QCOMPARE(bus.CloseZLT(), int32_t(ZLT_OK));
    QCOMPARE(bus.IsInitialized(), 0);
    QCOMPARE(bus.GetNumberOfDevices(), 0);
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_ERR_NOT_INITIALIZED));
    QVERIFY(QString::fromStdString(test::lastError(bus)).startsWith("Bus not initialised: T7GetPosition"));
    QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_OK));
    QCOMPARE(bus.GetNumberOfDevices(), 4);
    QCOMPARE(bus.T7GetPosition(3, value), int32_t(ZLT_OK));
}

// The output is preset to -1 so a call that returned ZLT_OK without writing it would fail the
// check.
void idleQueries(BusDriver &bus, sim::SimulatedBus &)
{
    int32_t value = -1;
    QCOMPARE(bus.GetBusyStatus(value), int32_t(ZLT_OK));
    QCOMPARE(value, 0);
    value = -1;
    QCOMPARE(bus.IsAnalog(3, value), int32_t(ZLT_OK));
    QCOMPARE(value, 0);
}

// The data rows store an index into this array, so each entry's label and position make up its
// row. Adding a check here runs it on all five backends.
const std::pair<const char *, Check> kChecks[] = {
    {"scan finds every device", scanFindsEveryDevice},
    {"factory record", factoryRecord},
    {"T7 registers", t7Registers},
    {"T7 strobe latches the position", t7StrobeLatchesPosition},
    {"T7 sleep and wake", t7SleepAndWake},
    {"QC4 ports", qc4Ports},
    {"VL3 channels", vl3Channels},
    {"W6 inputs and outputs", w6Io},
    {"wrong model or address", wrongModelOrAddress},
    {"address change by serial number", addressChangeBySerial},
    {"baud rate change", baudRateChange},
    {"reset restores the power-on state", resetRestoresPowerOnState},
    {"silent device answers again", silentDeviceAnswersAgain},
    {"device reports a status", deviceReportsStatus},
    {"closed bus", closedBus},
    {"idle queries", idleQueries},
};

// Matched by function pointer. Any new check that changes the line rate must be added here, or it
// will run, and fail, on raw TCP.
bool changesRate(Check check)
{
    return check == baudRateChange || check == resetRestoresPowerOnState;
}

} // namespace

// Runs every check on every backend, one data row per pair.
class TestSerialBehaviour : public QObject {
    Q_OBJECT

private slots:
    void sameBehaviour_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<int>("check");
        // Five backends times sixteen checks gives 80 rows, each named "backend: check".
        for (BackendKind kind : {BackendKind::Simulated, BackendKind::Serial, BackendKind::Library,
                                 BackendKind::RawTcp, BackendKind::Rfc2217})
            for (size_t i = 0; i < std::size(kChecks); ++i)
                QTest::addRow("%s: %s", test::backendName(kind), kChecks[i].first) << int(kind) << int(i);
    }

    // Each row builds its own Backend. State a check leaves behind, such as a moved address or a
    // new rate, therefore never reaches the next row.
    void sameBehaviour()
    {
        QFETCH(int, backend);
        QFETCH(int, check);
        // A raw TCP line keeps the rate its server gives it; tst_serial_network checks the refusal.
        if (BackendKind(backend) == BackendKind::RawTcp && changesRate(kChecks[check].second))
            QSKIP("a raw TCP line's rate is fixed by its server");
        Backend b{BackendKind(backend)};
        // A non-empty error means the backend could not be set up. It is printed as the failure
        // message.
        QVERIFY2(b.error().empty(), b.error().c_str());
        b.allowForLoad();
        // Every check assumes an initialised bus holding the four devices, so initialisation
        // happens here rather than in each check.
        QCOMPARE(b.bus().InitializeZLT(0, 1), int32_t(ZLT_OK));
        // Each check gets both the driver under test and the simulated devices, so it can confirm
        // effects the driver cannot read back.
        kChecks[check].second(b.bus(), b.devices());
    }
};

QTEST_GUILESS_MAIN(TestSerialBehaviour)
#include "tst_serial_behaviour.moc"
