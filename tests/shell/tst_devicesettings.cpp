// Device settings from the frame: the "&Bus" menu's save and restore items,
// the clone question and the refusals, the report window, the last known
// settings kept as windows open and change, and the replacement offer after a
// scan.

#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "session/KnownSettings.h"
#include "session/SessionStore.h"
#include "shell/FolderMemory.h"
#include "shell/SettingsCommands.h"
#include "shell/SettingsReport.h"

#include "support/FrameHarness.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace zlt;
using zlt::test::FrameHarness;
using zlt::test::RecordingInteraction;

namespace {

// The filters every settings file dialog must offer, in this order.
const QStringList kFilters = {QStringLiteral("Device settings (*.json)"), QStringLiteral("All files (*)")};

// A frame on a simulated bus whose last known settings live in `known`.
struct Bench : FrameHarness {
    // The known settings are handed over before Form_Load because the scan in Form_Load already
    // records and consults them; nullptr keeps none, and demo starts the frame in demo mode.
    explicit Bench(const char *description, settings::KnownSettings *known = nullptr, bool demo = false)
        : FrameHarness(description)
    {
        frame->setKnownSettings(known);
        frame->Form_Load(demo);
    }
    // Closes the frame unless it has already ended.
    ~Bench()
    {
        if (!frame->ended())
            frame->close();
    }

    SettingsCommands &commands() { return *frame->settingsCommands(); }
    // The window whose device is at address, or nullptr.
    DeviceWindow *windowAt(int address)
    {
        for (DeviceWindow *w : frame->deviceWindows())
            if (w->MyAddress == address)
                return w;
        return nullptr;
    }
    // The device items act on the active MDI window, so this activates the window at address and
    // checks that the frame reports it active; QVERIFY and QCOMPARE in a void helper return from
    // the helper only.
    void activate(int address)
    {
        DeviceWindow *window = windowAt(address);
        QVERIFY(window);
        frame->clientArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(window->parentWidget()));
        QCOMPARE(frame->activeDeviceWindow(), window);
    }
    // A copy of the simulated device's state at this moment; the address must be on the bus, since
    // the result is dereferenced unchecked.
    sim::SimDevice device(int address) { return *bus->deviceAt(address); }
    // The writes the bus received since the calls were last cleared.
    QStringList writes()
    {
        // Keeps every recorded call whose text contains "Set", which takes in SetDeviceAddress and
        // SetBaudRate as well as settings writes.
        QStringList list;
        for (const QString &call : calls())
            if (call.contains(QLatin1String("Set")))
                list << call;
        return list;
    }
    // Runs a menu command, answering its file dialog with `path`.
    void run(QAction *item, const QString &path)
    {
        // The queued path answers the command's one file dialog; an empty queue afterwards shows
        // the dialog was asked for, and the enabled check catches an item that would do nothing.
        ui.fileNames.enqueue(path);
        QVERIFY(item->isEnabled());
        item->trigger();
        QVERIFY(ui.fileNames.isEmpty());
    }
    QStringList reportRows()
    {
        // A missing report yields the single row "no report", so a comparison fails with readable
        // text.
        SettingsReport *report = commands().report();
        return report ? report->rowTexts() : QStringList{QStringLiteral("no report")};
    }
};

// An empty object when the file cannot be opened or holds no JSON object.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// File dialogs that stay open until the test answers them, as a person takes
// a while to choose while the program goes on.
class LateDialogs : public RecordingInteraction {
public:
    // The dialog's answer, held until the test calls it; std::exchange both calls it and clears
    // it.
    std::function<void(const QString &)> pending;
    void openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                           std::function<void(const QString &)> done) override
    {
        // Records the dialog as the base class does, with no default suffix, but answers nothing
        // yet.
        fileDialogs.append({title, directory, QString(), filters});
        pending = std::move(done);
    }
};

// Truncate, so a shorter text fully replaces an earlier bad.json.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class tst_DeviceSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void menuItems_data();
    void menuItems();
    void saveThenRestoreAfterAChangeByHand_data();
    void saveThenRestoreAfterAChangeByHand();
    void busSaveAndRestore();
    void busRestoreAsksForEachClone();
    void deviceStoppingHalfWayIsReported();
    void cloneIsAsked_data();
    void cloneIsAsked();
    void otherModelIsRefused();
    void badFileWritesNothing_data();
    void badFileWritesNothing();
    void replacementOffer_data();
    void replacementOffer();
    void nothingKeptInDemoMode();
    void settingsDialogsShareAFolder();
    void reportClosesWithEscape();
    void anOpenDialogHoldsTheRestore();

private:
    // One folder for the whole class: the config written by QSettings and the saved settings
    // files.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The settings of the device at `address` of `bus`, saved through the menu into `name`.
    QString savedFrom(const char *bus, int address, const QString &name)
    {
        // The file is removed first, so a stale copy from an earlier row cannot pass; the bench is
        // destroyed on return, so the saving frame is closed before the caller's frame starts.
        const QString file = path(name);
        QFile::remove(file);
        Bench from(bus);
        from.activate(address);
        from.run(from.commands().saveDeviceItem(), file);
        return file;
    }
};

void tst_DeviceSettings::initTestCase()
{
    // The folder memory below writes through QSettings: a folder of this test's own,
    // never the user's nor another test's.
    QVERIFY(m_dir.isValid());
    // Set before any frame exists, so every QSettings write in this class lands in m_dir/config.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
}

void tst_DeviceSettings::menuItems_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("deviceItems");
    QTest::addColumn<bool>("busItems");
    QTest::newRow("a device window active") << "active" << true << true;
    QTest::newRow("no device window") << "none" << false << true;
    QTest::newRow("demo mode") << "demo" << false << false;
    QTest::newRow("disconnected") << "disconnected" << false << false;
}

void tst_DeviceSettings::menuItems()
{
    QFETCH(QString, situation);
    QFETCH(bool, deviceItems);
    QFETCH(bool, busItems);
    // A T7 at 3 and a QC4 at 0; only the demo row loads in demo mode.
    Bench b("T7 1234 3; QC4 1235 0", nullptr, situation == QLatin1String("demo"));
    if (situation == QLatin1String("none")) {
        for (QMdiSubWindow *sub : b.frame->clientArea()->subWindowList())
            sub->close();
        // The closed sub-windows go once events are processed, leaving no device window.
        QCoreApplication::processEvents();
        QVERIFY(b.frame->clientArea()->subWindowList().isEmpty());
    } else {
        b.activate(3);
    }
    // Disconnected after activation, so the connection state alone turns the items off.
    if (situation == QLatin1String("disconnected"))
        b.frame->Disconnect();

    // After the existing items and a separator, in this order, as the menu shows them.
    QMenu *menu = b.frame->busMenu();
    // The signal is emitted by hand, as opening the menu would, before the items are read.
    emit menu->aboutToShow();
    const QList<QAction *> actions = menu->actions();
    QVERIFY(actions.size() >= 5);
    QStringList last;
    // The last four actions, indices 5 to 8 when there are nine; the one before them must be a
    // separator.
    for (qsizetype i = actions.size() - 4; i < actions.size(); ++i)
        last << actions[i]->text();
    QCOMPARE(last, QStringList({QStringLiteral("&Save Device Settings..."), QStringLiteral("R&estore Device Settings..."),
                                QStringLiteral("Save &Bus Settings..."), QStringLiteral("Restore B&us Settings...")}));
    QVERIFY(actions[actions.size() - 5]->isSeparator());
    QCOMPARE(actions[0]->text(), QStringLiteral("&Connect..."));
    SettingsCommands &c = b.commands();
    QCOMPARE(c.saveDeviceItem()->isEnabled(), deviceItems);
    QCOMPARE(c.restoreDeviceItem()->isEnabled(), deviceItems);
    QCOMPARE(c.saveBusItem()->isEnabled(), busItems);
    QCOMPARE(c.restoreBusItem()->isEnabled(), busItems);
    // The device window's menu bar carries the same menu.
    if (situation == QLatin1String("active"))
        QVERIFY(b.frame->menuBar()->actions().contains(menu->menuAction()));
}

void tst_DeviceSettings::saveThenRestoreAfterAChangeByHand_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<int>("address");
    // Sets the resolution through the window's own prompt, as a person does.
    QTest::addColumn<std::function<void(DeviceWindow *)>>("setByHand");
    QTest::addColumn<std::function<int32_t(const sim::SimDevice &)>>("resolutionOf");
    QTest::addColumn<std::function<int32_t(DeviceWindow *)>>("shown");
    QTest::addColumn<QString>("changedRow");

    // changedRow reads device | setting | value in file | value before | outcome: the file holds
    // 3600, the device held 1000 after the change by hand, and the setting was set.
    QTest::newRow("T7") << QByteArray("T7 1234 3 mode=0x04 res=3600") << 3
                        << std::function<void(DeviceWindow *)>(
                               [](DeviceWindow *w) { qobject_cast<frmT7Main *>(w)->SetResolution(); })
                        << std::function<int32_t(const sim::SimDevice &)>(
                               [](const sim::SimDevice &d) { return d.resolution; })
                        << std::function<int32_t(DeviceWindow *)>(
                               [](DeviceWindow *w) { return qobject_cast<frmT7Main *>(w)->MyResolution; })
                        << QStringLiteral("T7 #1234 at 3 | resolution | 3600 | 1000 | set");
    // QC4 port 2 is index 1 both of PortResolution and of the simulated portResolution, and
    // SetResolution(1) prompts for it.
    QTest::newRow("QC4 port 2") << QByteArray("QC4 1235 0 res=3600 cmr=0x38") << 0
                                << std::function<void(DeviceWindow *)>(
                                       [](DeviceWindow *w) { qobject_cast<frmQC4Main *>(w)->SetResolution(1); })
                                << std::function<int32_t(const sim::SimDevice &)>(
                                       [](const sim::SimDevice &d) { return d.portResolution[1]; })
                                << std::function<int32_t(DeviceWindow *)>(
                                       [](DeviceWindow *w) { return qobject_cast<frmQC4Main *>(w)->PortResolution[1]; })
                                << QStringLiteral("QC4 #1235 at 0 | port 2 resolution | 3600 | 1000 | set");
    QTest::newRow("VL3") << QByteArray("VL3 1236 13 res=3600") << 13
                         << std::function<void(DeviceWindow *)>(
                                [](DeviceWindow *w) { qobject_cast<frmVL3Main *>(w)->SetResolution(); })
                         << std::function<int32_t(const sim::SimDevice &)>(
                                [](const sim::SimDevice &d) { return d.resolution; })
                         << std::function<int32_t(DeviceWindow *)>(
                                [](DeviceWindow *w) { return qobject_cast<frmVL3Main *>(w)->MyResolution; })
                         << QStringLiteral("VL3 #1236 at 13 | resolution | 3600 | 1000 | set");
}

void tst_DeviceSettings::saveThenRestoreAfterAChangeByHand()
{
    QFETCH(QByteArray, bus);
    QFETCH(int, address);
    QFETCH(std::function<void(DeviceWindow *)>, setByHand);
    QFETCH(std::function<int32_t(const sim::SimDevice &)>, resolutionOf);
    QFETCH(std::function<int32_t(DeviceWindow *)>, shown);
    QFETCH(QString, changedRow);
    QTemporaryDir knownDir;
    settings::KnownSettings known(knownDir.path());
    Bench b(bus.constData(), &known);
    b.activate(address);
    DeviceWindow *window = b.windowAt(address);
    // The device type comes from the line's table, indexed by the window's MyIndex, and together
    // with the serial keys the known-settings record.
    const int32_t type = b.line().table.DeviceType[size_t(window->MyIndex)];

    // Kept as the window opened.
    const auto keptResolution = [&] {
        const auto record = known.find(type, window->MySN);
        const settings::Setting *s = record ? record->find({"resolution", address == 0 ? 1 : 0}) : nullptr;
        return s ? s->value : -1;
    };
    QCOMPARE(keptResolution(), 3600);

    // One file per row, removed first so the save makes it anew.
    const QString file = path(QStringLiteral("device-%1.json").arg(address));
    QFile::remove(file);
    b.run(b.commands().saveDeviceItem(), file);
    QCOMPARE(b.ui.fileDialogs.last().title, QStringLiteral("Save Device Settings"));
    QCOMPARE(b.ui.fileDialogs.last().filters, kFilters);
    QCOMPARE(b.ui.fileDialogs.last().defaultSuffix, QStringLiteral("json"));
    const QJsonObject saved = readJson(file);
    QCOMPARE(saved.value(QStringLiteral("format_version")).toInt(), 1);
    QCOMPARE(saved.value(QStringLiteral("device")).toObject().value(QStringLiteral("serial")).toInt(), window->MySN);
    const QString said = b.frame->statusBar()->currentMessage();
    QVERIFY2(said.startsWith("Saved the settings of ") && said.endsWith(QStringLiteral(" #%1 at %2 to %3")
                                                                          .arg(window->MySN).arg(address).arg(file)),
             qPrintable(said));

    // Changed by hand: the device takes it and the last known settings follow.
    b.ui.inputs.enqueue(QStringLiteral("1000"));
    setByHand(window);
    QCOMPARE(resolutionOf(b.device(address)), 1000);
    QCOMPARE(keptResolution(), 1000);

    // Restored: the line's polling is held while each setting goes in.
    QList<bool> heldDuringWrites;
    // Each simulated call now sleeps 1 ms; the sleeper runs during that sleep, looks at the last
    // call and, for each Set call, records whether the line's polling is suspended. With one write
    // the list is {true}.
    b.bus->setCallDelay(std::chrono::milliseconds(1));
    b.bus->setSleeper([&](std::chrono::microseconds) {
        const auto call = b.bus->lastCall();
        if (call && call->operation.find("Set") != std::string::npos)
            heldDuringWrites << b.frame->line().UpdatesSuspended();
    });
    b.bus->clearCalls();
    b.run(b.commands().restoreDeviceItem(), file);
    // Back to no delay, so the checks below run without sleeps.
    b.bus->setCallDelay(std::chrono::milliseconds(0));
    QCOMPARE(b.ui.fileDialogs.last().title, QStringLiteral("Restore Device Settings"));
    QCOMPARE(b.ui.fileDialogs.last().filters, kFilters);
    QCOMPARE(resolutionOf(b.device(address)), 3600);
    // Only the changed resolution is written; settings that already match are not.
    QCOMPARE(b.writes().size(), 1);
    QVERIFY2(b.writes().constFirst().contains(QLatin1String("3600")), qPrintable(b.writes().join(u' ')));
    QCOMPARE(heldDuringWrites, QList<bool>({true}));
    // The suspension ends with the restore.
    QVERIFY(!b.frame->line().UpdatesSuspended());
    // The window shows it, and the report tells it row by row.
    QCOMPARE(shown(window), 3600);
    const QStringList rows = b.reportRows();
    QVERIFY2(rows.contains(changedRow), qPrintable(rows.join(u'\n')));
    for (const QString &row : rows)
        if (row != changedRow)
            QVERIFY2(row.endsWith(QLatin1String("| unchanged")), qPrintable(row));
    QCOMPARE(b.commands().report()->windowTitle(), QStringLiteral("Restore Report"));
    QVERIFY(b.commands().report()->summary().startsWith(file));
    // The known settings follow the restore back to 3600.
    QCOMPARE(keptResolution(), 3600);
    QVERIFY(b.ui.messages.isEmpty());
}

void tst_DeviceSettings::busSaveAndRestore()
{
    QTemporaryDir knownDir;
    settings::KnownSettings known(knownDir.path());
    Bench b("T7 1234 3 mode=0; QC4 1235 0 cmr=0x38; VL3 1236 13; W6 1237 10", &known);
    // The W6's power-on outputs cannot be read: what this program set is what is saved.
    const settings::DeviceId w6{TypeW6, 1237, 0x0100, 10};
    // The W6's power-on outputs are recorded as set by this program to 0x0F; the bus save writes
    // that recorded value.
    QVERIFY(known.noteSet(w6, QString(), {"initial_output", 0}, 0x0F));
    const QString file = path(QStringLiteral("bus.json"));
    QFile::remove(file);
    b.run(b.commands().saveBusItem(), file);
    QCOMPARE(b.ui.fileDialogs.last().title, QStringLiteral("Save Bus Settings"));
    const QJsonArray devices = readJson(file).value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 4);
    // The status message counts the devices saved, here 4.
    QCOMPARE(b.frame->statusBar()->currentMessage(), "Saved the settings of 4 devices to " + file);

    // Changed elsewhere; the W6 power-on outputs lost.
    QVERIFY(b.bus->modifyDevice(3, [](sim::SimDevice &d) { d.mode = 0x04; }));
    // modifyDevice returns true when a device is at the address; each change here is one the
    // restore must undo.
    QVERIFY(b.bus->modifyDevice(0, [](sim::SimDevice &d) { d.cmr[2] = 0x3A; }));
    QVERIFY(b.bus->modifyDevice(10, [](sim::SimDevice &d) { d.initialOutputs = 0; }));
    b.bus->clearCalls();
    b.run(b.commands().restoreBusItem(), file);
    QCOMPARE(b.ui.fileDialogs.last().title, QStringLiteral("Restore Bus Settings"));
    QCOMPARE(b.device(3).mode, 0);
    QCOMPARE(b.device(0).cmr[2], 0x38);
    QCOMPARE(b.device(10).initialOutputs, 0x0F);
    // The window takes the restored mode too.
    QCOMPARE(qobject_cast<frmT7Main *>(b.windowAt(3))->MyMode, 0);
    // Read back from the device, the mode shows as it does when the window opens.
    QCOMPARE(qobject_cast<frmT7Main *>(b.windowAt(3))->lblMode->text(), QStringLiteral("Mode= 0"));
    const QStringList rows = b.reportRows();
    // The W6 row has no value before, since its outputs cannot be read back.
    for (const char *expected : {"T7 #1234 at 3 | mode | 0x00 | 0x04 | set",
                                 "QC4 #1235 at 0 | port 3 count mode register | 0x38 | 0x3A | set",
                                 "W6 #1237 at 10 | power-on outputs | 0x0F |  | written, cannot be read back"})
        QVERIFY2(rows.contains(QLatin1String(expected)), qPrintable(rows.join(u'\n')));
    // Three writes, one for each changed setting; settings that already match get none.
    QCOMPARE(b.writes().size(), 3);
    QVERIFY(b.ui.messages.isEmpty());
}

// Two devices replaced since the bus was saved: each copy is asked; the one
// declined is reported and written nothing.
void tst_DeviceSettings::busRestoreAsksForEachClone()
{
    const QString file = path(QStringLiteral("replaced.json"));
    QFile::remove(file);
    {
        // Scoped so that the saving frame closes before the restoring one opens.
        Bench from("T7 1234 3 res=1024; VL3 1236 13 res=1000; QC4 1235 0");
        from.run(from.commands().saveBusItem(), file);
    }
    Bench b("T7 1240 3 res=3600; VL3 1241 13 res=3600; QC4 1235 0");
    b.bus->clearCalls();
    // Answers go in question order: Yes for the T7, No for the VL3; the QC4 keeps the saved serial
    // and is not asked.
    b.ui.answers << MsgResult::Yes << MsgResult::No;
    b.run(b.commands().restoreBusItem(), file);
    QCOMPARE(b.ui.messages.size(), 2);
    QVERIFY(b.ui.messages[0].text.startsWith(QLatin1String("T7 #1240 at 3 is not the device")));
    QVERIFY(b.ui.messages[1].text.startsWith(QLatin1String("VL3 #1241 at 13 is not the device")));
    // The T7 takes the saved 1024; the declined VL3 keeps 3600 and gets no VL3 write.
    QCOMPARE(b.device(3).resolution, 1024);
    QCOMPARE(b.device(13).resolution, 3600);
    QCOMPARE(b.bus->callCount("VL3SetResolution") + b.bus->callCount("VL3SetMode"), 0);
    const QStringList rows = b.reportRows();
    QVERIFY2(rows.contains(QLatin1String("T7 #1240 at 3 (from #1234) | resolution | 1024 | 3600 | set")),
             qPrintable(rows.join(u'\n')));
    QVERIFY2(rows.contains(QLatin1String(
                 "VL3 #1241 at 13 | all settings of VL3 #1236 |  |  | not written: the copy was declined")),
             qPrintable(rows.join(u'\n')));
    // The summary counts the declined device as not restored.
    QVERIFY(b.commands().report()->summary().endsWith(QLatin1String("1 device not restored")));
}

// A device that stops answering half way: the report says which settings were
// left alone, which failed with the driver's words and which were not
// written; the failures stand out in red.
void tst_DeviceSettings::deviceStoppingHalfWayIsReported()
{
    Bench b("QC4 1235 0 res=3600");
    b.activate(0);
    const QString file = path(QStringLiteral("qc4.json"));
    QFile::remove(file);
    b.run(b.commands().saveDeviceItem(), file);
    // Every port resolution is changed after the save, so the restore has resolutions to write.
    QVERIFY(b.bus->modifyDevice(0, [](sim::SimDevice &d) { d.portResolution = {1000, 1000, 1000, 1000}; }));
    // While the fault is set, QC4SetResolution answers ZLT_ERR_NO_ANSWER.
    sim::InjectedFault silence;
    silence.operation = "QC4SetResolution";
    silence.status = ZLT_ERR_NO_ANSWER;
    b.bus->injectFault(silence);
    b.run(b.commands().restoreDeviceItem(), file);
    b.bus->clearFaults();

    SettingsReport *report = b.commands().report();
    QVERIFY(report);
    const QStringList rows = report->rowTexts();
    // Nine rows: the mode already matches, the port 1 resolution fails, and the seven settings
    // after it are not written.
    QCOMPARE(rows.size(), 9);
    QCOMPARE(rows[0], QStringLiteral("QC4 #1235 at 0 | mode | 0x55 | 0x55 | unchanged"));
    // The length check requires the driver's own words after "failed: ".
    QVERIFY2(rows[1].startsWith(QLatin1String("QC4 #1235 at 0 | port 1 resolution | 3600 | 1000 | failed: "))
                 && rows[1].size() > 62,
             qPrintable(rows[1]));
    for (qsizetype r = 2; r < rows.size(); ++r)
        QVERIFY2(rows[r].endsWith(QLatin1String("| not written")), qPrintable(rows[r]));
    QCOMPARE(report->summary(), file + QStringLiteral("\n1 unchanged, 1 failed, 7 not written"));
    // Row 0's outcome colour is the ordinary one; the failed and not-written rows must differ from
    // it.
    const QColor ok = report->table()->item(0, 4)->foreground().color();
    for (int r = 1; r < 9; ++r)
        QVERIFY(report->table()->item(r, 4)->foreground().color() != ok);
    // Nothing after the failure is attempted: no CMR write, and the device keeps 1000.
    QCOMPARE(b.bus->callCount("QC4SetCMR"), 0);
    QCOMPARE(b.device(0).portResolution[1], 1000);
}

void tst_DeviceSettings::cloneIsAsked_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("No writes nothing") << false;
    QTest::newRow("Yes copies") << true;
}

void tst_DeviceSettings::cloneIsAsked()
{
    QFETCH(bool, agree);
    // Saved from T7 #1234; the bench below has a different T7, #1240, at the same address.
    const QString file = savedFrom("T7 1234 3 mode=0x04 res=1024", 3, QStringLiteral("t7-1234.json"));
    Bench b("T7 1240 3 mode=0 res=3600");
    b.activate(3);
    b.bus->clearCalls();
    b.ui.answers.enqueue(agree ? MsgResult::Yes : MsgResult::No);
    b.run(b.commands().restoreDeviceItem(), file);
    QCOMPARE(b.ui.messages.size(), 1);
    const RecordingInteraction::Message &asked = b.ui.messages.constFirst();
    // The question names both serials and the address; \r\r separates its two paragraphs.
    QCOMPARE(asked.text, QStringLiteral("T7 #1240 at 3 is not the device these settings were saved from (T7 #1234)."
                                        "\r\rCopy the settings of T7 #1234 to T7 #1240 at 3?"));
    QCOMPARE(asked.title, QStringLiteral("Restore Device Settings"));
    QCOMPARE(asked.buttons, MsgButtons::YesNo);
    QCOMPARE(asked.defaultButton, MsgResult::No);
    if (!agree) {
        // Declined: nothing written, no report, and the device keeps 3600.
        QCOMPARE(b.writes(), QStringList());
        QVERIFY(!b.commands().report());
        QCOMPARE(b.device(3).resolution, 3600);
        return;
    }
    QCOMPARE(b.device(3).mode, 0x04);
    QCOMPARE(b.device(3).resolution, 1024);
    // Accepted: both settings are written, each row marked with the serial they came from.
    QCOMPARE(b.reportRows(), QStringList({QStringLiteral("T7 #1240 at 3 (from #1234) | mode | 0x04 | 0x00 | set"),
                                          QStringLiteral("T7 #1240 at 3 (from #1234) | resolution | 1024 | 3600 | set")}));
}

void tst_DeviceSettings::otherModelIsRefused()
{
    const QString file = path(QStringLiteral("t7-for-qc4.json"));
    QFile::remove(file);
    Bench b("T7 1234 3; QC4 1235 0");
    b.activate(3);
    // The file is saved from the T7 and then restored onto the QC4.
    b.run(b.commands().saveDeviceItem(), file);
    b.activate(0);
    b.bus->clearCalls();
    b.run(b.commands().restoreDeviceItem(), file);
    QCOMPARE(b.ui.messages.size(), 1);
    const RecordingInteraction::Message &refused = b.ui.messages.constFirst();
    // The refusal names both devices, gives the reason after ": " and ends by saying nothing was
    // written.
    QVERIFY2(refused.text.startsWith(QLatin1String("The settings of T7 #1234 cannot go to QC4 #1235 at 0: ")),
             qPrintable(refused.text));
    QVERIFY2(refused.text.endsWith(QLatin1String(". Nothing was written.")), qPrintable(refused.text));
    QCOMPARE(refused.icon, MsgIcon::Exclamation);
    QCOMPARE(b.writes(), QStringList());
    QVERIFY(!b.commands().report());
}

void tst_DeviceSettings::badFileWritesNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("named");  // what the message must name
    // A valid T7 file with MODE and RES placeholders that with() fills: with("4", "70000") gives
    // mode 4 and resolution 70000.
    const QByteArray device =
        R"({"format_version": 1, "device": {"model": "T7", "serial": 1234, "firmware": "1.00", "address": 3,
            "baud_rate": 9600, "saved": "2026-12-16T10:00:00Z", "settings": {"mode": MODE, "resolution": RES}}})";
    const auto with = [&device](const char *mode, const char *resolution) {
        return QByteArray(device).replace("MODE", mode).replace("RES", resolution);
    };
    // named is empty here, and contains() of an empty string is true, so only the prefix and
    // length checks bite.
    QTest::newRow("not JSON") << QByteArray("mode=4\n") << QString();
    QTest::newRow("newer version") << QByteArray(with("4", "1000")).replace("\"format_version\": 1",
                                                                            "\"format_version\": 2")
                                   << QStringLiteral("format_version");
    QTest::newRow("out of range") << with("4", "70000") << QStringLiteral("resolution");
    QTest::newRow("wrong type") << with("\"four\"", "1000") << QStringLiteral("mode");
    // "speed": 1 is inserted before the mode key, making an unknown key.
    QTest::newRow("unknown key") << QByteArray(with("4", "1000")).replace("\"mode\"", "\"speed\": 1, \"mode\"")
                                 << QStringLiteral("speed");
}

void tst_DeviceSettings::badFileWritesNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, named);
    const QString file = path(QStringLiteral("bad.json"));
    writeText(file, text);
    Bench b("T7 1234 3 mode=0 res=3600");
    b.activate(3);
    b.bus->clearCalls();
    b.run(b.commands().restoreDeviceItem(), file);
    QCOMPARE(b.writes(), QStringList());
    QVERIFY(!b.commands().report());
    QCOMPARE(b.ui.messages.size(), 1);
    const QString shown = b.ui.messages.constFirst().text;
    QVERIFY2(shown.startsWith(file + QStringLiteral(" cannot be restored; nothing was written:\r\r")), qPrintable(shown));
    // The prefix after the path is 43 characters long, so the length check below asks for at least
    // three more: the file's own problem.
    QVERIFY2(shown.contains(named), qPrintable(shown));
    // The file's own problem follows, not an empty line.
    QVERIFY2(shown.size() > file.size() + 45, qPrintable(shown));

    // The bus restore checks the same way.
    b.ui.messages.clear();
    // A device file handed to the bus restore is refused the same way and names the same key.
    b.run(b.commands().restoreBusItem(), file);
    QCOMPARE(b.writes(), QStringList());
    QCOMPARE(b.ui.messages.size(), 1);
    QVERIFY(b.ui.messages.constFirst().text.contains(named));
}

void tst_DeviceSettings::replacementOffer_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("Yes copies") << true;
    QTest::newRow("No is not asked again") << false;
}

void tst_DeviceSettings::replacementOffer()
{
    QFETCH(bool, accept);
    QTemporaryDir knownDir;
    settings::KnownSettings known(knownDir.path());
    {
        // The first scan, with nothing replaced, asks nothing and records T7 #1234's settings; the
        // bench closes at the brace.
        Bench before("T7 1234 3 mode=0x04 res=1024; QC4 1235 0", &known);
        QCOMPARE(before.ui.messages.size(), 0);
    }
    QVERIFY(known.find(TypeT7, 1234));

    // The T7 swapped for another of its model, with other settings.
    FrameHarness b("T7 1240 3 mode=0 res=3600; QC4 1235 0");
    // A plain FrameHarness, so the answer can be queued before Form_Load, whose scan makes the
    // offer.
    b.frame->setKnownSettings(&known);
    b.ui.answers.enqueue(accept ? MsgResult::Yes : MsgResult::No);
    b.frame->Form_Load();
    QCOMPARE(b.ui.messageTexts(),
             QStringList{QStringLiteral("Replace T7 #1234 at address 3 by #1240 and copy its mode and resolution?")});
    QCOMPARE(b.ui.messages.constFirst().buttons, MsgButtons::YesNo);
    const sim::SimDevice t7 = *b.bus->deviceAt(3);
    auto *window = qobject_cast<frmT7Main *>(b.windowSlots()[0].data());
    QVERIFY(window);
    SettingsReport *report = b.frame->settingsCommands()->report();
    if (accept) {
        QCOMPARE(t7.mode, 0x04);
        QCOMPARE(t7.resolution, 1024);
        QCOMPARE(window->MyResolution, 1024);
        QVERIFY(report);
        QCOMPARE(report->rowTexts(),
                 QStringList({QStringLiteral("T7 #1240 at 3 (from #1234) | mode | 0x04 | 0x00 | set"),
                              QStringLiteral("T7 #1240 at 3 (from #1234) | resolution | 1024 | 3600 | set")}));
        // The new serial's known record takes the copied resolution.
        QCOMPARE(known.find(TypeT7, 1240)->find({"resolution", 0})->value, 1024);
    } else {
        QCOMPARE(t7.mode, 0);
        QCOMPARE(t7.resolution, 3600);
        QVERIFY(!report);
        // Declining records the type with the old and new serials.
        QCOMPARE(known.declined(), std::vector<settings::DeclinedPair>({{TypeT7, 1234, 1240}}));
    }
    // The next scan asks nothing.
    b.ui.messages.clear();
    b.bus->clearCalls();
    // A rescan must neither ask nor write, whether the copy was accepted or declined.
    b.frame->cmdReinitialize_Click();
    QVERIFY(!b.ended());
    QCOMPARE(b.ui.messageTexts(), QStringList());
    QCOMPARE(b.bus->callCount("T7SetMode") + b.bus->callCount("T7SetResolution"), 0);
    b.frame->close();
}

void tst_DeviceSettings::nothingKeptInDemoMode()
{
    QTemporaryDir knownDir;
    settings::KnownSettings known(knownDir.path());
    Bench b("T7 1234 3", &known, true);
    // Demo mode records no known settings and asks nothing.
    QVERIFY(b.demoMode());
    QVERIFY(known.all().empty());
    QVERIFY(b.ui.messages.isEmpty());
}

void tst_DeviceSettings::settingsDialogsShareAFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("benches"));
    QVERIFY(QDir().mkpath(folder));
    SessionStore store;
    RecordingInteraction inner;
    // FolderMemory sits in front of inner and sets the initial path of the dialogs it passes on;
    // inner records them.
    FolderMemory ui(inner, store);
    // A bus saved in a folder is restored from there, and a device saved there too.
    inner.fileNames.enqueue(folder + QStringLiteral("/bus.json"));
    // Only the first dialog is answered: the bus save into folder is what the later settings
    // dialogs start from.
    ui.saveFileNameLater(kSaveBusSettingsTitle, QStringLiteral("/cwd/bus-settings.json"), QStringLiteral("json"),
                         settingsFileFilters(), [](const QString &) {});
    ui.openFileNameLater(kRestoreBusSettingsTitle, QStringLiteral("/cwd"), settingsFileFilters(),
                         [](const QString &) {});
    ui.openFileNameLater(kRestoreDeviceSettingsTitle, QStringLiteral("/cwd"), settingsFileFilters(),
                         [](const QString &) {});
    ui.saveFileNameLater(kSaveDeviceSettingsTitle, QStringLiteral("/cwd/T7-1234.json"), QStringLiteral("json"),
                         settingsFileFilters(), [](const QString &) {});
    // Another dialog keeps its own.
    ui.openFileNameLater(QStringLiteral("Open Recording"), QStringLiteral("/cwd"), {}, [](const QString &) {});
    QStringList opened;
    for (const RecordingInteraction::FileDialog &d : inner.fileDialogs)
        opened << d.initialPath;
    // The first dialog opens at its given default; both restores open in folder; the device save
    // opens at folder plus its own default file name; the recording dialog keeps /cwd.
    QCOMPARE(opened, QStringList({QStringLiteral("/cwd/bus-settings.json"), folder, folder,
                                  folder + QStringLiteral("/T7-1234.json"), QStringLiteral("/cwd")}));
}

void tst_DeviceSettings::reportClosesWithEscape()
{
    // One ordinary row and one failed row with an empty value before.
    const QList<SettingsReportRow> rows = {
        {QStringLiteral("T7 #1234 at 3"), QStringLiteral("mode"), QStringLiteral("0x04"), QStringLiteral("0x00"),
         QStringLiteral("set"), false},
        {QStringLiteral("T7 #1234 at 3"), QStringLiteral("resolution"), QStringLiteral("1024"), QString(),
         QStringLiteral("failed: no answer"), true},
    };
    // Escape and the Close button are each tried on a fresh report.
    for (const bool byEscape : {true, false}) {
        // A QPointer turns null once the report is deleted, so QTRY_VERIFY below waits, running
        // events, until closing has deleted it.
        QPointer<SettingsReport> report = new SettingsReport(QStringLiteral("Restore Report"), QStringLiteral("f.json"),
                                                             rows);
        report->show();
        QVERIFY(QTest::qWaitForWindowExposed(report));
        QCOMPARE(report->table()->columnCount(), 5);
        QCOMPARE(report->table()->horizontalHeaderItem(2)->text(), QStringLiteral("Value in file"));
        QCOMPARE(report->rowTexts(), QStringList({QStringLiteral("T7 #1234 at 3 | mode | 0x04 | 0x00 | set"),
                                                  QStringLiteral("T7 #1234 at 3 | resolution | 1024 |  | failed: no answer")}));
        if (byEscape)
            QTest::keyClick(report.data(), Qt::Key_Escape);
        else
            report->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        QTRY_VERIFY(report.isNull());
    }
}

// A settings dialog that holds the polling loop holds these commands too: they
// start nothing while it is open, and a file chosen meanwhile writes nothing.
void tst_DeviceSettings::anOpenDialogHoldsTheRestore()
{
    const QString file = savedFrom("T7 1234 3 res=1024", 3, QStringLiteral("held.json"));
    std::string error;
    // The bus is built directly because the frame needs LateDialogs as its interaction; parse
    // writes any error into error, and its result is dereferenced unchecked.
    sim::SimulatedBus bus(*sim::BusDescription::parse("T7 1234 3 res=3600", "test", error));
    LateDialogs ui;
    test::ManualClock clock;
    frmContainer frame(bus, ui, &clock);
    frame.Form_Load();
    // The restore acts on the active window, here the T7's.
    frame.clientArea()->setActiveSubWindow(frame.clientArea()->subWindowList().constFirst());
    SettingsCommands &commands = *frame.settingsCommands();

    // Chosen while a mode dialog came up: refused with a message.
    commands.restoreDeviceItem()->trigger();
    // The restore's file dialog is waiting; a settings dialog opens before it is answered.
    QVERIFY(ui.pending);
    frame.setDialogOpen(true);
    bus.clearCalls();
    // exchange answers the dialog and leaves pending empty.
    std::exchange(ui.pending, nullptr)(file);
    QCOMPARE(ui.messageTexts(), QStringList{QStringLiteral("A settings dialog is open: close it first. Nothing was written.")});
    QCOMPARE(bus.callCount("T7SetResolution"), 0);
    QVERIFY(!commands.report());
    // The refusal leaves the dialog marked open.
    QVERIFY(frame.dialogOpen());

    // While the dialog is open the items ask for no file.
    const qsizetype asked = ui.fileDialogs.size();
    // While it is open, none of the four items opens a file dialog.
    for (QAction *item : {commands.saveDeviceItem(), commands.restoreDeviceItem(), commands.saveBusItem(),
                          commands.restoreBusItem()})
        item->trigger();
    QCOMPARE(ui.fileDialogs.size(), asked);
    QVERIFY(!ui.pending);

    // Once it has closed, the same file goes in.
    frame.setDialogOpen(false);
    // Once closed, the same file restores 1024 and a report appears.
    commands.restoreDeviceItem()->trigger();
    std::exchange(ui.pending, nullptr)(file);
    QCOMPARE(bus.deviceAt(3)->resolution, 1024);
    QVERIFY(commands.report());
    frame.close();
}

QTEST_MAIN(tst_DeviceSettings)
#include "tst_devicesettings.moc"
