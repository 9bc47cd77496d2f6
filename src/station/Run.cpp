/*
 * Runs a test plan on each device in turn. runPlan makes a DeviceResult per device and hands it to
 * a DeviceRun, which walks the plan's steps for that device's type, dispatches each by kind, and
 * fills a StepResult with measured text, limits, checks and outcome. Driver failures and stop
 * requests travel as exceptions (DriverFailure, Stopped) from inside reads and waits up to
 * DeviceRun::run, which turns them into an Error outcome for the step. Hooks are called around
 * each device and step. The clock and wait hooks, when set, replace the steady clock and sleeping.
 */
#include "Run.h"

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "session/SettingsRestore.h"
#include "plotdata/EngineeringUnits.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zlt::station {

namespace {

// Seconds of a steady clock.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Upper-case hexadecimal, padded to two digits: 5 gives "0x05" and 255 gives "0xFF"; larger values
// just get more digits.
QString hexByte(int32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// Why a step could not be carried out: the driver's status and text.
struct DriverFailure {
    // The nonzero status check() saw; run() turns it into the step's message through
    // settings::driverError.
    int32_t status;
};

// The run was stopped from outside.
struct Stopped {};

// Runs the steps of one plan on one device.
class DeviceRun {
public:
    // Holds references to the driver, plan, hooks and the caller's DeviceResult, so all of them
    // must outlive the object. m_device is a copy of result.device taken here.
    DeviceRun(BusDriver &driver, const Plan &plan, const RunHooks &hooks, DeviceResult &result)
        : m_driver(driver), m_plan(plan), m_hooks(hooks), m_result(result), m_device(result.device)
    {
    }

    // Every step; false when the run was stopped.
    bool run();

private:
    // Each step method fills `result` and may throw DriverFailure or Stopped. They are called only
    // through run(), which catches both.
    void runStep(const Step &step, StepResult &result);
    void identify(const Step &step, StepResult &result);
    void applySettings(const Step &step, StepResult &result);
    void measure(const Measure &m, std::optional<double> baseline, StepResult &result);
    void set(const Step &step, StepResult &result);
    void expect(const Step &step, StepResult &result);
    void prompt(const Step &step, StepResult &result);
    void wait(int ms);

    // One read of `item`, in counts (a VL3's positions as read).
    double read(const ItemRef &item);
    // The unit of `item`'s figures: counts, or a turn read from the device's resolution.
    EngineeringUnit unitOf(const ItemRef &item);
    // True only when the item table has this name for the device's type and its form is Byte; an
    // unknown name gives false.
    bool isByte(const ItemRef &item) const;
    // A figure without its unit: hexadecimal for a whole byte, else up to six digits.
    static QString numberText(double value, bool byte);
    // " °", " rev", "" for counts; " rev/s", " counts/s" for a rate.
    static QString unitSuffix(const EngineeringUnit &unit, bool perSecond);
    // Turns any nonzero driver status into a DriverFailure, so a step can chain driver calls
    // without testing each status.
    void check(int32_t status);
    void checkStop();
    double now() const { return m_hooks.clock ? m_hooks.clock() : steadySeconds(); }

    BusDriver &m_driver;
    const Plan &m_plan;
    const RunHooks &m_hooks;
    DeviceResult &m_result;
    const DeviceUnderTest m_device;
};

void DeviceRun::check(int32_t status)
{
    if (status != 0)
        throw DriverFailure{status};
}

void DeviceRun::checkStop()
{
    // With no stopRequested hook, a stop can still be seen through the wait hook.
    if (m_hooks.stopRequested && m_hooks.stopRequested())
        throw Stopped{};
}

void DeviceRun::wait(int ms)
{
    // A zero or negative wait returns at once and does not check for a stop.
    if (ms <= 0)
        return;
    // A wait hook both waits and decides whether to stop: a false answer is a stop. Without it,
    // the code sleeps and then polls stopRequested, so a stop is noticed at most one wait late.
    if (m_hooks.wait) {
        if (!m_hooks.wait(ms))
            throw Stopped{};
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    checkStop();
}

bool DeviceRun::isByte(const ItemRef &item) const
{
    const items::Item *entry = items::find(item.name.toStdString(), m_device.type);
    return entry && entry->form == items::Form::Byte;
}

double DeviceRun::read(const ItemRef &item)
{
    // Reads at the device's address and serial and at the item's port. It returns the decimal or
    // the integer part of the value, as the item's form says. A nonzero status throws
    // DriverFailure.
    const items::Item *entry = items::find(item.name.toStdString(), m_device.type);
    items::Value value;
    check(entry->get(m_driver, items::Target{m_device.address, m_device.serial, item.port}, value));
    return entry->form == items::Form::Decimal ? double(value.decimal) : double(value.integer);
}

EngineeringUnit DeviceRun::unitOf(const ItemRef &item)
{
    // A "counts" item keeps the default unit. Any other unit needs the device's resolution, read
    // as counts: from port 0, or from the item's own port when the resolution item has ports. So
    // this can read the bus and can throw.
    EngineeringUnit unit;
    if (item.units == QLatin1String("counts"))
        return unit;
    ItemRef resolution{QStringLiteral("resolution"), 0, false, QStringLiteral("counts")};
    if (const items::Item *entry = items::find("resolution", m_device.type); entry && entry->ports > 0)
        resolution.port = item.port;
    const auto counts = int32_t(read(resolution));
    QString error;
    readyMadeUnit(item.units, counts, unit, error);
    return unit;
}

QString DeviceRun::numberText(double value, bool byte)
{
    // A NaN figure, which is what a figure that cannot be computed comes out as, prints as "-".
    if (std::isnan(value))
        return QStringLiteral("-");
    // Whole values below 1e15 print without a decimal point. With `byte` set, a value from 0 to
    // 255 prints in hex (85 gives "0x55", 300 gives "300"). Other values keep six significant
    // digits (1800.56789 gives "1800.57").
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return byte && value >= 0 && value <= 255 ? hexByte(int32_t(value)) : QString::number(qint64(value));
    return QString::number(value, 'g', 6);
}

QString DeviceRun::unitSuffix(const EngineeringUnit &unit, bool perSecond)
{
    // A rate with no unit reads " counts/s". For other figures, an empty unit adds no suffix at
    // all.
    if (perSecond)
        return QStringLiteral(" %1/s").arg(unit.unit.isEmpty() ? QStringLiteral("counts") : unit.unit);
    return unit.unit.isEmpty() ? QString() : u' ' + unit.unit;
}

bool DeviceRun::run()
{
    // Indexes into plan.steps for this type. A step's number is its 1-based position among them,
    // not its place in the plan.
    const std::vector<int> indexes = m_plan.stepsFor(m_device.type);
    int stoppedBy = -1;  // the step after which the rest is not run
    for (size_t n = 0; n < indexes.size(); ++n) {
        const Step &step = m_plan.steps[size_t(indexes[n])];
        StepResult result;
        result.step = indexes[n];
        result.number = int(n + 1);
        result.name = step.name;
        result.kind = step.kind;
        // After an error, or a failure of a stopOnFail step, each later step is recorded as
        // Skipped with the cause, e.g. "not run: step 3 erred". It is told through stepDone only;
        // stepStarted is never called for it.
        if (stoppedBy >= 0) {
            const StepResult &cause = m_result.steps[size_t(stoppedBy)];
            result.outcome = Outcome::Skipped;
            result.message = QStringLiteral("not run: step %1 %2").arg(cause.number)
                                 .arg(cause.outcome == Outcome::Error ? QStringLiteral("erred") : QStringLiteral("failed"));
            m_result.steps.push_back(result);
            if (m_hooks.stepDone)
                m_hooks.stepDone(m_result, m_result.steps.back());
            continue;
        }
        if (m_hooks.stepStarted)
            m_hooks.stepStarted(m_result, result);
        // The start is kept as UTC wall time, but the duration comes from now(), so the clock hook
        // controls it.
        result.started = QDateTime::currentDateTimeUtc();
        const double start = now();
        bool stopped = false;
        try {
            // A stop is checked before each step, so a stop between steps lands on this step as an
            // error.
            checkStop();
            runStep(step, result);
        } catch (const DriverFailure &failure) {
            result.outcome = Outcome::Error;
            result.status = failure.status;
            result.message = settings::driverError(m_driver, failure.status);
        } catch (const Stopped &) {
            result.outcome = Outcome::Error;
            result.message = QStringLiteral("the run was stopped");
            stopped = true;
        }
        // Pushed before stepDone is called, so the hook sees the step already inside
        // m_result.steps.
        result.seconds = (now() - start);
        m_result.steps.push_back(result);
        if (result.outcome == Outcome::Fail || result.outcome == Outcome::Error) {
            // Only the first failing or erring step sets failedStep and reason.
            if (m_result.failedStep < 0) {
                m_result.failedStep = int(m_result.steps.size() - 1);
                m_result.reason = QStringLiteral("step %1 %2: %3").arg(result.number).arg(result.name, result.message);
            }
            // Error sticks: once the verdict is Error, a later Fail leaves it Error; otherwise any
            // failure gives Fail.
            m_result.verdict = result.outcome == Outcome::Error ? Verdict::Error
                               : m_result.verdict == Verdict::Error ? Verdict::Error : Verdict::Fail;
            // An error stops the device: it may not answer any more.
            if (result.outcome == Outcome::Error || step.stopOnFail)
                stoppedBy = int(m_result.steps.size() - 1);
        }
        if (m_hooks.stepDone)
            m_hooks.stepDone(m_result, m_result.steps.back());
        // The remaining steps keep StepResult's default Skipped outcome and an invalid start time.
        // Returning false makes runPlan leave out the devices after this one.
        if (stopped) {
            // The rest of the device's steps are told as not run.
            for (size_t rest = n + 1; rest < indexes.size(); ++rest) {
                StepResult skipped;
                skipped.step = indexes[rest];
                skipped.number = int(rest + 1);
                skipped.name = m_plan.steps[size_t(indexes[rest])].name;
                skipped.kind = m_plan.steps[size_t(indexes[rest])].kind;
                skipped.message = QStringLiteral("not run: the run was stopped");
                m_result.steps.push_back(skipped);
                if (m_hooks.stepDone)
                    m_hooks.stepDone(m_result, m_result.steps.back());
            }
            return false;
        }
    }
    return true;
}

void DeviceRun::runStep(const Step &step, StepResult &result)
{
    // Pass is set first, so step methods only ever set Fail or Error. After a throw, run()
    // overwrites the outcome with Error.
    result.outcome = Outcome::Pass;
    switch (step.kind) {
    case StepKind::Identify: identify(step, result); break;
    case StepKind::Settings: applySettings(step, result); break;
    case StepKind::Measure: measure(*step.measure, std::nullopt, result); break;
    case StepKind::Set: set(step, result); break;
    case StepKind::Expect: expect(step, result); break;
    case StepKind::Prompt: prompt(step, result); break;
    case StepKind::Wait:
        // The limits text is written before waiting, so a stop during the wait still leaves it;
        // measured is written only after.
        result.limits = QStringLiteral("%1 ms").arg(step.waitMs);
        wait(step.waitMs);
        result.measured = QStringLiteral("waited %1 ms").arg(step.waitMs);
        break;
    }
}

void DeviceRun::identify(const Step &step, StepResult &result)
{
    int32_t type = 0, serial = 0, version = 0, address = 0, month = 0, day = 0, year = 0, configuration = 0;
    // Reads the device by its table slot and compares the answer with what the scan found. A type
    // mismatch skips the serial comparison. E.g. scan 1234, answer 1240 gives "serial 1240 where
    // the scan found 1234".
    check(m_driver.GetAllDeviceInfo(m_device.index, type, serial, version, address, month, day, year, configuration));
    const DeviceUnderTest read{m_device.index, type, serial, version, address};
    result.measured = QStringLiteral("%1, serial %2, firmware %3").arg(read.model()).arg(serial).arg(read.firmware());
    QStringList asked{QStringLiteral("model %1").arg(m_device.model())};
    QStringList failures;
    if (type != m_device.type)
        failures << QStringLiteral("the device answers as a %1, not a %2").arg(read.model(), m_device.model());
    else if (serial != m_device.serial)
        failures << QStringLiteral("serial %1 where the scan found %2").arg(serial).arg(m_device.serial);
    if (step.firmwareMin) {
        const QString least = settings::firmwareText(*step.firmwareMin);
        asked << QStringLiteral("firmware >= %1").arg(least);
        // Compared as raw firmware words; only the text goes through firmwareText.
        if (version < *step.firmwareMin)
            failures << QStringLiteral("firmware %1 is older than %2").arg(read.firmware(), least);
    }
    if (step.serialMin || step.serialMax) {
        // Either bound may be absent, giving an open range; the bounds print as whole numbers.
        const Limit range{step.serialMin ? std::optional<double>(double(*step.serialMin)) : std::nullopt,
                          step.serialMax ? std::optional<double>(double(*step.serialMax)) : std::nullopt};
        const QString text = range.text([](double v) { return QString::number(qint64(v)); });
        asked << QStringLiteral("serial %1").arg(text);
        if (!range.contains(serial))
            failures << QStringLiteral("serial %1 is outside %2").arg(serial).arg(text);
    }
    if (!step.serialPattern.isEmpty()) {
        asked << QStringLiteral("serial matches %1").arg(step.serialPattern);
        // Anchored, so the whole decimal serial must match: "12.." matches 1234 but not 12345.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(step.serialPattern));
        if (!pattern.match(QString::number(serial)).hasMatch())
            failures << QStringLiteral("serial %1 does not match %2").arg(serial).arg(step.serialPattern);
    }
    result.limits = asked.join(QStringLiteral("; "));
    // Every failed check is listed, joined by "; ", while limits lists every check asked for.
    if (!failures.isEmpty()) {
        result.outcome = Outcome::Fail;
        result.message = failures.join(QStringLiteral("; "));
    }
}

void DeviceRun::applySettings(const Step &step, StepResult &result)
{
    // Copies the plan's record for this type and puts in the scanned identity, so the settings go
    // to this device. allowClone lets a record apply to a device other than the one it came from.
    settings::DeviceRecord record = *step.settingsFor(m_device.type);
    record.serial = m_device.serial;
    record.version = m_device.version;
    record.address = m_device.address;
    const settings::DeviceId target{m_device.type, m_device.serial, m_device.version, m_device.address};
    QStringList wanted;
    for (const settings::Setting &setting : record.settings) {
        wanted << QStringLiteral("%1 %2").arg(settings::plainName(setting.key, m_device.type),
                                              settings::valueText(setting.key, m_device.type, setting.value));
    }
    result.limits = wanted.join(QStringLiteral("; "));
    settings::RestoreOptions options;
    options.allowClone = true;
    // checkStop runs after each item report, so a requested stop can throw Stopped from within
    // settings::apply.
    options.progress = [this](const settings::DeviceReport &, const settings::ItemReport &) { checkStop(); };
    const std::vector<settings::DeviceReport> reports
        = settings::apply(m_driver, settings::planDevice(record, target), {record}, options);
    QStringList done;
    int unchanged = 0;
    // Items left alone are only counted (e.g. "3 unchanged"); every other item is listed with its
    // text.
    for (const settings::ItemReport &item : reports.front().items) {
        const QString name = settings::plainName(item.key, m_device.type);
        if (item.outcome == settings::Outcome::Unchanged)
            ++unchanged;
        else
            done << QStringLiteral("%1 %2").arg(name, item.text);
        // The first failed item decides the outcome: a nonzero status is Error, a zero status is
        // Fail. Later failures show only in measured.
        if (item.outcome == settings::Outcome::Failed && result.outcome == Outcome::Pass) {
            result.outcome = item.status != 0 ? Outcome::Error : Outcome::Fail;
            result.status = item.status;
            result.message = QStringLiteral("%1: %2").arg(name, item.text);
        }
    }
    if (unchanged > 0)
        done << QStringLiteral("%1 unchanged").arg(unchanged);
    result.measured = done.join(QStringLiteral("; "));
}

void DeviceRun::measure(const Measure &m, std::optional<double> baseline, StepResult &result)
{
    const EngineeringUnit unit = unitOf(m.item);
    result.unit = unit.unit;
    const bool byte = isByte(m.item);
    std::vector<double> values;
    double first = 0;
    double last = 0;
    const double start = now();
    for (int i = 0;; ++i) {
        // With durationMs 0 it reads exactly m.reads times, with intervalMs between reads (10
        // reads, 9 waits). Otherwise it keeps reading until durationMs has passed, tested after
        // each read, so there is at least one read.
        if (m.durationMs == 0 ? i >= m.reads : i > 0 && (now() - start) * 1000 >= m.durationMs)
            break;
        if (i > 0)
            wait(m.intervalMs);
        checkStop();
        values.push_back(read(m.item));
        (i == 0 ? first : last) = (now() - start);
        if (i == 0)
            last = first;
    }
    result.reads = int(values.size());
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    const double elapsed = last - first;
    // Levels go through apply; differences go through applyToDifference, which drops any offset.
    // Rate is the value change over elapsed seconds: 100 to 600 counts over 0.5 s gives 1000
    // counts/s. It is NaN for a single read or zero elapsed time. Change is the last read minus
    // the prompt's baseline, and NaN without one.
    const auto figure = [&](Figure f) -> double {
        switch (f) {
        case Figure::Last: return unit.apply(values.back());
        case Figure::Mean: return unit.apply(sum / double(values.size()));
        case Figure::Min: return unit.apply(*low);
        case Figure::Max: return unit.apply(*high);
        case Figure::Spread: return unit.applyToDifference(*high - *low);
        case Figure::Rate:
            return values.size() > 1 && elapsed > 0 ? unit.applyToDifference(values.back() - values.front()) / elapsed
                                                    : std::numeric_limits<double>::quiet_NaN();
        case Figure::Change:
            return baseline ? unit.applyToDifference(values.back() - *baseline) : std::numeric_limits<double>::quiet_NaN();
        }
        return std::numeric_limits<double>::quiet_NaN();
    };
    QStringList measured;
    QStringList asked;
    QStringList failures;
    for (const FigureLimit &limit : m.limits) {
        Check c{limit.figure, figure(limit.figure), limit.limit, false};
        c.pass = c.limit.contains(c.value);
        // Hex is used only for figures that are read values; mean and spread of a byte print in
        // decimal.
        const bool valueLike = limit.figure == Figure::Last || limit.figure == Figure::Min || limit.figure == Figure::Max;
        const auto format = [&](double v) { return numberText(v, byte && valueLike); };
        const QString name = figureName(limit.figure);
        const QString suffix = unitSuffix(unit, limit.figure == Figure::Rate);
        const QString wanted = c.limit.text(format) + suffix;
        measured << QStringLiteral("%1 %2%3").arg(name, format(c.value), suffix);
        asked << QStringLiteral("%1 %2").arg(name, wanted);
        // A NaN figure makes the step an Error, and a later figure does not undo it.
        if (std::isnan(c.value)) {
            result.outcome = Outcome::Error;
            result.message = QStringLiteral("the %1 cannot be computed: no time passed between the first and the last read")
                                 .arg(name);
        } else if (!c.pass) {
            failures << QStringLiteral("%1 %2%3 is outside %4").arg(name, format(c.value), suffix, wanted);
        }
        result.checks.push_back(c);
    }
    // E.g. "mean 1800.5, spread 9 (10 reads)".
    result.measured = measured.join(QStringLiteral(", ")) + QStringLiteral(" (%1 read%2)").arg(result.reads)
                                                                .arg(result.reads == 1 ? "" : "s");
    result.limits = asked.join(QStringLiteral("; "));
    // Out-of-limit figures give Fail only when no figure made the step an Error.
    if (result.outcome != Outcome::Error && !failures.isEmpty()) {
        result.outcome = Outcome::Fail;
        result.message = failures.join(QStringLiteral("; "));
    }
}

void DeviceRun::set(const Step &step, StepResult &result)
{
    const items::Item *entry = items::find(step.item.name.toStdString(), m_device.type);
    items::Value value;
    QString shown;
    // Without a value, the item is written with a default Value and the texts show only the item.
    // With a value, the integer part is truncated (3.7 writes 3), and it shows as hex for a Byte
    // item, else with up to nine significant digits.
    if (step.value) {
        value.integer = int32_t(*step.value);
        value.decimal = float(*step.value);
        shown = entry->form == items::Form::Byte ? hexByte(value.integer) : QString::number(*step.value, 'g', 9);
    }
    result.limits = shown.isEmpty() ? step.item.text() : QStringLiteral("%1 %2").arg(step.item.text(), shown);
    // A nonzero status throws, so measured stays empty on error.
    check(entry->set(m_driver, items::Target{m_device.address, m_device.serial, step.item.port}, value));
    result.measured = shown.isEmpty() ? QStringLiteral("done") : QStringLiteral("written %1").arg(shown);
}

void DeviceRun::expect(const Step &step, StepResult &result)
{
    const EngineeringUnit unit = unitOf(step.item);
    result.unit = unit.unit;
    const bool byte = isByte(step.item);
    const QString suffix = unitSuffix(unit, false);
    const auto format = [&](double v) { return numberText(v, byte) + suffix; };
    const QString wanted = step.value ? format(*step.value) : step.range.text([&](double v) { return numberText(v, byte); }) + suffix;
    // A negative mask becomes -1, all bits. With mask 0x0F and value 5, a read of 0x35 is met,
    // since 0x35 & 0x0F is 5.
    const int32_t mask = step.mask < 0 ? -1 : step.mask;
    // The check records the exact value as a one-point range, or the step's range.
    const Limit asked = step.value ? Limit{step.value, step.value} : step.range;
    result.limits = QStringLiteral("%1 %2").arg(step.item.text(), wanted);
    if (step.mask >= 0)
        result.limits += QStringLiteral(" (mask %1)").arg(hexByte(step.mask));
    result.limits += QStringLiteral(" within %1 ms").arg(step.withinMs);
    const auto met = [&](double v) {
        if (step.value)
            return (int64_t(v) & mask) == (int64_t(*step.value) & mask);
        return step.range.contains(v);
    };
    const double start = now();
    // It reads at least once, even with withinMs 0. The timeout is tested after each read, so the
    // last read still counts.
    for (;;) {
        checkStop();
        const double value = unit.apply(read(step.item));
        ++result.reads;
        const double seconds = (now() - start);
        if (met(value)) {
            result.measured = QStringLiteral("%1 after %2 s").arg(format(value)).arg(seconds, 0, 'f', 3);
            result.checks.push_back({Figure::Last, value, asked, true});
            return;
        }
        if (seconds * 1000 >= step.withinMs) {
            result.outcome = Outcome::Fail;
            result.measured = QStringLiteral("%1 after %2 s").arg(format(value)).arg(seconds, 0, 'f', 3);
            result.message = QStringLiteral("%1 was %2, not %3 within %4 ms")
                                 .arg(step.item.text(), format(value), wanted)
                                 .arg(step.withinMs);
            result.checks.push_back({Figure::Last, value, asked, false});
            return;
        }
        // Waits the interval, but no longer than the time left, and at least 1 ms: interval 50,
        // within 200, 180 elapsed gives a 20 ms wait.
        wait(std::min<int>(step.intervalMs, std::max(1, step.withinMs - int(seconds * 1000))));
    }
}

void DeviceRun::prompt(const Step &step, StepResult &result)
{
    std::optional<double> baseline;
    // The baseline is read before the operator acts, so Change is after minus before: 1000 then
    // 5096 counts gives 4096 counts.
    if (step.measure)
        baseline = read(step.measure->item);
    if (!m_hooks.prompt) {
        result.outcome = Outcome::Error;
        result.message = QStringLiteral("no operator to answer the prompt");
        return;
    }
    if (!m_hooks.prompt(m_device, step)) {
        // A stop is checked first, so a stopped run reads as "the run was stopped" rather than as
        // an unanswered prompt.
        checkStop();
        result.outcome = Outcome::Error;
        result.message = QStringLiteral("the operator did not answer the prompt");
        return;
    }
    if (!step.measure) {
        result.measured = QStringLiteral("answered");
        result.limits = step.text;
        return;
    }
    measure(*step.measure, baseline, result);
}

} // namespace

QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass: return QStringLiteral("PASS");
    case Verdict::Fail: return QStringLiteral("FAIL");
    // Any verdict but Pass and Fail, i.e. Error.
    default: return QStringLiteral("ERROR");
    }
}

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pass: return QStringLiteral("pass");
    case Outcome::Fail: return QStringLiteral("fail");
    case Outcome::Error: return QStringLiteral("error");
    default: return QStringLiteral("skipped");
    }
}

QString DeviceUnderTest::model() const
{
    return ProductType(type);
}

QString DeviceUnderTest::name() const
{
    return settings::deviceName(type, serial);
}

QString DeviceUnderTest::firmware() const
{
    return settings::firmwareText(version);
}

int DeviceResult::count(Outcome outcome) const
{
    return int(std::count_if(steps.begin(), steps.end(), [outcome](const StepResult &s) { return s.outcome == outcome; }));
}

double DeviceResult::seconds() const
{
    // Zero when either time is invalid; precision is milliseconds.
    return started.isValid() && finished.isValid() ? double(started.msecsTo(finished)) / 1000.0 : 0.0;
}

int RunResult::count(Verdict verdict) const
{
    return int(std::count_if(devices.begin(), devices.end(), [verdict](const DeviceResult &d) { return d.verdict == verdict; }));
}

std::vector<DeviceUnderTest> devicesForPlan(const Plan &plan, const std::vector<DeviceUnderTest> &found)
{
    std::vector<DeviceUnderTest> devices;
    // Keeps the order of `found`, and keeps duplicates.
    std::copy_if(found.begin(), found.end(), std::back_inserter(devices), [&plan](const DeviceUnderTest &d) {
        return std::find(plan.models.begin(), plan.models.end(), d.type) != plan.models.end();
    });
    return devices;
}

QString refusalFor(const Plan &plan, const DeviceUnderTest &device)
{
    if (std::find(plan.models.begin(), plan.models.end(), device.type) != plan.models.end())
        return {};
    return QStringLiteral("the device at address %1 is a %2; the plan is for %3")
        .arg(device.address).arg(device.model(), plan.modelNames());
}

// Runs each device on its own DeviceRun. The result is stored before deviceDone is called, so the
// hook sees the stored copy. An erring device does not stop the others, but a stop ends the loop,
// and the devices after it get no result.
RunResult runPlan(BusDriver &driver, const Plan &plan, const std::vector<DeviceUnderTest> &devices,
                  const RunInfo &info, const RunHooks &hooks)
{
    RunResult run;
    run.planName = plan.name;
    run.planPath = plan.path;
    run.planSha256 = plan.sha256;
    run.info = info;
    run.started = QDateTime::currentDateTimeUtc();
    for (size_t i = 0; i < devices.size(); ++i) {
        DeviceResult result;
        result.device = devices[i];
        result.started = QDateTime::currentDateTimeUtc();
        if (hooks.deviceStarted)
            hooks.deviceStarted(result.device);
        const bool goOn = DeviceRun(driver, plan, hooks, result).run();
        result.finished = QDateTime::currentDateTimeUtc();
        run.devices.push_back(result);
        if (hooks.deviceDone)
            hooks.deviceDone(run.devices.back());
        if (!goOn) {
            run.stopped = true;
            break;
        }
    }
    run.finished = QDateTime::currentDateTimeUtc();
    return run;
}

} // namespace zlt::station
