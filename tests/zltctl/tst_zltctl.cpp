// zltctl's commands run in process on simulated buses, once over the serial
// driver and a pseudo-terminal, and the built program once as a process.

#include "CtlCommands.h"
#include "support/CtlRun.h"

#include "bus/status/ZltStatus.h"
#include "bus/drivers/DriverFactory.h"
#include "bus/drivers/SerialBus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <tuple>

#include <memory>

using namespace zlt;
using test::makeBus;
using test::Result;
using test::runOn;
using test::runProgram;

namespace {

// Fixed values on every model, nothing moving.
const char *const kBench = "T7 100 3 fw=0x020A res=0 pos=5 mode=0x04 date=2019-03-14 config=0x0100;"
                           "QC4 200 0 fw=0x0102 res1=1000 res2=2000 res3=3000 res4=65536 pos1=1 pos2=-2 pos3=3"
                           " pos4=4 cmr2=0x3A mode=0x55 date=11/30/99;"
                           "VL3 300 13 res=3600 pos1=1.5 pos2=-0.25 in=0x05 mode=0x12 out=0x81;"
                           "W6 400 10 in=0xA5 motors=0x03";

// The calls that change something on the bus.
QStringList changingCalls(const sim::SimulatedBus &bus)
{
    // Walks the bus's call log in the order it was recorded. A test that compares the returned
    // list therefore also checks the order of the changing calls.
    QStringList calls;
    for (const sim::CallRecord &c : bus.calls()) {
        const QString name = QString::fromStdString(c.operation);
        // A call counts as changing when its operation name contains "Set" (T7SetMode,
        // SetBaudRate, SetDeviceAddress) or ends in "Reset" (QC4Reset, which set origin uses for a
        // QC4 port). Reads such as T7GetPosition and the bus opening InitializeZLT are left out.
        // Each kept call is rendered by CallRecord::toString, which these tests expect as name,
        // arguments and returned status, e.g. "T7SetPosition(3, -7) = 0".
        if (name.contains(QLatin1String("Set")) || name.endsWith(QLatin1String("Reset")))
            calls << QString::fromStdString(c.toString());
    }
    // Empty when nothing changed, which is what get, refused and the read-only json rows expect.
    return calls;
}

// Builds the single stderr line expected after a driver call fails: the prefix, the status name
// from statusName, and the detail. failingDevice injects the detail "two\nlines" but expects "two
// lines" here, so the program must put a multi-line driver text on one line.
QString driverText(int32_t status, const char *detail)
{
    return QStringLiteral("zltctl: %1: %2\n").arg(QLatin1String(statusName(status)), QLatin1String(detail));
}

// Expected scan of sim::BusDescription::defaultBusText(). It is used both by scan_data in process
// and by program() against the built executable, so the two paths must print the same text: a
// tab-separated header, then one row per slot in that bus's order.
const QString kDefaultScan = QStringLiteral("index\tmodel\tserial\tversion\taddress\n"
                                            "0\tT7\t1234\t1.05\t3\n"
                                            "1\tQC4\t1235\t1.02\t0\n"
                                            "2\tVL3\t1236\t2.01\t13\n"
                                            "3\tW6\t1237\t1.00\t10\n");

} // namespace

// Each private slot is a Qt Test function. A slot ending in _data fills rows for the slot of the
// same name, which reads them with QFETCH and runs once per row. Slots that run in process build a
// new simulated bus for each row, so one row's changes never reach the next.
class TestZltctl : public QObject {
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void info_data();
    void info();
    void get_data();
    void get();
    void set_data();
    void set();
    void refused_data();
    void refused();
    void addressMovesTheDevice();
    void failingDevice_data();
    void failingDevice();
    void usage_data();
    void usage();
    void watch_data();
    void watch();
    void overSerialLine();
    void portsAndSearch();
    void helpAndVersion();
    void program();
    void unwritableOutput_data();
    void unwritableOutput();
    void watchEndsOnTerminate();
    void json_data();
    void json();
    void jsonWatch();
    void jsonErrors_data();
    void jsonErrors();
    void optionForms_data();
    void optionForms();
};

// Each row pairs a bus description text with the exact scan table; the default-bus row reuses
// kDefaultScan.
void TestZltctl::scan_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default bus") << QString::fromLatin1(sim::BusDescription::defaultBusText()) << kDefaultScan;
    // On the bench bus the version column comes from fw: fw=0x020A gives 2.10 and fw=0x0102 gives
    // 1.02, each of the two bytes printed in decimal. The VL3 and W6 carry no fw and show 1.00.
    // Rows keep the order in which the devices are described.
    QTest::newRow("bench") << QString::fromLatin1(kBench)
                           << QStringLiteral("index\tmodel\tserial\tversion\taddress\n"
                                             "0\tT7\t100\t2.10\t3\n"
                                             "1\tQC4\t200\t1.02\t0\n"
                                             "2\tVL3\t300\t1.00\t13\n"
                                             "3\tW6\t400\t1.00\t10\n");
    // The T7 marked silent=yes does not answer the scan and gets no row, so the device with serial
    // 2 takes index 0. Devices given by the numbers 4 and 7 instead of a model name print as
    // Reserved and Undefined, and fw=0x0309 shows as 3.09.
    QTest::newRow("silent left out, unknown type named")
        << QStringLiteral("T7 1 3 silent=yes; 4 2 5 fw=0x0309; 7 3 6")
        << QStringLiteral("index\tmodel\tserial\tversion\taddress\n"
                          "0\tReserved\t2\t3.09\t5\n"
                          "1\tUndefined\t3\t1.00\t6\n");
}

void TestZltctl::scan()
{
    QFETCH(QString, bus);
    QFETCH(QString, expected);
    // makeBus takes the description as C text, and each row gets a bus of its own.
    auto sim = makeBus(qPrintable(bus));
    const Result r = runOn(*sim, QStringLiteral("scan"));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected);
    // scan must open the bus exactly once, not once per device listed.
    QCOMPARE(sim->callCount("InitializeZLT"), 1);
    QCOMPARE(sim->IsInitialized(), 0);  // closed again
}

// Each row's text follows the fixed header checked in info(). Dates are normalised to
// year-month-day: date=2019-03-14 stays as it is, the QC4's date=11/30/99 becomes 1999-11-30, and
// the W6, which has no date, shows 2000-01-01. The configuration column reads config=0x0100 as
// 1.00 and shows 0.00 where none is given.
void TestZltctl::info_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("row");

    QTest::newRow("T7") << QStringLiteral("info 3") << QStringLiteral("T7\t100\t3\t2019-03-14\t2.10\t1.00\n");
    QTest::newRow("two-digit year") << QStringLiteral("info 0") << QStringLiteral("QC4\t200\t0\t1999-11-30\t1.02\t0.00\n");
    QTest::newRow("default date") << QStringLiteral("info 10") << QStringLiteral("W6\t400\t10\t2000-01-01\t1.00\t0.00\n");
    // --slot picks a device by its position in the bench table, not by bus address: slot 1 is the
    // QC4 at address 0, and slot 3 is the W6 at address 10.
    QTest::newRow("table slot") << QStringLiteral("info --slot 1") << QStringLiteral("QC4\t200\t0\t1999-11-30\t1.02\t0.00\n");
    // Same as --slot N, with the value joined to the option by =.
    QTest::newRow("table slot, joined") << QStringLiteral("info --slot=3") << QStringLiteral("W6\t400\t10\t2000-01-01\t1.00\t0.00\n");
}

void TestZltctl::info()
{
    QFETCH(QString, command);
    QFETCH(QString, row);
    auto sim = makeBus(kBench);
    const Result r = runOn(*sim, command);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // The header is the same for every model; only the row differs.
    QCOMPARE(r.out, QStringLiteral("model\tserial\taddress\tdate\tversion\tconfiguration\n") + row);
}

// Each row runs get on the bench bus and expects one line. Values for several ports are
// tab-separated in port order, and ports are counted from 1 in the command. 8-bit items such as
// mode and cmr print as 0x plus two hex digits, and VL3 positions keep their fractions.
void TestZltctl::get_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    QTest::newRow("T7 position") << QStringLiteral("get 3 position") << QStringLiteral("5");
    // The T7 is described with res=0, and get reports it as 65536. The QC4's res4=65536 also reads
    // back as 65536, so both forms of the largest resolution print the same.
    QTest::newRow("T7 resolution 0 is 65536") << QStringLiteral("get 3 resolution") << QStringLiteral("65536");
    QTest::newRow("T7 mode") << QStringLiteral("get 3 mode") << QStringLiteral("0x04");
    QTest::newRow("QC4 all positions") << QStringLiteral("get 0 position") << QStringLiteral("1\t-2\t3\t4");
    QTest::newRow("QC4 port 2 position") << QStringLiteral("get 0 position 2") << QStringLiteral("-2");
    QTest::newRow("QC4 all resolutions") << QStringLiteral("get 0 resolution")
                                         << QStringLiteral("1000\t2000\t3000\t65536");
    QTest::newRow("QC4 port 3 resolution") << QStringLiteral("get 0 resolution 3") << QStringLiteral("3000");
    QTest::newRow("QC4 port 2 cmr") << QStringLiteral("get 0 cmr 2") << QStringLiteral("0x3A");
    // Only cmr2=0x3A is described for the QC4; the other three ports read 0x38, the value the
    // simulated bus reports when none is given.
    QTest::newRow("QC4 all cmr") << QStringLiteral("get 0 cmr") << QStringLiteral("0x38\t0x3A\t0x38\t0x38");
    QTest::newRow("QC4 mode") << QStringLiteral("get 0 mode") << QStringLiteral("0x55");
    QTest::newRow("VL3 positions") << QStringLiteral("get 13 position") << QStringLiteral("1.5\t-0.25");
    QTest::newRow("VL3 position 2") << QStringLiteral("get 13 position 2") << QStringLiteral("-0.25");
    QTest::newRow("VL3 resolution") << QStringLiteral("get 13 resolution") << QStringLiteral("3600");
    QTest::newRow("VL3 mode") << QStringLiteral("get 13 mode") << QStringLiteral("0x12");
    QTest::newRow("VL3 inputs") << QStringLiteral("get 13 inputs") << QStringLiteral("0x05");
    QTest::newRow("W6 inputs") << QStringLiteral("get 10 inputs") << QStringLiteral("0xA5");
}

void TestZltctl::get()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    auto sim = makeBus(kBench);
    // The same bench bus serves every get row, but it is new for each row.
    const Result r = runOn(*sim, command);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected + u'\n');
    // get must only read: no call that changes a device may appear in the bus log.
    QCOMPARE(changingCalls(*sim), QStringList());
}

// Each row names the command and the single changing call it must produce, written the way
// CallRecord::toString renders it.
void TestZltctl::set_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("call");

    QTest::newRow("T7 position") << QStringLiteral("set 3 position -7") << QStringLiteral("T7SetPosition(3, -7) = 0");
    // For a T7 the largest resolution 65536 is sent as 0, the same form the T7's res=0 is read
    // back from in get_data.
    QTest::newRow("T7 resolution 65536 as 0") << QStringLiteral("set 3 resolution 65536")
                                              << QStringLiteral("T7SetResolution(3, 0) = 0");
    QTest::newRow("T7 resolution") << QStringLiteral("set 3 resolution 2") << QStringLiteral("T7SetResolution(3, 2) = 0");
    // The value may be given in hex: 0x06 reaches the driver as 6.
    QTest::newRow("T7 mode hex") << QStringLiteral("set 3 mode 0x06") << QStringLiteral("T7SetMode(3, 6) = 0");
    QTest::newRow("T7 origin") << QStringLiteral("set 3 origin") << QStringLiteral("T7SetOrigin(3) = 0");
    // The command gives the value before the port, and the port is 1-based. The driver call takes
    // address, 0-based port index and value, so port 4 becomes 3.
    QTest::newRow("QC4 position port 4") << QStringLiteral("set 0 position 123456 4")
                                         << QStringLiteral("QC4SetPosition(0, 3, 123456) = 0");
    // Unlike the T7 and VL3, the QC4 receives 65536 unchanged; port 1 becomes index 0.
    QTest::newRow("QC4 resolution 65536 as is") << QStringLiteral("set 0 resolution 65536 1")
                                                << QStringLiteral("QC4SetResolution(0, 0, 65536) = 0");
    // 0x3C is 60, and port 2 becomes index 1.
    QTest::newRow("QC4 cmr") << QStringLiteral("set 0 cmr 0x3C 2") << QStringLiteral("QC4SetCMR(0, 1, 60) = 0");
    QTest::newRow("QC4 mode") << QStringLiteral("set 0 mode 0") << QStringLiteral("QC4SetMode(0, 0) = 0");
    // Origin of a QC4 port goes through QC4Reset on the 0-based port, so port 3 becomes 2. This is
    // why changingCalls also keeps names ending in Reset.
    QTest::newRow("QC4 origin of a port") << QStringLiteral("set 0 origin 3") << QStringLiteral("QC4Reset(0, 2) = 0");
    // The VL3's two channels are separate driver calls, SetPosition1 and SetPosition2, chosen by
    // the port. The value keeps its fraction.
    QTest::newRow("VL3 position 2") << QStringLiteral("set 13 position 2.5 2")
                                    << QStringLiteral("VL3SetPosition2(13, 2.5) = 0");
    QTest::newRow("VL3 position 1") << QStringLiteral("set 13 position -4 1")
                                    << QStringLiteral("VL3SetPosition1(13, -4) = 0");
    QTest::newRow("VL3 resolution 65536 as 0") << QStringLiteral("set 13 resolution 65536")
                                               << QStringLiteral("VL3SetResolution(13, 0) = 0");
    QTest::newRow("VL3 mode") << QStringLiteral("set 13 mode 255") << QStringLiteral("VL3SetMode(13, 255) = 0");
    QTest::newRow("VL3 origin") << QStringLiteral("set 13 origin") << QStringLiteral("VL3SetOrigin(13) = 0");
    QTest::newRow("VL3 output") << QStringLiteral("set 13 output 0x02") << QStringLiteral("VL3SetOutput(13, 2) = 0");
    QTest::newRow("W6 output") << QStringLiteral("set 10 output 170") << QStringLiteral("W6SetOutput(10, 170) = 0");
    QTest::newRow("W6 motors") << QStringLiteral("set 10 motors 0x0F") << QStringLiteral("W6SetMotors(10, 15) = 0");
    // baud takes no address and changes the bus rate through SetBaudRate.
    QTest::newRow("bus rate") << QStringLiteral("set baud 38400") << QStringLiteral("SetBaudRate(38400) = 0");
}

void TestZltctl::set()
{
    QFETCH(QString, command);
    QFETCH(QString, call);
    auto sim = makeBus(kBench);
    const Result r = runOn(*sim, command);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // A successful set prints nothing in text mode.
    QCOMPARE(r.out, QString());
    QCOMPARE(changingCalls(*sim), QStringList{call});
}

void TestZltctl::refused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");

    QTest::newRow("resolution 1") << QStringLiteral("set 3 resolution 1")
                                  << QStringLiteral("invalid resolution '1' (2..65536)");
    QTest::newRow("resolution 65537") << QStringLiteral("set 13 resolution 65537")
                                      << QStringLiteral("invalid resolution '65537' (2..65536)");
    QTest::newRow("mode 256") << QStringLiteral("set 3 mode 256") << QStringLiteral("invalid mode '256' (0..255)");
    QTest::newRow("output -1") << QStringLiteral("set 10 output -1") << QStringLiteral("invalid output '-1' (0..255)");
    QTest::newRow("motors not a number") << QStringLiteral("set 10 motors on")
                                         << QStringLiteral("invalid motors 'on' (0..255)");
    // 2147483648 is one past the largest signed 32-bit value, so it is refused rather than
    // wrapped.
    QTest::newRow("position beyond 32 bits") << QStringLiteral("set 3 position 2147483648")
                                             << QStringLiteral("invalid position '2147483648' (-2147483648..2147483647)");
    QTest::newRow("QC4 port 5") << QStringLiteral("set 0 position 1 5") << QStringLiteral("invalid port '5' (1..4)");
    // set has no all-ports form for a QC4 cmr, so the port is required here, although get accepts
    // cmr without one.
    QTest::newRow("QC4 cmr without port") << QStringLiteral("set 0 cmr 0x38")
                                          << QStringLiteral("set: missing port (try --help)");
    QTest::newRow("VL3 channel 3") << QStringLiteral("set 13 position 1 3") << QStringLiteral("invalid port '3' (1..2)");
    // Unlike the integer items, a VL3 position that is not a number is reported without a range.
    QTest::newRow("VL3 position not a number") << QStringLiteral("set 13 position x 1")
                                               << QStringLiteral("invalid position 'x'");
    QTest::newRow("T7 takes no port") << QStringLiteral("set 3 position 1 1")
                                      << QStringLiteral("set: unexpected argument '1'");
    // Messages of this kind name the model the bench bus has at the address, so the kind of device
    // decides which items apply.
    QTest::newRow("motors on a T7") << QStringLiteral("set 3 motors 1")
                                    << QStringLiteral("'motors' does not apply to the T7 at address 3");
    QTest::newRow("cmr on a VL3") << QStringLiteral("set 13 cmr 1 1")
                                  << QStringLiteral("'cmr' does not apply to the VL3 at address 13");
    QTest::newRow("origin on a W6") << QStringLiteral("set 10 origin")
                                    << QStringLiteral("'origin' does not apply to the W6 at address 10");
    // The new address is checked against the same 0..14 range as the address that selects the
    // device.
    QTest::newRow("new address 15") << QStringLiteral("set 3 address 15") << QStringLiteral("invalid address '15' (0..14)");
    QTest::newRow("address 15") << QStringLiteral("set 15 mode 1") << QStringLiteral("invalid address '15' (0..14)");
    QTest::newRow("baud 12345") << QStringLiteral("set baud 12345")
                                << QStringLiteral("invalid baud rate '12345' (use 9600, 19200, 38400, 57600 or 115200)");
    QTest::newRow("missing value") << QStringLiteral("set 3 mode") << QStringLiteral("set: missing value (try --help)");
    QTest::newRow("get inputs of a T7") << QStringLiteral("get 3 inputs")
                                        << QStringLiteral("'inputs' does not apply to the T7 at address 3");
    QTest::newRow("get position of a W6") << QStringLiteral("get 10 position")
                                          << QStringLiteral("'position' does not apply to the W6 at address 10");
    QTest::newRow("get mode with a port") << QStringLiteral("get 0 mode 1") << QStringLiteral("get: unexpected argument '1'");
    QTest::newRow("get QC4 port 0") << QStringLiteral("get 0 resolution 0") << QStringLiteral("invalid port '0' (1..4)");
    QTest::newRow("get unknown item") << QStringLiteral("get 3 colour")
                                      << QStringLiteral("get: unknown item 'colour' (try --help)");
    // address can be set but is no item that get can read.
    QTest::newRow("get address") << QStringLiteral("get 3 address") << QStringLiteral("get: unknown item 'address' (try --help)");
    QTest::newRow("info address") << QStringLiteral("info x") << QStringLiteral("invalid address 'x' (0..14)");
    // Slots run to 15, while addresses stop at 14.
    QTest::newRow("info slot") << QStringLiteral("info --slot 16") << QStringLiteral("invalid slot '16' (0..15)");
    QTest::newRow("info slot and address") << QStringLiteral("info 3 --slot 1")
                                           << QStringLiteral("info: unexpected argument '3'");
    QTest::newRow("unknown option of a command") << QStringLiteral("get 3 position --port 2")
                                                 << QStringLiteral("get: unknown option '--port' (try --help)");
    // record needs a device with positions; the W6 has inputs and motors but no position.
    QTest::newRow("record a W6") << QStringLiteral("record 10 w6.txt")
                                 << QStringLiteral("the W6 at address 10 has no position to record");
    QTest::newRow("record without file") << QStringLiteral("record 3") << QStringLiteral("record: missing file (try --help)");
    QTest::newRow("record for no time") << QStringLiteral("record 3 t7.txt --duration 0")
                                        << QStringLiteral("invalid duration '0' (seconds, more than 0)");
    // Command options may be joined with =, and a negative interval falls outside 0..86400000.
    QTest::newRow("record interval") << QStringLiteral("record 3 t7.txt --interval=-5")
                                     << QStringLiteral("invalid interval '-5' (0..86400000)");
    QTest::newRow("scan extra") << QStringLiteral("scan now") << QStringLiteral("scan: unexpected argument 'now'");
    // reset is no command, even though QC4Reset exists as a driver call.
    QTest::newRow("unknown command") << QStringLiteral("reset") << QStringLiteral("unknown command 'reset' (try --help)");
}

// Values the program refuses itself: one line, exit 2, nothing sent to a device.
void TestZltctl::refused()
{
    QFETCH(QString, command);
    QFETCH(QString, message);
    auto sim = makeBus(kBench);
    const Result r = runOn(*sim, command);
    // The whole of stderr is this one line, prefix included.
    QCOMPARE(r.err, QStringLiteral("zltctl: ") + message + u'\n');
    // Exit 2 marks a refused command line, set apart from the 1 of a failing device or driver
    // call.
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    // Nothing changing reaches the bus, even for the rows that name the device's model.
    QCOMPARE(changingCalls(*sim), QStringList());
}

// One simulated bus serves every run in this test, so the move made by the first command is seen
// by the later ones.
void TestZltctl::addressMovesTheDevice()
{
    auto sim = makeBus(kBench);
    Result r = runOn(*sim, QStringLiteral("set 13 address 7"));
    QCOMPARE(r.code, 0);
    // The driver call names the device by its serial, 300 for the VL3, together with the new
    // address, not by the address it had.
    QCOMPARE(changingCalls(*sim), QStringList{QStringLiteral("SetDeviceAddress(300, 7) = 0")});
    QCOMPARE(sim->deviceBySerial(300)->identity.address, 7);

    // Where it was, nothing answers now; where it is, it does.
    r = runOn(*sim, QStringLiteral("get 13 inputs"));
    QCOMPARE(r.err, QStringLiteral("zltctl: no device at address 13\n"));
    // An address with nothing on it exits 1, like a driver failure, and not 2 like a refused
    // argument.
    QCOMPARE(r.code, 1);
    QCOMPARE(runOn(*sim, QStringLiteral("get 7 inputs")).out, QStringLiteral("0x05\n"));

    // A taken address is the driver's refusal.
    r = runOn(*sim, QStringLiteral("set 7 address 3"));
    // Address 3 belongs to the T7, so the driver refuses the move: the program exits 1 and its
    // message starts with the name of ZLT_ERR_ADDRESS_IN_USE.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("zltctl: ") + QLatin1String(statusName(ZLT_ERR_ADDRESS_IN_USE))),
             qPrintable(r.err));
    // A refused move leaves the VL3 where it was.
    QCOMPARE(sim->deviceBySerial(300)->identity.address, 7);
}

// Each row gives a command, the one driver operation made to fail, and the status it returns. The
// rows cover reads, writes, the factory record that info reads, the bus opening that scan needs,
// the bus rate and the first read of a watch.
void TestZltctl::failingDevice_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");

    QTest::newRow("T7 read") << QStringLiteral("get 3 position") << QStringLiteral("T7GetPosition")
                             << int(ZLT_ERR_NO_ANSWER);
    QTest::newRow("QC4 ports") << QStringLiteral("get 0 position") << QStringLiteral("QC4GetPosition")
                                    << int(ZLT_ERR_BAD_CRC);
    QTest::newRow("device refuses resolution") << QStringLiteral("set 3 resolution 1000")
                                               << QStringLiteral("T7SetResolution") << int(ZLT_ERR_DEVICE_REFUSED);
    QTest::newRow("W6 motors") << QStringLiteral("set 10 motors 1") << QStringLiteral("W6SetMotors")
                               << int(ZLT_ERR_DEVICE_BUSY);
    QTest::newRow("factory record") << QStringLiteral("info 13") << QStringLiteral("GetAllDeviceInfo")
                                    << int(ZLT_ERR_NO_ANSWER);
    QTest::newRow("scan") << QStringLiteral("scan") << QStringLiteral("InitializeZLT") << int(ZLT_ERR_NO_DEVICES);
    QTest::newRow("bus rate") << QStringLiteral("set baud 19200") << QStringLiteral("SetBaudRate")
                              << int(ZLT_ERR_NOT_CONFIRMED);
    // With --count 3 the watch would read three times, but the failing first read ends it, and
    // failingDevice expects exactly one call.
    QTest::newRow("watch") << QStringLiteral("watch 13 --count 3") << QStringLiteral("VL3GetPosition2")
                           << int(ZLT_ERR_NO_ANSWER);
}

// A failing call prints the driver's own text as one line and exits 1.
void TestZltctl::failingDevice()
{
    QFETCH(QString, command);
    QFETCH(QString, operation);
    QFETCH(int, status);
    auto sim = makeBus(kBench);
    // The injected text spans two lines, so the check below also proves the program joins it into
    // one.
    sim->injectFault({operation.toStdString(), status, -1, 0, "two\nlines"});
    // These hooks give watch a clock stuck at 0 and a wait that never reports a stop, so only the
    // failure can end the watch row.
    const Result r = runOn(*sim, command, {[] { return 0u; }, [](int) { return true; }});
    QCOMPARE(r.err, driverText(status, "two lines"));
    QCOMPARE(r.code, 1);
    // Exactly one attempt at the failing operation: the program does not retry.
    QCOMPARE(sim->callCount(operation.toStdString()), 1);
    QCOMPARE(r.out, QString());
    // The bus is closed again after a failure, just as after a success.
    QCOMPARE(sim->IsInitialized(), 0);
}

// Rows give the program's arguments and the start of its one-line error. usage() compares by
// prefix, so a message may continue with a reason, as the bus-file rows do.
void TestZltctl::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << QStringList{} << QStringLiteral("no command given (try --help)");
    QTest::newRow("only a bus") << QStringList{QStringLiteral("--simulate")}
                                << QStringLiteral("no command given (try --help)");
    // --simulate takes an optional FILE, so a word right after it is read as the bus file. Here
    // "list" is a file that cannot be read, not a command.
    QTest::newRow("bus file before the command") << QStringList{QStringLiteral("--simulate"), QStringLiteral("list"),
                                                                QStringLiteral("scan")}
                                                 << QStringLiteral("list: cannot be read");
    QTest::newRow("unknown word") << QStringList{QStringLiteral("list")}
                                  << QStringLiteral("unknown command 'list' (try --help)");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast"), QStringLiteral("scan")}
                                    << QStringLiteral("unknown option '--fast' (try --help)");
    QTest::newRow("no demo") << QStringList{QStringLiteral("--demo"), QStringLiteral("scan")}
                             << QStringLiteral("unknown option '--demo' (try --help)");
    // --port followed directly by another option counts as a port without a path.
    QTest::newRow("port without device") << QStringList{QStringLiteral("--port"), QStringLiteral("--simulate"),
                                                        QStringLiteral("scan")}
                                         << QStringLiteral("option --port needs a device path");
    // Only one of the three bus options may be given, so --simulate and --port together are
    // refused.
    QTest::newRow("two buses") << QStringList{QStringLiteral("--simulate"), QStringLiteral("--port"),
                                              QStringLiteral("/dev/null"), QStringLiteral("scan")}
                               << QStringLiteral("choose one of --simulate, --port and --driver");
    // Several --port: only for the commands that run a line each, each port once, each rate checked.
    QTest::newRow("second port for get") << QStringList{"--port", "/dev/null", "--port", "/dev/zero", "get", "3", "position"}
                                         << QStringLiteral("get takes one --port; 2 were given (scan, watch, record and "
                                                           "publish take several)");
    QTest::newRow("same port twice") << QStringList{"--port", "/dev/null", "--port", "/dev/zero", "--port", "/dev/null",
                                                    "scan"}
                                     << QStringLiteral("--port /dev/null is given twice");
    // Paths are compared after resolving, so /dev/../dev/null is the same port as /dev/null.
    QTest::newRow("port twice by another name") << QStringList{"--port", "/dev/null", "--port", "/dev/../dev/null", "scan"}
                                                << QStringLiteral("--port /dev/../dev/null is given twice");
    // A second --port followed directly by another --port is a port without a path, even when the
    // first port is valid.
    QTest::newRow("second port without path") << QStringList{"--port", "/dev/null", "--port", "--port", "/dev/zero",
                                                             "scan"}
                                              << QStringLiteral("option --port needs a device path");
    // --baud is checked with several ports just as with one; only the start of the message is
    // compared.
    QTest::newRow("second line's rate") << QStringList{"--port", "/dev/null", "--port", "/dev/zero", "--baud", "1234",
                                                       "scan"}
                                        << QStringLiteral("invalid baud rate '1234'");
    QTest::newRow("ports and a simulation") << QStringList{"--simulate", "--port", "/dev/null", "--port", "/dev/zero",
                                                           "scan"}
                                            << QStringLiteral("choose one of --simulate, --port and --driver");
    QTest::newRow("bad baud") << QStringList{QStringLiteral("--baud"), QStringLiteral("1234"), QStringLiteral("scan")}
                              << QStringLiteral("invalid baud rate '1234' (use 9600, 19200, 38400, 57600 or 115200)");
    QTest::newRow("bad description") << QStringList{QStringLiteral("--simulate"), QStringLiteral("/nonexistent/bus.txt"),
                                                    QStringLiteral("scan")}
                                     << QStringLiteral("/nonexistent/bus.txt: cannot be read");
    // A directory cannot serve as a bus file, and its message carries the reason after the path.
    QTest::newRow("directory as bus file") << QStringList{QStringLiteral("--simulate"), QStringLiteral("/tmp"),
                                                          QStringLiteral("scan")}
                                           << QStringLiteral("/tmp: cannot be read: Is a directory");
    // Command options are checked as well: --count must be at least 1.
    QTest::newRow("watch count 0") << QStringList{QStringLiteral("--simulate"), QStringLiteral("watch"),
                                                  QStringLiteral("3"), QStringLiteral("--count"), QStringLiteral("0")}
                                   << QStringLiteral("invalid count '0' (1..2147483647)");
    QTest::newRow("watch unknown option") << QStringList{QStringLiteral("--simulate"), QStringLiteral("watch"),
                                                         QStringLiteral("3"), QStringLiteral("--every"),
                                                         QStringLiteral("5")}
                                          << QStringLiteral("watch: unknown option '--every'");
    QTest::newRow("watch interval missing") << QStringList{QStringLiteral("--simulate"), QStringLiteral("watch"),
                                                           QStringLiteral("3"), QStringLiteral("--interval")}
                                            << QStringLiteral("watch: missing interval (try --help)");
}

// A wrong command line: one line naming the problem, exit 2, nothing on stdout.
void TestZltctl::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // runProgram takes the full argument list, bus options included, and returns the same Result
    // as runOn.
    const Result r = runProgram(arguments);
    QVERIFY2(r.err.startsWith(QStringLiteral("zltctl: ") + message), qPrintable(r.err));
    // Exactly one newline, and it is at the end: the message is a single line.
    QCOMPARE(r.err.count(u'\n'), 1);
    QVERIFY(r.err.endsWith(u'\n'));
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
}

// Rows drive watch on a bus whose positions move by their step at each read, with every bus call
// and wait advancing one made-up clock. Output times are seconds from the first sample, with three
// decimals. waits are the lengths watch asked for, one between each pair of samples, so --count 3
// makes two.
void TestZltctl::watch_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("callMs");     // every bus call takes this long
    QTest::addColumn<int>("stopAfter");  // the wait that reports a stop signal; 0: none
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<int>>("waits");

    // The T7 starts at pos=5 with step=10, so the samples read 5, 15 and 25 at 0, 250 and 500 ms.
    QTest::newRow("T7 count") << QStringLiteral("watch 3 --interval 250 --count 3") << 0 << 0
                              << QStringLiteral("0.000\t5\n0.250\t15\n0.500\t25\n") << QList<int>{250, 250};
    // Without --interval the samples are 1000 ms apart.
    QTest::newRow("default interval") << QStringLiteral("watch 3 --count 2") << 0 << 0
                                      << QStringLiteral("0.000\t5\n1.000\t15\n") << QList<int>{1000};
    // Each QC4 port moves by its own step: 1+1=2, -2-2=-4, 3+3=6 and 4+4=8.
    QTest::newRow("QC4 four ports") << QStringLiteral("watch 0 --count 2 --interval 20") << 0 << 0
                                    << QStringLiteral("0.000\t1\t-2\t3\t4\n0.020\t2\t-4\t6\t8\n") << QList<int>{20};
    QTest::newRow("VL3 two channels") << QStringLiteral("watch 13 --interval 1500 --count 2") << 0 << 0
                                      << QStringLiteral("0.000\t1.5\t-0.25\n1.500\t2\t-0.5\n") << QList<int>{1500};
    // Without --count, watch runs until a wait reports a stop. The third wait returns false, so
    // after samples at 0, 100 and 200 ms it ends with exit 0 and no fourth sample.
    QTest::newRow("stopped by a signal") << QStringLiteral("watch 3 --interval 100") << 0 << 3
                                         << QStringLiteral("0.000\t5\n0.100\t15\n0.200\t25\n")
                                         << QList<int>{100, 100, 100};
    // Reading takes longer than the interval: no wait, and the schedule is not
    // caught up by a negative wait.
    QTest::newRow("slow bus") << QStringLiteral("watch 3 --interval 250 --count 3") << 400 << 0
                              << QStringLiteral("0.000\t5\n0.400\t15\n0.800\t25\n") << QList<int>{0, 0};
    // Reads of 100 ms leave 150 ms to wait, so samples stay 250 ms apart, timed from the start of
    // each sample.
    QTest::newRow("part of the interval") << QStringLiteral("watch 3 --interval 250 --count 3") << 100 << 0
                                          << QStringLiteral("0.000\t5\n0.250\t15\n0.500\t25\n") << QList<int>{150, 150};
}

void TestZltctl::watch()
{
    QFETCH(QString, command);
    QFETCH(int, callMs);
    QFETCH(int, stopAfter);
    QFETCH(QString, expected);
    QFETCH(QList<int>, waits);
    auto sim = makeBus("T7 100 3 pos=5 step=10 mode=0x04; QC4 200 0 pos1=1 pos2=-2 pos3=3 pos4=4 step1=1 step2=-2"
                       " step3=3 step4=4; VL3 300 13 pos1=1.5 pos2=-0.25 step1=0.5 step2=-0.25");
    // The clock starts at 5000 ms, so the 0.000 on the first line shows that times are taken
    // relative to the first sample.
    uint32_t now = 5000;
    QList<int> asked;
    ctl::WatchHooks hooks;
    // Bus calls and waits move the same made-up clock.
    sim->setCallDelay(std::chrono::milliseconds(callMs));
    // The sleeper receives microseconds and moves now by whole milliseconds, dropping any
    // remainder.
    sim->setSleeper([&now](std::chrono::microseconds time) { now += uint32_t(time.count() / 1000); });
    hooks.clock = [&now] { return now; };
    hooks.wait = [&](int ms) {
        asked << ms;
        now += uint32_t(ms);
        // A stop is reported only on the stopAfter-th wait. asked already holds at least one entry
        // by then, so a stopAfter of 0 never stops the watch and --count ends it instead.
        return asked.size() != stopAfter;
    };
    const Result r = runOn(*sim, command, hooks);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected);
    // The waits watch asked for are checked along with its output; this is how the slow-bus row
    // shows its zero waits.
    QCOMPARE(asked, waits);
}

// The same commands through the serial driver to the devices served on a pseudo-terminal.
// `ports` lists what a search would try; `--port auto` finds the bus among them.
void TestZltctl::portsAndSearch()
{
    auto devices = makeBus(kBench);
    sim::BusServer server(*devices, sim::BusServer::Options{1, false, 9600});
    std::string error;
    // The bench devices are served on a pseudo-terminal by a server thread of this process.
    // Opening can fail, and the test then stops with the server's error text.
    QVERIFY2(server.openPseudoTerminal(error), error.c_str());
    server.start();
    QTemporaryDir dir;
    // A path in an empty temporary directory names no file, so a search must skip it.
    const QString missing = dir.filePath(QStringLiteral("ttyUSB7"));
    const QString line = QString::fromStdString(server.path());
    // ZLT_PORT_SEARCH holds the search list, with paths separated by colons: first the missing
    // path, then the server's line.
    qputenv("ZLT_PORT_SEARCH", (missing + u':' + line).toLocal8Bit());

    // ports lists each port found, with its device, USB details and state. The pseudo-terminal has
    // no USB details, shown as -, and nothing holds it open, so it is free.
    Result r = runProgram({QStringLiteral("ports")});
    QCOMPARE(r.code, 0);
    // The missing path is searched but is no port found.
    QCOMPARE(r.out, QStringLiteral("port\tdevice\tusb\tproduct\tserial\tstate\n") + line + u'\t' + line
                        + QStringLiteral("\t-\t-\t-\tfree\n"));

    r = runProgram({QStringLiteral("--json"), QStringLiteral("ports")});
    QCOMPARE(r.code, 0);
    // With --json the same list is an array under "ports"; the free line has an empty problem text
    // and in_use false.
    const QJsonArray ports = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("ports")).toArray();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports[0].toObject().value(QStringLiteral("path")).toString(), line);
    QCOMPARE(ports[0].toObject().value(QStringLiteral("problem")).toString(), QString());
    QCOMPARE(ports[0].toObject().value(QStringLiteral("in_use")).toBool(), false);

    // auto settles on the line that has the bus. Over the serial line the T7 is listed in slot 1,
    // because that driver lists devices by address, as overSerialLine shows.
    r = runProgram({QStringLiteral("--port"), QStringLiteral("auto"), QStringLiteral("scan")});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QStringLiteral("1\tT7\t100\t2.10\t3\n")));

    // Nothing with devices: every port named in the error.
    qputenv("ZLT_PORT_SEARCH", missing.toLocal8Bit());
    // With only the missing path left, auto finds no bus, exits 1 and names each tried path with
    // its reason.
    r = runProgram({QStringLiteral("--port=auto"), QStringLiteral("scan")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(missing + QStringLiteral(": no such file")), qPrintable(r.err));
    // The variable is cleared so that later tests do not search these paths.
    qunsetenv("ZLT_PORT_SEARCH");
}

// Same server setup as portsAndSearch, but here the commands run in process through a SerialBus on
// the line instead of through the program's port options.
void TestZltctl::overSerialLine()
{
    auto devices = makeBus(kBench);
    sim::BusServer server(*devices, sim::BusServer::Options{1, false, 9600});
    std::string error;
    QVERIFY2(server.openPseudoTerminal(error), error.c_str());
    server.start();
    // The server answers from a thread of this process: on a loaded machine it
    // may wait for a processor longer than a real device's reply takes, and a
    // reply read late would count as none. The reasons checked below are those
    // of the replies themselves, so every wait gets that slack.
    auto driver = std::make_unique<SerialBus>(server.path(), 9600);
    SerialBus::Timing timing = driver->timing();
    timing.marginMs = 300;
    driver->setTiming(timing);

    // The serial driver reports the devices in address order (0, 3, 10, 13), unlike the simulated
    // bus, which keeps description order.
    Result r = runOn(*driver, QStringLiteral("scan"));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("index\tmodel\tserial\tversion\taddress\n"
                                   "0\tQC4\t200\t1.02\t0\n"
                                   "1\tT7\t100\t2.10\t3\n"
                                   "2\tW6\t400\t1.00\t10\n"
                                   "3\tVL3\t300\t1.00\t13\n"));

    r = runOn(*driver, QStringLiteral("set 0 cmr 0x3C 4"));
    QCOMPARE(r.code, 0);
    // Port 4 of the command is cmr index 3 on the served device. It is checked on the device state
    // itself, not through a get.
    QCOMPARE(devices->deviceAt(0)->cmr[3], 0x3C);
    r = runOn(*driver, QStringLiteral("get 13 position"));
    QCOMPARE(r.out, QStringLiteral("1.5\t-0.25\n"));

    // The device's refusal comes back over the wire as the driver's text.
    devices->injectFault({"W6GetInput", ZLT_ERR_DEVICE_BUSY, 10, 0, {}});
    r = runOn(*driver, QStringLiteral("get 10 inputs"));
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("zltctl: ") + QLatin1String(statusName(ZLT_ERR_DEVICE_BUSY))),
             qPrintable(r.err));
    QCOMPARE(r.err.count(u'\n'), 1);

    // Only the T7's replies are damaged: the scan cannot list it, and the message says why.
    sim::WireFault flip;
    // parse fills error when it does not understand the fault text.
    QVERIFY2(sim::WireFault::parse("flip@3", flip, error), error.c_str());
    server.addFault(flip);
    r = runOn(*driver, QStringLiteral("get 3 position"));
    QCOMPARE(r.code, 1);
    // The T7 is unreachable because its replies are damaged. The message gives the address and
    // then the reason, which names the CRC check.
    QVERIFY2(r.err.startsWith(QStringLiteral("zltctl: no device at address 3: ")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("failed its CRC check")), qPrintable(r.err));
    // Destroying the driver first closes its side of the pseudo-terminal before the server thread
    // is stopped.
    driver.reset();
    server.stop();
}

void TestZltctl::helpAndVersion()
{
    Result r = runProgram({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QVERIFY(r.out.startsWith(QLatin1String("Usage: zltctl [BUS OPTION] COMMAND")));
    // Every command form and bus option listed here must appear in the help text; a failing check
    // names the word that was not found.
    for (const char *word : {"scan", "info ADDRESS", "info --slot N", "get ADDRESS", "set ADDRESS", "set baud RATE", "watch ADDRESS", "record ADDRESS FILE", "--json", "--port <DEVICE>", "--simulate"})
        QVERIFY2(r.out.contains(QLatin1String(word)), word);

    r = runProgram({QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    // --version prints exactly one line: the program name and a three-part numeric version.
    QVERIFY2(QRegularExpression(QStringLiteral("^zltctl \\d+\\.\\d+\\.\\d+\n$")).match(r.out).hasMatch(),
             qPrintable(r.out));
}

// Starts the built executable directly, from ZLTCTL_PATH, with --simulate and no file, so it scans
// the built-in bus.
void TestZltctl::program()
{
    QProcess process;
    process.start(QStringLiteral(ZLTCTL_PATH), {QStringLiteral("--simulate"), QStringLiteral("scan")});
    // A hang gives up after 30 s and fails the test.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(process.exitCode(), 0);
    // The executable must print the same table as the in-process scan of the default bus.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), kDefaultScan);
}

// Output that cannot be written ends the program with one message and status
// 1; a file that fills up keeps only whole lines.
void TestZltctl::unwritableOutput_data()
{
    QTest::addColumn<QString>("script");  // run by sh with $0 the program and $1 a file
    QTest::addColumn<QString>("reason");
    // Interval 0 needs no waiting, and 300 lines of at least eight bytes each are far more than
    // the 512 bytes the file row allows.
    const QString watch = QStringLiteral("--simulate watch 3 --interval 0 --count 300");
    // /dev/full refuses every write with ENOSPC. The expected reason is strerror's local text for
    // that code.
    QTest::newRow("scan into /dev/full") << "exec \"$0\" --simulate scan >/dev/full"
                                         << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("watch into /dev/full") << "exec \"$0\" " + watch + " >/dev/full"
                                          << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("help into /dev/full") << "exec \"$0\" --help >/dev/full"
                                         << QString::fromLocal8Bit(std::strerror(ENOSPC));
    // >&- starts the program with stdout closed, so writing fails with EBADF. With --json the
    // error is reported as a JSON object.
    QTest::newRow("json scan, stdout closed") << "exec \"$0\" --simulate --json scan >&-"
                                              << QString::fromLocal8Bit(std::strerror(EBADF));
    QTest::newRow("watch, stdout closed") << "exec \"$0\" " + watch + " >&-"
                                          << QString::fromLocal8Bit(std::strerror(EBADF));
    // The file may grow to one block (512 bytes in sh), as on a full disk.
    QTest::newRow("watch into a file that fills up")
        << "trap '' XFSZ; ulimit -f 1; exec \"$0\" " + watch + " >\"$1\""
        << QString::fromLocal8Bit(std::strerror(EFBIG));
}

void TestZltctl::unwritableOutput()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("watch.txt"));
    QProcess process;
    // sh -c takes the script first, then ZLTCTL_PATH as $0 and the temporary file path as $1.
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral(ZLTCTL_PATH), file});
    QVERIFY(process.waitForFinished(30000));
    // NormalExit means the program ended by itself and was not killed by a signal, which matters
    // for the file-size row.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // A --json run reports on stderr with an object starting with "error" that holds the same
    // reason text; the other rows print exactly one plain line.
    if (script.contains("--json"))
        QVERIFY2(err.startsWith("{\"error\":") && err.contains("cannot write the output: " + reason), qPrintable(err));
    else
        QCOMPARE(err, "zltctl: cannot write the output: " + reason + "\n");
    QCOMPARE(process.exitCode(), 1);
    // Only the file-filling row creates the file; the other rows end here.
    if (!QFile::exists(file))
        return;
    const QByteArray written = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // More than 100 bytes shows that writing went on up to the limit, and at most 512 shows that
    // nothing passed it.
    QVERIFY(written.size() > 100 && written.size() <= 512);
    // The file ends in a newline, and every line is a whole watch record: seconds with three
    // decimals, a tab and a value. chopped(1) drops the last newline, so split yields no empty
    // line.
    QVERIFY2(written.endsWith('\n'), written.right(20).constData());
    static const QRegularExpression record(QStringLiteral("^\\d+\\.\\d{3}\\t\\d+$"));
    for (const QByteArray &line : written.chopped(1).split('\n'))
        QVERIFY2(record.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

// Lines reach a pipe as they are made, and SIGTERM ends the watch with status 0.
void TestZltctl::watchEndsOnTerminate()
{
    QProcess process;
    process.start(QStringLiteral(ZLTCTL_PATH), {QStringLiteral("--simulate"), QStringLiteral("watch"),
                                                QStringLiteral("3"), QStringLiteral("--interval"),
                                                QStringLiteral("50")});
    QVERIFY(process.waitForStarted());
    // Waits until a whole line has arrived, which with a 50 ms interval shows that lines reach the
    // pipe without waiting for the program to end.
    while (!process.canReadLine())
        QVERIFY(process.waitForReadyRead(30000));
    const QString first = QString::fromUtf8(process.readLine());
    QVERIFY2(first.startsWith(QLatin1String("0.000\t")), qPrintable(first));
    // On Unix, QProcess::terminate sends SIGTERM. The watch must then end normally with status 0
    // and nothing on stderr, rather than being killed by the signal.
    process.terminate();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
}

// Parses text that should hold one JSON object, for comparisons. On a parse error or a non-object
// document it warns with the text and returns document.object(), an empty object, so the QCOMPARE
// using it fails with the output shown in the warning.
QJsonObject parsedObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object: %s (%s)", qPrintable(text), qPrintable(error.errorString()));
    return document.object();
}

// Each result parsed back as JSON and compared member by member, types
// included: a number written as a string differs from the number.
void TestZltctl::json_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("call");  // the changing call a set makes

    // scan gives an object with a "devices" array. Each entry holds the slot, the model name with
    // its numeric type, and the version as a string, so "2.10" keeps its trailing zero.
    QTest::newRow("scan") << QStringLiteral("scan")
                          << QStringLiteral(R"({"devices": [
                                 {"slot": 0, "model": "T7", "type": 2, "serial": 100, "version": "2.10", "address": 3},
                                 {"slot": 1, "model": "QC4", "type": 5, "serial": 200, "version": "1.02", "address": 0},
                                 {"slot": 2, "model": "VL3", "type": 3, "serial": 300, "version": "1.00", "address": 13},
                                 {"slot": 3, "model": "W6", "type": 1, "serial": 400, "version": "1.00", "address": 10}]})")
                          << QString();
    // info also gives the slot, with date and configuration as strings holding the same text as in
    // text mode.
    QTest::newRow("info by address") << QStringLiteral("info 3")
                                     << QStringLiteral(R"({"slot": 0, "model": "T7", "type": 2, "serial": 100,
                                            "address": 3, "date": "2019-03-14", "version": "2.10",
                                            "configuration": "1.00"})")
                                     << QString();
    QTest::newRow("info by slot") << QStringLiteral("info --slot 1")
                                  << QStringLiteral(R"({"slot": 1, "model": "QC4", "type": 5, "serial": 200,
                                         "address": 0, "date": "1999-11-30", "version": "1.02",
                                         "configuration": "0.00"})")
                                  << QString();
    QTest::newRow("get T7 position") << QStringLiteral("get 3 position")
                                     << QStringLiteral(R"({"address": 3, "item": "position", "value": 5})") << QString();
    // In JSON, 8-bit items are plain numbers: mode 0x04 is 4, cmr 0x3A is 58, and the W6's inputs
    // 0xA5 are 165.
    QTest::newRow("get T7 mode") << QStringLiteral("get 3 mode")
                                 << QStringLiteral(R"({"address": 3, "item": "mode", "value": 4})") << QString();
    // An item read from every port comes as "values", one number per port; a single port gives
    // "value" plus the 1-based "port".
    QTest::newRow("get QC4 four ports") << QStringLiteral("get 0 position")
                                        << QStringLiteral(R"({"address": 0, "item": "position", "values": [1, -2, 3, 4]})")
                                        << QString();
    QTest::newRow("get QC4 one port") << QStringLiteral("get 0 cmr 2")
                                      << QStringLiteral(R"({"address": 0, "item": "cmr", "value": 58, "port": 2})")
                                      << QString();
    QTest::newRow("get VL3 two positions") << QStringLiteral("get 13 position")
                                           << QStringLiteral(R"({"address": 13, "item": "position", "values": [1.5, -0.25]})")
                                           << QString();
    QTest::newRow("get VL3 resolution") << QStringLiteral("get 13 resolution")
                                        << QStringLiteral(R"({"address": 13, "item": "resolution", "value": 3600})")
                                        << QString();
    QTest::newRow("get W6 inputs") << QStringLiteral("get 10 inputs")
                                   << QStringLiteral(R"({"address": 10, "item": "inputs", "value": 165})") << QString();
    // set echoes the value written and the port as typed, 2, while the driver call gets index 1.
    QTest::newRow("set QC4 cmr") << QStringLiteral("set 0 cmr 0x3C 2")
                                 << QStringLiteral(R"({"address": 0, "item": "cmr", "value": 60, "port": 2})")
                                 << QStringLiteral("QC4SetCMR(0, 1, 60) = 0");
    QTest::newRow("set T7 position") << QStringLiteral("set 3 position -7")
                                     << QStringLiteral(R"({"address": 3, "item": "position", "value": -7})")
                                     << QStringLiteral("T7SetPosition(3, -7) = 0");
    QTest::newRow("set VL3 position") << QStringLiteral("set 13 position 2.5 2")
                                      << QStringLiteral(R"({"address": 13, "item": "position", "value": 2.5, "port": 2})")
                                      << QStringLiteral("VL3SetPosition2(13, 2.5) = 0");
    // origin carries no value member.
    QTest::newRow("set origin") << QStringLiteral("set 3 origin")
                                << QStringLiteral(R"({"address": 3, "item": "origin"})")
                                << QStringLiteral("T7SetOrigin(3) = 0");
    // baud has no address member.
    QTest::newRow("set baud") << QStringLiteral("set baud 19200")
                              << QStringLiteral(R"({"item": "baud", "value": 19200})")
                              << QStringLiteral("SetBaudRate(19200) = 0");
}

void TestZltctl::json()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QFETCH(QString, call);
    auto sim = makeBus(kBench);
    // The fourth argument asks for JSON output, as --json before the command would.
    const Result r = runOn(*sim, command, {}, true);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.count(u'\n'), 1);  // one object on one line
    // Objects compare member by member, so spacing and member order in the expected text do not
    // matter.
    QCOMPARE(parsedObject(r.out), parsedObject(expected));
    QCOMPARE(changingCalls(*sim), call.isEmpty() ? QStringList() : QStringList{call});
}

// JSON Lines: one object a sample, the time in whole milliseconds.
void TestZltctl::jsonWatch()
{
    auto sim = makeBus("QC4 200 0 pos1=1 pos2=-2 pos3=3 pos4=4 step1=1 step2=-2 step3=3 step4=4;"
                       "VL3 300 13 pos1=1.5 pos2=-0.25 step1=0.5 step2=-0.25");
    // The clock starts at 700 ms, and time_ms counts from the first sample: 0, then 25 or 1500.
    uint32_t now = 700;
    // WatchHooks is given as {clock, wait}. The wait moves the clock and never reports a stop, so
    // --count ends each watch.
    const ctl::WatchHooks hooks{[&now] { return now; }, [&now](int ms) {
                                    now += uint32_t(ms);
                                    return true;
                                }};
    // Both commands share one bus but watch different devices, so each starts from its described
    // positions: QC4 1+1=2, VL3 1.5+0.5=2.
    for (const auto &[command, first, second] :
         {std::tuple{"watch 0 --count 2 --interval 25", R"({"time_ms": 0, "address": 0, "values": [1, -2, 3, 4]})",
                     R"({"time_ms": 25, "address": 0, "values": [2, -4, 6, 8]})"},
          std::tuple{"watch 13 --count=2 --interval=1500", R"({"time_ms": 0, "address": 13, "values": [1.5, -0.25]})",
                     R"({"time_ms": 1500, "address": 13, "values": [2, -0.5]})"}}) {
        const Result r = runOn(*sim, QString::fromLatin1(command), hooks, true);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        // Two lines, each ending in a newline, split into three parts, the last one empty.
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QString());
        QCOMPARE(parsedObject(lines[0]), parsedObject(QString::fromLatin1(first)));
        QCOMPARE(parsedObject(lines[1]), parsedObject(QString::fromLatin1(second)));
    }
}

// Each row gives the arguments, the operation to make fail, the exit code, and the status, band
// and text expected in the error object. Argument errors carry status 0, and a missing device
// exits 1 with ZLT_ERR_NO_DEVICE yet band argument. The link, device and port bands come from
// driver failures, and an empty text checks only that the text starts with the status name.
void TestZltctl::jsonErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault");  // an operation that fails with ZLT_ERR_NO_ANSWER; empty: none
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("band");
    QTest::addColumn<QString>("text");

    QTest::newRow("usage") << QStringList{"--json", "get", "3", "colour"} << QString() << 2 << 0 << "argument"
                           << "get: unknown item 'colour' (try --help)";
    QTest::newRow("unknown option") << QStringList{"--json", "--fast", "scan"} << QString() << 2 << 0 << "argument"
                                    << "unknown option '--fast' (try --help)";
    QTest::newRow("after the command") << QStringList{"get", "3", "colour", "--json"} << QString() << 2 << 0
                                       << "argument" << "get: unknown item 'colour' (try --help)";
    QTest::newRow("no device") << QStringList{"--json", "get", "7", "position"} << QString() << 1
                               << int(ZLT_ERR_NO_DEVICE) << "argument" << "no device at address 7";
    QTest::newRow("link") << QStringList{"--json", "get", "3", "position"} << "T7GetPosition" << 1
                          << int(ZLT_ERR_NO_ANSWER) << "link" << "No answer: two lines";
    QTest::newRow("device") << QStringList{"--json", "set", "3", "mode", "1"} << "T7SetMode" << 1
                            << int(ZLT_ERR_DEVICE_BUSY) << "device" << "Device busy: two lines";
    QTest::newRow("port") << QStringList{"--json", "--port", "/nonexistent/tty", "scan"} << QString() << 1
                          << int(ZLT_ERR_PORT_OPEN) << "port" << QString();
}

// Errors with --json: one object on stderr with the driver's status and its band.
void TestZltctl::jsonErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, band);
    QFETCH(QString, text);
    Result r;
    // Rows with --port or the unknown --fast need the program's own handling of bus options, so
    // they go through runProgram; the rest run in process on the bench bus.
    if (arguments.contains(QLatin1String("--port")) || arguments.contains(QLatin1String("--fast"))) {
        r = runProgram(arguments);
    } else {
        auto sim = makeBus(kBench);
        if (!fault.isEmpty()) {
            // Operations with Set in the name fail with ZLT_ERR_DEVICE_BUSY and the others with
            // ZLT_ERR_NO_ANSWER, matching the device and link rows.
            const int32_t injected = fault.contains(QLatin1String("Set")) ? ZLT_ERR_DEVICE_BUSY : ZLT_ERR_NO_ANSWER;
            sim->injectFault({fault.toStdString(), injected, -1, 0, "two\nlines"});
        }
        // A leading --json is taken off and passed as the JSON flag. In the after-the-command row
        // it stays in the command text with the flag false, so the program must find it there.
        const bool before = arguments.first() == QLatin1String("--json");
        r = runOn(*sim, (before ? arguments.mid(1) : arguments).join(u' '), {}, before);
    }
    QCOMPARE(r.code, code);
    // Nothing goes to stdout on an error, and stderr holds exactly one line, the error object.
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err.count(u'\n'), 1);
    const QJsonObject error = parsedObject(r.err).value(QLatin1String("error")).toObject();
    // QJsonValue comparison checks the type as well, so status must be a number and band a string.
    QCOMPARE(error.value(QLatin1String("status")), QJsonValue(status));
    QCOMPARE(error.value(QLatin1String("band")), QJsonValue(band));
    if (text.isEmpty())
        QVERIFY2(error.value(QLatin1String("text")).toString().startsWith(QLatin1String(statusName(status))),
                 qPrintable(r.err));
    else
        QCOMPARE(error.value(QLatin1String("text")), QJsonValue(text));
}

// The forms QCommandLineParser adds, and --simulate with and without its FILE.
void TestZltctl::optionForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // The bus file written by optionForms holds one T7 with serial 9 at address 4 and nothing else
    // described, so it reads version 1.00 and position 0.
    const QString row = QStringLiteral("index\tmodel\tserial\tversion\taddress\n0\tT7\t9\t1.00\t4\n");
    QTest::newRow("--simulate FILE") << QStringList{"--simulate", "@bus", "scan"} << row;
    QTest::newRow("--simulate=FILE") << QStringList{"--simulate=@bus", "scan"} << row;
    // Here the JSON output is compared as exact text: compact, without spaces, in this member
    // order.
    QTest::newRow("--simulate, then --json") << QStringList{"--simulate", "@bus", "--json", "get", "4", "position"}
                                             << QStringLiteral("{\"address\":4,\"item\":\"position\",\"value\":0}\n");
    // --simulate right before the command word uses the built-in bus, where mode at address 3
    // reads 0x00.
    QTest::newRow("built-in bus") << QStringList{"--simulate", "get", "3", "mode"} << QStringLiteral("0x00\n");
    QTest::newRow("--json after the command") << QStringList{"--simulate", "get", "3", "mode", "--json"}
                                              << QStringLiteral("{\"address\":3,\"item\":\"mode\",\"value\":0}\n");
    QTest::newRow("command option joined") << QStringList{"--simulate=@bus", "watch", "4", "--count=1"}
                                           << QStringLiteral("0.000\t0\n");
    // --help after a command prints that command's usage. Only its start is compared, and the text
    // must also mention --slot <N>.
    QTest::newRow("command help") << QStringList{"info", "--help"}
                                  << QStringLiteral("Usage: zltctl [BUS OPTION] info ADDRESS | info --slot N\n");
}

void TestZltctl::optionForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString busFile = dir.filePath(QStringLiteral("bus.txt"));
    QFile file(busFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("T7 9 4\n");
    file.close();
    // replaceInStrings replaces the placeholder inside each argument, so --simulate=@bus gets the
    // path as well.
    arguments.replaceInStrings(QStringLiteral("@bus"), busFile);
    const Result r = runProgram(arguments);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // The help row is checked by prefix, and every other row by the whole output.
    if (arguments.contains(QLatin1String("--help"))) {
        QVERIFY2(r.out.startsWith(expected), qPrintable(r.out));
        QVERIFY2(r.out.contains(QLatin1String("--slot <N>")), qPrintable(r.out));
    } else {
        QCOMPARE(r.out, expected);
    }
}

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication. The moc file is included because the
// Q_OBJECT class TestZltctl is declared in this .cpp.
QTEST_GUILESS_MAIN(TestZltctl)
#include "tst_zltctl.moc"
