#pragma once

#include "SettingsReport.h"

#include "session/DeviceSettings.h"
#include "session/SettingsRestore.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class QAction;
class QMenu;

namespace zlt {

class BusDriver;
class DeviceWindow;
class Interaction;
class frmContainer;

namespace settings {
class KnownSettings;
}

// The titles of the settings file dialogs; the four share one remembered folder.
inline const QString kSaveDeviceSettingsTitle = QStringLiteral("Save Device Settings");
inline const QString kRestoreDeviceSettingsTitle = QStringLiteral("Restore Device Settings");
inline const QString kSaveBusSettingsTitle = QStringLiteral("Save Bus Settings");
inline const QString kRestoreBusSettingsTitle = QStringLiteral("Restore Bus Settings");
// The name filters of those dialogs, in order.
QStringList settingsFileFilters();

// The frame's device settings: saving and restoring the active device's or
// the whole bus's settings in files ("&Bus" menu), the last known settings of
// every device kept by themselves, and the offer to copy a replaced device's
// settings to its replacement after a scan. Writes hold the polling loop as a
// settings dialog does; every prompt goes through the interaction seam.
class SettingsCommands : public QObject {
    Q_OBJECT

  public:
    SettingsCommands(frmContainer &frame, BusDriver &driver, Interaction &ui);

    // Where the last known settings are kept (outlives the frame); nullptr
    // keeps none and makes no offers.
    void setKnownSettings(settings::KnownSettings *known) { m_known = known; }
    settings::KnownSettings *knownSettings() const { return m_known; }

    // Adds the four items at the end of `menu`, after a separator.
    void addItems(QMenu *menu);
    // Enables the items as the frame is now: the device items for an active
    // device window, all of them on a bus that is there, none in demo mode.
    void updateItems();
    QAction *saveDeviceItem() const { return m_saveDevice; }
    QAction *restoreDeviceItem() const { return m_restoreDevice; }
    QAction *saveBusItem() const { return m_saveBus; }
    QAction *restoreBusItem() const { return m_restoreBus; }

    // The menu commands: each asks for a file, then works on the device of the
    // window active when it was chosen, or on every device of the scan.
    void saveDevice();
    void restoreDevice();
    void saveBus();
    void restoreBus();

    // A device window has read its settings, or the user changed one: its
    // record goes to the last known settings.
    void keep(DeviceWindow *window);
    // A scan has opened its windows: the replacement offers are made from the
    // settings known before it, then every device's record is kept, then each
    // offer is asked; Yes copies, No is remembered so the pair is not asked again.
    void scanEnded();

    // The report of the last restore, while it is open.
    SettingsReport *report() const { return m_report; }

  signals:
    void reportShown(SettingsReport *report);

  private:
    bool live() const;
    // A settings dialog holds the polling loop: the commands start nothing then.
    bool held() const;
    // False, and the user told, when a dialog holds the updates.
    bool notHeld(const QString &title);
    // The line the bus is on, as the last known settings name it.
    QString line() const;
    std::optional<settings::DeviceId> idOf(const DeviceWindow *window) const;
    // Every device of the scan whose model has settings.
    std::vector<settings::DeviceId> busDevices() const;
    settings::ReadResult read(const settings::DeviceId &device);
    void saveDeviceTo(QPointer<DeviceWindow> window, const QString &path);
    void saveBusTo(const QString &path);
    void restoreDeviceFrom(QPointer<DeviceWindow> window, const QString &path);
    void restoreBusFrom(const QString &path);
    // The file read and checked whole; a file with problems is refused with
    // one message naming each key and reason, and gives nothing.
    std::optional<settings::SettingsFile> readChecked(const QString &path, const QString &title);
    // Asks for each clone; the clones refused are reported, not written.
    std::vector<settings::DeviceReport> applyWithConsent(const settings::Plan &plan,
                                                         const std::vector<settings::DeviceRecord> &file,
                                                         const QString &title);
    // Writes with the polling loop held, then the windows read the settings
    // again and the devices' records are kept.
    std::vector<settings::DeviceReport>
    applyHeld(const settings::Plan &plan, const std::vector<settings::DeviceRecord> &file, bool allowClone);
    void showReport(const QString &title, const QString &source,
                    const std::vector<settings::DeviceReport> &reports,
                    const std::vector<settings::DeviceRecord> &file);
    // The open window of `device` (by model and serial number), if any.
    DeviceWindow *windowOf(const settings::DeviceId &device) const;
    void keepDevice(const settings::DeviceId &device);
    // A store that cannot be written is told once on standard error.
    void storeFailed(const QString &error);
    void refuse(const QString &text, const QString &title);

    frmContainer &m_frame;
    BusDriver &m_driver;
    Interaction &m_ui;
    settings::KnownSettings *m_known = nullptr;
    QAction *m_saveDevice = nullptr;
    QAction *m_restoreDevice = nullptr;
    QAction *m_saveBus = nullptr;
    QAction *m_restoreBus = nullptr;
    QPointer<SettingsReport> m_report;
    QSet<QString> m_storeErrors;
};

// The rows a report shows for `reports` of a restore from `file`.
QList<SettingsReportRow> reportRows(const std::vector<settings::DeviceReport> &reports,
                                    const std::vector<settings::DeviceRecord> &file);
// "2 set, 1 unchanged, 1 failed": how many settings ended each way.
QString reportCounts(const std::vector<settings::DeviceReport> &reports);

} // namespace zlt
