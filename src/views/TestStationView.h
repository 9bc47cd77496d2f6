#pragma once

#include "station/BackgroundRun.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace zlt {

class BusDriver;
class Interaction;

// What the Test Station view is given by the frame. Every function may be
// empty but `devices`.
struct TestStationSetup {
    BusDriver *driver = nullptr;
    QObject *driverHome = nullptr;  // the driver is used on this object's thread only
    // The devices on the bus now, as the last scan found them.
    std::function<std::vector<station::DeviceUnderTest>()> devices;
    // The line's name for the reports ("/dev/ttyUSB0 at 9600 baud").
    std::function<QString()> line;
    // Why no run can start now ("The Test Station is not available in demo
    // mode"); empty when one can.
    std::function<QString()> unavailable;
    // Values remembered between runs of the program, by key.
    std::function<QVariant(const QString &key)> read;
    std::function<void(const QString &key, const QVariant &value)> write;
    // Opens a report in the desktop's browser; empty: QDesktopServices.
    std::function<bool(const QUrl &url)> openUrl;
};

// The test station in a window of the frame: a test plan (docs/test-plans.md)
// run on the devices ticked while the program goes on polling the others.
// Start (F5) runs it on a thread of its own; each device shows a large PASS,
// FAIL or ERROR with the failed step; a prompt for the operator appears inside
// the view with Done and Cannot Do buttons; every run of the session is kept
// in a history with its reports (JUnit XML, HTML, and a row per device in
// station-log.csv), and "Open Report" opens its HTML report.
class TestStationView : public QWidget {
    Q_OBJECT

public:
    TestStationView(TestStationSetup setup, Interaction &ui, QWidget *parent = nullptr);
    ~TestStationView() override;

    // "test-reports" in the program's data folder: the reports' folder until another is chosen.
    static QString defaultReportFolder();

    // Reads the plan at `path`, shows what it is (or every problem it has)
    // and remembers it; false when it is refused.
    bool loadPlan(const QString &path);
    // The bus's devices of the plan's models into the list, each ticked.
    void refreshDevices();
    // Starts a run on the devices ticked; false, with the reason shown, when
    // it cannot start (no plan, a refused one, nothing ticked, a report
    // folder that cannot be written, demo mode).
    bool start();
    void stop();
    bool isRunning() const;
    // Opens the HTML report of the history row chosen, or of the newest run.
    void openReport();

    // The large verdict of each device of the current or last run: PASS,
    // FAIL, ERROR, "TESTING" and "WAITING" while the run goes on, and "NOT
    // TESTED" for those a stopped run did not reach.
    QStringList verdictTexts() const;
    // The line under each verdict: the failed step, or the step under way.
    QStringList verdictDetails() const;
    // The HTML reports of the session's runs, oldest first.
    QStringList reports() const;

    QLineEdit *planEdit() const { return m_plan; }
    QLabel *planInfo() const { return m_planInfo; }
    QLineEdit *operatorEdit() const { return m_operator; }
    QLineEdit *folderEdit() const { return m_folder; }
    QListWidget *deviceList() const { return m_devices; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QAction *startAction() const { return m_startAction; }
    QLabel *statusLabel() const { return m_status; }
    QFrame *promptPanel() const { return m_prompt; }
    QLabel *promptText() const { return m_promptText; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *cannotButton() const { return m_cannot; }
    QTableWidget *stepTable() const { return m_steps; }
    QTableWidget *historyTable() const { return m_history; }
    QPushButton *openReportButton() const { return m_openReport; }

signals:
    // A run ended and its reports were written (or said not to be).
    void runFinished();

private:
    struct Tile {
        QFrame *frame = nullptr;
        QLabel *verdict = nullptr;
        QLabel *detail = nullptr;
    };

    void remember(const QString &key, const QVariant &value);
    QVariant recalled(const QString &key) const;
    void choosePlan();
    void showStatus(const QString &text, bool problem = false);
    void setRunning(bool running);
    void clearTiles();
    void setVerdict(int device, const QString &text, const QString &colour);
    void addStepRow(int device, const station::StepResult &step, int steps);
    void answer(bool done);
    void finish(const QStringList &errors);

    TestStationSetup m_setup;
    Interaction &m_ui;
    std::optional<station::Plan> m_planData;
    std::vector<station::DeviceUnderTest> m_listed;  // the list's devices, in its order
    QPointer<station::BackgroundRun> m_run;
    std::vector<Tile> m_tiles;
    QStringList m_reports;

    QLineEdit *m_plan = nullptr;
    QLabel *m_planInfo = nullptr;
    QLineEdit *m_operator = nullptr;
    QLineEdit *m_folder = nullptr;
    QListWidget *m_devices = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QAction *m_startAction = nullptr;
    QLabel *m_status = nullptr;
    QHBoxLayout *m_tileRow = nullptr;
    QFrame *m_prompt = nullptr;
    QLabel *m_promptText = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_cannot = nullptr;
    QTableWidget *m_steps = nullptr;
    QTableWidget *m_history = nullptr;
    QPushButton *m_openReport = nullptr;
};

} // namespace zlt
