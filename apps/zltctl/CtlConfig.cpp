// config save, load and diff: device settings files (docs/device-settings.md).

#include "CtlSession.h"

#include "model/DeviceTable.h"
#include "bus/status/ZltStatus.h"
#include "session/DeviceSettings.h"
#include "session/KnownSettings.h"
#include "session/SettingsRestore.h"

#include <QDateTime>

namespace zlt::ctl {

namespace {

using namespace zlt::settings;

// The item's bytes are taken as Latin-1 with their explicit length, so they need not end in a
// null.
QString itemName(const SettingKey &key)
{
    return QString::fromLatin1(key.item.data(), qsizetype(key.item.size()));
}

// "mode", "resolution 2": the item and, for an item with ports, the port (1-based).
QString settingName(const SettingKey &key, int32_t type)
{
    // An item the model does not list (null) is named like an item without ports, so an unknown
    // key still prints by its bare name.
    const items::Item *item = itemOf(key, type);
    return item && item->ports > 0 ? QStringLiteral("%1 %2").arg(itemName(key)).arg(key.port + 1) : itemName(key);
}

// The JSON twin of settingName's port: the same 1-based number for an item with ports, and null
// for any other item, so text and JSON count ports alike.
QJsonValue portValue(const SettingKey &key, int32_t type)
{
    const items::Item *item = itemOf(key, type);
    return item && item->ports > 0 ? QJsonValue(key.port + 1) : QJsonValue();
}

// Any outcome not listed above, Outcome::NotWritten among them, falls to the default and reads
// "not written".
QString outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Unchanged: return QStringLiteral("unchanged");
    case Outcome::Set: return QStringLiteral("set");
    case Outcome::Written: return QStringLiteral("written");
    case Outcome::Failed: return QStringLiteral("failed");
    case Outcome::WouldChange: return QStringLiteral("would change");
    default: return QStringLiteral("not written");
    }
}

// Every match not named above falls to the default "missing".
QString matchWord(Match match)
{
    switch (match) {
    case Match::Same: return QStringLiteral("same");
    case Match::Clone: return QStringLiteral("clone");
    case Match::OtherModel: return QStringLiteral("other model");
    default: return QStringLiteral("missing");
    }
}

// Only the identity a plan matches on and a read needs is kept: type, serial, version and address.
DeviceId idOf(const Device &d)
{
    return DeviceId{d.type, d.serial, d.version, d.address};
}

std::vector<DeviceId> idsOf(const std::vector<Device> &devices)
{
    std::vector<DeviceId> ids;
    for (const Device &d : devices)
        ids.push_back(idOf(d));
    return ids;
}

// The settings of a device as they are now; write-only ones from the store.
DeviceRecord readNow(Session &s, const KnownSettings &store, const DeviceId &device)
{
    // The values this device had on earlier runs, if the store has any, are passed to the read so
    // it can fill in write-only settings.
    const auto known = store.find(device.type, device.serial);
    const ReadResult read = readDevice(s.driver(), device, s.settings().baudRate, s.settings().line,
                                       known ? &*known : nullptr, QDateTime::currentDateTimeUtc());
    // A device that cannot be read ends the whole command with exit 1, naming its model, serial
    // and address and carrying the driver's status.
    if (!read.record) {
        throw Stop{ExitFailure,
                   QStringLiteral("%1 at address %2: %3").arg(deviceName(device.type, device.serial)).arg(device.address).arg(read.error),
                   read.status, {}};
    }
    return *read.record;
}

// Reads and parses a settings file, reporting either a read error or every parse problem joined by
// "; " as an argument failure prefixed with the path.
SettingsFile checkedFile(const QString &path)
{
    QByteArray bytes;
    QString error;
    if (!readFileBytes(path, bytes, error))
        failure(QStringLiteral("%1: %2").arg(path, error), QStringLiteral("argument"));
    SettingsFile file = parseFile(bytes);
    if (!file.ok()) {
        QStringList problems;
        for (const Problem &p : file.problems)
            problems << p.text();
        failure(QStringLiteral("%1: %2").arg(path, problems.join(QStringLiteral("; "))), QStringLiteral("argument"));
    }
    return file;
}

// A file's device refused for the model where it would go, named by its key.
[[noreturn]] void otherModel(const QString &path, const SettingsFile &file, size_t index, const QString &why)
{
    // The message has the form "path: KEY.model: why", with KEY the file's key for that device,
    // and carries ZLT_ERR_WRONG_MODEL as its status.
    throw Stop{ExitFailure, QStringLiteral("%1: %2.model: %3").arg(path, deviceKey(file, index), why),
               ZLT_ERR_WRONG_MODEL, {}};
}

// The address argument at position i must be a whole number from 0 to kMaxAddress.
int32_t addressAt(const Session &s, qsizetype i)
{
    return integerIn(s.argument(i, QStringLiteral("address")), 0, kMaxAddress, QStringLiteral("address"));
}

// Only --all, --clone and --dry-run are checked; any of them that is set but not in `allowed` is a
// usage error, so diff, passing an empty list, rejects all three.
void only(const Session &s, const QString &sub, const QStringList &allowed)
{
    for (const QString &option : {QStringLiteral("all"), QStringLiteral("clone"), QStringLiteral("dry-run")}) {
        if (s.isSet(option) && !allowed.contains(option))
            usage(QStringLiteral("config %1 does not take --%2").arg(sub, option));
    }
}

// Argument 0 is "config" and 1 is "save"; without --all the address is argument 2 and the file 3,
// with --all the file is 2 and one argument fewer is allowed.
void save(Session &s)
{
    only(s, QStringLiteral("save"), {QStringLiteral("all")});
    const bool all = s.isSet(QStringLiteral("all"));
    const int32_t address = all ? 0 : addressAt(s, 2);
    const QString path = s.argument(all ? 2 : 3, QStringLiteral("file"));
    s.noMoreThan(all ? 3 : 4);

    // The store supplies the write-only values each read fills in, and afterwards takes the fresh
    // reads.
    KnownSettings store;
    std::vector<DeviceId> devices;
    if (all) {
        // A device of a model this program does not know has nothing to save.
        for (const DeviceId &device : idsOf(s.scan())) {
            if (!settingKeys(device.type).empty())
                devices.push_back(device);
        }
        // Also reached when every device found is of a model with no setting keys.
        if (devices.empty())
            failure(QStringLiteral("no devices on the bus to save"), QStringLiteral("device"));
    } else {
        // Without --all, exactly one device, the one at the given address, is saved.
        devices = {idOf(s.deviceAt(address))};
    }
    std::vector<DeviceRecord> records;
    for (const DeviceId &device : devices)
        records.push_back(readNow(s, store, device));
    QString error;
    // Both branches leave at least one record, so front() is valid; one device goes to a device
    // file, --all to a bus file of every record.
    if (!writeFile(path, all ? busFile(records) : deviceFile(records.front()), error))
        failure(error);
    // What was read is the newest known of each device.
    for (const DeviceRecord &record : records)
        store.keep(record);

    // With --json the result is a single object: the path and the JSON of each saved record.
    if (s.json()) {
        QJsonArray list;
        for (const DeviceRecord &record : records)
            list.append(toJson(record));
        s.object({{QStringLiteral("file"), path}, {QStringLiteral("devices"), list}});
        return;
    }
    // In text mode, one row per setting of each device under a header row.
    s.line({QStringLiteral("address"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("setting"),
            QStringLiteral("value"), QStringLiteral("source")});
    for (const DeviceRecord &record : records) {
        for (const Setting &setting : record.settings) {
            // A value read from the device is marked "device"; any other source, such as a
            // write-only value taken from the store, is named by sourceText.
            s.line({QString::number(record.address), record.model(), QString::number(record.serial),
                    settingName(setting.key, record.type), valueText(setting.key, record.type, setting.value),
                    setting.source == Source::Device ? QStringLiteral("device") : sourceText(setting.source)});
        }
    }
}

// Keeps what a restore left on a device in the store: its settings read
// again, and the write-only values written, as from a file.
void keepRestored(Session &s, KnownSettings &store, const DeviceReport &report)
{
    // A device whose restore was refused leaves the store as it was.
    if (!report.applied)
        return;
    // An applied report is taken to have a target.
    const DeviceId target = *report.assignment.target;
    const auto known = store.find(target.type, target.serial);
    const ReadResult read = readDevice(s.driver(), target, s.settings().baudRate, s.settings().line,
                                       known ? &*known : nullptr, QDateTime::currentDateTimeUtc());
    // If the device cannot be read again, nothing is stored for it and no error is raised.
    if (!read.record)
        return;
    DeviceRecord record = *read.record;
    // Only items reported Written overwrite the fresh read with the file's value; every other
    // outcome keeps what the device gave back.
    for (const ItemReport &item : report.items) {
        if (item.outcome == Outcome::Written)
            record.put(item.key, item.wanted, Source::File);
    }
    store.keep(record);
}

// The file's model and serial come from its record; serial and address are added only when the
// step has a target, refusal only when non-empty, and before or after only when the report has
// them.
QJsonObject reportJson(const DeviceReport &report, const DeviceRecord &record)
{
    const Assignment &step = report.assignment;
    QJsonObject json{{QStringLiteral("model"), record.model()},
                     {QStringLiteral("file_serial"), record.serial},
                     {QStringLiteral("match"), matchWord(step.match)},
                     {QStringLiteral("applied"), report.applied}};
    if (step.target) {
        json.insert(QStringLiteral("serial"), step.target->serial);
        json.insert(QStringLiteral("address"), step.target->address);
    }
    if (!report.refusal.isEmpty())
        json.insert(QStringLiteral("refusal"), report.refusal);
    QJsonArray items;
    for (const ItemReport &item : report.items) {
        QJsonObject entry{{QStringLiteral("setting"), settingName(item.key, record.type)},
                          {QStringLiteral("item"), itemName(item.key)},
                          {QStringLiteral("port"), portValue(item.key, record.type)},
                          {QStringLiteral("value"), item.wanted},
                          {QStringLiteral("result"), outcomeWord(item.outcome)},
                          {QStringLiteral("text"), item.text}};
        if (item.before)
            entry.insert(QStringLiteral("before"), *item.before);
        if (item.after)
            entry.insert(QStringLiteral("after"), *item.after);
        items.append(entry);
    }
    json.insert(QStringLiteral("items"), items);
    return json;
}

// Takes "config load FILE [ADDRESS]" with --clone and --dry-run as the only options of the three.
void load(Session &s)
{
    only(s, QStringLiteral("load"), {QStringLiteral("clone"), QStringLiteral("dry-run")});
    const QString path = s.argument(2, QStringLiteral("file"));
    // A fourth argument, if present, limits the restore to the device at that address.
    const std::optional<int32_t> address = s.args().size() > 3 ? std::optional(addressAt(s, 3)) : std::nullopt;
    s.noMoreThan(4);
    RestoreOptions options;
    options.allowClone = s.isSet(QStringLiteral("clone"));
    options.dryRun = s.isSet(QStringLiteral("dry-run"));

    // The whole file is checked before the bus is opened.
    const SettingsFile file = checkedFile(path);
    Plan plan;
    // A device file with an address is planned against that one device, with no scan; a device
    // file without one, or any bus file, is planned against the whole scan.
    if (address && !file.bus) {
        plan = planDevice(file.devices.front(), idOf(s.deviceAt(*address)));
    } else {
        plan = planBus(file.devices, idsOf(s.scan()));
        if (address) {
            // Steps without a target, or aimed elsewhere, are dropped; for example, of three file
            // devices matched to addresses 1, 4 and 5, address 5 keeps only the third.
            std::erase_if(plan.steps, [&](const Assignment &a) { return !a.target || a.target->address != *address; });
            if (plan.steps.empty())
                failure(QStringLiteral("%1 has no device for address %2").arg(path).arg(*address), QStringLiteral("argument"));
        }
    }
    // Refused as a whole, before anything is written: another model, or a
    // clone not agreed to.
    for (const Assignment &step : plan.steps) {
        // The record is used only to name the file's device in the clone refusal.
        const DeviceRecord &record = file.devices[size_t(step.fileIndex)];
        if (step.match == Match::OtherModel)
            otherModel(path, file, size_t(step.fileIndex), step.note);
        if (step.match == Match::Clone && !options.allowClone) {
            failure(QStringLiteral("%1 at address %2 is not %3: --clone copies its settings to it")
                        .arg(deviceName(step.target->type, step.target->serial))
                        .arg(step.target->address)
                        .arg(deviceName(record.type, record.serial)),
                    QStringLiteral("argument"));
        }
    }

    if (!s.json()) {
        s.line({QStringLiteral("address"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("setting"),
                QStringLiteral("result")});
        // Each setting as soon as it is done, so a restore cut short shows how far it got.
        options.progress = [&s](const DeviceReport &device, const ItemReport &item) {
            // Rows are named by the target's type and serial, the device being written, not the
            // file's.
            const DeviceId &target = *device.assignment.target;
            s.line({QString::number(target.address), ProductType(target.type), QString::number(target.serial),
                    settingName(item.key, target.type), item.text});
        };
    }
    // apply takes the dry-run flag from options; in JSON mode no progress callback is set, so
    // nothing prints until every device is done.
    const std::vector<DeviceReport> reports = apply(s.driver(), plan, file.devices, options);
    KnownSettings store;
    int failed = 0;
    int notWritten = 0;
    QJsonArray devices;
    for (const DeviceReport &report : reports) {
        const DeviceRecord &record = file.devices[size_t(report.assignment.fileIndex)];
        // A refused device prints one row with "-" as its setting and the refusal as its result.
        if (!report.applied && !s.json()) {
            s.line({QString::number(record.address), record.model(), QString::number(record.serial),
                    QStringLiteral("-"), QStringLiteral("not restored: ") + report.refusal});
        }
        devices.append(reportJson(report, record));
        // A refused device counts every one of its file's settings as not written, so a refused
        // record with 12 settings adds 12; an applied device adds only its NotWritten items.
        notWritten += report.applied ? 0 : int(record.settings.size());
        for (const ItemReport &item : report.items) {
            failed += item.outcome == Outcome::Failed;
            notWritten += item.outcome == Outcome::NotWritten;
        }
        // A dry run leaves the store untouched.
        if (!options.dryRun)
            keepRestored(s, store, report);
    }
    // The JSON object is printed before the check below, so a partial restore still reports every
    // device.
    if (s.json())
        s.object({{QStringLiteral("file"), path}, {QStringLiteral("dry_run"), options.dryRun}, {QStringLiteral("devices"), devices}});
    // allOk alone decides failure; the two counts only fill the message.
    if (!allOk(reports)) {
        failure(QStringLiteral("%1 did not go in whole: %2 settings failed, %3 not written")
                    .arg(path).arg(failed).arg(notWritten),
                QStringLiteral("device"));
    }
}

// Takes "config diff ADDRESS FILE" and none of the three options.
void diff(Session &s)
{
    only(s, QStringLiteral("diff"), {});
    const int32_t address = addressAt(s, 2);
    const QString path = s.argument(3, QStringLiteral("file"));
    s.noMoreThan(4);
    const SettingsFile file = checkedFile(path);
    const Device device = s.deviceAt(address);
    const DeviceId target = idOf(device);
    // The file's device for this one: a device file's own, or the one a bus
    // file would restore here.
    const DeviceRecord *wanted = &file.devices.front();
    // For a bus file, the step whose target equals this device's full identity is chosen; if
    // several match, the last one wins.
    if (file.bus) {
        const Plan plan = planBus(file.devices, idsOf(s.scan()));
        wanted = nullptr;
        for (const Assignment &step : plan.steps) {
            if (step.target && *step.target == target)
                wanted = &file.devices[size_t(step.fileIndex)];
        }
        if (!wanted)
            failure(QStringLiteral("%1 has no device for address %2").arg(path).arg(address), QStringLiteral("argument"));
    }
    // The index of the file's device comes from the pointer's distance to the start of
    // file.devices.
    if (const QString mismatch = modelMismatch(*wanted, target); !mismatch.isEmpty())
        otherModel(path, file, size_t(wanted - file.devices.data()), mismatch);
    // An empty store is passed, so no value from earlier runs fills in what the device does not
    // report; such a setting is shown as "unknown" below.
    const DeviceRecord now = readNow(s, KnownSettings(), target);

    QJsonArray differences;
    QList<QStringList> rows;
    // Only settings in the file are compared; equal values are skipped, and settings the device
    // has but the file lacks are never listed.
    for (const Setting &setting : wanted->settings) {
        const Setting *current = now.find(setting.key);
        if (current && current->value == setting.value)
            continue;
        const QString fileValue = valueText(setting.key, target.type, setting.value);
        const QString deviceValue = current ? valueText(setting.key, target.type, current->value) : QStringLiteral("unknown");
        rows.append({settingName(setting.key, target.type), deviceValue, fileValue});
        // "device" is null in JSON where the text shows "unknown".
        differences.append(QJsonObject{{QStringLiteral("setting"), settingName(setting.key, target.type)},
                                       {QStringLiteral("item"), itemName(setting.key)},
                                       {QStringLiteral("port"), portValue(setting.key, target.type)},
                                       {QStringLiteral("device"), current ? QJsonValue(current->value) : QJsonValue()},
                                       {QStringLiteral("file"), setting.value}});
    }
    // "same" is true exactly when no setting of the file differs.
    if (s.json()) {
        s.object({{QStringLiteral("address"), address},
                  {QStringLiteral("model"), ProductType(target.type)},
                  {QStringLiteral("serial"), target.serial},
                  {QStringLiteral("file_serial"), wanted->serial},
                  {QStringLiteral("same"), differences.isEmpty()},
                  {QStringLiteral("differences"), differences}});
        return;
    }
    // The header prints even when nothing differs.
    s.line({QStringLiteral("setting"), QStringLiteral("device"), QStringLiteral("file")});
    for (const QStringList &row : rows)
        s.line(row);
}

} // namespace

// Argument 1 picks the action; anything other than save, load or diff is a usage error.
void runConfig(Session &s)
{
    const QString sub = s.argument(1, QStringLiteral("save, load or diff"));
    if (sub == QLatin1String("save"))
        save(s);
    else if (sub == QLatin1String("load"))
        load(s);
    else if (sub == QLatin1String("diff"))
        diff(s);
    else
        usage(QStringLiteral("config: unknown action '%1' (save, load or diff)").arg(sub));
}

} // namespace zlt::ctl
