/*
 * Checks the text format that BusDescription::parse and load turn into a list of simulated
 * devices, and the default bus that SimulatedBus starts from. Each device is given as a model or
 * numeric type, a serial number and an address, then key=value settings. A ';' starts another
 * device on the same line, and '#' starts a comment. Accepted input is checked field by field on
 * the resulting SimDevice values. Rejected input is checked by its exact one-line message,
 * prefixed with the file name and line number. The last test drives a SimulatedBus with an
 * injected millisecond clock to see positions move.
 */
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace zlt;
using namespace zlt::sim;

class TestBusDescription : public QObject {
    Q_OBJECT

private slots:
    void goodLines()
    {
        // The text mixes a comment line, a blank line, a CRLF ending and a trailing '#' comment.
        // It also has two devices on one line split by ';', and types given as a decimal and a hex
        // number.
        const char text[] = "# a comment line\n"
                            "\n"
                            "t7 1234 3 fw=0x0105 res=0 pos=-20 mode=6 step=2 speed=360.5 date=2019-03-14 config=0x0102\r\n"
                            "QC4 77 0 res=1024 res3=500 pos2=99 cmr4=0x3A speed=10  # trailing comment\n"
                            "VL3 78 13 pos1=1.5 pos2=-2.25 step2=0.5 in=0x81 out=255 mode=0x0C; W6 79 10 in=300 "
                            "motors=0x11 initout=0xF0 initmotors=5 silent=yes\n"
                            "4 80 6 date=13/1/98\n"
                            "0x06 81 15 month=0 day=0 year=0\n";
        // Starts non-empty so that the check below shows parse clears the error text on success.
        std::string error = "untouched";
        const std::optional<BusDescription> bus = BusDescription::parse(text, "bus.txt", error);
        QVERIFY2(bus, error.c_str());
        QVERIFY(error.empty());
        QCOMPARE(bus->devices.size(), size_t(6));

        const SimDevice &t7 = bus->devices[0];
        // date=2019-03-14 is split into month 3, day 14 and year 2019, while fw and config fill
        // the version and config fields.
        QCOMPARE(t7.identity, (DeviceIdentity{kTypeT7, 1234, 0x0105, 3, 3, 14, 2019, 0x0102}));
        QCOMPARE(t7.resolution, 0);
        QCOMPARE(t7.mode, 6);
        QCOMPARE(t7.channels[0].position, -20.0);
        QCOMPARE(t7.channels[0].step, 2.0);
        QCOMPARE(t7.channels[0].speed, 360.5);

        const SimDevice &qc4 = bus->devices[1];
        QCOMPARE(qc4.identity.type, int32_t(kTypeQC4));
        QCOMPARE(qc4.mode, 0x55);  // all ports active unless told
        // res=1024 sets every port and the later res3=500 overrides only the third, so numbered
        // keys count ports from 1 and index 2 holds 500.
        QCOMPARE(qc4.portResolution, (std::array<int32_t, 4>{1024, 1024, 500, 1024}));
        // cmr4 lands in index 3, while ports not named keep 0x38.
        QCOMPARE(qc4.cmr[3], 0x3A);
        QCOMPARE(qc4.cmr[0], 0x38);
        QCOMPARE(qc4.channels[1].position, 99.0);
        QCOMPARE(qc4.channels[0].position, 0.0);
        // An unnumbered speed applies to every channel.
        for (const SimChannel &c : qc4.channels)
            QCOMPARE(c.speed, 10.0);

        const SimDevice &vl3 = bus->devices[2];
        QCOMPARE(vl3.channels[0].position, 1.5);
        QCOMPARE(vl3.channels[1].position, -2.25);
        QCOMPARE(vl3.channels[1].step, 0.5);
        // step2 reaches only the second channel, so the first keeps its default of 0.
        QCOMPARE(vl3.channels[0].step, 0.0);
        QCOMPARE(vl3.inputs, 0x81);
        QCOMPARE(vl3.outputs, 255);
        QCOMPARE(vl3.mode, 0x0C);

        const SimDevice &w6 = bus->devices[3];  // after ';' on the same line
        QCOMPARE(w6.identity.address, 10);
        QCOMPARE(w6.inputs, 300);  // stored as written
        QCOMPARE(w6.motors, 0x11);
        QCOMPARE(w6.initialOutputs, 0xF0);
        QCOMPARE(w6.initialMotors, 5);
        QVERIFY(w6.silent);

        const DeviceIdentity &reserved = bus->devices[4].identity;
        QCOMPARE(reserved.type, int32_t(kTypeReserved));
        // The slash form reads month/day/year and keeps month 13 and year 98 as written, while the
        // dashed form with month 13 is refused in errorsGiveOneLine.
        QCOMPARE(reserved.month, 13);
        QCOMPARE(reserved.day, 1);
        QCOMPARE(reserved.year, 98);

        const DeviceIdentity &unknown = bus->devices[5].identity;
        // A hex type number that matches no model is still accepted. Date parts may also be given
        // as separate month, day and year keys, here all 0.
        QCOMPARE(unknown.type, 6);
        QCOMPARE(unknown.address, 15);
        QCOMPARE(unknown.month, 0);
    }

    void errorsGiveOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown model") << "T7 1 3\n\n# c\nT8 2 4\n" << "bus.txt:4: unknown model 'T8'";
        QTest::newRow("address twice") << "T7 1 3\nW6 2 3\n" << "bus.txt:2: address 3 used twice";
        QTest::newRow("address twice after ;") << "T7 1 3; W6 2 3\n" << "bus.txt:1: address 3 used twice";
        QTest::newRow("serial twice") << "T7 1 3\nW6 1 4\n" << "bus.txt:2: serial number 1 used twice";
        QTest::newRow("missing serial") << "QC4\n" << "bus.txt:1: missing serial number";
        QTest::newRow("missing address") << "QC4 5\n" << "bus.txt:1: missing address";
        QTest::newRow("bad serial") << "VL3 abc 3\n" << "bus.txt:1: bad serial number 'abc'";
        // 4294967296 is 2^32, so a serial must fit in 32 bits.
        QTest::newRow("serial too big") << "VL3 4294967296 3\n" << "bus.txt:1: bad serial number '4294967296'";
        QTest::newRow("bad address") << "W6 5 256\n"
                                     << "bus.txt:1: bad address '256' (0..14 on the bus, up to 255 to describe an "
                                        "unreachable device)";
        QTest::newRow("unknown setting") << "T7 5 3 colour=red\n" << "bus.txt:1: unknown setting 'colour'";
        QTest::newRow("count mode on a T7") << "T7 5 3 cmr=1\n" << "bus.txt:1: 'cmr' does not apply to a T7";
        QTest::newRow("third channel of a VL3") << "VL3 5 3 pos3=1\n" << "bus.txt:1: 'pos3' does not apply to a VL3";
        QTest::newRow("port 0") << "QC4 5 3 res0=100\n" << "bus.txt:1: 'res0' does not apply to a QC4";
        QTest::newRow("numbered T7 resolution") << "T7 5 3 res1=100\n" << "bus.txt:1: 'res1' does not apply to a T7";
        QTest::newRow("inputs of a T7") << "T7 5 3 in=1\n" << "bus.txt:1: 'in' does not apply to a T7";
        QTest::newRow("mode of a W6") << "W6 5 3 mode=1\n" << "bus.txt:1: 'mode' does not apply to a W6";
        QTest::newRow("position of type 4") << "4 5 3 pos=1\n" << "bus.txt:1: 'pos' does not apply to type 4";
        QTest::newRow("bad number") << "T7 5 3 res=12x\n" << "bus.txt:1: bad value '12x' for 'res'";
        QTest::newRow("fraction for a count mode") << "QC4 5 3 cmr=1.5\n" << "bus.txt:1: bad value '1.5' for 'cmr'";
        QTest::newRow("bad date") << "T7 5 3 date=2019-13-01\n" << "bus.txt:1: bad value '2019-13-01' for 'date'";
        QTest::newRow("bad flag") << "T7 5 3 silent=maybe\n" << "bus.txt:1: bad value 'maybe' for 'silent'";
        // 2147483648 is 2^31, one past the largest signed 32-bit value. The next row overflows
        // even 64 bits and is reported the same way.
        QTest::newRow("channel number past 32 bits")
            << "QC4 5 3 pos2147483648=1\n" << "bus.txt:1: channel number too large in 'pos2147483648'";
        QTest::newRow("channel number past 64 bits")
            << "T7 5 3\nQC4 6 4 speed99999999999999999999=1\n"
            << "bus.txt:2: channel number too large in 'speed99999999999999999999'";
        QTest::newRow("speed too large to simulate")
            << "T7 5 3 speed=1e308\n" << "bus.txt:1: 'speed' of 1e308 cannot be simulated (-2147483647..2147483647)";
        // The range is symmetric, so -2147483648, the lowest 32-bit integer, is still outside it.
        QTest::newRow("step too large to simulate")
            << "VL3 5 3 step2=-2147483648\n"
            << "bus.txt:1: 'step2' of -2147483648 cannot be simulated (-2147483647..2147483647)";
        QTest::newRow("position too large to simulate")
            << "QC4 5 3 pos=3e9\n" << "bus.txt:1: 'pos' of 3e9 cannot be simulated (-2147483647..2147483647)";
        // 1e400 overflows a double, so it fails as a bad value rather than with the range message.
        QTest::newRow("speed past a double") << "T7 5 3 speed=1e400\n" << "bus.txt:1: bad value '1e400' for 'speed'";
        QTest::newRow("loop of a T7") << "T7 5 3 loop=yes\n" << "bus.txt:1: 'loop' does not apply to a T7";
        QTest::newRow("loop mask past a byte") << "W6 5 3 loop=0x100\n" << "bus.txt:1: bad value '0x100' for 'loop'";
        QTest::newRow("negative loop delay") << "VL3 5 3 loopdelay=-1\n" << "bus.txt:1: bad value '-1' for 'loopdelay'";
        QTest::newRow("no value") << "T7 5 3 res\n" << "bus.txt:1: expected key=value, got 'res'";
        // Keys compare without regard to case, so RES repeats res.
        QTest::newRow("given twice") << "T7 5 3 res=10 RES=20\n" << "bus.txt:1: 'res' given twice";
    }

    void errorsGiveOneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        std::string problem;
        // A refused parse returns no bus and leaves a single message in problem.
        QVERIFY(!BusDescription::parse(text.toStdString(), "bus.txt", problem));
        QCOMPARE(QString::fromStdString(problem), error);
    }

    void unreachableAddressesMayRepeat()
    {
        std::string error;
        // Addresses from 15 up describe devices off the bus, so the duplicate-address check skips
        // them.
        const auto bus = BusDescription::parse("T7 1 15\nW6 2 15\n", "bus.txt", error);
        QVERIFY2(bus, error.c_str());
        QCOMPARE(bus->devices.size(), size_t(2));
    }

    void loadNamesTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath("bus.txt").toStdString();
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before load reads it. The later write truncates it.
        std::ofstream(path) << "T7 1 3\nW6 2 14\nVL3 3 99 res=abc\n";
        std::string error;
        QVERIFY(!BusDescription::load(path, error));
        QCOMPARE(error, path + ":3: bad value 'abc' for 'res'");

        std::ofstream(path) << "T7 1 3\nW6 2 14\n";
        const auto bus = BusDescription::load(path, error);
        QVERIFY2(bus, error.c_str());
        QCOMPARE(bus->devices.size(), size_t(2));

        const std::string missing = dir.filePath("none.txt").toStdString();
        QVERIFY(!BusDescription::load(missing, error));
        // Read failures name the path and the system error text rather than a line number.
        QCOMPARE(error, missing + ": cannot be read: No such file or directory");

        // A directory is no empty bus.
        const std::string directory = dir.path().toStdString();
        QVERIFY(!BusDescription::load(directory, error));
        QCOMPARE(error, directory + ": cannot be read: Is a directory");
        // Nor is a stream without end.
        QVERIFY(!BusDescription::load("/dev/zero", error));
        // Reading stops past 1048576 bytes, so an endless source fails instead of growing without
        // bound.
        QCOMPARE(error, std::string("/dev/zero: cannot be read: larger than 1048576 bytes"));
    }

    void defaultBusHasOneMovingDeviceOfEachModel()
    {
        const BusDescription bus = BusDescription::defaultBus();
        QCOMPARE(bus.devices.size(), size_t(4));
        // Columns are type, serial and address.
        const int32_t expected[4][3] = {{kTypeT7, 1234, 3}, {kTypeQC4, 1235, 0}, {kTypeVL3, 1236, 13}, {kTypeW6, 1237, 10}};
        for (size_t i = 0; i < 4; ++i) {
            QCOMPARE(bus.devices[i].identity.type, expected[i][0]);
            QCOMPARE(bus.devices[i].identity.serial, expected[i][1]);
            QCOMPARE(bus.devices[i].identity.address, expected[i][2]);
        }
        QCOMPARE(bus.devices[0].identity.version, 0x0105);
        QCOMPARE(bus.devices[0].resolution, 3600);

        // The default-constructed bus is that bus, and its positions move with the clock.
        SimulatedBus sim;
        uint32_t ms = 0;
        // The injected clock replaces real time, so positions depend only on ms and the test needs
        // no sleep.
        sim.setClock([&ms] { return ms; });
        QCOMPARE(sim.InitializeZLT(0, 1), ZLT_OK);
        QCOMPARE(sim.GetNumberOfDevices(), 4);
        int32_t t7a = 0, t7b = 0, q0 = 0, q1 = 0, q2 = 0, q3 = 0, inputs = 0;
        float v1 = 0, v2 = 0;
        QCOMPARE(sim.T7GetPosition(3, t7a), ZLT_OK);
        QCOMPARE(sim.QC4GetAllPositions(0, q0, q1, q2, q3), ZLT_OK);
        // After one simulated second, the T7, all four QC4 ports and both VL3 positions read
        // differently, while the W6 is only checked to answer.
        ms += 1000;
        QCOMPARE(sim.T7GetPosition(3, t7b), ZLT_OK);
        QVERIFY(t7b != t7a);
        int32_t p[4] = {};
        QCOMPARE(sim.QC4GetAllPositions(0, p[0], p[1], p[2], p[3]), ZLT_OK);
        QVERIFY(p[0] != q0 && p[1] != q1 && p[2] != q2 && p[3] != q3);
        QCOMPARE(sim.VL3GetPosition1(13, v1), ZLT_OK);
        QCOMPARE(sim.VL3GetPosition2(13, v2), ZLT_OK);
        QVERIFY(v1 != 0 && v2 != 0);
        QCOMPARE(sim.W6GetInput(10, inputs), ZLT_OK);
    }
};

QTEST_GUILESS_MAIN(TestBusDescription)
#include "tst_sim_description.moc"
