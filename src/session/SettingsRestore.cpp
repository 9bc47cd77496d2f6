/*
 * Matches device records from a settings file to devices on the bus, then writes their settings
 * back. planBus() and planDevice() build a Plan of Assignments. apply() turns each assignment into
 * a DeviceReport: it refuses other models, missing devices and clones without consent, and passes
 * the rest to restoreDevice(). That function reads, compares, writes and reads back each setting
 * through the item table (itemOf()), and reports it through the optional progress callback. After
 * a status that stopsDevice() accepts, it leaves the device's remaining settings alone.
 */
#include "SettingsRestore.h"

#include "model/DeviceTable.h"

#include <algorithm>

namespace zlt::settings {

namespace {

// A failure after which the device is taken not to answer any more: nothing
// came back over the line, or the line itself went.
bool stopsDevice(int32_t status)
{
    // Statuses from 100 to 299 stop the device; any other non-zero status fails only the setting
    // that got it.
    return status >= 100 && status < 300;
}

QString hexByte(int32_t value)
{
    // At least two upper-case hex digits: 10 gives "0x0A", and 300 gives "0x12C" because
    // rightJustified never truncates.
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

void restoreDevice(BusDriver &driver, const DeviceRecord &record, const DeviceId &target,
                   const RestoreOptions &options, DeviceReport &report)
{
    // Each setting adds exactly one ItemReport, through done(), so report.items follows
    // record.settings in order.
    const bool dryRun = options.dryRun;
    // Once set, every later setting of this device is reported not written, and nothing more is
    // sent to it.
    bool stopped = false;
    for (const Setting &setting : record.settings) {
        ItemReport item;
        item.key = setting.key;
        item.wanted = setting.value;
        // done() appends a copy of item before calling progress, so the callback sees the device
        // report with this item already in it.
        const auto done = [&](Outcome outcome, const QString &text) {
            item.outcome = outcome;
            item.text = text;
            report.items.push_back(item);
            if (options.progress)
                options.progress(report, item);
        };
        // A failure records its driver status and decides through stopsDevice() whether the rest
        // of the device is skipped.
        const auto failed = [&](int32_t status, const QString &prefix) {
            item.status = status;
            stopped = stopsDevice(status);
            done(Outcome::Failed, prefix + driverError(driver, status));
        };
        const items::Item *entry = itemOf(setting.key, target.type);
        // A setting with no item for this model, or an item without a setter, is left unwritten
        // but does not stop the device.
        if (stopped || !entry || !entry->set) {
            done(Outcome::NotWritten, QStringLiteral("not written"));
            continue;
        }
        const items::Target where{target.address, target.serial, setting.key.port};
        const QString wanted = valueText(setting.key, target.type, setting.value);
        // An item without a getter cannot be compared first. A dry run reports it as a change, and
        // a real run writes it unchecked.
        if (!entry->get) {
            if (dryRun) {
                done(Outcome::WouldChange, QStringLiteral("would be written (%1), cannot be read back").arg(wanted));
                continue;
            }
            const int32_t status = entry->set(driver, where, items::Value{setting.value, 0});
            if (status != 0)
                failed(status, QStringLiteral("failed: "));
            else
                done(Outcome::Written, QStringLiteral("written, cannot be read back"));
            continue;
        }
        items::Value current;
        int32_t status = entry->get(driver, where, current);
        if (status != 0) {
            failed(status, QStringLiteral("failed: "));
            continue;
        }
        // The reading passes through readValue() for this key before it is compared with the
        // file's value; the value read back after the write passes through it too.
        current.integer = readValue(setting.key, current.integer);
        item.before = current.integer;
        // An equal value is not written, so restoring the same file twice writes nothing the
        // second time for items that can be read.
        if (current.integer == setting.value) {
            done(Outcome::Unchanged, QStringLiteral("unchanged"));
            continue;
        }
        if (dryRun) {
            done(Outcome::WouldChange, QStringLiteral("would change from %1 to %2")
                                           .arg(valueText(setting.key, target.type, current.integer), wanted));
            continue;
        }
        status = entry->set(driver, where, items::Value{setting.value, 0});
        if (status != 0) {
            failed(status, QStringLiteral("failed: "));
            continue;
        }
        items::Value after;
        // The set call returned 0 here, so a failed read-back gets its own text ("written, not
        // read back: ").
        status = entry->get(driver, where, after);
        if (status != 0) {
            failed(status, QStringLiteral("written, not read back: "));
            continue;
        }
        after.integer = readValue(setting.key, after.integer);
        item.after = after.integer;
        // A differing read-back fails the setting: wanted 0x3A but read 0x41 gives "failed: read
        // back 0x41".
        if (after.integer == setting.value)
            done(Outcome::Set, QStringLiteral("set"));
        else
            done(Outcome::Failed, QStringLiteral("failed: read back %1").arg(valueText(setting.key, target.type, after.integer)));
    }
}

} // namespace

bool Plan::needsConsent() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Assignment &a) { return a.match == Match::Clone; });
}

bool Plan::incomplete() const
{
    return std::any_of(steps.begin(), steps.end(),
                       [](const Assignment &a) { return a.match == Match::OtherModel || a.match == Match::Missing; });
}

Plan planBus(const std::vector<DeviceRecord> &file, const std::vector<DeviceId> &bus)
{
    Plan plan;
    // taken[j] marks bus devices already given to a file record, so no bus device receives two
    // records.
    std::vector<bool> taken(bus.size(), false);
    // Every step starts as Missing with no target; a record matched in neither pass stays that
    // way.
    plan.steps.resize(file.size());
    // By serial number first, so that a device the file has by its own
    // serial is never taken for another one's clone.
    for (size_t i = 0; i < file.size(); ++i) {
        Assignment &step = plan.steps[i];
        step.fileIndex = int(i);
        for (size_t j = 0; j < bus.size(); ++j) {
            // The same serial on another model does not match.
            if (!taken[j] && bus[j].type == file[i].type && bus[j].serial == file[i].serial) {
                taken[j] = true;
                step.match = Match::Same;
                step.target = bus[j];
                break;
            }
        }
    }
    for (size_t i = 0; i < file.size(); ++i) {
        Assignment &step = plan.steps[i];
        if (step.match == Match::Same)
            continue;
        const DeviceRecord &record = file[i];
        // Only the first bus device at the saved address is considered. For example, a file T7
        // with serial 5 at address 3, and a bus T7 with serial 9 at address 3 that is not taken,
        // makes a Clone aimed at it.
        const auto at = std::find_if(bus.begin(), bus.end(), [&](const DeviceId &d) { return d.address == record.address; });
        if (at == bus.end()) {
            step.note = QStringLiteral("no device for %1 on the bus (none by its serial number, none at address %2)")
                            .arg(deviceName(record.type, record.serial)).arg(record.address);
            continue;
        }
        step.target = *at;
        const size_t j = size_t(at - bus.begin());
        // The model is checked before taken: another model at the address is OtherModel, even when
        // that device was already matched by its serial.
        if (at->type != record.type) {
            step.match = Match::OtherModel;
            step.note = modelMismatch(record, *at);
        } else if (taken[j]) {
            step.target.reset();
            step.note = QStringLiteral("no device for %1 on the bus: %2 at address %3 takes its own settings")
                            .arg(deviceName(record.type, record.serial), deviceName(at->type, at->serial))
                            .arg(at->address);
        } else {
            // Marking it keeps a second file record with the same address from cloning onto the
            // same device.
            taken[j] = true;
            step.match = Match::Clone;
        }
    }
    return plan;
}

// The target is used as given, with no address check. fileIndex stays 0, so apply() reads the
// record at index 0 of the file passed to it.
Plan planDevice(const DeviceRecord &record, const DeviceId &target)
{
    Assignment step;
    step.target = target;
    if (record.type != target.type) {
        step.match = Match::OtherModel;
        step.note = modelMismatch(record, target);
    } else {
        step.match = record.serial == target.serial ? Match::Same : Match::Clone;
    }
    return Plan{{step}};
}

bool DeviceReport::ok() const
{
    // Unchanged, Set, Written and WouldChange all count as ok, so a dry run can be ok. An applied
    // device with no settings is ok too.
    return applied && std::all_of(items.begin(), items.end(), [](const ItemReport &i) {
               return i.outcome != Outcome::Failed && i.outcome != Outcome::NotWritten;
           });
}

bool allOk(const std::vector<DeviceReport> &reports)
{
    return std::all_of(reports.begin(), reports.end(), [](const DeviceReport &r) { return r.ok(); });
}

QString valueText(const SettingKey &key, int32_t type, int32_t value)
{
    const items::Item *item = itemOf(key, type);
    // A key with no item for this model prints in decimal.
    return item && item->form == items::Form::Byte ? hexByte(value) : QString::number(value);
}

std::vector<DeviceReport> apply(BusDriver &driver, const Plan &plan, const std::vector<DeviceRecord> &file,
                                const RestoreOptions &options)
{
    std::vector<DeviceReport> reports;
    for (const Assignment &step : plan.steps) {
        DeviceReport report;
        report.assignment = step;
        // at() throws std::out_of_range when fileIndex does not fit the file given.
        const DeviceRecord &record = file.at(size_t(step.fileIndex));
        // A refused step carries the plan's note as its refusal, and nothing is written for it.
        if (step.match == Match::OtherModel || step.match == Match::Missing || !step.target) {
            report.refusal = step.note;
        } else if (step.match == Match::Clone && !options.allowClone) {
            report.refusal = QStringLiteral("%1 at address %2 is not %3: copying its settings needs consent")
                                 .arg(deviceName(step.target->type, step.target->serial))
                                 .arg(step.target->address)
                                 .arg(deviceName(record.type, record.serial));
        } else {
            // applied is set before any write, so a device whose settings all fail still reports
            // applied; ok() then fails on its items.
            report.applied = true;
            restoreDevice(driver, record, *step.target, options, report);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

} // namespace zlt::settings
