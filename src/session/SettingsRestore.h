#pragma once

// Putting the settings of a file back into devices: first a plan (which
// device of the file goes to which device of the bus), then the writes, each
// read back where the device can be asked, with a report per setting.

#include "DeviceSettings.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zlt::settings {

// How a device of the file is matched to one on the bus.
enum class Match {
    Same,        // the same serial number
    Clone,       // the same model, another serial number: written only with the caller's consent
    OtherModel,  // refused: another model is at its place
    Missing,     // no device for it on the bus
};

struct Assignment {
    int fileIndex = 0;                // into the file's devices
    Match match = Match::Missing;
    std::optional<DeviceId> target;   // the bus device it goes to (Same, Clone, OtherModel)
    QString note;                     // why it is refused or missing; empty otherwise
};

struct Plan {
    std::vector<Assignment> steps;    // in the file's order

    // Whether any step is a clone (the caller must ask before applying).
    bool needsConsent() const;
    // Whether any step is refused or missing.
    bool incomplete() const;
};

// Every device of a bus file to the devices a scan found: by serial number
// first; a device whose serial is not on the bus goes to a device of the same
// model at its saved address (a clone), if no file device has that one by
// serial; another model there is refused; nothing there is missing.
Plan planBus(const std::vector<DeviceRecord> &file, const std::vector<DeviceId> &bus);
// One device of a file to one chosen device: the same serial, a clone, or another model.
Plan planDevice(const DeviceRecord &record, const DeviceId &target);

// What happened to one setting.
enum class Outcome {
    Unchanged,     // already had the value; nothing written
    Set,           // written and read back equal
    Written,       // written; the device cannot be asked for it
    Failed,        // the write or a read failed, or the value read back differs
    NotWritten,    // not tried: the device had stopped answering, or the device was not restored
    WouldChange,   // a dry run: would be written
};

struct ItemReport {
    SettingKey key;
    int32_t wanted = 0;
    std::optional<int32_t> before;    // the device's value before, when it was read
    std::optional<int32_t> after;     // the value read back after the write
    Outcome outcome = Outcome::NotWritten;
    int32_t status = 0;               // the driver status of a failure
    // "unchanged", "set", "written, cannot be read back", "failed: <driver's
    // text>", "failed: read back 0x41", "not written", "would change from 0x38 to 0x3A".
    QString text;
};

struct DeviceReport {
    Assignment assignment;
    bool applied = false;             // false: refused, missing, or a clone without consent
    QString refusal;                  // why nothing was written; empty when applied
    std::vector<ItemReport> items;    // applied: one per setting of the file's record

    // Applied with no setting failed or left unwritten.
    bool ok() const;
};

struct RestoreOptions {
    bool allowClone = false;  // the caller agreed to write clones
    bool dryRun = false;      // report what would change; write nothing
    // Told of each setting as soon as it is done (a progress display); may be empty.
    std::function<void(const DeviceReport &device, const ItemReport &item)> progress;
};

// Applies a plan. Each setting: its current value is read (write-only ones
// excepted); an equal one is left alone; otherwise it is written and read
// back. A device that stops answering (a link failure) gets the rest of its
// settings "not written". Devices refused, missing, or clones without consent
// are reported with their reason and nothing is written to them.
std::vector<DeviceReport> apply(BusDriver &driver, const Plan &plan, const std::vector<DeviceRecord> &file,
                                const RestoreOptions &options);

// A value as a report shows it: hexadecimal for a byte ("0x3A"), decimal otherwise.
QString valueText(const SettingKey &key, int32_t type, int32_t value);

// Whether every device report is ok() (nothing refused, missing, failed or left out).
bool allOk(const std::vector<DeviceReport> &reports);

} // namespace zlt::settings
