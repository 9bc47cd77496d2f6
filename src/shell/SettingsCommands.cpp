/*
 * Runs the four settings commands of the Bus menu, keeps each device's last known settings, and
 * offers a replaced device's settings to its replacement after a scan. Each command checks that
 * the bus is live and not held, asks for a file through the interaction seam without blocking, and
 * does the real work in the callback, checking the frame's state again because it may change while
 * the dialog is open. Saving reads devices through readDevice and writes a device or bus file.
 * Restoring checks the file, builds a plan, asks consent for each clone, then writes with polling
 * suspended, after which the affected windows re-read and their records are kept. Shared state is
 * the optional known-settings store, the set of store errors already printed, and the one report
 * window that may be open.
 */
#include "SettingsCommands.h"

#include "ConnectDialog.h"
#include "frmContainer.h"

#include "bus/BusDriver.h"
#include "bus/Interaction.h"
#include "devices/common/DeviceWindow.h"
#include "session/KnownSettings.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QStatusBar>

#include <algorithm>
#include <cstdio>

namespace zlt {

using namespace settings;

namespace {

// How long the status bar says where the settings were saved.
constexpr int kSavedMessageMs = 10'000;
// The replacement offers in scanEnded use the first title; every restore report window uses the
// second.
const QString kReplacedTitle = QStringLiteral("Replaced Device");
const QString kReportTitle = QStringLiteral("Restore Report");

// A model counts as having settings only when settingKeys gives it at least one key; idOf and
// busDevices leave out every other model.
bool hasSettings(int32_t type)
{
    return !settingKeys(type).empty();
}

// Gives "<device name> at <address>", the form used in messages, status text and report rows.
QString deviceAt(const DeviceId &device)
{
    return deviceName(device.type, device.serial) + QStringLiteral(" at ") + QString::number(device.address);
}

// A line is named without its rate: a device last seen on /dev/ttyUSB0 at
// 9600 is the same device there at 38400.
QString lineName(const QString &connection)
{
    // Text that does not parse comes back unchanged. For a Port or DefaultPort bus only the port
    // name is kept; any other bus keeps the whole connection text.
    Connection parsed;
    QString error;
    if (!parseConnection(connection, parsed, error))
        return connection;
    const Options::Bus bus = parsed.options.bus;
    return bus == Options::Bus::Port || bus == Options::Bus::DefaultPort ? parsed.options.port : connection;
}

// Marks a report row as failed; Set, Unchanged and Written items are not failures.
bool failedOutcome(Outcome outcome)
{
    return outcome == Outcome::Failed || outcome == Outcome::NotWritten;
}

} // namespace

QStringList settingsFileFilters()
{
    return {QStringLiteral("Device settings (*.json)"), QStringLiteral("All files (*)")};
}

// The frame is the QObject parent, so the frame owns this object. The actions are parented to this
// object and go with it. updateItems runs last so the items start out matching the frame's state.
SettingsCommands::SettingsCommands(frmContainer &frame, BusDriver &driver, Interaction &ui)
    : QObject(&frame), m_frame(frame), m_driver(driver), m_ui(ui)
{
    // Each item's caption is its dialog's title with a mnemonic of its own in the Bus menu.
    const auto item = [this](const QString &caption, void (SettingsCommands::*command)()) {
        auto *action = new QAction(caption + QStringLiteral("..."), this);
        connect(action, &QAction::triggered, this, command);
        return action;
    };
    m_saveDevice = item(QStringLiteral("&Save Device Settings"), &SettingsCommands::saveDevice);
    m_restoreDevice = item(QStringLiteral("R&estore Device Settings"), &SettingsCommands::restoreDevice);
    m_saveBus = item(QStringLiteral("Save &Bus Settings"), &SettingsCommands::saveBus);
    m_restoreBus = item(QStringLiteral("Restore B&us Settings"), &SettingsCommands::restoreBus);
    updateItems();
}

// Refreshes the enabled state first, so items added to a menu that is already built do not show
// stale state.
void SettingsCommands::addItems(QMenu *menu)
{
    updateItems();
    menu->addSeparator();
    menu->addActions({m_saveDevice, m_restoreDevice, m_saveBus, m_restoreBus});
}

QString SettingsCommands::line() const
{
    const QString connection = m_frame.currentConnection();
    // An empty connection stays empty rather than going through lineName.
    return connection.isEmpty() ? connection : lineName(connection);
}

// Every command, every callback and each keep call checks this, so demo mode, an ended session or
// a disconnected line never reads or writes devices.
bool SettingsCommands::live() const
{
    return !m_frame.demoMode() && !m_frame.ended() && !m_frame.isDisconnected();
}

void SettingsCommands::updateItems()
{
    // The bus items need at least one scanned device whose model has settings. The device items
    // need the active window to yield an id.
    const bool bus = live() && !busDevices().empty();
    const DeviceWindow *window = m_frame.activeDeviceWindow();
    const bool device = live() && window && idOf(window).has_value();
    m_saveDevice->setEnabled(device);
    m_restoreDevice->setEnabled(device);
    m_saveBus->setEnabled(bus);
    m_restoreBus->setEnabled(bus);
}

std::optional<DeviceId> SettingsCommands::idOf(const DeviceWindow *window) const
{
    const DeviceTable &t = m_frame.line().table;
    // Gives no id for a null or unloaded window, for a slot index outside 0 up to kTableSlots, or
    // for a model without settings. The serial and address come from the window; the type and
    // version come from the table slot.
    if (!window || !window->isLoaded() || window->MyIndex < 0 || window->MyIndex >= kTableSlots)
        return std::nullopt;
    const size_t slot = size_t(window->MyIndex);
    if (!hasSettings(t.DeviceType[slot]))
        return std::nullopt;
    return DeviceId{t.DeviceType[slot], window->MySN, t.DeviceVersion[slot], window->MyAddress};
}

std::vector<DeviceId> SettingsCommands::busDevices() const
{
    const DeviceTable &t = m_frame.line().table;
    std::vector<DeviceId> devices;
    // The count is clamped so a negative DeviceCount loops zero times, and a count above
    // kTableSlots cannot index past the table.
    for (int slot = 0; slot < std::clamp(t.DeviceCount, 0, kTableSlots); ++slot) {
        const size_t s = size_t(slot);
        // Entries whose address lies outside 0 to kMaxAddress are skipped as well as models
        // without settings.
        if (hasSettings(t.DeviceType[s]) && t.DeviceAddress[s] >= 0 && t.DeviceAddress[s] <= kMaxAddress)
            devices.push_back({t.DeviceType[s], t.DeviceSN[s], t.DeviceVersion[s], t.DeviceAddress[s]});
    }
    return devices;
}

DeviceWindow *SettingsCommands::windowOf(const DeviceId &device) const
{
    // Matches on model and serial only, ignoring the address, and returns the first matching
    // window.
    for (DeviceWindow *window : m_frame.deviceWindows()) {
        const std::optional<DeviceId> id = idOf(window);
        if (id && id->type == device.type && id->serial == device.serial)
            return window;
    }
    return nullptr;
}

ReadResult SettingsCommands::read(const DeviceId &device)
{
    std::optional<DeviceRecord> known;
    // With no store, or no record for this model and serial, readDevice gets nullptr instead of a
    // known record. It also gets the current baud rate, the line name and the current UTC time.
    if (m_known)
        known = m_known->find(device.type, device.serial);
    return readDevice(m_driver, device, m_frame.line().CurrentBaudRate, line(),
                      known ? &*known : nullptr, QDateTime::currentDateTimeUtc());
}

void SettingsCommands::refuse(const QString &text, const QString &title)
{
    m_ui.message(text, title, MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
}

void SettingsCommands::storeFailed(const QString &error)
{
    // Empty errors are ignored. m_storeErrors is never cleared, so each distinct error text is
    // printed once for the life of this object.
    if (error.isEmpty() || m_storeErrors.contains(error))
        return;
    m_storeErrors.insert(error);
    std::fprintf(stderr, "zlt-explorer: last known settings: %s\n", qPrintable(error));
}

// Saving

bool SettingsCommands::held() const
{
    return m_frame.dialogOpen() || m_frame.line().UpdatesSuspended();
}

void SettingsCommands::saveDevice()
{
    // A QPointer turns null if the window closes while the save dialog is open; idOf then yields
    // nothing and saveDeviceTo refuses.
    const QPointer<DeviceWindow> window = m_frame.activeDeviceWindow();
    const std::optional<DeviceId> device = idOf(window);
    if (!live() || !device || held())
        return;
    // The suggested name is the product type, a dash, the serial and ".json", placed in the
    // current directory.
    const QString name = QStringLiteral("%1-%2.json").arg(ProductType(device->type)).arg(device->serial);
    m_ui.saveFileNameLater(kSaveDeviceSettingsTitle, QDir::current().filePath(name), QStringLiteral("json"),
                           settingsFileFilters(), [this, window](const QString &path) {
                               if (!path.isEmpty())
                                   saveDeviceTo(window, path);
                           });
}

void SettingsCommands::saveDeviceTo(QPointer<DeviceWindow> window, const QString &path)
{
    // Checked again because the bus or the window may have gone while the file was chosen.
    const std::optional<DeviceId> device = idOf(window);
    if (!live() || !device) {
        refuse(QStringLiteral("The device's window was closed: nothing was saved to %1.").arg(path),
               kSaveDeviceSettingsTitle);
        return;
    }
    const ReadResult result = read(*device);
    if (!result.record) {
        refuse(QStringLiteral("The settings of %1 could not be read (%2): nothing was saved to %3.")
                   .arg(deviceAt(*device), result.error, path),
               kSaveDeviceSettingsTitle);
        return;
    }
    // The file is written only after a successful read. The record goes to the store only after
    // the file is written, and a store failure still lets the status message show.
    QString error;
    if (!writeFile(path, deviceFile(*result.record), error)) {
        refuse(error, kSaveDeviceSettingsTitle);
        return;
    }
    if (m_known && !m_known->keep(*result.record, &error))
        storeFailed(error);
    m_frame.statusBar()->showMessage(QStringLiteral("Saved the settings of %1 to %2").arg(deviceAt(*device), path),
                                     kSavedMessageMs);
}

void SettingsCommands::saveBus()
{
    if (!live() || busDevices().empty() || held())
        return;
    m_ui.saveFileNameLater(kSaveBusSettingsTitle,
                           QDir::current().filePath(QStringLiteral("bus-settings.json")),
                           QStringLiteral("json"), settingsFileFilters(), [this](const QString &path) {
                               if (!path.isEmpty())
                                   saveBusTo(path);
                           });
}

void SettingsCommands::saveBusTo(const QString &path)
{
    if (!live()) {
        refuse(QStringLiteral("The bus is not there now: nothing was saved to %1.").arg(path),
               kSaveBusSettingsTitle);
        return;
    }
    std::vector<DeviceRecord> records;
    QStringList missed;
    // Each device is read in turn. A failure becomes a "device: error" line and does not stop the
    // others.
    for (const DeviceId &device : busDevices()) {
        const ReadResult result = read(device);
        if (result.record)
            records.push_back(*result.record);
        else
            missed << QStringLiteral("%1: %2").arg(deviceAt(device), result.error);
    }
    // A file is written only if at least one device could be read.
    if (records.empty()) {
        refuse(QStringLiteral("No device's settings could be read: nothing was saved to %1.\r\r%2")
                   .arg(path, missed.join(u'\r')),
               kSaveBusSettingsTitle);
        return;
    }
    QString error;
    if (!writeFile(path, busFile(records), error)) {
        refuse(error, kSaveBusSettingsTitle);
        return;
    }
    for (const DeviceRecord &record : records)
        if (m_known && !m_known->keep(record, &error))
            storeFailed(error);
    // One record reads "1 device"; three read "3 devices".
    m_frame.statusBar()->showMessage(
        QStringLiteral("Saved the settings of %1 to %2")
            .arg(records.size() == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(records.size()),
                 path),
        kSavedMessageMs);
    // On partial success the status message is followed by a warning that lists the devices left
    // out.
    if (!missed.isEmpty())
        refuse(QStringLiteral("%1 holds the other devices; these could not be read and are not in it:\r\r%2")
                   .arg(path, missed.join(u'\r')),
               kSaveBusSettingsTitle);
}

// Restoring

bool SettingsCommands::notHeld(const QString &title)
{
    // A settings dialog opened while the file was chosen writes its own value
    // when it closes: nothing goes in under it.
    if (!held())
        return true;
    refuse(QStringLiteral("A settings dialog is open: close it first. Nothing was written."), title);
    return false;
}

std::optional<SettingsFile> SettingsCommands::readChecked(const QString &path, const QString &title)
{
    // A file that is not ok is refused with its error text, and nothing is returned, so no caller
    // writes from it.
    SettingsFile file = readFile(path);
    if (!file.ok()) {
        refuse(
            QStringLiteral("%1 cannot be restored; nothing was written:\r\r%2").arg(path, file.errorText()),
            title);
        return std::nullopt;
    }
    return file;
}

void SettingsCommands::restoreDevice()
{
    const QPointer<DeviceWindow> window = m_frame.activeDeviceWindow();
    // Like saveDevice, the window is held by QPointer so a close during the open dialog is caught
    // in restoreDeviceFrom.
    if (!live() || !idOf(window) || held())
        return;
    m_ui.openFileNameLater(kRestoreDeviceSettingsTitle, QDir::currentPath(), settingsFileFilters(),
                           [this, window](const QString &path) {
                               if (!path.isEmpty())
                                   restoreDeviceFrom(window, path);
                           });
}

void SettingsCommands::restoreDeviceFrom(QPointer<DeviceWindow> window, const QString &path)
{
    const std::optional<SettingsFile> file = readChecked(path, kRestoreDeviceSettingsTitle);
    // The file is checked first, then the hold, then the window, so a bad file is reported even if
    // a dialog has opened since.
    if (!file || !notHeld(kRestoreDeviceSettingsTitle))
        return;
    const std::optional<DeviceId> target = idOf(window);
    if (!live() || !target) {
        refuse(QStringLiteral("The device's window was closed: nothing was written."),
               kRestoreDeviceSettingsTitle);
        return;
    }
    // A bus file gives the device's own record, else the one device of its model.
    std::vector<DeviceRecord> chosen;
    // A record with the target's model and serial wins outright. If there are several, the last
    // one is kept.
    for (const DeviceRecord &record : file->devices)
        if (record.type == target->type && record.serial == target->serial)
            chosen = {record};
    // Otherwise a file with a single record gives that record whatever its model, and a larger
    // file gives every record of the target's model.
    if (chosen.empty())
        for (const DeviceRecord &record : file->devices)
            if (file->devices.size() == 1 || record.type == target->type)
                chosen.push_back(record);
    // Any count other than one is refused. For example, a bus file with two records of the
    // target's model and neither with its serial gives two.
    if (chosen.size() != 1) {
        refuse(QStringLiteral("%1 holds several devices of the model of %2 and none with its serial number;"
                              " nothing was written. Restore Bus Settings matches them by address.")
                   .arg(path, deviceName(target->type, target->serial)),
               kRestoreDeviceSettingsTitle);
        return;
    }
    const Plan plan = planDevice(chosen.front(), *target);
    // Only the plan's first step is looked at.
    const Assignment &step = plan.steps.front();
    if (step.match == Match::OtherModel) {
        // The planner's own note is preferred; modelMismatch explains it only when the note is
        // empty.
        const QString why = step.note.isEmpty() ? modelMismatch(chosen.front(), *target) : step.note;
        refuse(QStringLiteral("The settings of %1 cannot go to %2: %3. Nothing was written.")
                   .arg(deviceName(chosen.front().type, chosen.front().serial), deviceAt(*target), why),
               kRestoreDeviceSettingsTitle);
        return;
    }
    const std::vector<DeviceReport> reports = applyWithConsent(plan, chosen, kRestoreDeviceSettingsTitle);
    // A clone the user did not want writes nothing and needs no report.
    if (std::none_of(reports.begin(), reports.end(), [](const DeviceReport &r) { return r.applied; }))
        return;
    showReport(kReportTitle, path, reports, chosen);
}

void SettingsCommands::restoreBus()
{
    if (!live() || busDevices().empty() || held())
        return;
    m_ui.openFileNameLater(kRestoreBusSettingsTitle, QDir::currentPath(), settingsFileFilters(),
                           [this](const QString &path) {
                               if (!path.isEmpty())
                                   restoreBusFrom(path);
                           });
}

void SettingsCommands::restoreBusFrom(const QString &path)
{
    const std::optional<SettingsFile> file = readChecked(path, kRestoreBusSettingsTitle);
    if (!file || !notHeld(kRestoreBusSettingsTitle))
        return;
    if (!live()) {
        refuse(QStringLiteral("The bus is not there now: nothing was written."), kRestoreBusSettingsTitle);
        return;
    }
    // planBus pairs the file's records with the devices of the scan; the report shows every step,
    // including the ones not written.
    const Plan plan = planBus(file->devices, busDevices());
    showReport(kReportTitle, path, applyWithConsent(plan, file->devices, kRestoreBusSettingsTitle),
               file->devices);
}

std::vector<DeviceReport> SettingsCommands::applyWithConsent(const Plan &plan,
                                                             const std::vector<DeviceRecord> &file,
                                                             const QString &title)
{
    Plan consented, declined;
    // Steps that are not clones, or clones with no target, go straight through. Each targeted
    // clone is asked about on its own, with No as the default button.
    for (const Assignment &step : plan.steps) {
        if (step.match != Match::Clone || !step.target) {
            consented.steps.push_back(step);
            continue;
        }
        // fileIndex indexes the file's records, so it must be valid for `file`.
        const DeviceRecord &from = file[size_t(step.fileIndex)];
        const QString question =
            QStringLiteral("%1 is not the device these settings were saved from (%2).\r\r"
                           "Copy the settings of %2 to %1?")
                .arg(deviceAt(*step.target), deviceName(from.type, from.serial));
        const MsgResult answer =
            m_ui.message(question, title, MsgIcon::Exclamation, MsgButtons::YesNo, MsgResult::No);
        (answer == MsgResult::Yes ? consented : declined).steps.push_back(step);
    }
    // Only consented steps are written, with polling held and clones allowed.
    std::vector<DeviceReport> reports = applyHeld(consented, file, true);
    // The clones declined are reported with their reason; nothing is written to them.
    std::vector<DeviceReport> refused = apply(m_driver, declined, file, RestoreOptions{});
    // Every declined report gets the same refusal text, replacing whatever apply put there.
    for (DeviceReport &report : refused)
        report.refusal = QStringLiteral("not written: the copy was declined");
    reports.insert(reports.end(), refused.begin(), refused.end());
    // A stable sort puts reports back in file order while keeping the order of reports for the
    // same record.
    std::stable_sort(reports.begin(), reports.end(), [](const DeviceReport &a, const DeviceReport &b) {
        return a.assignment.fileIndex < b.assignment.fileIndex;
    });
    return reports;
}

std::vector<DeviceReport> SettingsCommands::applyHeld(const Plan &plan, const std::vector<DeviceRecord> &file,
                                                      bool allowClone)
{
    // An empty plan returns at once without touching the polling state.
    if (plan.steps.empty())
        return {};
    // No device is polled while the settings go in.
    Line &polled = m_frame.line();
    // The previous suspension state is restored at the end rather than cleared, so a hold already
    // in place stays.
    const bool saved = polled.UpdatesSuspended();
    polled.setUpdatesSuspended(true);
    RestoreOptions options;
    options.allowClone = allowClone;
    const std::vector<DeviceReport> reports = apply(m_driver, plan, file, options);
    for (const DeviceReport &report : reports) {
        // Only reports that were applied and have a target are followed up.
        if (!report.applied || !report.assignment.target)
            continue;
        const DeviceId &device = *report.assignment.target;
        // The power-on values cannot be read back: what was written is noted.
        for (const ItemReport &item : report.items)
            if (item.outcome == Outcome::Written && m_known &&
                !m_known->noteSet(device, line(), item.key, item.wanted))
                storeFailed(
                    QStringLiteral("the power-on values of %1 could not be noted").arg(deviceAt(device)));
        // An open window re-reads so it shows the new values, and keepDevice then reads the device
        // again to update the store.
        if (DeviceWindow *window = windowOf(device))
            window->ReadSettings();
        keepDevice(device);
    }
    polled.setUpdatesSuspended(saved);
    return reports;
}

void SettingsCommands::showReport(const QString &title, const QString &source,
                                  const std::vector<DeviceReport> &reports,
                                  const std::vector<DeviceRecord> &file)
{
    // Only one report is open at a time; a report already closed by the user leaves m_report null.
    if (m_report)
        m_report->close();
    const QString summary = QStringLiteral("%1\n%2").arg(source, reportCounts(reports));
    // The report is parented to the frame, and reportShown lets others find the new window.
    auto *report = new SettingsReport(title, summary, reportRows(reports, file), &m_frame);
    m_report = report;
    report->show();
    emit reportShown(report);
}

// Last known settings

void SettingsCommands::keepDevice(const DeviceId &device)
{
    // Without a store nothing is read. A failed read is ignored silently, and only a failed keep
    // is reported.
    if (!m_known)
        return;
    const ReadResult result = read(device);
    QString error;
    if (result.record && !m_known->keep(*result.record, &error))
        storeFailed(error);
}

void SettingsCommands::keep(DeviceWindow *window)
{
    const std::optional<DeviceId> device = idOf(window);
    // idOf handles a null window, so window is dereferenced only after a device was found. A
    // window whose device failed is not kept.
    if (!m_known || !live() || !device || window->DeviceFailed)
        return;
    keepDevice(*device);
}

void SettingsCommands::scanEnded()
{
    if (!m_known || !live())
        return;
    std::vector<DeviceRecord> found;
    // Reads the device of each window that has settings and has not failed.
    for (DeviceWindow *window : m_frame.deviceWindows()) {
        const std::optional<DeviceId> device = idOf(window);
        if (!device || window->DeviceFailed)
            continue;
        if (ReadResult result = read(*device); result.record)
            found.push_back(*result.record);
    }
    // The offers come from what was known before this scan.
    const std::vector<ReplacementOffer> offers =
        replacementOffers(m_known->all(), found, line(), m_known->declined());
    QString error;
    for (const DeviceRecord &record : found)
        if (!m_known->keep(record, &error))
            storeFailed(error);
    for (const ReplacementOffer &offer : offers) {
        // Stops asking once the session has ended, leaving the remaining offers unasked.
        if (m_frame.ended())
            return;
        const MsgResult answer =
            m_ui.message(offer.text(), kReplacedTitle, MsgIcon::None, MsgButtons::YesNo, MsgResult::No);
        if (answer != MsgResult::Yes) {
            // No, or any answer but Yes, records the old model, old serial and new serial as
            // declined, so the pair is not offered again.
            if (!m_known->decline({offer.old.type, offer.old.serial, offer.found.serial}, &error))
                storeFailed(error);
            continue;
        }
        // The old record alone forms the file, planned onto the found device with clones allowed;
        // each accepted offer replaces the previous report.
        const std::vector<DeviceRecord> file = {offer.old};
        const std::vector<DeviceReport> reports =
            applyHeld(planDevice(offer.old, offer.found.id()), file, true);
        showReport(kReportTitle,
                   QStringLiteral("The last known settings of %1").arg(deviceName(offer.old.type, offer.old.serial)),
                   reports, file);
    }
}

// The report

QList<SettingsReportRow> reportRows(const std::vector<DeviceReport> &reports,
                                    const std::vector<DeviceRecord> &file)
{
    QList<SettingsReportRow> rows;
    for (const DeviceReport &report : reports) {
        // The report's fileIndex must index `file`.
        const DeviceRecord &from = file[size_t(report.assignment.fileIndex)];
        const QString source = deviceName(from.type, from.serial);
        // A report that was refused or has no target becomes one failed row covering all settings.
        // The row is named by its target if there is one, else by the source device.
        if (!report.applied || !report.assignment.target) {
            const QString device = report.assignment.target ? deviceAt(*report.assignment.target) : source;
            rows.append({device, QStringLiteral("all settings of %1").arg(source), QString(), QString(),
                         report.refusal, true});
            continue;
        }
        const DeviceId &target = *report.assignment.target;
        QString device = deviceAt(target);
        // A copy from another unit is marked, for example "... at 5 (from #987)" when the record's
        // serial is 987.
        if (target.serial != from.serial)
            device += QStringLiteral(" (from #%1)").arg(from.serial);
        // An applied device with no items still gets one row that is not failed, so it does not
        // vanish from the report.
        if (report.items.empty())
            rows.append({device, QStringLiteral("no settings"), QString(), QString(),
                         QStringLiteral("none in the file"), false});
        for (const ItemReport &item : report.items)
            rows.append({device, plainName(item.key, target.type),
                         valueText(item.key, target.type, item.wanted),
                         item.before ? valueText(item.key, target.type, *item.before) : QString(), item.text,
                         failedOutcome(item.outcome)});
    }
    return rows;
}

QString reportCounts(const std::vector<DeviceReport> &reports)
{
    // Counts are listed in this fixed order, and kinds with a zero count are left out.
    const struct {
        Outcome outcome;
        const char *words;
    } kinds[] = {
        {Outcome::Set, "set"},
        {Outcome::Unchanged, "unchanged"},
        {Outcome::Written, "written, not read back"},
        {Outcome::Failed, "failed"},
        {Outcome::NotWritten, "not written"},
    };
    QStringList parts;
    for (const auto &kind : kinds) {
        int count = 0;
        for (const DeviceReport &report : reports)
            count +=
                int(std::count_if(report.items.begin(), report.items.end(),
                                  [&kind](const ItemReport &item) { return item.outcome == kind.outcome; }));
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(kind.words));
    }
    // Devices not applied, declined clones among them, are counted once each. For example, 2 Set,
    // 1 Failed and one refused device give "2 set, 1 failed, 1 device not restored".
    const auto refused =
        std::count_if(reports.begin(), reports.end(), [](const DeviceReport &r) { return !r.applied; });
    if (refused > 0)
        parts << QStringLiteral("%1 device%2 not restored").arg(refused).arg(refused == 1 ? "" : "s");
    // With no items and no refused devices the text is "nothing to restore".
    return parts.isEmpty() ? QStringLiteral("nothing to restore") : parts.join(QStringLiteral(", "));
}

} // namespace zlt
