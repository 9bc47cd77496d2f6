// zltctl config save, load and diff: over zlt-busd and the serial driver for
// the round trip, in process over simulated devices where the devices' call
// record shows what was (not) written.

#include "CtlCommands.h"
#include "support/BusdProcess.h"
#include "support/SerialOnBusd.h"
#include "support/CtlRun.h"
#include "support/TestFiles.h"

#include "bus/drivers/SerialBus.h"
#include "bus/drivers/SwitchableBus.h"
#include "session/KnownSettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zlt;
using test::makeBus;
using test::Result;
using test::runOn;

namespace {

// The simulated bench shared by most tests, one device per entry split by semicolons, giving
// model, serial number, address and then values. The save report in roundTripOverTheWire shows how
// it reads back: the QC4 #200 is at 0, the T7 #100 at 3 with mode 0x04 and resolution 1000, and
// the VL3 #300 at 13. The W6 #400 at 10 has no values, so it reports nothing until one is set.
const char *const kBench = "T7 100 3 fw=0x020A res=1000 mode=0x04;"
                           "QC4 200 0 fw=0x0102 mode=0x55 res1=1000 res2=2000 res3=3000 res4=65536 cmr2=0x3A;"
                           "VL3 300 13 res=500 mode=0x12;"
                           "W6 400 10";

using Busd = test::BusdServer;
using test::serialOn;

// zltctl in process on `driver`, the line named as zlt-busd's.
Result runOnLine(BusDriver &driver, const Busd &busd, const QString &command)
{
    // The streams write straight into the result's strings, so whatever the command prints to out
    // and err is what the tests compare.
    Result r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    // The settings give zlt-busd's path as the line at 9600 baud, so the report and the saved file
    // name that line; `"line": busd.path` is checked in the round trip.
    r.code = ctl::runCommand(driver, command.split(u' ', Qt::SkipEmptyParts), out, err,
                             ctl::Settings{false, {}, {}, busd.path, 9600, {}, {}, {}});
    return r;
}

Result overWire(const Busd &busd, const QString &command)
{
    // Each call gets a fresh driver from serialOn, so every command is a separate zltctl run over
    // the wire and shares nothing with the one before it except the devices' state in zlt-busd.
    return runOnLine(*serialOn(busd), busd, command);
}

// The serial driver on zlt-busd's line that has zlt-busd silence the QC4 at
// address 0 as soon as its first port resolution has been written.
class SilencedMidway : public SwitchableBus {
public:
    // Wraps the serial driver from serialOn in a SwitchableBus on the same line path. It keeps a
    // reference to zlt-busd's process, which must outlive this driver so the silence command can
    // be sent mid-run.
    SilencedMidway(const Busd &busd, QProcess &control)
        : SwitchableBus(serialOn(busd), busd.path.toStdString()), m_control(control)
    {
    }
    // zlt-busd's reply to the silence command. It stays empty until the first QC4 resolution write
    // has been carried, and because it is then filled, the command is sent only once.
    QString answer;

protected:
    void carry(Transaction &transaction) override
    {
        // The transaction is carried before the silence is sent. The first resolution write
        // therefore reaches the device, and only what follows it, the read-back included, meets a
        // silent device; interrupted expects exactly that order.
        SwitchableBus::carry(transaction);
        if (transaction.op == Op::QC4SetResolution && answer.isEmpty())
            answer = test::controlAnswer(m_control, "silent 0 on");
    }

private:
    QProcess &m_control;
};

QJsonObject jsonOf(const QString &text)
{
    // Text that is not a JSON object yields an empty object, so the value lookups that follow give
    // defaults and the comparisons fail rather than crash.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, so the `contains` checks on it fail instead of
    // passing on stale data.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestZltctlConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the tests that have started, so that each test gets its own known-settings folder,
    // known1, known2 and so on.
    int m_test = 0;

private slots:
    // Qt Test calls this before each test function. A fresh folder means no test sees values
    // another test recorded as set by this program.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The last known settings go to a folder of each test's own.
        qputenv(settings::KnownSettings::kFolderVariable, QFile::encodeName(m_dir.filePath(QString("known%1").arg(++m_test))));
    }

    // Saved, changed by hand, loaded back: the report names what was set,
    // and the device's settings are those saved again.
    void roundTripOverTheWire()
    {
        Busd busd(kBench);
        // An empty path means zlt-busd did not come up, and every wire command after this would
        // fail.
        QVERIFY(!busd.path.isEmpty());
        const QString file = m_dir.filePath("bus.json");
        // Rows come in address order 0, 3, 13. The W6 at 10 is absent because none of its values
        // are known yet, and each source is "device" because every value was read from it.
        Result r = overWire(busd, "config save --all " + file);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tvalue\tsource\n"
                                "0\tQC4\t200\tmode\t0x55\tdevice\n"
                                "0\tQC4\t200\tresolution 1\t1000\tdevice\n"
                                "0\tQC4\t200\tresolution 2\t2000\tdevice\n"
                                "0\tQC4\t200\tresolution 3\t3000\tdevice\n"
                                "0\tQC4\t200\tresolution 4\t65536\tdevice\n"
                                "0\tQC4\t200\tcmr 1\t0x38\tdevice\n"
                                "0\tQC4\t200\tcmr 2\t0x3A\tdevice\n"
                                "0\tQC4\t200\tcmr 3\t0x38\tdevice\n"
                                "0\tQC4\t200\tcmr 4\t0x38\tdevice\n"
                                "3\tT7\t100\tmode\t0x04\tdevice\n"
                                "3\tT7\t100\tresolution\t1000\tdevice\n"
                                "13\tVL3\t300\tmode\t0x12\tdevice\n"
                                "13\tVL3\t300\tresolution\t500\tdevice\n"));
        const QByteArray saved = readAll(file);
        QVERIFY(saved.contains("\"format_version\": 1"));
        QVERIFY(saved.contains(("\"line\": \"" + busd.path + "\"").toUtf8()));

        // Four changes: T7 resolution and mode, the QC4's cmr on port 4 (value before port), and
        // the VL3 mode.
        for (const char *change : {"set 3 resolution 2048", "set 3 mode 0", "set 0 cmr 0x10 4", "set 13 mode 0x40"}) {
            r = overWire(busd, change);
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }
        // Only the QC4 at 0 is compared, so only its one changed setting, cmr 4, shows against the
        // file.
        r = overWire(busd, "config diff 0 " + file);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("setting\tdevice\tfile\ncmr 4\t0x10\t0x38\n"));

        r = overWire(busd, "config load " + file);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // The 14 lines are the header plus the 13 settings the save reported. Exactly 4 of them
        // are "set", one for each change made above; the rest are "unchanged".
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines.first(), QString("address\tmodel\tserial\tsetting\tresult"));
        QVERIFY(lines.contains("3\tT7\t100\tmode\tset"));
        QVERIFY(lines.contains("3\tT7\t100\tresolution\tset"));
        QVERIFY(lines.contains("0\tQC4\t200\tcmr 4\tset"));
        QVERIFY(lines.contains("0\tQC4\t200\tcmr 3\tunchanged"));
        QCOMPARE(lines.filter(QRegularExpression("\tset$")).size(), 4);
        // Address 10, the W6 with nothing in the file, is also checked to diff empty after the
        // load.
        for (int address : {3, 0, 13, 10}) {
            r = overWire(busd, QString("config diff %1 %2").arg(address).arg(file));
            QCOMPARE(r.code, 0);
            QCOMPARE(r.out, QString("setting\tdevice\tfile\n"));
        }
        // The hand-set 2048 is gone, read back from the device itself.
        QCOMPARE(overWire(busd, "get 3 resolution").out, QString("1000\n"));
    }

    // The W6's power-on values travel through a file, written but not read
    // back, and are known (from a file) to the next save; one set by hand
    // is known as set by this program.
    void writeOnlyValues()
    {
        Busd busd(kBench);
        QVERIFY(!busd.path.isEmpty());
        Result r = overWire(busd, "config save 10 " + m_dir.filePath("w6-empty.json"));
        // The W6's values cannot be read, so a save made before any is known lists none.
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tvalue\tsource\n"));
        // Recorded in this test's known-settings folder, which is why the next save can report it
        // as "last set by this program".
        QVERIFY(overWire(busd, "set 10 initial_motors 0x07").code == 0);
        r = overWire(busd, "config save 10 " + m_dir.filePath("w6-set.json"));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tvalue\tsource\n"
                                "10\tW6\t400\tinitial_motors\t0x07\tlast set by this program\n"));
        const QString file = m_dir.filePath("w6.json");
        // The values are decimal in the file. 33 and 3 come back from the next save as 0x21 and
        // 0x03, and the source says "from a file".
        QVERIFY(test::writeFile(file, R"({"format_version": 1, "device": {"model": "W6", "serial": 400,
            "firmware": "1.00", "address": 10, "baud_rate": 9600, "saved": "2026-12-17T09:30:00Z", "settings": {
            "initial_output": {"value": 33, "source": "last set by this program"},
            "initial_motors": {"value": 3, "source": "last set by this program"}}}})"));
        // The trailing 10 limits the load to address 10. Both rows say the values could not be
        // verified, since the W6 cannot be read back.
        r = overWire(busd, "config load " + file + " 10");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tresult\n"
                                "10\tW6\t400\tinitial_output\twritten, cannot be read back\n"
                                "10\tW6\t400\tinitial_motors\twritten, cannot be read back\n"));
        r = overWire(busd, "config save 10 " + m_dir.filePath("w6-again.json"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tvalue\tsource\n"
                                "10\tW6\t400\tinitial_output\t0x21\tfrom a file\n"
                                "10\tW6\t400\tinitial_motors\t0x03\tfrom a file\n"));
    }

    // A device that stops answering half way (zlt-busd silences it from its
    // control line): each setting's line says how far it got, the rest are
    // not written, and the exit status says it did not go in whole.
    void interrupted()
    {
        // --control lets the test send zlt-busd commands such as "silent 0 on" through its
        // process.
        Busd busd(kBench, {QStringLiteral("--control")});
        QVERIFY(!busd.path.isEmpty());
        const QString file = m_dir.filePath("cut.json");
        // The file holds the QC4's bench values. The three changes below make mode, resolution 1
        // and resolution 2 differ from it, so the load has real writes to do.
        QCOMPARE(overWire(busd, "config save 0 " + file).code, 0);
        for (const char *change : {"set 0 mode 0x11", "set 0 resolution 500 1", "set 0 resolution 600 2"})
            QCOMPARE(overWire(busd, change).code, 0);
        // This driver silences the QC4 just after the load's first resolution write, the one for
        // port 1.
        SilencedMidway driver(busd, busd.process);
        const Result r = runOnLine(driver, busd, "config load " + file);
        // "ok" shows the silence was actually applied during the load.
        QCOMPARE(driver.answer, QString("ok"));
        QCOMPARE(r.code, 1);
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.mid(1, 1), QStringList({"0\tQC4\t200\tmode\tset"}));
        QVERIFY2(lines[2].startsWith("0\tQC4\t200\tresolution 1\twritten, not read back: No answer: "),
                 qPrintable(lines[2]));
        for (const QString &line : lines.mid(3))
            QVERIFY2(line.endsWith("\tnot written"), qPrintable(line));
        QCOMPARE(r.err, "zltctl: " + file + " did not go in whole: 1 settings failed, 7 not written\n");
        // The device is made to answer again before the check below reads it.
        QCOMPARE(test::controlAnswer(busd.process, "silent 0 off"), QString("ok"));
        // What the report says was written, was; what it says was not, was not.
        QCOMPARE(overWire(busd, "get 0 resolution").out, QString("1000\t600\t3000\t65536\n"));
    }

    // A device of a model without settings is left out of a bus file, and
    // named when asked for alone.
    void modelWithoutSettings()
    {
        // The entry with 4 as its model gives a device of type 4 at address 7; the error below
        // calls it Reserved #500. The T7 has no values given, so it reports mode 0x00 and
        // resolution 3600.
        auto bus = makeBus("T7 100 3; 4 500 7");
        const QString file = m_dir.filePath("reserved.json");
        Result r = runOn(*bus, "config save --all " + file);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tvalue\tsource\n3\tT7\t100\tmode\t0x00\tdevice\n"
                                "3\tT7\t100\tresolution\t3600\tdevice\n"));
        QVERIFY(readAll(file).contains("\"T7\""));
        // Loading the file back succeeds even though the device at 7 is not in it.
        QCOMPARE(runOn(*bus, "config load " + file).code, 0);
        // Asked for alone, the device without settings fails the save with status 1 rather than
        // giving an empty file.
        r = runOn(*bus, "config save 7 " + file);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QString("zltctl: Reserved #500 at address 7: type 4 has no settings this program knows\n"));
    }

    // A dry run reads and reports what would change; no call writes.
    void dryRunWritesNothing()
    {
        auto bus = makeBus(kBench);
        const QString file = m_dir.filePath("dry.json");
        QCOMPARE(runOn(*bus, "config save 3 " + file).code, 0);
        // Changes the simulated device directly, without bus calls. clearCalls then leaves only
        // the load's own calls in the record.
        bus->modifyDevice(3, [](sim::SimDevice &d) { d.resolution = 2048; });
        bus->clearCalls();
        const Result r = runOn(*bus, "config load " + file + " --dry-run");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("address\tmodel\tserial\tsetting\tresult\n3\tT7\t100\tmode\tunchanged\n"
                                "3\tT7\t100\tresolution\twould change from 2048 to 1000\n"));
        // No setting call means the dry run only read, and the resolution checked below is still
        // the hand-made 2048.
        QCOMPARE(test::settingCalls(*bus), QStringList());
        QCOMPARE(bus->deviceAt(3)->resolution, 2048);
    }

    // --json: one object for each action.
    void json()
    {
        auto bus = makeBus(kBench);
        const QString file = m_dir.filePath("json.json");
        Result r = runOn(*bus, "config save 0 " + file + " --json");
        QCOMPARE(r.code, 0);
        QJsonObject o = jsonOf(r.out);
        QCOMPARE(o.value("file").toString(), file);
        // cmr is saved as an array, one value per port, in decimal: 56, 58, 56, 56 are the 0x38,
        // 0x3A, 0x38, 0x38 of the text report.
        QCOMPARE(o.value("devices").toArray().at(0).toObject().value("settings").toObject().value("cmr").toArray(),
                 QJsonArray({56, 58, 56, 56}));

        // Index 1 is the second port, so the diff names "resolution 2" with port 2.
        bus->modifyDevice(0, [](sim::SimDevice &d) { d.portResolution[1] = 500; });
        r = runOn(*bus, "config diff 0 " + file + " --json");
        QCOMPARE(r.code, 0);
        o = jsonOf(r.out);
        QCOMPARE(o.value("same").toBool(), false);
        QCOMPARE(o.value("differences").toArray(),
                 QJsonArray({QJsonObject{{"setting", "resolution 2"}, {"item", "resolution"}, {"port", 2},
                                         {"device", 500}, {"file", 2000}}}));

        r = runOn(*bus, "config load " + file + " --json");
        QCOMPARE(r.code, 0);
        o = jsonOf(r.out);
        QCOMPARE(o.value("dry_run").toBool(), false);
        const QJsonObject device = o.value("devices").toArray().at(0).toObject();
        QCOMPARE(device.value("match").toString(), QString("same"));
        QCOMPARE(device.value("applied").toBool(), true);
        const QJsonArray items = device.value("items").toArray();
        // The 9 items are the QC4's settings in report order, so index 2 is resolution 2, after
        // mode and resolution 1. It shows the before value 500, the after value 2000 and its
        // result.
        QCOMPARE(items.size(), 9);
        QCOMPARE(items.at(2).toObject(), QJsonObject({{"setting", "resolution 2"}, {"item", "resolution"}, {"port", 2},
                                                      {"value", 2000}, {"before", 500}, {"after", 2000},
                                                      {"result", "set"}, {"text", "set"}}));
        // After the load the device matches the file again.
        QCOMPARE(jsonOf(runOn(*bus, "config diff 0 " + file + " --json").out).value("same").toBool(), true);
    }

    // A file with anything wrong is refused before the bus is opened.
    void badFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{") << "not JSON: unterminated object at byte 1";
        QTest::newRow("newer") << QByteArray(R"({"format_version": 7, "device": {}})")
                               << "format_version: version 7 is newer than this program reads (1)";
        QTest::newRow("out of range")
            << QByteArray(R"({"format_version": 1, "device": {"model": "T7", "serial": 100, "firmware": "2.10",
               "address": 3, "baud_rate": 9600, "saved": "2026-12-17T09:30:00Z",
               "settings": {"mode": 256, "resolution": 1000}}})")
            << "device.settings.mode: 256 is outside 0..255";
        // Both problems are reported in one message, joined by "; ".
        QTest::newRow("two problems")
            << QByteArray(R"({"format_version": 1, "device": {"model": "T7", "serial": 100, "firmware": "2.10",
               "address": 3, "baud_rate": 9600, "saved": "2026-12-17T09:30:00Z", "settings": {"mode": 4}, "x": 1}})")
            << "device.x: unknown key; device.settings.resolution: missing key";
        QTest::newRow("bus of no device") << QByteArray(R"({"format_version": 1, "devices": []})")
                                          << "devices: the file holds no device";
        // The expected message names only the duplicated key, not the 300 that is outside 0..255.
        QTest::newRow("key twice")
            << QByteArray(R"({"format_version": 1, "device": {"model": "T7", "serial": 100, "firmware": "2.10",
               "address": 3, "baud_rate": 9600, "saved": "2026-12-17T09:30:00Z",
               "settings": {"mode": 300, "resolution": 1000, "mode": 9}}})")
            << "device.settings.mode: duplicated key";
    }

    void badFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const QString file = m_dir.filePath("bad.json");
        QVERIFY(test::writeFile(file, text));
        auto bus = makeBus(kBench);
        // Each row's file is checked before any bus work, so the only output is one error line
        // with exit status 1.
        Result r = runOn(*bus, "config load " + file);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, "zltctl: " + file + ": " + message + "\n");
        QCOMPARE(r.out, QString());
        // No InitializeZLT call shows the bus was never opened for the refused file.
        QCOMPARE(bus->callCount("InitializeZLT"), 0);
        // The same file given to diff with --json puts the error into a JSON object on err, in the
        // "argument" band.
        r = runOn(*bus, "config diff 3 " + file + " --json");
        QCOMPARE(r.code, 1);
        const QJsonObject error = jsonOf(r.err).value("error").toObject();
        QCOMPARE(error.value("text").toString(), file + ": " + message);
        QCOMPARE(error.value("band").toString(), QString("argument"));
    }

    void missingFile()
    {
        auto bus = makeBus(kBench);
        const Result r = runOn(*bus, "config load " + m_dir.filePath("none.json"));
        QCOMPARE(r.code, 1);
        // The message after the path is the system's text for a missing file.
        QCOMPARE(r.err, "zltctl: " + m_dir.filePath("none.json") + ": No such file or directory\n");
    }

    void wrongCommandLine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("no action") << "config" << "config: missing save, load or diff (try --help)";
        QTest::newRow("unknown action") << "config copy 3 f" << "config: unknown action 'copy' (save, load or diff)";
        QTest::newRow("save without file") << "config save 3" << "config: missing file (try --help)";
        // Addresses run 0..14, so 15 is refused while the command line is parsed.
        QTest::newRow("save bad address") << "config save 15 f" << "invalid address '15' (0..14)";
        QTest::newRow("load too much") << "config load f 3 4" << "config: unexpected argument '4'";
        QTest::newRow("diff with clone") << "config diff 3 f --clone" << "config diff does not take --clone";
        QTest::newRow("save dry run") << "config save --all f --dry-run" << "config save does not take --dry-run";
    }

    void wrongCommandLine()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        auto bus = makeBus(kBench);
        const Result r = runOn(*bus, command);
        // Command-line mistakes exit with 2, unlike the 1 of a refused file or a failed load.
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, "zltctl: " + message + "\n");
    }

    // Another serial number of the model: only with --clone. Another model:
    // never. Refused loads write nothing.
    void cloneAndOtherModel_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Each target bus has one device at 3 with resolution 200. The file is saved from the
        // bench's T7 #100 with resolution 1000, so a load that goes in must end at 1000.
        QTest::newRow("clone refused") << "T7 101 3 res=200" << "" << 1
                                       << "T7 #101 at address 3 is not T7 #100: --clone copies its settings to it";
        QTest::newRow("clone agreed") << "T7 101 3 res=200" << "--clone" << 0 << "";
        QTest::newRow("clone by address") << "T7 101 3 res=200" << "3 --clone" << 0 << "";
        QTest::newRow("other model") << "QC4 101 3" << "--clone" << 1
                                     << "FILE: device.model: the file's device is a T7, the device at address 3 is a QC4";
        QTest::newRow("other model by address") << "QC4 101 3" << "3 --clone" << 1
                                                << "FILE: device.model: the file's device is a T7, the device at address 3 is a QC4";
    }

    void cloneAndOtherModel()
    {
        QFETCH(QString, bus);
        QFETCH(QString, options);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString file = m_dir.filePath("t7.json");
        auto source = makeBus(kBench);
        QCOMPARE(runOn(*source, "config save 3 " + file).code, 0);
        // The row's text becomes the description of a new simulated bus, separate from the source
        // bus.
        auto target = makeBus(bus.toUtf8().constData());
        const Result r = runOn(*target, QString("config load %1 %2").arg(file, options));
        QCOMPARE(r.code, code);
        // The expected message has the placeholder FILE, replaced here by this test's file path.
        message.replace("FILE", file);
        if (code != 0) {
            QCOMPARE(r.err, "zltctl: " + message + "\n");
            // A refused load makes no setting call on the target.
            QCOMPARE(test::settingCalls(*target), QStringList());
            // Compared, another model is refused alike.
            if (message.contains(".model: "))
                QCOMPARE(runOn(*target, "config diff 3 " + file).err, "zltctl: " + message + "\n");
        } else {
            QCOMPARE(target->deviceAt(3)->resolution, 1000);
            // The cloned device reports under its own serial number 101, and resolution is the
            // last setting written.
            QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).last(), QString("3\tT7\t101\tresolution\tset"));
        }
    }

    // In a bus file, another model where a device would go is named by its
    // key, by load (which writes nothing) and by diff.
    void otherModelInBusFile()
    {
        auto source = makeBus(kBench);
        const QString file = m_dir.filePath("other.json");
        QCOMPARE(runOn(*source, "config save --all " + file).code, 0);
        // Address 13 holds a W6 where the file has the VL3. The file's devices are in address
        // order 0, 3, 13, which makes the VL3 devices[2].
        auto target = makeBus("T7 100 3; QC4 200 0; W6 401 13");
        const QString message = "zltctl: " + file
            + ": devices[2].model: the file's device is a VL3, the device at address 13 is a W6\n";
        for (const QString &command : {"config load " + file, "config diff 13 " + file}) {
            const Result r = runOn(*target, command);
            QCOMPARE(r.code, 1);
            QCOMPARE(r.err, message);
        }
        // Neither command made a setting call, not even for the devices that do match.
        QCOMPARE(test::settingCalls(*target), QStringList());
    }

    // A device of the file not on the bus: the others are restored, the
    // missing one is named, and the exit status says it did not all go in.
    void missingDevice()
    {
        auto source = makeBus(kBench);
        const QString file = m_dir.filePath("missing.json");
        QCOMPARE(runOn(*source, "config save --all " + file).code, 0);
        // The target copies the bench's values but has no VL3. Its "2 not written" below are the
        // VL3's mode and resolution, and no other device needs a write.
        auto target = makeBus("T7 100 3 res=1000 mode=0x04; QC4 200 0 fw=0x0102 mode=0x55 res1=1000 res2=2000"
                              " res3=3000 res4=65536 cmr2=0x3A; W6 400 10");
        const Result r = runOn(*target, "config load " + file);
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.contains("13\tVL3\t300\t-\tnot restored: no device for VL3 #300 on the bus (none by its serial "
                               "number, none at address 13)\n"));
        QCOMPARE(r.err, "zltctl: " + file + " did not go in whole: 0 settings failed, 2 not written\n");
        // The devices that are present already hold the file's values, so restoring them makes no
        // setting call.
        QCOMPARE(test::settingCalls(*target), QStringList());
    }
};

// Runs the tests without a GUI application, since the tests only use files, processes and streams.
QTEST_GUILESS_MAIN(TestZltctlConfig)
#include "tst_zltctl_config.moc"
