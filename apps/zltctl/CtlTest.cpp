// test: a test plan run on devices of the bus, a verdict per device, and the
// reports (docs/test-plans.md).

#include "CtlSession.h"

#include "model/DeviceTable.h"
#include "bus/status/ZltStatus.h"
#include "station/Plan.h"
#include "station/Reports.h"
#include "station/Run.h"

#include <QJsonArray>
#include <QSysInfo>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace zlt::ctl {

namespace {

using namespace zlt::station;

// The operator answers a prompt with Enter on standard input; the text goes
// to stderr, so that it is seen when the results go to a file.
bool promptOnTerminal(const QString &text)
{
    QTextStream err(stderr);
    err << text << " [Enter when done] " << Qt::flush;
    char line[256];
    // fgets returns null at end of input or on error. That counts as no answer, and a newline then
    // ends the prompt line on stderr.
    const bool answered = std::fgets(line, sizeof line, stdin) != nullptr;
    if (!answered)
        err << Qt::endl;
    return answered;
}

// Non-finite measured values are written as null, since JSON cannot hold them.
QJsonValue numberOrNull(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// A limit side that the plan leaves open is written as null.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// The first three columns of every text row, so step and verdict rows line up under the column
// line printed in runTest.
QStringList deviceFields(const DeviceUnderTest &d)
{
    return {QString::number(d.address), d.model(), QString::number(d.serial)};
}

QJsonObject deviceJson(const DeviceUnderTest &d)
{
    return {{QStringLiteral("address"), d.address},
            {QStringLiteral("model"), d.model()},
            {QStringLiteral("serial"), d.serial},
            {QStringLiteral("firmware"), d.firmware()}};
}

// Text rows fill the ten columns of runTest's column line. The step is shown as "3/7", and the
// seconds column is empty for skipped steps, otherwise printed with 3 decimals.
void printStep(Session &s, const DeviceResult &device, const StepResult &step, int total)
{
    if (!s.json()) {
        s.line(deviceFields(device.device)
               + QStringList{QStringLiteral("%1/%2").arg(step.number).arg(total), step.name, outcomeText(step.outcome),
                             step.measured, step.limits,
                             step.outcome == Outcome::Skipped ? QString() : QString::number(step.seconds, 'f', 3),
                             step.message});
        return;
    }
    // In JSON, each check becomes one object with its figure, value, optional bounds and pass
    // flag.
    QJsonArray checks;
    for (const Check &c : step.checks) {
        checks.append(QJsonObject{{QStringLiteral("figure"), figureName(c.figure)},
                                  {QStringLiteral("value"), numberOrNull(c.value)},
                                  {QStringLiteral("min"), optionalNumber(c.limit.min)},
                                  {QStringLiteral("max"), optionalNumber(c.limit.max)},
                                  {QStringLiteral("pass"), c.pass}});
    }
    QJsonObject json = deviceJson(device.device);
    json.insert(QStringLiteral("event"), QStringLiteral("step"));
    json.insert(QStringLiteral("step"), step.number);
    json.insert(QStringLiteral("steps"), total);
    json.insert(QStringLiteral("name"), step.name);
    json.insert(QStringLiteral("kind"), kindName(step.kind));
    json.insert(QStringLiteral("result"), outcomeText(step.outcome));
    json.insert(QStringLiteral("measured"), step.measured);
    json.insert(QStringLiteral("limits"), step.limits);
    json.insert(QStringLiteral("message"), step.message);
    json.insert(QStringLiteral("unit"), step.unit);
    json.insert(QStringLiteral("reads"), step.reads);
    json.insert(QStringLiteral("checks"), checks);
    // started is null when the step has no valid start time.
    json.insert(QStringLiteral("started"),
                step.started.isValid() ? QJsonValue(step.started.toString(Qt::ISODateWithMs)) : QJsonValue());
    json.insert(QStringLiteral("seconds"), step.seconds);
    s.object(json);
}

// Verdict rows use the same columns as step rows: "-" for the step, "verdict" as the name, and
// empty measured and limits fields.
void printVerdict(Session &s, const DeviceResult &device)
{
    const QString seconds = QString::number(device.seconds(), 'f', 3);
    if (!s.json()) {
        s.line(deviceFields(device.device) + QStringList{QStringLiteral("-"), QStringLiteral("verdict"),
                                                         verdictText(device.verdict), QString(), QString(), seconds,
                                                         device.reason});
        return;
    }
    QJsonObject json = deviceJson(device.device);
    json.insert(QStringLiteral("event"), QStringLiteral("device"));
    json.insert(QStringLiteral("verdict"), verdictText(device.verdict));
    // failed_step holds the failing step's own number, not its index in steps. It is null when
    // failedStep is negative.
    json.insert(QStringLiteral("failed_step"), device.failedStep >= 0 ? QJsonValue(device.steps[size_t(device.failedStep)].number)
                                                                       : QJsonValue());
    json.insert(QStringLiteral("reason"), device.reason);
    json.insert(QStringLiteral("seconds"), device.seconds());
    s.object(json);
}

// The devices the run is for: those at the addresses given, or every device
// of the plan's models. A device of another model refuses the plan (exit 2).
std::vector<DeviceUnderTest> targets(Session &s, const Plan &plan, const QList<int32_t> &addresses)
{
    // With no addresses, the bus is scanned once, and devicesForPlan picks the devices whose
    // models the plan covers. None found ends the command with exit 1 in the "device" band.
    if (addresses.isEmpty()) {
        std::vector<DeviceUnderTest> found;
        for (const Device &d : s.scan())
            found.push_back({d.index, d.type, d.serial, d.version, d.address});
        std::vector<DeviceUnderTest> devices = devicesForPlan(plan, found);
        if (devices.empty())
            failure(QStringLiteral("no device of the plan's models (%1) on the bus").arg(plan.modelNames()),
                    QStringLiteral("device"));
        return devices;
    }
    // One scan for every address.
    s.keepDevices(s.scan());
    std::vector<DeviceUnderTest> devices;
    for (int32_t address : addresses) {
        const Device d = s.deviceAt(address);
        const DeviceUnderTest device{d.index, d.type, d.serial, d.version, d.address};
        // A device that the plan refuses is a usage error (exit 2) naming args()[1], the plan
        // path.
        if (const QString refusal = refusalFor(plan, device); !refusal.isEmpty())
            usage(QStringLiteral("%1: %2").arg(s.args()[1], refusal));
        devices.push_back(device);
    }
    return devices;
}

} // namespace

void runTest(Session &s)
{
    const QString planPath = s.argument(1, QStringLiteral("plan"));
    const bool all = s.isSet(QStringLiteral("all"));
    QList<int32_t> addresses;
    // Every word after the plan path is an address in 0..kMaxAddress. The same address given twice
    // is a usage error.
    for (qsizetype i = 2; i < s.args().size(); ++i) {
        const int32_t address = integerIn(s.args()[i], 0, kMaxAddress, QStringLiteral("address"));
        if (addresses.contains(address))
            usage(QStringLiteral("test: address %1 given twice").arg(address));
        addresses << address;
    }
    // Exactly one of --all and addresses is wanted. With --all and addresses, true == true gives
    // "not both". With neither, false == false gives "missing address". With only one of them, the
    // two sides differ and the check passes.
    if (all == !addresses.isEmpty())
        usage(all ? QStringLiteral("test: give addresses or --all, not both")
                  : QStringLiteral("test: missing address (or --all for every device of the plan's models)"));

    // The plan and the report paths are checked whole before the bus is opened.
    const PlanFile file = readPlan(planPath);
    // Every problem in the plan file is reported in one usage error, joined with "; ".
    if (!file.ok()) {
        QStringList problems;
        for (const settings::Problem &p : file.problems)
            problems << p.text();
        usage(QStringLiteral("%1: %2").arg(planPath, problems.join(QStringLiteral("; "))));
    }
    const Plan &plan = file.plan;
    // With --no-prompts, a plan holding a Prompt step is refused, naming the path of the first
    // such step.
    if (s.isSet(QStringLiteral("no-prompts")) && plan.hasPrompts()) {
        const auto prompt = std::find_if(plan.steps.begin(), plan.steps.end(),
                                         [](const Step &step) { return step.kind == StepKind::Prompt; });
        usage(QStringLiteral("%1: %2: the plan asks the operator, and --no-prompts was given").arg(planPath, prompt->path));
    }
    // Report options that are not given give empty paths. All the paths are checked here, before
    // the bus is opened by targets().
    const ReportPaths paths{s.value(QStringLiteral("junit")), s.value(QStringLiteral("html")), s.value(QStringLiteral("csv"))};
    if (const QStringList problems = checkReportPaths(paths); !problems.isEmpty())
        usage(problems.join(QStringLiteral("; ")));

    const std::vector<DeviceUnderTest> devices = targets(s, plan, addresses);
    RunInfo info;
    // The operator is --operator when given, else $USER, else $LOGNAME, else empty.
    info.operatorName = s.isSet(QStringLiteral("operator")) ? s.value(QStringLiteral("operator"))
                                                            : qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    info.station = QSysInfo::machineHostName();
    info.line = s.settings().line;

    RunHooks hooks;
    // The step total is counted per device type, so "n/total" matches the steps that device's
    // model actually runs.
    const auto stepsOf = [&plan](const DeviceResult &d) { return int(plan.stepsFor(d.device.type).size()); };
    hooks.stepDone = [&](const DeviceResult &d, const StepResult &step) { printStep(s, d, step, stepsOf(d)); };
    hooks.deviceDone = [&](const DeviceResult &d) { printVerdict(s, d); };
    // A prompt function in the settings replaces the terminal prompt. ask is captured by reference
    // and stays alive until runPlan returns.
    const std::function<bool(const QString &)> ask
        = s.settings().prompt ? s.settings().prompt : std::function<bool(const QString &)>(promptOnTerminal);
    hooks.prompt = [&ask](const DeviceUnderTest &device, const Step &step) {
        return ask(QStringLiteral("%1 at address %2: %3").arg(device.name()).arg(device.address).arg(step.text));
    };
    hooks.wait = waitOf(s.settings().hooks);
    hooks.stopRequested = stopRequested;
    // The column line is printed only for text output and matches the ten fields of printStep and
    // printVerdict.
    if (!s.json()) {
        s.line({QStringLiteral("address"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("step"),
                QStringLiteral("name"), QStringLiteral("result"), QStringLiteral("measured"), QStringLiteral("limits"),
                QStringLiteral("seconds"), QStringLiteral("note")});
    }
    // runPlan calls the hooks as each step and device finishes, so rows are printed while the run
    // goes on, not only at its end.
    const RunResult run = runPlan(s.driver(), plan, devices, info, hooks);
    // Reports are written before the JSON summary and before any failure is raised, so a failing
    // run still leaves its reports.
    const QStringList unwritten = writeReports(run, paths);
    if (s.json()) {
        s.object({{QStringLiteral("event"), QStringLiteral("run")},
                  {QStringLiteral("plan"), plan.name},
                  {QStringLiteral("plan_file"), planPath},
                  {QStringLiteral("sha256"), QString::fromLatin1(plan.sha256)},
                  {QStringLiteral("operator"), info.operatorName},
                  {QStringLiteral("station"), info.station},
                  {QStringLiteral("line"), info.line},
                  {QStringLiteral("devices"), int(run.devices.size())},
                  {QStringLiteral("passed"), run.count(Verdict::Pass)},
                  {QStringLiteral("failed"), run.count(Verdict::Fail)},
                  {QStringLiteral("errors"), run.count(Verdict::Error)},
                  {QStringLiteral("stopped"), run.stopped},
                  {QStringLiteral("junit"), paths.junit},
                  {QStringLiteral("html"), paths.html},
                  {QStringLiteral("csv"), paths.csv}});
    }
    // Reports that could not be written end the command with exit 1 in the "port" band. This takes
    // precedence over the device verdicts below.
    if (!unwritten.isEmpty())
        failure(unwritten.join(QStringLiteral("; ")));
    // Any device that did not pass ends with ExitFailure and driver status 0 in the "device" band.
    // For example, 3 devices with 1 PASS, 1 FAIL and 1 ERROR give "2 of 3 devices did not pass (1
    // FAIL, 1 ERROR)".
    if (!run.allPassed()) {
        throw Stop{ExitFailure,
                   QStringLiteral("%1 of %2 devices did not pass (%3 FAIL, %4 ERROR)%5")
                       .arg(int(run.devices.size()) - run.count(Verdict::Pass))
                       .arg(run.devices.size())
                       .arg(run.count(Verdict::Fail))
                       .arg(run.count(Verdict::Error))
                       .arg(run.stopped ? QStringLiteral("; the run was stopped") : QString()),
                   0, QStringLiteral("device")};
    }
}

} // namespace zlt::ctl
