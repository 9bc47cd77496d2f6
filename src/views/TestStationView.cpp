/*
 * Lets an operator choose a test plan, tick the bus devices it applies to and run it in a
 * BackgroundRun, showing a verdict tile per device, a row per finished step and a history of this
 * session's runs. The plan path, operator and report folder are remembered through the setup's
 * read and write functions, either of which may be missing. start() rereads the plan, picks report
 * paths no earlier run used, and connects the run's signals to the tiles, the step table and the
 * prompt panel; finish() takes the result, deletes the run later and adds a history row whose
 * report openReport() opens. m_run being set is what marks a run in progress, and while it is set
 * the inputs are disabled.
 */
#include "TestStationView.h"

#include "bus/Interaction.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zlt {

namespace {

using namespace station;

// Keys under which the plan path, operator name and report folder are remembered through the
// setup.
const QString kPlanKey = QStringLiteral("testStation/plan");
const QString kOperatorKey = QStringLiteral("testStation/operator");
const QString kFolderKey = QStringLiteral("testStation/reports");

QString deviceTitle(const DeviceUnderTest &d)
{
    return QStringLiteral("%1 at address %2").arg(d.name()).arg(d.address);
}

// Pass is green, Fail red, and any other verdict orange.
QString colourOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass: return QStringLiteral("#05660b");
    case Verdict::Fail: return QStringLiteral("#b00000");
    default: return QStringLiteral("#a05000");
    }
}

// Outcomes reuse the verdict colours, so Error takes the default orange; any other outcome is
// grey.
QString colourOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pass: return colourOf(Verdict::Pass);
    case Outcome::Fail: return colourOf(Verdict::Fail);
    case Outcome::Error: return colourOf(Verdict::Error);
    default: return QStringLiteral("#666666");
    }
}

// A read-only table that selects one whole row at a time and shows no row numbers.
QTableWidget *table(const QStringList &headers, QWidget *parent)
{
    auto *t = new QTableWidget(0, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Each cell also carries its text as a tooltip, for columns too narrow to show it; only
// colouredColumn is coloured, and -1 colours none.
void appendRow(QTableWidget *t, const QStringList &cells, int colouredColumn = -1, const QString &colour = {})
{
    const int row = t->rowCount();
    t->insertRow(row);
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells[c]);
        item->setToolTip(cells[c]);
        if (c == colouredColumn)
            item->setForeground(QColor(colour));
        t->setItem(row, c, item);
    }
}

// "fixture-20260504-100000": the reports of one run, by plan and time.
QString reportStem(const Plan &plan, const QDateTime &now)
{
    // completeBaseName keeps all but the last suffix: "fixture.v2.json" gives "fixture.v2". A plan
    // with no file name gives "plan".
    QString stem = QFileInfo(plan.path).completeBaseName();
    if (stem.isEmpty())
        stem = QStringLiteral("plan");
    return stem + now.toString(QStringLiteral("-yyyyMMdd-HHmmss"));
}

} // namespace

TestStationView::TestStationView(TestStationSetup setup, Interaction &ui, QWidget *parent)
    : QWidget(parent), m_setup(std::move(setup)), m_ui(ui)
{
    setWindowTitle(QStringLiteral("Test Station"));
    auto *layout = new QVBoxLayout(this);

    auto *planBox = new QGroupBox(QStringLiteral("Plan"), this);
    auto *planGrid = new QGridLayout(planBox);
    m_plan = new QLineEdit(planBox);
    m_plan->setPlaceholderText(QStringLiteral("a test plan file (.json)"));
    m_choose = new QPushButton(QStringLiteral("&Choose..."), planBox);
    m_planInfo = new QLabel(planBox);
    m_planInfo->setWordWrap(true);
    m_planInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_operator = new QLineEdit(planBox);
    m_operator->setPlaceholderText(QStringLiteral("who tests"));
    m_folder = new QLineEdit(planBox);
    planGrid->addWidget(new QLabel(QStringLiteral("Plan:"), planBox), 0, 0);
    planGrid->addWidget(m_plan, 0, 1);
    planGrid->addWidget(m_choose, 0, 2);
    planGrid->addWidget(m_planInfo, 1, 1, 1, 2);
    planGrid->addWidget(new QLabel(QStringLiteral("Operator:"), planBox), 2, 0);
    planGrid->addWidget(m_operator, 2, 1, 1, 2);
    planGrid->addWidget(new QLabel(QStringLiteral("Reports:"), planBox), 3, 0);
    planGrid->addWidget(m_folder, 3, 1, 1, 2);
    layout->addWidget(planBox);

    auto *deviceBox = new QGroupBox(QStringLiteral("Devices"), this);
    auto *deviceLayout = new QHBoxLayout(deviceBox);
    m_devices = new QListWidget(deviceBox);
    m_devices->setMaximumHeight(90);
    m_refresh = new QPushButton(QStringLiteral("Re&fresh"), deviceBox);
    m_refresh->setToolTip(QStringLiteral("List the devices of the plan's models as the last scan of the bus found them"));
    deviceLayout->addWidget(m_devices, 1);
    deviceLayout->addWidget(m_refresh, 0, Qt::AlignTop);
    layout->addWidget(deviceBox);

    auto *controls = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("&Start (F5)"), this);
    m_stop = new QPushButton(QStringLiteral("S&top"), this);
    m_stop->setEnabled(false);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addWidget(m_status, 1);
    layout->addLayout(controls);
    m_startAction = new QAction(QStringLiteral("Start"), this);
    m_startAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 starts a run only while focus is inside this view, so F5 in other windows is left to
    // them.
    m_startAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_startAction);

    // The verdicts, one large tile a device.
    auto *tiles = new QScrollArea(this);
    tiles->setWidgetResizable(true);
    tiles->setFrameShape(QFrame::NoFrame);
    auto *tileHolder = new QWidget(tiles);
    m_tileRow = new QHBoxLayout(tileHolder);
    // The stretch stays last: start() inserts each tile before it, so tiles pack to the left in
    // device order.
    m_tileRow->addStretch(1);
    tiles->setWidget(tileHolder);
    tiles->setMinimumHeight(150);
    layout->addWidget(tiles);

    // The operator's instruction, inside the view.
    m_prompt = new QFrame(this);
    m_prompt->setFrameShape(QFrame::StyledPanel);
    m_prompt->setAutoFillBackground(true);
    QPalette promptPalette = m_prompt->palette();
    promptPalette.setColor(QPalette::Window, QColor(0xff, 0xf3, 0xc0));
    promptPalette.setColor(QPalette::WindowText, Qt::black);
    m_prompt->setPalette(promptPalette);
    auto *promptLayout = new QHBoxLayout(m_prompt);
    m_promptText = new QLabel(m_prompt);
    m_promptText->setWordWrap(true);
    QFont promptFont = m_promptText->font();
    promptFont.setBold(true);
    promptFont.setPointSizeF(promptFont.pointSizeF() * 1.2);
    m_promptText->setFont(promptFont);
    m_done = new QPushButton(QStringLiteral("&Done"), m_prompt);
    m_cannot = new QPushButton(QStringLiteral("Cannot Do"), m_prompt);
    m_cannot->setToolTip(QStringLiteral("The step errs: the instruction could not be carried out"));
    promptLayout->addWidget(m_promptText, 1);
    promptLayout->addWidget(m_done);
    promptLayout->addWidget(m_cannot);
    // Hidden until the run asks something; answer(), stop() and finish() hide it again.
    m_prompt->hide();
    layout->addWidget(m_prompt);

    auto *split = new QSplitter(Qt::Vertical, this);
    m_steps = table({QStringLiteral("Device"), QStringLiteral("Step"), QStringLiteral("Result"), QStringLiteral("Measured"),
                     QStringLiteral("Limits"), QStringLiteral("s")},
                    split);
    // What was measured and asked get the room; the rest as wide as it needs.
    QHeaderView *header = m_steps->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    auto *historyBox = new QWidget(split);
    auto *historyLayout = new QVBoxLayout(historyBox);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_history = table({QStringLiteral("Time"), QStringLiteral("Plan"), QStringLiteral("Devices"), QStringLiteral("PASS"),
                       QStringLiteral("FAIL"), QStringLiteral("ERROR"), QStringLiteral("Report")},
                      historyBox);
    m_openReport = new QPushButton(QStringLiteral("&Open Report"), historyBox);
    m_openReport->setEnabled(false);
    m_openReport->setToolTip(QStringLiteral("Open the HTML report of the run chosen (the newest when none is) in the "
                                            "desktop's browser"));
    auto *historyTitle = new QHBoxLayout;
    historyTitle->addWidget(new QLabel(QStringLiteral("History of this session's runs:"), historyBox), 1);
    historyTitle->addWidget(m_openReport);
    historyLayout->addLayout(historyTitle);
    historyLayout->addWidget(m_history);
    split->addWidget(m_steps);
    split->addWidget(historyBox);
    layout->addWidget(split, 1);

    connect(m_choose, &QPushButton::clicked, this, &TestStationView::choosePlan);
    // A typed path loads when editing ends, but not during a run.
    connect(m_plan, &QLineEdit::editingFinished, this, [this] {
        if (!isRunning())
            loadPlan(m_plan->text().trimmed());
    });
    connect(m_operator, &QLineEdit::editingFinished, this, [this] { remember(kOperatorKey, m_operator->text()); });
    connect(m_folder, &QLineEdit::editingFinished, this, [this] { remember(kFolderKey, m_folder->text()); });
    connect(m_refresh, &QPushButton::clicked, this, &TestStationView::refreshDevices);
    connect(m_start, &QPushButton::clicked, this, &TestStationView::start);
    connect(m_startAction, &QAction::triggered, this, &TestStationView::start);
    connect(m_stop, &QPushButton::clicked, this, &TestStationView::stop);
    connect(m_done, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_cannot, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_openReport, &QPushButton::clicked, this, &TestStationView::openReport);

    // An empty recalled folder falls back to the default. A recalled plan is loaded, which also
    // lists its devices; without one the label asks for a plan.
    const QString folder = recalled(kFolderKey).toString();
    m_folder->setText(folder.isEmpty() ? defaultReportFolder() : folder);
    m_operator->setText(recalled(kOperatorKey).toString());
    const QString plan = recalled(kPlanKey).toString();
    if (!plan.isEmpty())
        loadPlan(plan);
    else
        m_planInfo->setText(QStringLiteral("Choose a test plan (docs/test-plans.md)."));
    resize(720, 640);
}

TestStationView::~TestStationView() = default;

QString TestStationView::defaultReportFolder()
{
    // The platform's shared data folder, with the program's report folder under it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/ZLT Explorer/test-reports");
}

void TestStationView::remember(const QString &key, const QVariant &value)
{
    // Both do nothing when the setup gave no function, so the view works without stored settings.
    if (m_setup.write)
        m_setup.write(key, value);
}

QVariant TestStationView::recalled(const QString &key) const
{
    return m_setup.read ? m_setup.read(key) : QVariant();
}

void TestStationView::choosePlan()
{
    // The dialog answers later, when the view may be gone or a run may have started; QPointer
    // turns the first into a null check and isRunning() covers the second.
    QPointer<TestStationView> self(this);
    // The dialog opens in the current plan's folder, else in the working directory.
    const QString folder = m_planData ? QFileInfo(m_planData->path).absolutePath() : QDir::currentPath();
    m_ui.openFileNameLater(QStringLiteral("Open Test Plan"), folder,
                           {QStringLiteral("Test plans (*.json)"), QStringLiteral("All files (*)")},
                           [self](const QString &path) {
                               if (self && !path.isEmpty() && !self->isRunning())
                                   self->loadPlan(path);
                           });
}

// Shows and remembers the path even when the plan is refused, so the operator can correct it. A
// refused plan clears m_planData, which leaves the device list empty. Returns whether the plan was
// accepted.
bool TestStationView::loadPlan(const QString &path)
{
    m_plan->setText(path);
    remember(kPlanKey, path);
    const PlanFile file = readPlan(path);
    if (!file.ok()) {
        m_planData.reset();
        // The error is HTML-escaped, with its line breaks turned into <br>, because the label
        // shows it as rich text after the red "Refused:".
        m_planInfo->setText(QStringLiteral("<span style=\"color:#b00000\">Refused:</span> ")
                            + file.errorText().toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
        refreshDevices();
        return false;
    }
    m_planData = file.plan;
    m_planInfo->setText(QStringLiteral("%1: %2 steps for %3%4")
                            .arg(file.plan.name.toHtmlEscaped())
                            .arg(file.plan.steps.size())
                            .arg(file.plan.modelNames(),
                                 file.plan.hasPrompts() ? QStringLiteral("; asks the operator") : QString()));
    refreshDevices();
    return true;
}

// Lists the devices of the setup's last scan that the plan's models accept, each one ticked.
// m_listed is kept in the list's order, so row i of the list is m_listed[i], which start() relies
// on.
void TestStationView::refreshDevices()
{
    m_devices->clear();
    m_listed.clear();
    if (!m_planData)
        return;
    for (const DeviceUnderTest &d : devicesForPlan(*m_planData, m_setup.devices())) {
        auto *item = new QListWidgetItem(deviceTitle(d), m_devices);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        m_listed.push_back(d);
    }
    // An empty list is reported in the status line; start() later reuses that text as its own
    // reason.
    if (m_listed.empty())
        showStatus(QStringLiteral("No device of the plan's models (%1) on the bus.").arg(m_planData->modelNames()), true);
}

void TestStationView::showStatus(const QString &text, bool problem)
{
    m_status->setText(text);
    m_status->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
}

bool TestStationView::isRunning() const
{
    return m_run != nullptr;
}

// Returns whether a run began; each refusal puts its reason in the status line in red.
bool TestStationView::start()
{
    if (isRunning())
        return false;
    // The setup's unavailable() can refuse any run; an empty answer, or no function at all, lets
    // it go on.
    if (const QString why = m_setup.unavailable ? m_setup.unavailable() : QString(); !why.isEmpty()) {
        showStatus(why, true);
        return false;
    }
    // The plan as it is on disk now: the reports name this file's hash.
    const QString path = m_plan->text().trimmed();
    if (path.isEmpty()) {
        showStatus(QStringLiteral("Choose a test plan first."), true);
        return false;
    }
    // The ticks and the devices as listed now are saved because loadPlan below refreshes the list
    // and ticks every device again.
    std::vector<bool> ticked;
    for (int i = 0; i < m_devices->count(); ++i)
        ticked.push_back(m_devices->item(i)->checkState() == Qt::Checked);
    const std::vector<DeviceUnderTest> listed = m_listed;
    if (!loadPlan(path)) {
        showStatus(QStringLiteral("The plan is refused: nothing was run."), true);
        return false;
    }
    // Keep the ticks of the devices listed before.
    std::vector<DeviceUnderTest> devices;
    for (size_t i = 0; i < m_listed.size(); ++i) {
        // Devices are matched by serial and address. Worked: A unticked and B ticked before, B and
        // a new C listed now: B keeps its tick, C is new and stays ticked, so B and C are tested.
        const auto before = std::find_if(listed.begin(), listed.end(), [&](const DeviceUnderTest &d) {
            return d.serial == m_listed[i].serial && d.address == m_listed[i].address;
        });
        const bool tick = before == listed.end() || ticked[size_t(before - listed.begin())];
        m_devices->item(int(i))->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
        if (tick)
            devices.push_back(m_listed[i]);
    }
    if (devices.empty()) {
        // With nothing listed, the reason refreshDevices already wrote stays in the status line.
        showStatus(m_listed.empty() ? m_status->text() : QStringLiteral("Tick the devices to test."), true);
        return false;
    }
    // A blank folder field means the default folder; mkpath also succeeds when the folder already
    // exists.
    const QString folder = m_folder->text().trimmed().isEmpty() ? defaultReportFolder() : m_folder->text().trimmed();
    if (!QDir().mkpath(folder)) {
        showStatus(QStringLiteral("The reports' folder %1 cannot be made.").arg(folder), true);
        return false;
    }
    // Every run its own reports, also two in one second.
    const QString first = QDir(folder).filePath(reportStem(*m_planData, QDateTime::currentDateTime()));
    QString stem = first;
    // Tries the stem, then stem-2, stem-3 and so on, taking the first for which neither the .html
    // nor the .xml exists.
    for (int n = 2; QFileInfo::exists(stem + QStringLiteral(".html")) || QFileInfo::exists(stem + QStringLiteral(".xml")); ++n)
        stem = first + QStringLiteral("-%1").arg(n);
    // An XML and an HTML report for each run; the CSV station log has one name, so every run
    // reporting to this folder shares it.
    const ReportPaths paths{stem + QStringLiteral(".xml"), stem + QStringLiteral(".html"),
                            QDir(folder).filePath(QStringLiteral("station-log.csv"))};
    if (const QStringList problems = checkReportPaths(paths); !problems.isEmpty()) {
        showStatus(problems.join(u'\n'), true);
        return false;
    }
    // Saved again here, since editingFinished does not fire for a value typed without leaving the
    // field.
    remember(kOperatorKey, m_operator->text());
    remember(kFolderKey, m_folder->text());

    RunInfo info;
    info.operatorName = m_operator->text().trimmed();
    info.station = QSysInfo::machineHostName();
    info.line = m_setup.line ? m_setup.line() : QString();
    // The run is this view's child; from here isRunning() is true until finish() clears m_run. Its
    // signals are connected before m_run->start() below, so none is missed.
    m_run = new BackgroundRun(*m_setup.driver, m_setup.driverHome, *m_planData, devices, info, paths, this);
    connect(m_run, &BackgroundRun::deviceStarted, this, [this](int i) {
        setVerdict(i, QStringLiteral("TESTING"), QStringLiteral("#1d4f91"));
    });
    connect(m_run, &BackgroundRun::stepStarted, this, [this](int i, const StepResult &step, int steps) {
        // Device indexes are checked against the tiles, which hold one per ticked device in the
        // order of `devices`.
        if (size_t(i) < m_tiles.size())
            m_tiles[size_t(i)].detail->setText(QStringLiteral("step %1/%2: %3").arg(step.number).arg(steps).arg(step.name));
    });
    connect(m_run, &BackgroundRun::stepDone, this, &TestStationView::addStepRow);
    connect(m_run, &BackgroundRun::deviceDone, this, [this](int i, const DeviceResult &d) {
        setVerdict(i, verdictText(d.verdict), colourOf(d.verdict));
        // A failed device shows the reason for its failure; one that passed shows how many steps
        // it ran.
        if (size_t(i) < m_tiles.size())
            m_tiles[size_t(i)].detail->setText(
                d.failedStep >= 0 ? d.reason : QStringLiteral("all %1 steps passed").arg(d.steps.size()));
    });
    connect(m_run, &BackgroundRun::promptAsked, this, [this](int i, const QString &text) {
        // The device is named by its index in the run's list, empty when out of range; focus moves
        // to Done.
        const QString who = size_t(i) < m_run->devices().size() ? deviceTitle(m_run->devices()[size_t(i)]) : QString();
        m_promptText->setText(QStringLiteral("%1: %2").arg(who, text));
        m_prompt->show();
        m_done->setFocus();
    });
    connect(m_run, &BackgroundRun::finished, this, &TestStationView::finish);

    // The old tiles go before the new ones are built. Each new tile is a frame with the device's
    // title, a large verdict starting as grey WAITING, and a detail line.
    clearTiles();
    for (const DeviceUnderTest &d : devices) {
        Tile tile;
        tile.frame = new QFrame;
        tile.frame->setFrameShape(QFrame::StyledPanel);
        auto *tileLayout = new QVBoxLayout(tile.frame);
        tileLayout->addWidget(new QLabel(deviceTitle(d), tile.frame));
        tile.verdict = new QLabel(QStringLiteral("WAITING"), tile.frame);
        QFont large = tile.verdict->font();
        large.setBold(true);
        large.setPointSizeF(large.pointSizeF() * 2.4);
        tile.verdict->setFont(large);
        tile.verdict->setStyleSheet(QStringLiteral("color: #666666"));
        tile.detail = new QLabel(tile.frame);
        tile.detail->setWordWrap(true);
        tile.detail->setMinimumWidth(180);
        tileLayout->addWidget(tile.verdict);
        tileLayout->addWidget(tile.detail, 1);
        m_tileRow->insertWidget(m_tileRow->count() - 1, tile.frame);
        m_tiles.push_back(tile);
    }
    // The step table starts empty for each run, while the history keeps every run of the session.
    m_steps->setRowCount(0);
    setRunning(true);
    showStatus(QStringLiteral("Testing %1 device%2 with %3...")
                   .arg(devices.size())
                   .arg(devices.size() == 1 ? "" : "s")
                   .arg(m_planData->name));
    m_run->start();
    return true;
}

// Only asks the run to stop; the view stays running until finished() arrives and finish() resets
// it.
void TestStationView::stop()
{
    if (!m_run)
        return;
    m_run->stop();
    m_prompt->hide();
    showStatus(QStringLiteral("Stopping..."));
}

void TestStationView::setRunning(bool running)
{
    // Every input that would change the plan, devices, operator or folder, or start again, is off
    // during a run, and Stop is on only then.
    for (QWidget *w : std::initializer_list<QWidget *>{m_plan, m_choose, m_operator, m_folder, m_devices, m_refresh, m_start})
        w->setEnabled(!running);
    m_startAction->setEnabled(!running);
    m_stop->setEnabled(running);
}

void TestStationView::clearTiles()
{
    // Deleting a frame also deletes its labels, which are its children, and takes it out of the
    // tile row.
    for (const Tile &tile : m_tiles)
        delete tile.frame;
    m_tiles.clear();
}

void TestStationView::setVerdict(int device, const QString &text, const QString &colour)
{
    // An index beyond the tiles is ignored.
    if (size_t(device) >= m_tiles.size())
        return;
    m_tiles[size_t(device)].verdict->setText(text);
    m_tiles[size_t(device)].verdict->setStyleSheet(QStringLiteral("color: %1").arg(colour));
}

void TestStationView::addStepRow(int device, const StepResult &step, int steps)
{
    // The device is named only while the run exists and the index fits. A message follows the
    // measurement after " - ": "3.30 V" and "low" give "3.30 V - low".
    const QString who = m_run && size_t(device) < m_run->devices().size() ? m_run->devices()[size_t(device)].name() : QString();
    QString measured = step.measured;
    if (!step.message.isEmpty())
        measured += (measured.isEmpty() ? QString() : QStringLiteral(" - ")) + step.message;
    appendRow(m_steps,
              {who, QStringLiteral("%1/%2 %3").arg(step.number).arg(steps).arg(step.name), outcomeText(step.outcome),
               measured, step.limits,
               step.outcome == Outcome::Skipped ? QString() : QString::number(step.seconds, 'f', 3)},
              2, colourOf(step.outcome));
    m_steps->scrollToBottom();
}

// The panel is hidden first; with no run left the answer is dropped.
void TestStationView::answer(bool done)
{
    m_prompt->hide();
    if (m_run)
        m_run->answerPrompt(done);
}

// Does nothing without a run, so a second finished() is ignored. The result and paths are copied
// before deleteLater, and m_run is cleared so isRunning() is false from here on.
void TestStationView::finish(const QStringList &errors)
{
    if (!m_run)
        return;
    const RunResult result = m_run->result();
    const ReportPaths paths = m_run->paths();
    m_run->deleteLater();
    m_run = nullptr;
    m_prompt->hide();
    setRunning(false);
    // Tiles beyond the devices with results were never reached. Worked: 3 ticked, stopped with
    // results for 2, so the third tile shows NOT TESTED.
    for (size_t i = result.devices.size(); i < m_tiles.size(); ++i)
        setVerdict(int(i), QStringLiteral("NOT TESTED"), QStringLiteral("#666666"));
    // m_reports and the history rows grow together, so history row r is the report in
    // m_reports[r], which openReport() relies on.
    m_reports << paths.html;
    appendRow(m_history,
              {result.started.toLocalTime().toString(QStringLiteral("HH:mm:ss")), result.planName,
               QString::number(result.devices.size()), QString::number(result.count(Verdict::Pass)),
               QString::number(result.count(Verdict::Fail)), QString::number(result.count(Verdict::Error)),
               QDir::toNativeSeparators(paths.html)});
    m_openReport->setEnabled(true);
    QString text = QStringLiteral("%1 PASS, %2 FAIL, %3 ERROR%4.")
                       .arg(result.count(Verdict::Pass))
                       .arg(result.count(Verdict::Fail))
                       .arg(result.count(Verdict::Error))
                       .arg(result.stopped ? QStringLiteral("; the run was stopped") : QString());
    // On success the status names the reports' folder; otherwise the errors follow, joined with ";
    // ", and the line turns red.
    if (errors.isEmpty())
        text += QStringLiteral(" Reports: %1").arg(QDir::toNativeSeparators(QFileInfo(paths.html).absolutePath()));
    else
        text += u' ' + errors.join(QStringLiteral("; "));
    showStatus(text, !errors.isEmpty());
    emit runFinished();
}

void TestStationView::openReport()
{
    if (m_reports.isEmpty())
        return;
    const int row = m_history->currentRow();
    // The chosen history row, else the newest; value() falls back to the newest for a row beyond
    // the list.
    const QString html = m_reports.value(row >= 0 ? row : int(m_reports.size()) - 1, m_reports.last());
    const QUrl url = QUrl::fromLocalFile(html);
    // The setup may open the URL itself; otherwise the desktop's handler is asked, and a false
    // answer is reported in red.
    const bool opened = m_setup.openUrl ? m_setup.openUrl(url) : QDesktopServices::openUrl(url);
    if (!opened)
        showStatus(QStringLiteral("The desktop opened no browser for %1.").arg(QDir::toNativeSeparators(html)), true);
}

// One text per tile, in device order, as the operator sees it; verdictDetails below does the same
// for the detail lines.
QStringList TestStationView::verdictTexts() const
{
    QStringList texts;
    for (const Tile &tile : m_tiles)
        texts << tile.verdict->text();
    return texts;
}

QStringList TestStationView::verdictDetails() const
{
    QStringList texts;
    for (const Tile &tile : m_tiles)
        texts << tile.detail->text();
    return texts;
}

QStringList TestStationView::reports() const
{
    return m_reports;
}

} // namespace zlt
