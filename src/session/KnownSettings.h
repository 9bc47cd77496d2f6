#pragma once

// The last known settings of every device this program has read, kept by
// themselves under the user's data folder, one file per model and serial
// number, and what a scan can make of them: an offer to copy the settings of
// a device that was replaced by another of its model.

#include "DeviceSettings.h"

#include <QString>

#include <optional>
#include <vector>

namespace zlt::settings {

// A pair the user said No to: never offered again.
struct DeclinedPair {
    int32_t type = 0;
    int32_t oldSerial = 0;
    int32_t newSerial = 0;

    bool operator==(const DeclinedPair &) const = default;
};

// The store. Every change is written at once, whole or not at all. A stored
// file that cannot be used is left as it is and skipped.
class KnownSettings {
public:
    // The environment variable that names the folder instead (tests).
    static constexpr const char *kFolderVariable = "ZLT_DEVICE_SETTINGS_DIR";

    // `folder` empty: $ZLT_DEVICE_SETTINGS_DIR, else defaultFolder().
    explicit KnownSettings(const QString &folder = {});

    // "device-settings" in the desktop program's data folder
    // (~/.local/share/ZLT Explorer/device-settings), the same whichever
    // program asks, so that zltctl and the desktop program share it.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    // The file of one device: FOLDER/MODEL-SERIAL.json (a device file).
    QString fileOf(int32_t type, int32_t serial) const;

    // The record kept for a device, or nothing.
    std::optional<DeviceRecord> find(int32_t type, int32_t serial) const;
    // Every record kept.
    std::vector<DeviceRecord> all() const;

    // Keeps a record read from a device. Write-only values the record lacks
    // are carried over from the one kept before. False with `error` when it
    // cannot be written.
    bool keep(const DeviceRecord &record, QString *error = nullptr);
    // Notes a write-only value this program set on a device (a W6's power-on
    // outputs or motors); `device` names it and where it is.
    bool noteSet(const DeviceId &device, const QString &line, const SettingKey &key, int32_t value,
                 QString *error = nullptr);

    std::vector<DeclinedPair> declined() const;
    bool decline(const DeclinedPair &pair, QString *error = nullptr);

private:
    QString m_folder;
};

// An offer to copy a replaced device's settings to its replacement.
struct ReplacementOffer {
    DeviceRecord old;                 // the one last seen at the address
    DeviceRecord found;               // the one there now
    std::vector<SettingKey> differing;  // the settings that differ, in file order

    // "Replace T7 #1234 at address 3 by #1240 and copy its mode and resolution?"
    QString text() const;
};

// A line is named by its connection without the rate: the port
// ("/dev/ttyUSB0", "tcp://bench7:4000"), "simulate" or "simulate:FILE", or
// "driver:PATH".
//
// Offers for the devices a scan found on `line` (with their settings read):
// a device at an address where another serial number of its model was last
// seen on that line, whose settings differ from that one's. Not offered: the
// old device is still on the bus, the newest record at that address is the
// found device's own, or the pair was declined. Ask before keeping the found
// devices' records: once kept, each is the newest at its address.
std::vector<ReplacementOffer> replacementOffers(const std::vector<DeviceRecord> &known,
                                                const std::vector<DeviceRecord> &found, const QString &line,
                                                const std::vector<DeclinedPair> &declined);

// "Replace T7 #1234 at address 3 by #1240 and copy its mode and resolution?"
QString offerText(const DeviceRecord &old, const DeviceRecord &found, const std::vector<SettingKey> &differing);

// Plain words joined with commas and a last "and": "a, b and c".
QString joinedWords(const QStringList &words);

} // namespace zlt::settings
