/*
 * Keeps one device file per model and serial number in a folder, plus declined.json, which lists
 * the replacement pairs the user refused. find() and all() read the files back through readFile()
 * and accept only a file whose content names the device its file name does. keep() and noteSet()
 * write a device's whole file through writeFile(), and keep() carries over the values not read
 * from the device that the earlier record held. replacementOffers() compares a scan's freshly read
 * records with the kept ones and leaves out the declined pairs.
 */
#include "KnownSettings.h"

#include "model/DeviceTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace zlt::settings {

namespace {

// This file sits among the device files, so all() skips it by name.
const QString kDeclinedFile = QStringLiteral("declined.json");

// Lets a caller pass a null `error` when it does not want the reason.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

// The folder is chosen in this order: the argument, then the environment variable, then
// defaultFolder(). It is made only when something is written.
KnownSettings::KnownSettings(const QString &folder) : m_folder(folder)
{
    if (m_folder.isEmpty())
        m_folder = qEnvironmentVariable(kFolderVariable);
    if (m_folder.isEmpty())
        m_folder = defaultFolder();
}

QString KnownSettings::defaultFolder()
{
    // Not AppDataLocation: it follows the asking program's name, and zltctl has none.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/ZLT Explorer/device-settings");
}

QString KnownSettings::fileOf(int32_t type, int32_t serial) const
{
    return QDir(m_folder).filePath(QStringLiteral("%1-%2.json").arg(ProductType(type)).arg(serial));
}

// A missing file gives nothing without being read. So does an unusable file, a bus file, or one
// whose device is not the asked type and serial, so a file copied under another device's name is
// never taken for that device.
std::optional<DeviceRecord> KnownSettings::find(int32_t type, int32_t serial) const
{
    const QString path = fileOf(type, serial);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    SettingsFile file = readFile(path);
    if (!file.ok() || file.bus || file.devices.size() != 1 || file.devices[0].type != type
        || file.devices[0].serial != serial)
        return std::nullopt;
    return std::move(file.devices[0]);
}

std::vector<DeviceRecord> KnownSettings::all() const
{
    std::vector<DeviceRecord> records;
    const QStringList names = QDir(m_folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name == kDeclinedFile)
            continue;
        // An unusable file, or one whose content names another device than its name, is skipped
        // without a note.
        SettingsFile file = readFile(QDir(m_folder).filePath(name));
        // Only a file under its own name: MODEL-SERIAL.json.
        if (file.ok() && !file.bus && file.devices.size() == 1
            && fileOf(file.devices[0].type, file.devices[0].serial) == QDir(m_folder).filePath(name))
            records.push_back(std::move(file.devices[0]));
    }
    return records;
}

// The new record's settings win. From the earlier record, only values not read from the device
// (set by this program or from a file) are added, and only where the new record lacks them.
// Example: a kept power-on outputs 5 marked Program survives a new read that cannot get it.
bool KnownSettings::keep(const DeviceRecord &record, QString *error)
{
    DeviceRecord kept = record;
    if (const auto before = find(record.type, record.serial)) {
        for (const Setting &s : before->settings) {
            if (!kept.find(s.key) && s.source != Source::Device)
                kept.put(s.key, s.value, s.source);
        }
    }
    // Runs before every write; a folder that already exists is no failure.
    if (!QDir().mkpath(m_folder))
        return fail(error, QStringLiteral("cannot make the folder %1").arg(m_folder));
    QString why;
    if (!writeFile(fileOf(record.type, record.serial), deviceFile(kept), why))
        return fail(error, why);
    return true;
}

bool KnownSettings::noteSet(const DeviceId &device, const QString &line, const SettingKey &key, int32_t value,
                            QString *error)
{
    // A key the model lacks is refused before anything is read or written.
    if (!itemOf(key, device.type))
        return fail(error, QStringLiteral("the %1 has no setting '%2'")
                               .arg(ProductType(device.type), QString::fromLatin1(key.item.data(), qsizetype(key.item.size()))));
    DeviceRecord record;
    if (const auto before = find(device.type, device.serial)) {
        record = *before;
    } else {
        record.type = device.type;
        record.serial = device.serial;
    }
    // Where and when it was last seen move on with the change.
    record.version = device.version;
    record.address = device.address;
    // An empty line keeps the line already recorded.
    if (!line.isEmpty())
        record.line = line;
    record.saved = QDateTime::currentDateTimeUtc();
    record.put(key, value, Source::Program);
    // A device of a model with settings that can be read gets its file once
    // they are read; until then only a model whose settings are all write-only
    // is kept from a change alone.
    for (const SettingKey &k : settingKeys(device.type)) {
        // Returns true with nothing written while any readable setting is missing, as for a device
        // never read. For a model with no readable setting this never returns, so its first change
        // alone writes its file.
        if (itemOf(k, device.type)->get && !record.find(k))
            return true;
    }
    return keep(record, error);
}

// A missing, unreadable or malformed file gives an empty list without an error, and the format
// version is not checked.
std::vector<DeclinedPair> KnownSettings::declined() const
{
    std::vector<DeclinedPair> pairs;
    QFile in(QDir(m_folder).filePath(kDeclinedFile));
    if (!in.open(QIODevice::ReadOnly))
        return pairs;
    const QJsonArray list = QJsonDocument::fromJson(in.readAll()).object().value(QStringLiteral("declined")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const QString model = o.value(QStringLiteral("model")).toString();
        // An entry whose model matches none of the four types is dropped; a missing old or new
        // number reads as 0.
        for (int32_t type : {TypeT7, TypeQC4, TypeVL3, TypeW6}) {
            if (ProductType(type) == model)
                pairs.push_back({type, o.value(QStringLiteral("old")).toInt(), o.value(QStringLiteral("new")).toInt()});
        }
    }
    return pairs;
}

// A pair already listed counts as success with nothing written; otherwise the whole list is
// written back with the new pair last.
bool KnownSettings::decline(const DeclinedPair &pair, QString *error)
{
    std::vector<DeclinedPair> pairs = declined();
    if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end())
        return true;
    pairs.push_back(pair);
    QJsonArray list;
    for (const DeclinedPair &p : pairs) {
        list.append(QJsonObject{{QStringLiteral("model"), ProductType(p.type)},
                                {QStringLiteral("old"), p.oldSerial},
                                {QStringLiteral("new"), p.newSerial}});
    }
    if (!QDir().mkpath(m_folder))
        return fail(error, QStringLiteral("cannot make the folder %1").arg(m_folder));
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("format_version"), kFormatVersion},
                                                       {QStringLiteral("declined"), list}})
                                 .toJson(QJsonDocument::Indented);
    QString why;
    if (!writeFile(QDir(m_folder).filePath(kDeclinedFile), bytes, why))
        return fail(error, why);
    return true;
}

QString joinedWords(const QStringList &words)
{
    // No words give an empty text and one word gives itself; ["mode","resolution","port 2
    // resolution"] gives "mode, resolution and port 2 resolution".
    if (words.size() <= 1)
        return words.value(0);
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + words.last();
}

// Settings are named in the old device's model's words; the address and the new serial come from
// the found device.
QString offerText(const DeviceRecord &old, const DeviceRecord &found, const std::vector<SettingKey> &differing)
{
    QStringList words;
    for (const SettingKey &key : differing)
        words << plainName(key, old.type);
    return QStringLiteral("Replace %1 at address %2 by #%3 and copy its %4?")
        .arg(deviceName(old.type, old.serial)).arg(found.address).arg(found.serial).arg(joinedWords(words));
}

QString ReplacementOffer::text() const
{
    return offerText(old, found, differing);
}

std::vector<ReplacementOffer> replacementOffers(const std::vector<DeviceRecord> &known,
                                                const std::vector<DeviceRecord> &found, const QString &line,
                                                const std::vector<DeclinedPair> &declined)
{
    std::vector<ReplacementOffer> offers;
    // True when the scan also found the old device, which then was not replaced.
    const auto onBus = [&](int32_t type, int32_t serial) {
        return std::any_of(found.begin(), found.end(), [&](const DeviceRecord &f) { return f.type == type && f.serial == serial; });
    };
    for (const DeviceRecord &now : found) {
        // The newest record of this model last seen at this address on this line.
        const DeviceRecord *newest = nullptr;
        // Only records of the same model, address and line count; the strict `>` keeps the first
        // of equally timed records.
        for (const DeviceRecord &r : known) {
            if (r.type == now.type && r.address == now.address && r.line == line
                && (!newest || r.saved > newest->saved))
                newest = &r;
        }
        if (!newest || newest->serial == now.serial || onBus(newest->type, newest->serial))
            continue;
        // A declined pair is matched by model and both serials, so a third device at the same
        // address is offered again.
        const DeclinedPair pair{now.type, newest->serial, now.serial};
        if (std::find(declined.begin(), declined.end(), pair) != declined.end())
            continue;
        ReplacementOffer offer{*newest, now, {}};
        // A setting differs when the old record has it and the found one lacks it or holds another
        // value; settings only the found one has don't count. Example: old #1234 with mode 1 and
        // found #1240 with mode 0, other values equal, differ in mode alone.
        for (const Setting &s : newest->settings) {
            const Setting *current = now.find(s.key);
            if (!current || current->value != s.value)
                offer.differing.push_back(s.key);
        }
        // Records equal in every setting give no offer.
        if (!offer.differing.empty())
            offers.push_back(std::move(offer));
    }
    return offers;
}

} // namespace zlt::settings
