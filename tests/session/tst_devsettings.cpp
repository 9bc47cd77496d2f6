// Device settings over simulated devices: read, written to a file and read
// back, put back into changed devices; files refused whole with the key and
// the reason; clones asked for and other models refused with nothing written;
// a restore cut short by a device that stops answering, in process and over
// zlt-busd; the last known settings and the replacement offers.

#include "session/DeviceSettings.h"
#include "session/KnownSettings.h"
#include "session/SettingsRestore.h"

#include "support/BusdProcess.h"
#include "support/CtlRun.h"
#include "support/TestFiles.h"

#include "model/DeviceTable.h"
#include "bus/status/ZltStatus.h"
#include "bus/drivers/SerialBus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace zlt;
using namespace zlt::settings;
using test::makeBus;

namespace {

// Tests reading device settings from simulated buses, writing them to JSON files and putting them
// back. readDevice gives a DeviceRecord; deviceFile or busFile turns records into a file, and
// readFile or parseFile brings them back. planDevice or planBus matches records to devices, and
// apply writes each step and reports each item, with its options giving consent, a dry run and a
// progress callback. KnownSettings keeps records per model and serial and supplies
// replacementOffers. kBench, a five-device bus description in makeBus's text form, is the bus most
// tests start from.
const char *const kBench = "T7 100 3 fw=0x020A res=1000 mode=0x04;"
                           "QC4 200 0 fw=0x0102 mode=0x55 res1=1000 res2=2000 res3=3000 res4=65536 cmr2=0x3A;"
                           "VL3 300 13 res=500 mode=0x12;"
                           "W6 400 10 initout=0x21 initmotors=0x03;"
                           "QC4 201 1 res1=0 res2=2 res3=65536";

// Used as the saved time for every read; the t7, qc4 and w6 texts give the same instant, so
// records read here and files written by hand compare equal.
const QDateTime kSaved = QDateTime(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC);

// The identity of the simulated device at an address; qFatal stops the whole run, since every
// caller relies on a device being there.
DeviceId idAt(sim::SimulatedBus &bus, int32_t address)
{
    const auto d = bus.deviceAt(address);
    if (!d)
        qFatal("no device at %d", address);
    return DeviceId{d->identity.type, d->identity.serial, d->identity.version, d->identity.address};
}

// What a W6's record needs from outside: the power-on values this program set.
DeviceRecord w6Known()
{
    // W6 power-on values are not read from the device, so readDevice takes them from this record;
    // the JSON shows them as 33 (0x21) and 3 (0x03) with the source "last set by this program".
    DeviceRecord known;
    known.type = TypeW6;
    known.serial = 400;
    known.put({"initial_output", 0}, 0x21, Source::Program);
    known.put({"initial_motors", 0}, 0x03, Source::Program);
    return known;
}

// Reads the device at an address at 9600 baud on the line "bench", with the W6 values above and
// kSaved; any read error stops the run.
DeviceRecord readAt(sim::SimulatedBus &bus, int32_t address)
{
    const DeviceRecord known = w6Known();
    const ReadResult read = readDevice(bus, idAt(bus, address), 9600, QStringLiteral("bench"), &known, kSaved);
    if (!read.record)
        qFatal("%s", qPrintable(read.error));
    return *read.record;
}

// Every register a settings file holds, as the device has it (a resolution
// of 0 as the 65536 it means).
QList<int32_t> registers(const sim::SimDevice &d)
{
    const auto counts = [](int32_t resolution) { return resolution == 0 ? 65536 : resolution; };
    // The order depends on the model. A QC4 gives the mode, four resolutions and four cmr values,
    // nine in all; a W6 gives its two power-on values; other models give mode and resolution.
    // roundTrip compares these lists before and after a restore.
    switch (d.type()) {
    case TypeQC4:
        return {d.mode, counts(d.portResolution[0]), counts(d.portResolution[1]), counts(d.portResolution[2]),
                counts(d.portResolution[3]), d.cmr[0], d.cmr[1], d.cmr[2], d.cmr[3]};
    case TypeW6: return {d.initialOutputs, d.initialMotors};
    default: return {d.mode, counts(d.resolution)};
    }
}

// Other values in every register.
void scramble(sim::SimDevice &d)
{
    // XOR with 0x81 changes the mode whatever it held; together with the other new values, this
    // makes the register list differ, which roundTrip checks.
    d.mode ^= 0x81;
    d.resolution = 777;
    d.portResolution = {10, 20, 30, 40};
    d.cmr = {1, 2, 3, 4};
    d.initialOutputs = 0;
    d.initialMotors = 0;
}

QStringList texts(const DeviceReport &report)
{
    QStringList list;
    for (const ItemReport &item : report.items)
        list << plainName(item.key, report.assignment.target->type) + QStringLiteral(": ") + item.text;
    return list;
}

// A device file around one device object's text.
QByteArray deviceText(const QString &device)
{
    // A file of format version 1 holding a single device object.
    return QStringLiteral(R"({"format_version": 1, "device": {%1}})").arg(device).toUtf8();
}

QString t7(const QString &settings, const QString &extra = {})
{
    // extra goes after the settings object, inside the device object, for keys such as "line" or
    // an unknown key.
    return QStringLiteral(R"("model": "T7", "serial": 100, "firmware": "2.10", "address": 3, "baud_rate": 9600,)"
                          R"( "saved": "2026-12-17T09:30:00Z", "settings": {%1}%2)")
        .arg(settings, extra);
}

QString qc4(const QString &settings)
{
    return QStringLiteral(R"("model": "QC4", "serial": 200, "firmware": "1.02", "address": 0, "baud_rate": 9600,)"
                          R"( "saved": "2026-12-17T09:30:00Z", "settings": {%1})")
        .arg(settings);
}

QString w6(const QString &settings)
{
    return QStringLiteral(R"("model": "W6", "serial": 400, "firmware": "1.00", "address": 10, "baud_rate": 9600,)"
                          R"( "saved": "2026-12-17T09:30:00Z", "settings": {%1})")
        .arg(settings);
}

// The settings kBench's T7 #100 reads back as; mode 0x04 is 4.
const QString kT7Settings = QStringLiteral(R"("mode": 4, "resolution": 1000)");
// The settings of kBench's QC4 #200: mode 0x55 is 85, and its cmr2 of 0x3A is the 58 in second
// place.
const QString kQC4Settings
    = QStringLiteral(R"("mode": 85, "resolution": [1000, 2000, 3000, 65536], "cmr": [56, 58, 56, 56])");

} // namespace

class TestDeviceSettings : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("expected");  // the record's settings as JSON
        // Compact JSON with its keys in sorted order, as QJsonObject writes them.
        QTest::newRow("T7") << 3 << R"({"mode":4,"resolution":1000})";
        QTest::newRow("QC4") << 0 << R"({"cmr":[56,58,56,56],"mode":85,"resolution":[1000,2000,3000,65536]})";
        QTest::newRow("VL3") << 13 << R"({"mode":18,"resolution":500})";
        // QC4 #201 has res1=0, which reads back as 65536; its fourth port, not given in kBench, is
        // expected as 3600.
        QTest::newRow("QC4 register 0") << 1 << R"({"cmr":[56,56,56,56],"mode":85,"resolution":[65536,2,65536,3600]})";
        // W6 values carry their source, and come from w6Known rather than from the device.
        QTest::newRow("W6") << 10
                            << R"({"initial_motors":{"source":"last set by this program","value":3},)"
                               R"("initial_output":{"source":"last set by this program","value":33}})";
    }

    // Read, saved, read back from the file, put back into a device whose
    // every setting was changed: the device holds the saved values again, and
    // a second restore finds nothing to write.
    void roundTrip()
    {
        QFETCH(int, address);
        QFETCH(QString, expected);
        auto bus = makeBus(kBench);
        QCOMPARE(bus->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // The registers before anything changes, to compare with the state after the restore.
        const QList<int32_t> before = registers(*bus->deviceAt(address));
        const DeviceRecord record = readAt(*bus, address);
        QCOMPARE(QJsonDocument(toJson(record).value("settings").toObject()).toJson(QJsonDocument::Compact),
                 expected.toUtf8());

        QTemporaryDir dir;
        const QString path = dir.filePath("device.json");
        QString error;
        // deviceFile writes a one-device file, which is read back from the path.
        QVERIFY2(writeFile(path, deviceFile(record), error), qPrintable(error));
        const SettingsFile file = readFile(path);
        QVERIFY2(file.ok(), qPrintable(file.errorText()));
        QCOMPARE(file.devices.size(), size_t(1));
        // A one-device file, not a bus file.
        QVERIFY(!file.bus);
        QCOMPARE(toJson(file.devices[0]), toJson(record));
        QCOMPARE(file.devices[0].saved, kSaved);

        // scramble changes every register, so the restore has something to write.
        bus->modifyDevice(address, scramble);
        QVERIFY(registers(*bus->deviceAt(address)) != before);
        // Same model and serial gives Match::Same, which needs no consent.
        const Plan plan = planDevice(file.devices[0], idAt(*bus, address));
        QCOMPARE(plan.steps[0].match, Match::Same);
        QVERIFY(!plan.needsConsent());
        std::vector<DeviceReport> reports = apply(*bus, plan, file.devices, {});
        QVERIFY2(allOk(reports), qPrintable(texts(reports[0]).join('\n')));
        QCOMPARE(registers(*bus->deviceAt(address)), before);
        for (const ItemReport &item : reports[0].items) {
            // W6 values cannot be read back, so they are reported as Written; the other models'
            // items report Set.
            const Outcome expectedOutcome = address == 10 ? Outcome::Written : Outcome::Set;
            QCOMPARE(item.outcome, expectedOutcome);
            QCOMPARE(item.text, address == 10 ? QString("written, cannot be read back") : QString("set"));
        }

        // Again: every readable setting is unchanged and nothing readable is written.
        bus->clearCalls();
        // clearCalls just before this lets settingCalls below see only this second apply.
        reports = apply(*bus, plan, file.devices, {});
        QVERIFY(allOk(reports));
        for (const ItemReport &item : reports[0].items)
            QCOMPARE(item.outcome, address == 10 ? Outcome::Written : Outcome::Unchanged);
        // The W6's write-only values are written again each time, so only the other models must
        // make no setting call.
        if (address != 10)
            QCOMPARE(test::settingCalls(*bus), QStringList());
    }

    // A dry run reads and reports; it writes nothing.
    void dryRunWritesNothing()
    {
        auto bus = makeBus(kBench);
        QCOMPARE(bus->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // Records of T7 #100 and the W6, taken before the T7's resolution is changed to 2000.
        const std::vector<DeviceRecord> file{readAt(*bus, 3), readAt(*bus, 10)};
        bus->modifyDevice(3, [](sim::SimDevice &d) { d.resolution = 2000; });
        bus->clearCalls();
        // The second option asks for a dry run: settings are read and compared, and each change is
        // reported as one that would happen.
        const auto reports = apply(*bus, planBus(file, {idAt(*bus, 3), idAt(*bus, 10)}), file, {false, true, {}});
        // No setting call reached the bus.
        QCOMPARE(test::settingCalls(*bus), QStringList());
        QCOMPARE(texts(reports[0]), QStringList({"mode: unchanged", "resolution: would change from 2000 to 1000"}));
        QCOMPARE(texts(reports[1]), QStringList({"power-on outputs: would be written (0x21), cannot be read back",
                                                 "power-on motors: would be written (0x03), cannot be read back"}));
    }

    // Same model, other serial number: refused without consent, and nothing
    // is written; with consent written. Another model: refused either way.
    void cloneAndOtherModel_data()
    {
        QTest::addColumn<QString>("target");   // the bus the T7 #100 file goes to
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("match");
        QTest::addColumn<QString>("refusal");
        // A T7 with another serial is a Clone.
        QTest::newRow("clone refused") << "T7 101 3 res=200" << false << int(Match::Clone)
                                       << "T7 #101 at address 3 is not T7 #100: copying its settings needs consent";
        QTest::newRow("clone agreed") << "T7 101 3 res=200" << true << int(Match::Clone) << "";
        // A QC4 at address 3 is OtherModel, refused even with consent.
        QTest::newRow("other model") << "QC4 101 3" << true << int(Match::OtherModel)
                                     << "the file's device is a T7, the device at address 3 is a QC4";
    }

    void cloneAndOtherModel()
    {
        QFETCH(QString, target);
        QFETCH(bool, consent);
        QFETCH(int, match);
        QFETCH(QString, refusal);
        // The T7 #100 file, with mode 4 and resolution 1000.
        const SettingsFile file = parseFile(deviceText(t7(kT7Settings)));
        QVERIFY2(file.ok(), qPrintable(file.errorText()));
        auto bus = makeBus(target.toUtf8().constData());
        QCOMPARE(bus->InitializeZLT(0, 0), int32_t(ZLT_OK));
        bus->clearCalls();
        const Plan plan = planDevice(file.devices[0], idAt(*bus, 3));
        QCOMPARE(int(plan.steps[0].match), match);
        // Only a clone asks for consent.
        QCOMPARE(plan.needsConsent(), match == int(Match::Clone));
        const auto reports = apply(*bus, plan, file.devices, {consent, false, {}});
        QCOMPARE(reports[0].refusal, refusal);
        // applied is true exactly when there is no refusal.
        QCOMPARE(reports[0].applied, refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(texts(reports[0]), QStringList({"mode: set", "resolution: set"}));
            // The file's 1000 replaces the clone's 200.
            QCOMPARE(bus->deviceAt(3)->resolution, 1000);
        } else {
            // When refused, there is no setting call and no item report.
            QCOMPARE(test::settingCalls(*bus), QStringList());
            QVERIFY(reports[0].items.empty());
        }
    }

    // A bus file: by serial wherever the device is now, then by model and
    // address; another model and an empty address are refused with reasons.
    void busPlan()
    {
        auto saved = makeBus(kBench);
        QCOMPARE(saved->InitializeZLT(0, 0), int32_t(ZLT_OK));
        std::vector<DeviceRecord> file;
        // In kBench, addresses 3, 0, 13 and 10 hold T7 #100, QC4 #200, VL3 #300 and W6 #400; the
        // file keeps that order.
        for (int32_t address : {3, 0, 13, 10})
            file.push_back(readAt(*saved, address));
        const SettingsFile parsed = parseFile(busFile(file));
        QVERIFY2(parsed.ok(), qPrintable(parsed.errorText()));
        QVERIFY(parsed.bus);
        QCOMPARE(parsed.devices.size(), size_t(4));

        // T7 #100 moved to 5, a new T7 #101 at its old address 3, another QC4
        // at 0, a W6 where the VL3 was, nothing at 10.
        auto now = makeBus("T7 100 5; T7 101 3; QC4 201 0; W6 401 13");
        QCOMPARE(now->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // Steps follow the file's order. T7 #100 is found by serial at 5. QC4 #200 goes by address
        // 0, where #201 sits, as a clone. VL3 #300 meets a W6 at 13. W6 #400 finds nothing at 10.
        const Plan plan = planBus(parsed.devices, {idAt(*now, 5), idAt(*now, 3), idAt(*now, 0), idAt(*now, 13)});
        QCOMPARE(plan.steps.size(), size_t(4));
        QCOMPARE(plan.steps[0].match, Match::Same);
        QCOMPARE(plan.steps[0].target->address, 5);
        QCOMPARE(plan.steps[1].match, Match::Clone);
        QCOMPARE(plan.steps[1].target->serial, 201);
        QCOMPARE(plan.steps[2].match, Match::OtherModel);
        QCOMPARE(plan.steps[2].note, QString("the file's device is a VL3, the device at address 13 is a W6"));
        QCOMPARE(plan.steps[3].match, Match::Missing);
        QCOMPARE(plan.steps[3].note, QString("no device for W6 #400 on the bus (none by its serial number, none at address 10)"));
        // With a clone among the steps, consent is needed; with steps that cannot be applied, the
        // plan is incomplete.
        QVERIFY(plan.needsConsent());
        QVERIFY(plan.incomplete());

        // The T7 the file has by serial is not also taken for a clone of another.
        const Plan taken = planBus({parsed.devices[0], parsed.devices[0]}, {idAt(*now, 5)});
        // A device matched by serial is used once, so the second copy of the record finds no
        // device.
        QCOMPARE(taken.steps[0].match, Match::Same);
        QCOMPARE(taken.steps[1].match, Match::Missing);
    }

    // Every bad file is refused as a whole, naming the key and the reason.
    void badFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");  // the first problem's text
        // The first problem names the key path and the reason; for text that is not JSON, it gives
        // the byte offset.
        QTest::newRow("not JSON") << QByteArray("mode=4") << "not JSON: illegal value at byte 1";
        QTest::newRow("not an object") << QByteArray("[1]") << "not a settings file: the JSON is not an object";
        QTest::newRow("no version") << QByteArray(R"({"device": {}})") << "format_version: missing key";
        QTest::newRow("newer version") << QByteArray(R"({"format_version": 2, "device": {}})")
                                       << "format_version: version 2 is newer than this program reads (1)";
        QTest::newRow("version as text") << QByteArray(R"({"format_version": "1", "device": {}})")
                                         << "format_version: a text where a whole number is expected";
        QTest::newRow("no device") << QByteArray(R"({"format_version": 1})")
                                   << "device: missing key (or \"devices\" for a bus)";
        // Unknown top-level keys are refused, not ignored.
        QTest::newRow("unknown top key") << QByteArray(R"({"format_version": 1, "colour": 1, "device": {}})")
                                         << "colour: unknown key";
        QTest::newRow("missing serial") << deviceText(t7(kT7Settings).remove(R"("serial": 100, )"))
                                        << "device.serial: missing key";
        QTest::newRow("unknown device key") << deviceText(t7(kT7Settings, R"(, "colour": "red")"))
                                            << "device.colour: unknown key";
        QTest::newRow("unknown model") << deviceText(t7(kT7Settings).replace(R"("T7")", R"("T8")"))
                                       << "device.model: unknown model 'T8' (T7, QC4, VL3 or W6)";
        // Addresses run from 0 to 14.
        QTest::newRow("address out of range") << deviceText(t7(kT7Settings).replace(R"("address": 3)", R"("address": 15)"))
                                              << "device.address: 15 is outside 0..14";
        QTest::newRow("bad time") << deviceText(t7(kT7Settings).replace("2026-12-17T09:30:00Z", "yesterday"))
                                  << "device.saved: 'yesterday' is not a time such as 2026-12-17T09:30:00Z";
        QTest::newRow("bad firmware") << deviceText(t7(kT7Settings).replace(R"("2.10")", R"("two")"))
                                      << "device.firmware: 'two' is not a version such as 1.05";
        // Every setting of the model is required.
        QTest::newRow("missing setting") << deviceText(t7(R"("mode": 4)")) << "device.settings.resolution: missing key";
        QTest::newRow("setting of another model") << deviceText(t7(kT7Settings + R"(, "cmr": 56)"))
                                                  << "device.settings.cmr: unknown key";
        // Resolution must lie in 2..65536; a file holds 65536 where the device has 0.
        QTest::newRow("resolution too small") << deviceText(t7(R"("mode": 4, "resolution": 1)"))
                                              << "device.settings.resolution: 1 is outside 2..65536";
        QTest::newRow("mode too big") << deviceText(t7(R"("mode": 256, "resolution": 1000)"))
                                      << "device.settings.mode: 256 is outside 0..255";
        QTest::newRow("mode as text") << deviceText(t7(R"("mode": "0x04", "resolution": 1000)"))
                                      << "device.settings.mode: a text where a whole number is expected";
        QTest::newRow("fraction") << deviceText(t7(R"("mode": 4.5, "resolution": 1000)"))
                                  << "device.settings.mode: 4.5 is not a whole number";
        QTest::newRow("null") << deviceText(t7(R"("mode": null, "resolution": 1000)"))
                              << "device.settings.mode: null where a whole number is expected";
        // Both resolution[0] and the short cmr list are wrong; the resolution is reported first.
        QTest::newRow("ports short") << deviceText(qc4(R"("mode": 85, "resolution": [1, 2, 3, 4], "cmr": [56, 58, 56])"))
                                     << "device.settings.resolution[0]: 1 is outside 2..65536";
        // The resolutions are valid here, so the cmr count is the first problem.
        QTest::newRow("three cmr") << deviceText(qc4(R"("mode": 85, "resolution": [2, 2, 3, 4], "cmr": [56, 58, 56])"))
                                   << "device.settings.cmr: 3 values where the QC4 has 4 ports";
        QTest::newRow("cmr out of range")
            << deviceText(qc4(R"("mode": 85, "resolution": [1000, 2000, 3000, 65536], "cmr": [56, 58, 256, 56])"))
            << "device.settings.cmr[2]: 256 is outside 0..255";
        QTest::newRow("cmr not a list") << deviceText(qc4(R"("mode": 85, "resolution": [2, 2, 3, 4], "cmr": 56)"))
                                        << "device.settings.cmr: a number where a list of 4 is expected";
        // W6 values must be objects with a value and a source.
        QTest::newRow("write-only bare") << deviceText(w6(R"("initial_output": 33)"))
                                         << "device.settings.initial_output: a number where an object is expected";
        QTest::newRow("write-only source")
            << deviceText(w6(R"("initial_output": {"value": 33, "source": "a guess"})"))
            << "device.settings.initial_output.source: 'a guess' is neither 'last set by this program' nor 'from a file'";
        QTest::newRow("write-only range") << deviceText(w6(R"("initial_motors": {"value": -1, "source": "from a file"})"))
                                         << "device.settings.initial_motors.value: -1 is outside 0..255";
        QTest::newRow("both kinds") << QByteArray(R"({"format_version": 1, "device": {}, "devices": []})")
                                    << "devices: a file holds either \"device\" or \"devices\", not both";
        QTest::newRow("devices not a list") << QByteArray(R"({"format_version": 1, "devices": {}})")
                                            << "devices: an object where a list is expected";
        // Problems in a bus file are named by the device's index, here the second device.
        QTest::newRow("second device bad")
            << QStringLiteral(R"({"format_version": 1, "devices": [{%1}, {%2}]})")
                   .arg(t7(kT7Settings), qc4(kQC4Settings).replace(R"("address": 0)", R"("address": -1)"))
                   .toUtf8()
            << "devices[1].address: -1 is outside 0..14";
        // The same model and serial twice names the later copy.
        QTest::newRow("device twice")
            << QStringLiteral(R"({"format_version": 1, "devices": [{%1}, {%1}]})").arg(t7(kT7Settings)).toUtf8()
            << "devices[1].serial: T7 #100 is also devices[0]";
        QTest::newRow("bus of no device") << QByteArray(R"({"format_version": 1, "devices": []})")
                                          << "devices: the file holds no device";
        // A duplicate key is reported rather than the 300 being out of range.
        QTest::newRow("key twice") << deviceText(t7(R"("mode": 300, "mode": 9, "resolution": 1000)"))
                                   << "device.settings.mode: duplicated key";
        QTest::newRow("key twice, once escaped")
            << deviceText(t7(R"("mode": 4, "resolution": 1000, "mo\u0064e": 4)")) << "device.settings.mode: duplicated key";
        QTest::newRow("top key twice")
            << QStringLiteral(R"({"format_version": 1, "device": {%1}, "format_version": 1})").arg(t7(kT7Settings)).toUtf8()
            << "format_version: duplicated key";
        // The second device gives its serial twice.
        QTest::newRow("key twice in a bus's second device")
            << QStringLiteral(R"({"format_version": 1, "devices": [{%1}, {%2, "serial": 200}]})")
                   .arg(t7(kT7Settings), qc4(kQC4Settings))
                   .toUtf8()
            << "devices[1].serial: duplicated key";
    }

    void badFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        const SettingsFile file = parseFile(text);
        QVERIFY(!file.ok());
        QCOMPARE(file.problems.front().text(), problem);
        // Nothing of a bad file can be applied.
        QVERIFY(file.devices.empty());
    }

    // Many problems: each device given more than once named once, at most 20
    // problems named and then how many more, whatever the file's size.
    void manyProblems_data()
    {
        QTest::addColumn<QStringList>("devices");   // model serial mode, one a device
        QTest::addColumn<QStringList>("problems");  // every problem's text
        QStringList copies;
        for (int i = 0; i < 3000; ++i)
            copies << "T7 100 4";
        // 3000 copies give one problem, at the first repeat, with the count of copies.
        QTest::newRow("3000 copies of one device")
            << copies << QStringList{"devices[1].serial: T7 #100 is also devices[0] (3000 copies in all)"};
        // The count is added for the T7's three copies, but not for the QC4's two.
        QTest::newRow("two devices each more than once")
            << QStringList{"T7 100 4", "QC4 200 85", "T7 100 4", "QC4 200 85", "T7 100 4"}
            << QStringList{"devices[2].serial: T7 #100 is also devices[0] (3 copies in all)",
                           "devices[3].serial: QC4 #200 is also devices[1]"};
        QStringList bad;
        QStringList first20;
        for (int i = 0; i < 30; ++i) {
            bad << QStringLiteral("T7 %1 256").arg(i + 1);
            if (i < 20)
                first20 << QStringLiteral("devices[%1].settings.mode: 256 is outside 0..255").arg(i);
        }
        // 30 bad modes: the first 20 are named, then "and 10 more".
        QTest::newRow("30 bad devices") << bad << first20 + QStringList{"and 10 more"};
        QStringList badCopies;
        for (int i = 0; i < 3000; ++i)
            badCopies << "T7 100 256";
        // 3000 bad modes plus one duplicate problem make 3001 problems; naming 20 leaves 2981.
        QTest::newRow("3000 bad copies") << badCopies << first20 + QStringList{"and 2981 more"};
    }

    void manyProblems()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, problems);
        QStringList objects;
        for (const QString &device : devices) {
            const QStringList f = device.split(u' ');
            // QC4 entries always take kQC4Settings; for a T7, the third field is the mode.
            const QString settings = f[0] == "QC4" ? kQC4Settings : QStringLiteral(R"("mode": %1, "resolution": 1000)").arg(f[2]);
            // The serial of either template is replaced by the second field.
            objects << (f[0] == "QC4" ? qc4(settings) : t7(settings)).replace(R"("serial": 100)", R"("serial": )" + f[1])
                           .replace(R"("serial": 200)", R"("serial": )" + f[1]);
        }
        const QByteArray text = QStringLiteral(R"({"format_version": 1, "devices": [{%1}]})")
                                    .arg(objects.join(QStringLiteral("}, {")))
                                    .toUtf8();
        // Even 3000 devices stay under 1 MB, the most notReadWhole shows a settings file may hold.
        QVERIFY(text.size() < 1024 * 1024);
        const SettingsFile file = parseFile(text);
        QStringList got;
        for (const Problem &p : file.problems)
            got << p.text();
        QCOMPARE(got, problems);
        QVERIFY(file.devices.empty());
    }

    // What is not a settings file is refused before it is read: anything but
    // a regular file, and a file larger than any settings file.
    void notReadWhole_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");  // PATH stands for the path
        QTest::newRow("device") << "/dev/zero" << "cannot read PATH: not a regular file (a character device)";
        QTest::newRow("directory") << "directory" << "cannot read PATH: not a regular file (a directory)";
        QTest::newRow("FIFO") << "fifo" << "cannot read PATH: not a regular file (a FIFO)";
        // 50 MB is 52428800 bytes, above the limit of 1048576.
        QTest::newRow("50 MB") << "large" << "cannot read PATH: 52428800 bytes, more than a settings file holds (at most 1048576)";
        QTest::newRow("missing") << "missing" << "cannot read PATH: No such file or directory";
    }

    void notReadWhole()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QString path = dir.filePath(kind);
        // /dev/zero is used by its own path; the other kinds are made in the temporary folder,
        // except "missing", which is never made.
        if (kind == "/dev/zero") {
            path = kind;
        } else if (kind == "directory") {
            QVERIFY(QDir(dir.path()).mkdir(kind));
        } else if (kind == "fifo") {
            // A FIFO with no writer would block a read, so it must be refused by its type alone.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "large") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(50 * 1024 * 1024));  // sparse: no disk used
        }
        const SettingsFile file = readFile(path);
        QCOMPARE(file.errorText(), problem.replace("PATH", path));
        QVERIFY(file.devices.empty());
    }

    void goodFilesOfEveryKind()
    {
        // Write-only values may be absent (not known), a line may be named.
        for (const QByteArray &text : {deviceText(w6("")), deviceText(t7(kT7Settings, R"(, "line": "/dev/ttyUSB0")")),
                                       deviceText(qc4(kQC4Settings))}) {
            // An empty W6 settings object and an extra "line" key are both accepted.
            const SettingsFile file = parseFile(text);
            QVERIFY2(file.ok(), qPrintable(file.errorText()));
        }
        // The "line" value is kept on the record.
        QCOMPARE(parseFile(deviceText(t7(kT7Settings, R"(, "line": "/dev/ttyUSB0")"))).devices[0].line,
                 QString("/dev/ttyUSB0"));
    }

    // A device that stops answering half way: what was written before says
    // so, the rest is "not written", and nothing after is reported set.
    void interrupted()
    {
        auto bus = makeBus(kBench);
        QCOMPARE(bus->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // Takes the record of QC4 #200 at address 0; every register is then changed.
        const std::vector<DeviceRecord> file{readAt(*bus, 0)};
        bus->modifyDevice(0, scramble);
        // Silenced right after the second port's resolution is written.
        bool silenced = false;
        // A delay per call, which the sleeper below is handed, gives it a chance to act after each
        // call.
        bus->setCallDelay(std::chrono::milliseconds(1));
        bus->setSleeper([&](std::chrono::microseconds) {
            const auto last = bus->lastCall();
            // arguments[1] is the port counted from 0, so 1 is the second port.
            if (!silenced && last && last->operation == "QC4SetResolution" && last->arguments.at(1) == 1) {
                silenced = true;
                bus->setSilent(0, true);
            }
        });
        const auto reports = apply(*bus, planDevice(file[0], idAt(*bus, 0)), file, {});
        QVERIFY(silenced);
        QVERIFY(!allOk(reports));
        const QStringList got = texts(reports[0]);
        // Nine items, one per QC4 register: the mode, four resolutions and four cmr values.
        QCOMPARE(got.size(), 9);
        QCOMPARE(got.mid(0, 2), QStringList({"mode: set", "port 1 resolution: set"}));
        // The write reached the device, but the read after it got no answer.
        QVERIFY2(got[2].startsWith("port 2 resolution: written, not read back: No answer"), qPrintable(got[2]));
        for (const QString &rest : got.mid(3))
            QVERIFY2(rest.endsWith(": not written"), qPrintable(rest));
        QCOMPARE(reports[0].items[2].outcome, Outcome::Failed);
        // The device had taken the value that could not be read back.
        QCOMPARE(bus->deviceAt(0)->portResolution[1], 2000);
        // The third port keeps scramble's 30, because nothing after the failure was written.
        QCOMPARE(bus->deviceAt(0)->portResolution[2], 30);
    }

    // The same over the serial driver and zlt-busd, whose control line
    // silences the device while the restore waits on its progress.
    void interruptedOverTheWire()
    {
        QProcess server;
        // startServer returns the terminal the driver opens, or an empty string if the server did
        // not start.
        const QString terminal = test::startServer(server, {"--bus-text", kBench, "--control", "--turnaround", "0"});
        QVERIFY2(!terminal.isEmpty(), server.readAllStandardError().constData());
        auto driver = std::make_unique<SerialBus>(terminal.toStdString(), 9600);
        // Slack for a server kept from the processor on a loaded machine.
        SerialBus::Timing timing = driver->timing();
        timing.marginMs = 300;
        driver->setTiming(timing);
        QCOMPARE(driver->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // QC4 #200 at address 0 with firmware 0x0102, as kBench gives it.
        const DeviceId qc4Id{TypeQC4, 200, 0x0102, 0};
        const ReadResult read = readDevice(*driver, qc4Id, 9600, {}, nullptr, kSaved);
        QVERIFY2(read.record, qPrintable(read.error));
        DeviceRecord wanted = *read.record;
        // Three values differ from what was read, so there is something to write.
        wanted.put({"mode", 0}, 0x11, Source::Device);
        wanted.put({"resolution", 0}, 1111, Source::Device);
        wanted.put({"resolution", 1}, 2222, Source::Device);
        RestoreOptions options;
        QString answer;
        // Called as each item is reported; after the mode item, the device is silenced, so the
        // next write gets no answer.
        options.progress = [&](const DeviceReport &, const ItemReport &item) {
            if (item.key == SettingKey{"mode", 0})
                answer = test::controlAnswer(server, "silent 0 on");
        };
        const auto reports = apply(*driver, planDevice(wanted, qc4Id), {wanted}, options);
        QCOMPARE(answer, QString("ok"));
        const QStringList got = texts(reports[0]);
        QCOMPARE(got.value(0), QString("mode: set"));
        // Over the wire, the silenced write itself fails, whereas in interrupted the value reached
        // the device.
        QVERIFY2(got.value(1).startsWith("port 1 resolution: failed: No answer"), qPrintable(got.value(1)));
        for (const QString &rest : got.mid(2))
            QVERIFY2(rest.endsWith(": not written"), qPrintable(rest));
        // quit ends the server, which must exit within 10 seconds.
        QCOMPARE(test::controlAnswer(server, "quit"), QString("ok"));
        driver->CloseZLT();
        QVERIFY(server.waitForFinished(10000));
    }

    // The store keeps one record per model and serial; the write-only values
    // it was told of stay when the settings are read again.
    void knownSettingsKept()
    {
        QTemporaryDir dir;
        // A fresh folder, so nothing is known yet.
        KnownSettings store(dir.filePath("known"));
        QVERIFY(!store.find(TypeW6, 400));
        const DeviceId w6Id{TypeW6, 400, 0x0100, 10};
        QString error;
        // noteSet records one value the program wrote, with Source::Program.
        QVERIFY2(store.noteSet(w6Id, "bench", {"initial_output", 0}, 0x21, &error), qPrintable(error));
        auto kept = store.find(TypeW6, 400);
        QVERIFY(kept);
        QCOMPARE(kept->find({"initial_output", 0})->value, 0x21);
        QCOMPARE(kept->find({"initial_output", 0})->source, Source::Program);
        // A value that was never noted stays absent.
        QVERIFY(!kept->find({"initial_motors", 0}));

        // Read again (the device cannot say): the noted value is carried over.
        auto bus = makeBus(kBench);
        QCOMPARE(bus->InitializeZLT(0, 0), int32_t(ZLT_OK));
        // Read without a known record, the W6 gives no settings; keep still carries the noted
        // value over.
        const ReadResult read = readDevice(*bus, w6Id, 9600, "bench", nullptr, kSaved);
        QVERIFY(read.record);
        QVERIFY(read.record->settings.empty());
        QVERIFY(store.keep(*read.record, &error));
        QCOMPARE(store.find(TypeW6, 400)->find({"initial_output", 0})->value, 0x21);

        // A T7: a change alone does not make a file; its settings read do.
        const DeviceRecord t7Record = readAt(*bus, 3);
        QVERIFY(store.keep(t7Record, &error));
        QCOMPARE(toJson(*store.find(TypeT7, 100)), toJson(t7Record));
        QCOMPARE(store.all().size(), size_t(2));
        // A key the model lacks is refused with this message.
        QVERIFY(!store.noteSet(idAt(*bus, 3), "bench", {"initial_output", 0}, 1, &error));
        QCOMPARE(error, QString("the T7 has no setting 'initial_output'"));

        // A damaged file is skipped, not taken.
        QVERIFY(test::writeFile(store.fileOf(TypeVL3, 300), "{"));
        // A file that is not valid JSON is neither found nor counted.
        QVERIFY(!store.find(TypeVL3, 300));
        QCOMPARE(store.all().size(), size_t(2));

        QVERIFY(store.decline({TypeT7, 100, 101}));
        QVERIFY(store.decline({TypeT7, 100, 101}));
        // Declining twice keeps one pair, and a new store on the same folder reads it back.
        QCOMPARE(KnownSettings(dir.filePath("known")).declined(), std::vector<DeclinedPair>({{TypeT7, 100, 101}}));
    }

    void folderFromTheEnvironment()
    {
        QTemporaryDir dir;
        // When set, the variable overrides the folder; when unset, the default is used.
        qputenv(KnownSettings::kFolderVariable, QFile::encodeName(dir.path()));
        QCOMPARE(KnownSettings().folder(), dir.path());
        qunsetenv(KnownSettings::kFolderVariable);
        QCOMPARE(KnownSettings().folder(), KnownSettings::defaultFolder());
        QVERIFY(KnownSettings::defaultFolder().endsWith("/ZLT Explorer/device-settings"));
    }

    // A T7 swapped for another in the bus description: the scan finds the new
    // one where the old was last seen, and the offer names what differs.
    void replacementOffered()
    {
        QTemporaryDir dir;
        KnownSettings store(dir.filePath("known"));
        {
            auto before = makeBus(kBench);
            QCOMPARE(before->InitializeZLT(0, 0), int32_t(ZLT_OK));
            // The store learns all four kBench devices.
            for (int32_t address : {3, 0, 13, 10})
                QVERIFY(store.keep(readAt(*before, address)));
        }
        // T7 #100 at 3 replaced by #140, fresh from the factory; the QC4 replaced by one set alike.
        auto after = makeBus("T7 140 3 res=3600 mode=0x04; QC4 240 0 fw=0x0102 mode=0x55 res1=1000 res2=2000 "
                             "res3=3000 res4=65536 cmr2=0x3A; VL3 300 13 res=500 mode=0x12; W6 400 10");
        QCOMPARE(after->InitializeZLT(0, 0), int32_t(ZLT_OK));
        std::vector<DeviceRecord> found;
        for (int32_t address : {3, 0, 13})
            found.push_back(*readDevice(*after, idAt(*after, address), 9600, "bench", nullptr, kSaved.addSecs(60)).record);

        // Only the T7 is offered: #140 sits where #100 was and differs in resolution, 3600 against
        // 1000. QC4 #240, set alike, gets no offer, and VL3 #300 is the same device.
        auto offers = replacementOffers(store.all(), found, "bench", store.declined());
        QCOMPARE(offers.size(), size_t(1));
        QCOMPARE(offers[0].old.serial, 100);
        QCOMPARE(offers[0].found.serial, 140);
        QCOMPARE(offers[0].differing, std::vector<SettingKey>({{"resolution", 0}}));
        // The offer text names the old device, its address, the new serial and the differing
        // settings.
        QCOMPARE(offers[0].text(), QString("Replace T7 #100 at address 3 by #140 and copy its resolution?"));

        // Accepted: the old settings go to the new device as a clone.
        const Plan plan = planDevice(offers[0].old, idAt(*after, 3));
        // A clone needs consent; once it is given, the old resolution is written.
        QVERIFY(plan.needsConsent());
        QVERIFY(allOk(apply(*after, plan, {offers[0].old}, {true, false, {}})));
        QCOMPARE(after->deviceAt(3)->resolution, 1000);

        // On another line, with the old device still present, or once declined: no offer.
        QVERIFY(replacementOffers(store.all(), found, "other line", {}).empty());
        std::vector<DeviceRecord> withOld = found;
        withOld.push_back(*store.find(TypeT7, 100));
        // The old T7 still answering at address 5 means it was not replaced, so there is no offer.
        withOld.back().address = 5;
        QVERIFY(replacementOffers(store.all(), withOld, "bench", {}).empty());
        // Declining the pair 100 to 140 stops the offer.
        QVERIFY(store.decline({TypeT7, 100, 140}));
        QVERIFY(replacementOffers(store.all(), found, "bench", store.declined()).empty());
        // Once the new device's own record is kept, it is the newest there.
        QVERIFY(store.keep(found[0]));
        QVERIFY(replacementOffers(store.all(), found, "bench", {}).empty());
    }

    void offerWords_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("items");  // name:port
        QTest::addColumn<QString>("text");
        QTest::newRow("T7 both") << int(TypeT7) << QStringList{"mode:0", "resolution:0"}
                                 << "Replace T7 #1234 at address 3 by #1240 and copy its mode and resolution?";
        // Ports count from 0 in keys and from 1 in words: resolution:1 is port 2, and cmr:3 is
        // port 4.
        QTest::newRow("QC4 three") << int(TypeQC4) << QStringList{"mode:0", "resolution:1", "cmr:3"}
                                   << "Replace QC4 #1234 at address 3 by #1240 and copy its mode, port 2 resolution "
                                      "and port 4 count mode register?";
        QTest::newRow("W6") << int(TypeW6) << QStringList{"initial_output:0", "initial_motors:0"}
                            << "Replace W6 #1234 at address 3 by #1240 and copy its power-on outputs and power-on motors?";
    }

    void offerWords()
    {
        QFETCH(int, type);
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        DeviceRecord old;
        old.type = type;
        old.serial = 1234;
        old.address = 3;
        DeviceRecord found = old;
        found.serial = 1240;
        std::vector<SettingKey> keys;
        // Picks the model's keys that the row names as name:port, in settingKeys order.
        for (const SettingKey &key : settingKeys(type)) {
            const QString name = QString::fromLatin1(key.item.data(), qsizetype(key.item.size()));
            if (items.contains(QStringLiteral("%1:%2").arg(name).arg(key.port)))
                keys.push_back(key);
        }
        // Every named item must be a key of the model.
        QCOMPARE(keys.size(), size_t(items.size()));
        QCOMPARE(offerText(old, found, keys), text);
    }
};

QTEST_GUILESS_MAIN(TestDeviceSettings)
#include "tst_devsettings.moc"
