#pragma once

// A device's settings: the values it keeps across a power cycle, read from it
// through the item table, and the JSON files that hold them
// (docs/device-settings.md).

#include "bus/BusDriver.h"
#include "model/ItemTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zlt::settings {

// The version of the file format this program writes and reads.
inline constexpr int kFormatVersion = 1;

// Where a value came from. A value read from the device needs no mark; the
// W6's power-on values cannot be read, so they carry where they came from.
enum class Source {
    Device,   // read from the device
    Program,  // "last set by this program"
    File,     // "from a file"
};

// "read from the device", "last set by this program", "from a file".
QString sourceText(Source source);

// One setting: an item of the device's model (a kept one) and, for an item
// with ports, the port (0-based).
struct SettingKey {
    std::string_view item;
    int32_t port = 0;

    bool operator==(const SettingKey &) const = default;
};

// The item-table entry of a key for `type`; nullptr when the model has no such item.
const items::Item *itemOf(const SettingKey &key, int32_t type);

// The settings of a model, in the order a file lists them: the kept items of
// the model (the bus address is not one), port by port. Empty for an unknown model.
std::vector<SettingKey> settingKeys(int32_t type);

// A setting named in plain words, as a sentence shows it: "mode",
// "resolution", "port 2 resolution", "port 1 count mode register",
// "power-on outputs", "power-on motors".
QString plainName(const SettingKey &key, int32_t type);

// A value as read, in the form a file holds it: a resolution register of 0
// means 65536 counts (the QC4's ports hold it so as the T7 and VL3 do).
int32_t readValue(const SettingKey &key, int32_t value);

struct Setting {
    SettingKey key;
    int32_t value = 0;
    Source source = Source::Device;
};

// What the scan tells about a device.
struct DeviceId {
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;   // firmware word: major in the high byte
    int32_t address = 0;

    bool operator==(const DeviceId &) const = default;
};

// The settings of one device with what identifies it when they were saved.
struct DeviceRecord {
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;    // firmware word
    int32_t address = 0;    // address when saved; never restored
    int32_t baudRate = 0;   // the bus's rate when saved; 0: not known
    QString line;           // the connection it was seen on; empty: not known
    QDateTime saved;        // UTC
    std::vector<Setting> settings;  // in settingKeys() order; a write-only value not known is absent

    QString model() const;  // "T7", "QC4", "VL3", "W6"
    DeviceId id() const { return DeviceId{type, serial, version, address}; }
    // The setting of `key`, or nullptr when the record has none.
    const Setting *find(const SettingKey &key) const;
    // Puts `value` in for `key` (in settingKeys() order).
    void put(const SettingKey &key, int32_t value, Source source);
};

// "T7 #1234".
QString deviceName(int32_t type, int32_t serial);

// The result of reading a device's settings.
struct ReadResult {
    std::optional<DeviceRecord> record;  // set when every readable setting was read
    int32_t status = 0;                  // the failed call's driver status
    QString error;                       // "reading mode: <driver's text>"
};

// Reads every readable setting of `device` through `driver`; write-only ones
// are taken from `known` (a record kept for the same device) when it has them
// and are absent otherwise. `saved` is the record's time (UTC). A model
// without settings (not one of the four) gives no record, status 0.
ReadResult readDevice(BusDriver &driver, const DeviceId &device, int32_t baudRate, const QString &line,
                      const DeviceRecord *known, const QDateTime &saved);

// The driver's text for its last error, or "driver error N" when it has none.
QString driverError(BusDriver &driver, int32_t status);

// --- Files ---------------------------------------------------------------

// One device as its JSON object (the value of "device", or one of "devices").
QJsonObject toJson(const DeviceRecord &record);
// A device file: {"format_version": 1, "device": {...}}.
QByteArray deviceFile(const DeviceRecord &record);
// A bus file: {"format_version": 1, "devices": [{...}, ...]}.
QByteArray busFile(const std::vector<DeviceRecord> &records);

// What is wrong with a file: the key as a JSON path ("devices[1].settings.cmr[2]";
// empty for the file as a whole) and why.
struct Problem {
    QString key;
    QString reason;

    // "devices[1].settings.cmr[2]: 300 is outside 0..255"
    QString text() const;
};

// Every problem's text, one a line.
QString problemLines(const std::vector<Problem> &problems);

// A file read and checked whole. `problems` is empty when it can be used.
struct SettingsFile {
    bool bus = false;                   // a bus file (a list of devices)
    std::vector<DeviceRecord> devices;  // a device file gives one
    std::vector<Problem> problems;

    bool ok() const { return problems.empty(); }
    // Every problem, one a line.
    QString errorText() const;
};

// How a settings object is written: as in a settings file (every readable
// setting of the model, a power-on value as {"value", "source"}), or inline
// in another file (only the settings given, a power-on value as a number).
enum class SettingsForm { File, Inline };

// Reads the settings object `json` (the value of "settings") of a device of
// `record.type` into `record`; each problem is added, named under `path`.
void readSettingsObject(const QJsonObject &json, const QString &path, SettingsForm form, DeviceRecord &record,
                        std::vector<Problem> &problems);

// The type code of a model name ("T7", "QC4", "VL3", "W6"); 0 for another name.
int32_t typeOfModel(const QString &model);
// A firmware word as a file writes it: "1.05"; and a text read back, or
// nothing when it is not a version such as 1.05.
QString firmwareText(int32_t word);
std::optional<int32_t> firmwareWord(const QString &text);

// The key of the file's `index`th device: "device" in a device file,
// "devices[2]" in a bus file.
QString deviceKey(const SettingsFile &file, size_t index);

// At most this many problems are named; "and N more" follows them.
inline constexpr int kMaxProblems = 20;
// The largest file read as a settings file: a bus of fifteen devices takes about 6 kB.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;

// Checks and reads a device or bus file: not JSON, a key given twice in one
// object, a newer format version, a missing or unknown key, a value of the
// wrong type or out of the device's range, an unknown model, a bus of no
// device or with one device twice: each is a problem naming its key. Time
// and memory grow with the file's size alone.
SettingsFile parseFile(const QByteArray &bytes);
// The bytes of the settings file at `path`, or false with `error` saying why
// (the system's reason, "not a regular file (a FIFO)", or a size over
// `maxSize`): nothing but a regular file is opened for reading, so a FIFO
// or a device never blocks and is never read without end. `what` names the
// kind of file in the size refusal ("a settings file").
bool readFileBytes(const QString &path, QByteArray &bytes, QString &error, qint64 maxSize = kMaxFileSize,
                   const QString &what = QStringLiteral("a settings file"));
// parseFile() of the file at `path`; a file that cannot be read is a problem with an empty key.
SettingsFile readFile(const QString &path);
// Writes `bytes` to `path` whole or not at all (a file that was there stays as
// it was on failure); false with `error` naming the path and the reason.
bool writeFile(const QString &path, const QByteArray &bytes, QString &error);

// Why `record` cannot go to `target` as far as the models go ("the file's
// device is a T7, the device at address 3 is a QC4"); empty when they match.
QString modelMismatch(const DeviceRecord &record, const DeviceId &target);

} // namespace zlt::settings
