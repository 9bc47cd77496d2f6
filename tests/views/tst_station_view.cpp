// The Test Station view on simulated devices: a plan chosen and remembered,
// Start (F5) running it on its own thread while this thread goes on, every
// driver call carried on this thread, a prompt answered inside the view, a
// large verdict per device, the history of the session's runs and "Open
// Report"; and from the frame, the Diagnostics menu's last item.

#include "views/TestStationView.h"

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "support/FrameHarness.h"
#include "support/RecordingInteraction.h"
#include "support/TestFiles.h"

#include "poll/Line.h"
#include "shell/FrameDiagnostics.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace zlt;

namespace {

const char *const kFixture = "QC4 1235 0 fw=0x0102 res=1000 step1=5;"
                             "T7 1234 3 fw=0x0105 res=3600 mode=4 step=3600;"
                             "VL3 1236 13 fw=0x0201 in=0x05;"
                             "W6 1237 10 fw=0x0100 loop=yes loopdelay=20";

const char *const kPlan = R"({"format_version": 1, "name": "Desk plan", "models": ["T7", "QC4", "VL3", "W6"], "steps": [
    {"kind": "identify", "firmware_min": "1.00"},
    {"kind": "set", "models": ["QC4"], "item": "origin", "port": 1},
    {"kind": "measure", "name": "port 1 counts", "models": ["QC4"], "item": "position", "port": 1, "reads": 3,
     "limits": {"last": {"max": 5}}},
    {"kind": "set", "models": ["W6"], "item": "output", "value": 90},
    {"kind": "expect", "models": ["W6"], "item": "inputs", "value": 90, "within_ms": 5000},
    {"kind": "measure", "models": ["VL3"], "item": "inputs", "limits": {"last": {"min": 5, "max": 5}}},
    {"kind": "prompt", "models": ["T7"], "text": "Turn the shaft one full turn clockwise",
     "measure": {"item": "position", "units": "revolutions", "limits": {"change": {"min": 0.95, "max": 1.05}}}}
]})";

// The simulated bus that counts the calls carried on any thread but the test's.
class Bench : public sim::SimulatedBus {
public:
    using SimulatedBus::SimulatedBus;
    std::atomic<int> offThread{0};

protected:
    void carry(Transaction &transaction) override
    {
        if (QThread::currentThread() != qApp->thread())
            ++offThread;
        SimulatedBus::carry(transaction);
    }
};

} // namespace

class TestStationDesk : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Bench> m_bus;
    test::RecordingInteraction m_ui;
    QMap<QString, QVariant> m_memory;
    QList<QUrl> m_opened;
    QString m_unavailable;

    std::unique_ptr<zlt::TestStationView> makeView()
    {
        TestStationSetup setup;
        setup.driver = m_bus.get();
        setup.driverHome = this;
        setup.devices = [this] {
            std::vector<station::DeviceUnderTest> devices;
            for (int32_t i = 0; i < m_bus->GetNumberOfDevices(); ++i) {
                station::DeviceUnderTest d;
                d.index = i;
                m_bus->GetDeviceInfo(i, d.type, d.serial, d.version, d.address);
                devices.push_back(d);
            }
            return devices;
        };
        setup.line = [] { return QStringLiteral("simulated fixture"); };
        setup.unavailable = [this] { return m_unavailable; };
        setup.read = [this](const QString &key) { return m_memory.value(key); };
        setup.write = [this](const QString &key, const QVariant &value) { m_memory.insert(key, value); };
        setup.openUrl = [this](const QUrl &url) {
            m_opened << url;
            return true;
        };
        return std::make_unique<zlt::TestStationView>(std::move(setup), m_ui);
    }

    static QStringList column(QTableWidget *table, int c)
    {
        QStringList cells;
        for (int r = 0; r < table->rowCount(); ++r)
            cells << table->item(r, c)->text();
        return cells;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        std::string error;
        const auto description = sim::BusDescription::parse(kFixture, "fixture", error);
        QVERIFY2(description, error.c_str());
        m_bus = std::make_unique<Bench>(*description);
        QCOMPARE(m_bus->InitializeZLT(0, 1), 0);
        m_memory.clear();
        m_memory.insert("testStation/reports", m_dir.filePath(QString("reports-%1").arg(QTest::currentTestFunction())));
        m_opened.clear();
        m_unavailable.clear();
    }

    // A plan on the devices ticked: the prompt inside the view, answered
    // with Done; a large verdict per device; every driver call on this
    // thread; the run in the history with its reports, opened on request.
    void runWithPrompt()
    {
        const QString plan = m_dir.filePath("desk.json");
        QVERIFY(test::writeFile(plan, kPlan));
        auto view = makeView();
        view->show();
        QVERIFY(view->loadPlan(plan));
        QCOMPARE(view->planInfo()->text(), QString("Desk plan: 7 steps for T7, QC4, VL3, W6; asks the operator"));
        QCOMPARE(m_memory.value("testStation/plan").toString(), plan);
        QListWidget *devices = view->deviceList();
        QCOMPARE(devices->count(), 4);
        QCOMPARE(devices->item(0)->text(), QString("QC4 #1235 at address 0"));
        devices->item(2)->setCheckState(Qt::Unchecked);   // the VL3 is not tested
        view->operatorEdit()->setText("A. Tester");

        QSignalSpy finished(view.get(), &zlt::TestStationView::runFinished);
        view->startAction()->trigger();   // F5
        QVERIFY(view->isRunning());
        QVERIFY(!view->startButton()->isEnabled());
        QVERIFY(view->stopButton()->isEnabled());
        QCOMPARE(view->verdictTexts().size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(view->promptPanel()->isVisible(), 30000);
        QCOMPARE(view->promptText()->text(), QString("T7 #1234 at address 3: Turn the shaft one full turn clockwise"));
        // The run waits for the operator; this thread goes on meanwhile.
        QCOMPARE(view->verdictTexts(), (QStringList{"FAIL", "TESTING", "WAITING"}));
        QVERIFY(view->isRunning());
        view->doneButton()->click();
        QVERIFY(!view->promptPanel()->isVisible());
        QVERIFY(finished.wait(30000));

        QCOMPARE(view->verdictTexts(), (QStringList{"FAIL", "PASS", "PASS"}));
        QCOMPARE(view->verdictDetails()[0], QString("step 3 port 1 counts: last 10 is outside <= 5"));
        QCOMPARE(view->verdictDetails()[1], QString("all 2 steps passed"));
        QCOMPARE(m_bus->offThread.load(), 0);
        QVERIFY(view->startButton()->isEnabled());
        QCOMPARE(column(view->stepTable(), 2), (QStringList{"pass", "pass", "fail", "pass", "pass", "pass", "pass", "pass"}));
        QCOMPARE(view->historyTable()->rowCount(), 1);
        QCOMPARE(column(view->historyTable(), 3), QStringList{"2"});
        QCOMPARE(column(view->historyTable(), 4), QStringList{"1"});
        QVERIFY2(view->statusLabel()->text().startsWith("2 PASS, 1 FAIL, 0 ERROR. Reports: "),
                 qPrintable(view->statusLabel()->text()));

        // The reports: HTML and JUnit of the run, and the station's log.
        const QString html = view->reports().value(0);
        QVERIFY(html.startsWith(m_dir.filePath("reports-runWithPrompt/desk-")));
        QFile report(html);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray page = report.readAll();
        QVERIFY(page.contains("A. Tester") && page.contains("simulated fixture") && page.contains("Desk plan"));
        QVERIFY(QFile::exists(QString(html).replace(".html", ".xml")));
        QFile log(m_dir.filePath("reports-runWithPrompt/station-log.csv"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count("\r\n"), 1 + 3);
        QCOMPARE(m_memory.value("testStation/operator").toString(), QString("A. Tester"));

        view->openReportButton()->click();
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(html)});

        // A second run of the same plan keeps the first: the T7 alone, its
        // prompt not carried out.
        for (int i = 0; i < devices->count(); ++i)
            devices->item(i)->setCheckState(i == 1 ? Qt::Checked : Qt::Unchecked);
        QVERIFY(view->start());
        QTRY_VERIFY_WITH_TIMEOUT(view->promptPanel()->isVisible(), 30000);
        view->cannotButton()->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(view->verdictTexts(), QStringList{"ERROR"});
        QCOMPARE(view->verdictDetails()[0], QString("step 2 prompt: the operator did not answer the prompt"));
        QCOMPARE(view->historyTable()->rowCount(), 2);
        QCOMPARE(view->reports().size(), 2);
        QVERIFY(view->reports()[0] != view->reports()[1]);
        QVERIFY(QFile::exists(view->reports()[0]) && QFile::exists(view->reports()[1]));
        view->historyTable()->selectRow(0);
        view->openReport();
        QCOMPARE(m_opened.last(), QUrl::fromLocalFile(html));
    }

    // Stop while the operator is asked: the device errs, the run ends, the
    // reports are written; closing the view in the middle of a run ends it.
    void stopAndClose()
    {
        const QString plan = m_dir.filePath("desk.json");
        QVERIFY(test::writeFile(plan, kPlan));
        auto view = makeView();
        view->show();
        QVERIFY(view->loadPlan(plan));
        QSignalSpy finished(view.get(), &zlt::TestStationView::runFinished);
        QVERIFY(view->start());
        QTRY_VERIFY_WITH_TIMEOUT(view->promptPanel()->isVisible(), 30000);
        view->stopButton()->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(view->verdictTexts(), (QStringList{"FAIL", "ERROR", "NOT TESTED", "NOT TESTED"}));
        QVERIFY2(view->statusLabel()->text().contains("the run was stopped"), qPrintable(view->statusLabel()->text()));
        QCOMPARE(view->historyTable()->rowCount(), 1);

        QVERIFY(view->start());
        QTRY_VERIFY_WITH_TIMEOUT(view->promptPanel()->isVisible(), 30000);
        view.reset();   // waits for the run's thread, which gives up at once
        QCOMPARE(m_bus->offThread.load(), 0);
    }

    // What keeps a run from starting is said in the view, and nothing is sent.
    void refusals()
    {
        auto view = makeView();
        QVERIFY(!view->start());
        QCOMPARE(view->statusLabel()->text(), QString("Choose a test plan first."));

        const QString bad = m_dir.filePath("bad.json");
        QVERIFY(test::writeFile(bad, QByteArray(kPlan).replace("\"reads\": 3", "\"reads\": 0")));
        QVERIFY(!view->loadPlan(bad));
        QCOMPARE(view->planInfo()->text(), QString("<span style=\"color:#b00000\">Refused:</span> "
                                                   "steps[2].reads: 0 is outside 1..100000"));
        QCOMPARE(view->deviceList()->count(), 0);
        m_bus->clearCalls();
        QVERIFY(!view->start());
        QCOMPARE(view->statusLabel()->text(), QString("The plan is refused: nothing was run."));

        const QString good = m_dir.filePath("good.json");
        QVERIFY(test::writeFile(good, kPlan));
        QVERIFY(view->loadPlan(good));
        for (int i = 0; i < view->deviceList()->count(); ++i)
            view->deviceList()->item(i)->setCheckState(Qt::Unchecked);
        QVERIFY(!view->start());
        QCOMPARE(view->statusLabel()->text(), QString("Tick the devices to test."));

        view->deviceList()->item(0)->setCheckState(Qt::Checked);
        view->folderEdit()->setText(bad + "/reports");
        QVERIFY(!view->start());
        QCOMPARE(view->statusLabel()->text(), QString("The reports' folder %1/reports cannot be made.").arg(bad));

        m_unavailable = "The Test Station is not available in demo mode.";
        QVERIFY(!view->start());
        QCOMPARE(view->statusLabel()->text(), m_unavailable);
        for (const sim::CallRecord &call : m_bus->calls())
            QVERIFY2(call.operation == "GetNumberOfDevices" || call.operation == "GetDeviceInfo", call.operation.c_str());
        QVERIFY(!view->isRunning());
    }

    // The frame's Diagnostics menu ends with a separator and "T&est
    // Station...", which opens the view once, on the frame's devices.
    void openedFromTheFrame()
    {
        test::FrameHarness h;
        h.frame->Form_Load();
        QMenu *menu = h.frame->diagnostics()->menu();
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(items, QStringList({"&Statistics", "&Traffic Monitor", "T&rend Plot", "&Open Recording...", "-",
                                     "T&est Station..."}));
        menu->actions().last()->trigger();
        auto *view = qobject_cast<zlt::TestStationView *>(h.frame->clientArea()->activeSubWindow()->widget());
        QVERIFY(view);
        QCOMPARE(h.frame->diagnostics()->openTestStation(), view);
        // The frame's devices, as its scan found them.
        const QString plan = m_dir.filePath("frame.json");
        QVERIFY(test::writeFile(plan, kPlan));
        QVERIFY(view->loadPlan(plan));
        QCOMPARE(view->deviceList()->count(), 4);
        QCOMPARE(view->deviceList()->item(0)->text(), QString("T7 #1234 at address 3"));

        // While the T7 is tested, the polling loop goes on reading the other devices.
        const QString turn = m_dir.filePath("turn.json");
        QVERIFY(test::writeFile(turn, R"({"format_version": 1, "name": "Turn", "models": ["T7"], "steps": [
            {"kind": "prompt", "text": "Turn the shaft", "measure": {"item": "position",
             "limits": {"change": {"min": -100000, "max": 100000}}}}]})"));
        QVERIFY(view->loadPlan(turn));
        view->folderEdit()->setText(m_dir.filePath("frame-reports"));
        QSignalSpy finished(view, &zlt::TestStationView::runFinished);
        QVERIFY(view->start());
        QTRY_VERIFY_WITH_TIMEOUT(view->promptPanel()->isVisible(), 30000);
        h.bus->clearCalls();
        h.turn();
        const QStringList polled = h.calls();
        QVERIFY2(polled.filter("QC4GetPosition(0, ").size() == 4 && polled.contains("W6GetInput(10) = 0"),
                 qPrintable(polled.join('\n')));
        // The run's calls go to the line's worker as the screen's commands
        // do: the reads before and after the prompt, counted by the line
        // (which turns no more unless asked once a test has turned it).
        const quint64 before = h.frame->line().deviceCalls();
        view->doneButton()->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(view->verdictTexts(), QStringList{"PASS"});
        QCOMPARE(h.frame->line().deviceCalls() - before, quint64(1));
    }
};

QTEST_MAIN(TestStationDesk)
#include "tst_station_view.moc"
