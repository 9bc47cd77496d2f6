/*
 * Reads and writes device settings as JSON. parseFile and readFile turn bytes into a SettingsFile
 * of DeviceRecords, and JsonChecker gathers each problem under its JSON path instead of stopping
 * at the first one; the list is capped at kMaxProblems. toJson, deviceFile and busFile go the
 * other way and write format_version first. readDevice builds a record by calling each item's
 * getter over a BusDriver and carries write-only values over from a known record. A record's
 * settings stay in the order settingKeys gives, and put restores that order after each insert.
 */
#include "DeviceSettings.h"

#include "model/Resolution.h"
#include "JsonChecker.h"

#include "model/DeviceTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zlt::settings {

namespace {

// These exact texts are written into and compared against the "source" field. A file holding any
// other text is refused by parseValue.
const QString kProgramSource = QStringLiteral("last set by this program");
const QString kFileSource = QStringLiteral("from a file");

// Uses the view's size, so the item name needs no terminating NUL.
QString nameOf(std::string_view item)
{
    return QString::fromLatin1(item.data(), qsizetype(item.size()));
}

// Each device a bus file gives more than once, named once at its second copy;
// `places` holds each record's place in the file's list.
void findRepeatedDevices(const std::vector<DeviceRecord> &devices, const std::vector<qsizetype> &places,
                         JsonChecker &check)
{
    // The index of the first and second copy in `devices`, and how many copies there are in all.
    struct Copies {
        size_t first = 0;
        size_t second = 0;
        qint64 count = 0;
    };
    std::unordered_map<int64_t, Copies> copies;
    std::vector<int64_t> repeated;  // in the order of their second copies
    for (size_t i = 0; i < devices.size(); ++i) {
        // The type goes in the high 32 bits and the serial's bit pattern in the low 32, so each
        // (type, serial) pair gets its own key. The uint32_t cast stops a negative serial from
        // sign-extending over the type. For example, type 2 with serial 5 gives
        // 0x0000000200000005.
        const int64_t key = int64_t(devices[i].type) << 32 | uint32_t(devices[i].serial);
        // try_emplace only stores the index of the first copy; each later copy just raises the
        // count.
        Copies &c = copies.try_emplace(key, Copies{i, 0, 0}).first->second;
        // Acting only when the count reaches exactly 2 reports each device once, while the count
        // keeps growing so the message can give the total.
        if (++c.count == 2) {
            c.second = i;
            repeated.push_back(key);
        }
    }
    // Walks `repeated` rather than the map, whose order is unspecified, so problems come out in
    // file order.
    for (int64_t key : repeated) {
        const Copies &c = copies[key];
        const DeviceRecord &device = devices[c.second];
        // `places` maps an index in `devices`, which holds only the records that parsed, back to
        // the index in the file's list. For example, the list [A, bad, A] gives places {0, 2} and
        // reports "devices[2].serial: ... is also devices[0]".
        check.add(QStringLiteral("devices[%1].serial").arg(places[c.second]),
                  QStringLiteral("%1 is also devices[%2]%3")
                      .arg(deviceName(device.type, device.serial))
                      .arg(places[c.first])
                      .arg(c.count > 2 ? QStringLiteral(" (%1 copies in all)").arg(c.count) : QString()));
    }
}

// The first kMaxProblems problems, then how many more there were.
void keepFirstProblems(std::vector<Problem> &problems)
{
    // With N = kMaxProblems, N + 3 problems become the first N followed by a keyless "and 3 more",
    // so N + 1 entries.
    if (problems.size() <= size_t(kMaxProblems))
        return;
    const size_t more = problems.size() - size_t(kMaxProblems);
    problems.resize(size_t(kMaxProblems));
    problems.push_back({{}, QStringLiteral("and %1 more").arg(more)});
}

// One setting value: a number, or for a write-only item {"value": N, "source": TEXT}.
std::optional<Setting> parseValue(JsonChecker &check, const QJsonValue &json, const QString &path,
                                  const SettingKey &key, const items::Item &item, SettingsForm form)
{
    // Starts as Source::Device, which is what readable items keep.
    Setting setting{key, 0, Source::Device};
    QJsonValue number = json;
    // In inline form a write-only item may be a bare number, and it counts as coming from a file.
    if (!item.get && form == SettingsForm::Inline && json.isDouble()) {
        setting.source = Source::File;
    } else if (!item.get) {
        const auto object = check.object(json, path);
        if (!object)
            return std::nullopt;
        check.unknownKeys(*object, path, {QStringLiteral("value"), QStringLiteral("source")});
        const auto value = check.required(*object, path, QStringLiteral("value"));
        const auto source = check.required(*object, path, QStringLiteral("source"));
        // Both keys are looked up before returning, so a missing value and a missing source are
        // both reported.
        if (!value || !source)
            return std::nullopt;
        const auto sourceName = check.text(*source, JsonChecker::join(path, QStringLiteral("source")));
        if (!sourceName)
            return std::nullopt;
        if (*sourceName == kProgramSource) {
            setting.source = Source::Program;
        } else if (*sourceName == kFileSource) {
            setting.source = Source::File;
        } else {
            check.add(JsonChecker::join(path, QStringLiteral("source")),
                      QStringLiteral("'%1' is neither '%2' nor '%3'").arg(*sourceName, kProgramSource, kFileSource));
            return std::nullopt;
        }
        number = *value;
        // The range comes from item.low and item.high. An out-of-range value is reported and the
        // setting is dropped.
        const auto whole = check.integer(number, JsonChecker::join(path, QStringLiteral("value")), item.low, item.high);
        if (!whole)
            return std::nullopt;
        setting.value = int32_t(*whole);
        return setting;
    }
    // Readable items, and inline write-only bare numbers, land here with the source already chosen
    // above.
    const auto whole = check.integer(number, path, item.low, item.high);
    if (!whole)
        return std::nullopt;
    setting.value = int32_t(*whole);
    return setting;
}

// A ported item yields one key per port, so `allowed` removes duplicate names and lists each item
// once.
void parseSettings(JsonChecker &check, const QJsonObject &json, const QString &path, DeviceRecord &record,
                   SettingsForm form)
{
    const std::vector<SettingKey> keys = settingKeys(record.type);
    QStringList allowed;
    for (const SettingKey &key : keys) {
        if (!allowed.contains(nameOf(key.item)))
            allowed << nameOf(key.item);
    }
    check.unknownKeys(json, path, allowed);
    for (const QString &name : allowed) {
        // Each name comes from settingKeys(record.type), which lists only items of this type that
        // have a setter.
        const items::Item *item = items::find(name.toStdString(), record.type);
        const QString itemPath = JsonChecker::join(path, name);
        if (!json.contains(name)) {
            // A write-only value not known is left out; inline settings name only what they set.
            if (item->get && form == SettingsForm::File)
                check.add(itemPath, QStringLiteral("missing key"));
            continue;
        }
        const QJsonValue value = json.value(name);
        // An item without ports is a single value stored as port 0.
        if (item->ports == 0) {
            if (const auto setting = parseValue(check, value, itemPath, SettingKey{item->name, 0}, *item, form))
                record.put(setting->key, setting->value, setting->source);
            continue;
        }
        // A ported item needs a list with exactly `ports` entries. A wrong shape is reported and
        // the whole item is skipped.
        if (!value.isArray()) {
            check.add(itemPath, QStringLiteral("%1 where a list of %2 is expected").arg(JsonChecker::kind(value)).arg(item->ports));
            continue;
        }
        const QJsonArray list = value.toArray();
        if (list.size() != item->ports) {
            check.add(itemPath, QStringLiteral("%1 values where the %2 has %3 ports")
                                    .arg(list.size()).arg(record.model()).arg(item->ports));
            continue;
        }
        // Each port is parsed on its own, so one bad port value drops only that port.
        for (int32_t port = 0; port < item->ports; ++port) {
            const QString portPath = itemPath + QStringLiteral("[%1]").arg(port);
            if (const auto setting = parseValue(check, list[port], portPath, SettingKey{item->name, port}, *item, form))
                record.put(setting->key, setting->value, setting->source);
        }
    }
}

// Each field is checked on its own, so one bad field does not hide problems in the others. Once
// the value is an object a record is always returned, with 0 in bad fields; parseFile discards all
// devices when any problem was found.
std::optional<DeviceRecord> parseDevice(JsonChecker &check, const QJsonValue &value, const QString &path)
{
    const auto json = check.object(value, path);
    if (!json)
        return std::nullopt;
    check.unknownKeys(*json, path,
                      {QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("firmware"),
                       QStringLiteral("address"), QStringLiteral("baud_rate"), QStringLiteral("line"),
                       QStringLiteral("saved"), QStringLiteral("settings")});
    DeviceRecord record;
    const auto at = [&](const char *key) { return JsonChecker::join(path, QLatin1String(key)); };

    if (const auto model = check.required(*json, path, QStringLiteral("model"))) {
        if (const auto name = check.text(*model, at("model"))) {
            // typeOfModel gives 0 for an unknown model, and then the settings are not parsed.
            record.type = typeOfModel(*name);
            if (record.type == 0)
                check.add(at("model"), QStringLiteral("unknown model '%1' (T7, QC4, VL3 or W6)").arg(*name));
        }
    }
    if (const auto serial = check.required(*json, path, QStringLiteral("serial"))) {
        const auto number = check.integer(*serial, at("serial"), 0, INT32_MAX);
        // value_or(0) lets parsing go on after the problem has been recorded.
        record.serial = int32_t(number.value_or(0));
    }
    if (const auto firmware = check.required(*json, path, QStringLiteral("firmware"))) {
        if (const auto text = check.text(*firmware, at("firmware"))) {
            const auto word = firmwareWord(*text);
            if (!word)
                check.add(at("firmware"), QStringLiteral("'%1' is not a version such as 1.05").arg(*text));
            record.version = word.value_or(0);
        }
    }
    if (const auto address = check.required(*json, path, QStringLiteral("address"))) {
        const auto number = check.integer(*address, at("address"), 0, kMaxAddress);
        record.address = int32_t(number.value_or(0));
    }
    if (const auto rate = check.required(*json, path, QStringLiteral("baud_rate"))) {
        const auto number = check.integer(*rate, at("baud_rate"), 0, INT32_MAX);
        record.baudRate = int32_t(number.value_or(0));
    }
    // "line" is the only optional key; toJson writes it only when it is non-empty.
    if (json->contains(QStringLiteral("line"))) {
        if (const auto text = check.text(json->value(QStringLiteral("line")), at("line")))
            record.line = *text;
    }
    if (const auto saved = check.required(*json, path, QStringLiteral("saved"))) {
        if (const auto text = check.text(*saved, at("saved"))) {
            // A saved time is converted to UTC, so records read from files and records built by
            // readDevice hold the same kind of time.
            record.saved = QDateTime::fromString(*text, Qt::ISODate);
            if (!record.saved.isValid())
                check.add(at("saved"), QStringLiteral("'%1' is not a time such as 2026-12-17T09:30:00Z").arg(*text));
            else
                record.saved = record.saved.toUTC();
        }
    }
    if (const auto settings = check.required(*json, path, QStringLiteral("settings"))) {
        // Settings depend on the type through settingKeys, so they are skipped when the model is
        // unknown.
        if (const auto object = check.object(*settings, at("settings")); object && record.type != 0)
            parseSettings(check, *object, at("settings"), record, SettingsForm::File);
    }
    return record;
}

} // namespace

// Compares the text exactly, case included, with ProductType of each known type; 0 when none
// matches.
int32_t typeOfModel(const QString &model)
{
    for (int32_t type : {TypeT7, TypeQC4, TypeVL3, TypeW6}) {
        if (ProductType(type) == model)
            return type;
    }
    return 0;
}

// The high byte is the major number and the low byte the minor number, printed with two digits.
// For example, 0x0105 gives "1.05" and 0x010A gives "1.10".
QString firmwareText(int32_t word)
{
    return QStringLiteral("%1.%2").arg(word >> 8).arg(word & 0xFF, 2, 10, QLatin1Char('0'));
}

// The inverse of firmwareText. The minor part needs two or three digits, so "1.5" is refused, and
// "1.05" gives 0x0105. Each part must fit in a byte, so "256.00" is refused.
std::optional<int32_t> firmwareWord(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{2,3})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int major = match.captured(1).toInt();
    const int minor = match.captured(2).toInt();
    if (major > 255 || minor > 255)
        return std::nullopt;
    return int32_t(major << 8 | minor);
}

// Parses a lone settings object into `record`, appending problems to `problems` without capping
// them.
void readSettingsObject(const QJsonObject &json, const QString &path, SettingsForm form, DeviceRecord &record,
                        std::vector<Problem> &problems)
{
    JsonChecker check(problems);
    parseSettings(check, json, path, record, form);
}

// Source::Device, and any other value, gives the device wording.
QString sourceText(Source source)
{
    switch (source) {
    case Source::Program: return kProgramSource;
    case Source::File: return kFileSource;
    default: return QStringLiteral("read from the device");
    }
}

// Null unless the item found belongs to exactly this model.
const items::Item *itemOf(const SettingKey &key, int32_t type)
{
    const items::Item *item = items::find(key.item, type);
    return item && item->model == type ? item : nullptr;
}

// Lists only items that are kept, belong to this model and can be set, with one key per port or
// port 0 for items without ports. Its order is the file order that put and toJson follow.
std::vector<SettingKey> settingKeys(int32_t type)
{
    std::vector<SettingKey> keys;
    for (const items::Item &item : items::all()) {
        if (!item.kept || item.model != type || !item.set)
            continue;
        for (int32_t port = 0; port < std::max<int32_t>(item.ports, 1); ++port)
            keys.push_back({item.name, port});
    }
    return keys;
}

// Ports are shown 1-based, so port 0 of a ported "cmr" becomes "port 1 count mode register".
QString plainName(const SettingKey &key, int32_t type)
{
    const items::Item *item = itemOf(key, type);
    QString words = nameOf(key.item);
    if (key.item == "cmr")
        words = QStringLiteral("count mode register");
    else if (key.item == "initial_output")
        words = QStringLiteral("power-on outputs");
    else if (key.item == "initial_motors")
        words = QStringLiteral("power-on motors");
    if (item && item->ports > 0)
        return QStringLiteral("port %1 %2").arg(key.port + 1).arg(words);
    return words;
}

// The resolution register is converted to counts through Resolution; every other value is kept as
// read.
int32_t readValue(const SettingKey &key, int32_t value)
{
    return key.item == "resolution" ? Resolution::fromRegister(value).counts() : value;
}

QString DeviceRecord::model() const
{
    return ProductType(type);
}

// A linear search by key; null when the record has no such setting.
const Setting *DeviceRecord::find(const SettingKey &key) const
{
    const auto it = std::find_if(settings.begin(), settings.end(), [&](const Setting &s) { return s.key == key; });
    return it == settings.end() ? nullptr : &*it;
}

// An existing key is updated in place and keeps its position. A new key is appended and the list
// is then sorted by its index in settingKeys.
void DeviceRecord::put(const SettingKey &key, int32_t value, Source source)
{
    const auto it = std::find_if(settings.begin(), settings.end(), [&](const Setting &s) { return s.key == key; });
    if (it != settings.end()) {
        it->value = value;
        it->source = source;
        return;
    }
    settings.push_back({key, value, source});
    // Back into file order.
    const std::vector<SettingKey> order = settingKeys(type);
    // A key missing from `order` ranks as order.size(), so such keys sort last and stable_sort
    // keeps them in their existing order.
    const auto rank = [&](const Setting &s) { return std::find(order.begin(), order.end(), s.key) - order.begin(); };
    std::stable_sort(settings.begin(), settings.end(),
                     [&](const Setting &a, const Setting &b) { return rank(a) < rank(b); });
}

QString deviceName(int32_t type, int32_t serial)
{
    return QStringLiteral("%1 #%2").arg(ProductType(type)).arg(serial);
}

// The buffer starts zeroed and its last byte is forced to NUL, so a message that fills it still
// ends. An empty or blank message falls back to the status number.
QString driverError(BusDriver &driver, int32_t status)
{
    std::array<char, kErrorTextSize> text{};
    driver.GetLastErrorText(text.data());
    text.back() = '\0';
    const QString message = QString::fromUtf8(text.data()).simplified();
    return message.isEmpty() ? QStringLiteral("driver error %1").arg(status) : message;
}

// Stops at the first getter that fails and returns its status with a message naming the setting.
// Write-only items cannot be read, so they are taken from `known`.
ReadResult readDevice(BusDriver &driver, const DeviceId &device, int32_t baudRate, const QString &line,
                      const DeviceRecord *known, const QDateTime &saved)
{
    if (settingKeys(device.type).empty()) {
        return ReadResult{std::nullopt, 0, QStringLiteral("type %1 has no settings this program knows").arg(device.type)};
    }
    DeviceRecord record;
    record.type = device.type;
    record.serial = device.serial;
    record.version = device.version;
    record.address = device.address;
    record.baudRate = baudRate;
    record.line = line;
    record.saved = saved.toUTC();
    for (const SettingKey &key : settingKeys(device.type)) {
        const items::Item *item = itemOf(key, device.type);
        if (!item->get) {
            // `known` is used only when it is the same device, matched by type and serial.
            const Setting *kept = known && known->type == device.type && known->serial == device.serial
                ? known->find(key) : nullptr;
            // A write-only value marked as read from the device is not carried over.
            if (kept && kept->source != Source::Device)
                record.settings.push_back(*kept);
            continue;
        }
        items::Value value;
        const int32_t status = item->get(driver, items::Target{device.address, device.serial, key.port}, value);
        if (status != 0) {
            return ReadResult{std::nullopt, status,
                              QStringLiteral("reading %1: %2").arg(plainName(key, device.type), driverError(driver, status))};
        }
        // Stored after readValue, so a resolution is kept as counts.
        record.settings.push_back({key, readValue(key, value.integer), Source::Device});
    }
    return ReadResult{std::move(record), 0, {}};
}

// Settings whose item does not belong to this model are left out.
QJsonObject toJson(const DeviceRecord &record)
{
    QJsonObject settings;
    for (const Setting &s : record.settings) {
        const items::Item *item = itemOf(s.key, record.type);
        if (!item)
            continue;
        QJsonValue value = s.value;
        // A write-only value is always written as an object with its source; Source::Device
        // becomes "last set by this program", so the file never claims the value was read from the
        // device.
        if (!item->get) {
            // The device cannot tell: say where the value came from.
            value = QJsonObject{{QStringLiteral("value"), s.value},
                                {QStringLiteral("source"), sourceText(s.source == Source::Device ? Source::Program
                                                                                                  : s.source)}};
        }
        const QString name = nameOf(s.key.item);
        if (item->ports > 0) {
            // QJsonObject hands back a copy, so the list is fetched, grown with nulls up to the
            // port's index, set, and stored again. A port with no setting stays null.
            QJsonArray list = settings.value(name).toArray();
            while (list.size() <= s.key.port)
                list.append(QJsonValue());
            list[s.key.port] = value;
            settings.insert(name, list);
        } else {
            settings.insert(name, value);
        }
    }
    // QJsonObject orders these keys alphabetically; versionedFile puts format_version before them.
    QJsonObject json{{QStringLiteral("model"), record.model()},
                     {QStringLiteral("serial"), record.serial},
                     {QStringLiteral("firmware"), firmwareText(record.version)},
                     {QStringLiteral("address"), record.address},
                     {QStringLiteral("baud_rate"), record.baudRate},
                     {QStringLiteral("saved"), record.saved.toUTC().toString(Qt::ISODate)},
                     {QStringLiteral("settings"), settings}};
    if (!record.line.isEmpty())
        json.insert(QStringLiteral("line"), record.line);
    return json;
}

// {"format_version": 1, "KEY": VALUE}, the version first for a reader
// (QJsonObject would put the keys in alphabetical order).
QByteArray versionedFile(const char *key, const QByteArray &value)
{
    // toJson's output is trimmed of its trailing newline, and every line gets four more spaces so
    // it sits nested under the outer key, for example "    \"device\": {\n        \"address\": 3,
    // ...\n    }".
    QByteArray indented = value.trimmed();
    indented.replace('\n', "\n    ");
    return QByteArray("{\n    \"format_version\": ") + QByteArray::number(kFormatVersion) + ",\n    \"" + key
        + "\": " + indented + "\n}\n";
}

QByteArray deviceFile(const DeviceRecord &record)
{
    return versionedFile("device", QJsonDocument(toJson(record)).toJson(QJsonDocument::Indented));
}

QByteArray busFile(const std::vector<DeviceRecord> &records)
{
    QJsonArray list;
    for (const DeviceRecord &record : records)
        list.append(toJson(record));
    return versionedFile("devices", QJsonDocument(list).toJson(QJsonDocument::Indented));
}

// With no key the reason stands alone; otherwise it reads "key: reason".
QString Problem::text() const
{
    return key.isEmpty() ? reason : key + QStringLiteral(": ") + reason;
}

QString problemLines(const std::vector<Problem> &problems)
{
    QStringList lines;
    for (const Problem &p : problems)
        lines << p.text();
    return lines.join(u'\n');
}

QString SettingsFile::errorText() const
{
    return problemLines(problems);
}

// The same path names that parseWhole uses for its problems.
QString deviceKey(const SettingsFile &file, size_t index)
{
    return file.bus ? QStringLiteral("devices[%1]").arg(index) : QStringLiteral("device");
}

namespace {

// Needs exactly one of "device" or "devices". The check `one == file.bus` catches both having both
// and having neither.
SettingsFile parseWhole(const QByteArray &bytes)
{
    SettingsFile file;
    JsonChecker check(file.problems);
    const auto object = check.versionedObject(bytes, QStringLiteral("a settings file"), kFormatVersion);
    if (!object)
        return file;
    const QJsonObject &top = *object;
    check.unknownKeys(top, {}, {QStringLiteral("format_version"), QStringLiteral("device"), QStringLiteral("devices")});
    const bool one = top.contains(QStringLiteral("device"));
    file.bus = top.contains(QStringLiteral("devices"));
    if (one == file.bus) {
        // When both are present the problem is put on "devices"; when neither is, it is put on
        // "device" with a hint about buses.
        check.add(one ? QStringLiteral("devices") : QStringLiteral("device"),
                  one ? QStringLiteral("a file holds either \"device\" or \"devices\", not both")
                      : QStringLiteral("missing key (or \"devices\" for a bus)"));
        return file;
    }
    if (one) {
        if (auto record = parseDevice(check, top.value(QStringLiteral("device")), QStringLiteral("device")))
            file.devices.push_back(std::move(*record));
    } else {
        const QJsonValue list = top.value(QStringLiteral("devices"));
        if (!list.isArray()) {
            check.add(QStringLiteral("devices"), QStringLiteral("%1 where a list is expected").arg(JsonChecker::kind(list)));
            return file;
        }
        const QJsonArray devices = list.toArray();
        // An empty list is refused instead of being read as a bus with no devices.
        if (devices.isEmpty()) {
            check.add(QStringLiteral("devices"), QStringLiteral("the file holds no device"));
            return file;
        }
        std::vector<qsizetype> places;  // of each record in the list
        for (qsizetype i = 0; i < devices.size(); ++i) {
            if (auto record = parseDevice(check, devices[i], QStringLiteral("devices[%1]").arg(i))) {
                file.devices.push_back(std::move(*record));
                places.push_back(i);
            }
        }
        // One device twice would be written twice, the second over the first.
        findRepeatedDevices(file.devices, places, check);
    }
    return file;
}

QString kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of another kind");
}

// The system's text for an errno value, decoded in the local 8-bit encoding.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// When file.ok() is false the devices are dropped, so a caller gets either the whole file or only
// problems.
SettingsFile parseFile(const QByteArray &bytes)
{
    SettingsFile file = parseWhole(bytes);
    keepFirstProblems(file.problems);
    if (!file.ok())
        file.devices.clear();
    return file;
}

// Refuses anything that is not a regular file, or is larger than maxSize, both before and after
// opening. `what` names the target in size messages.
bool readFileBytes(const QString &path, QByteArray &bytes, QString &error, qint64 maxSize, const QString &what)
{
    bytes.clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening a terminal or a device can change it.
    if (::stat(name.constData(), &info) != 0) {
        error = systemReason(errno);
        return false;
    }
    const auto refused = [&error, maxSize, &what](const struct stat &file) {
        if (!S_ISREG(file.st_mode)) {
            error = QStringLiteral("not a regular file (%1)").arg(kindOfFile(file.st_mode));
            return true;
        }
        if (file.st_size > maxSize) {
            error = QStringLiteral("%1 bytes, more than %2 holds (at most %3)")
                        .arg(qint64(file.st_size))
                        .arg(what)
                        .arg(maxSize);
            return true;
        }
        return false;
    };
    if (refused(info))
        return false;
    // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOCTTY stops a terminal from becoming
    // the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemReason(errno);
        return false;
    }
    // Again on what was opened: the name may lead elsewhere by now.
    if (::fstat(fd, &info) != 0 || refused(info)) {
        // `refused` may already have set the message; otherwise fstat failed, and errno is read
        // before close can change it.
        if (error.isEmpty())
            error = systemReason(errno);
        ::close(fd);
        return false;
    }
    // The one byte past maxSize shows whether the file holds more than maxSize, even if it grew
    // after fstat.
    bytes.resize(maxSize + 1);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemReason(errno);
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.resize(got);
    // More than maxSize bytes were read, so the file grew after it was checked; it is refused and
    // nothing is returned.
    if (got > maxSize) {
        error = QStringLiteral("more than %1 bytes: larger than %2 holds").arg(maxSize).arg(what);
        bytes.clear();
        return false;
    }
    return true;
}

// A read failure becomes a single keyless problem that names the path, and the SettingsFile has no
// devices.
SettingsFile readFile(const QString &path)
{
    QByteArray bytes;
    QString error;
    if (!readFileBytes(path, bytes, error)) {
        SettingsFile file;
        file.problems.push_back({{}, QStringLiteral("cannot read %1: %2").arg(path, error)});
        return file;
    }
    return parseFile(bytes);
}

// QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed or short
// write leaves the old file in place.
bool writeFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

// Empty when the types match; otherwise a message naming both models and the target's address.
QString modelMismatch(const DeviceRecord &record, const DeviceId &target)
{
    if (record.type == target.type)
        return {};
    return QStringLiteral("the file's device is a %1, the device at address %2 is a %3")
        .arg(record.model()).arg(target.address).arg(ProductType(target.type));
}

} // namespace zlt::settings
