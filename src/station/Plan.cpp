/*
 * Parses a JSON test plan into a Plan of Steps and records every problem under the JSON path where
 * it occurred. parsePlan first hashes the raw bytes, then checks the format version. After that,
 * PlanReader reads the top level, then each step by kind, with helpers for items, limits and
 * measures. Steps inherit the plan's models and may narrow them, and every item is checked against
 * each model it will run on. When any problem is found, the plan's steps are cleared. readPlan
 * adds reading the file with a size cap and resolves settings files relative to the plan's folder.
 */
#include "Plan.h"

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "model/Resolution.h"
#include "session/JsonChecker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zlt::station {

namespace {

using settings::JsonChecker;
using settings::Problem;

// Upper bound for a measure's "reads".
constexpr int kMaxReads = 100000;
constexpr int kMaxMs = 3600000;      // an hour
// Upper bound for "interval_ms" in measure and expect steps.
constexpr int kMaxIntervalMs = 60000;
// "within_ms" used by an expect step when the key is absent.
constexpr int kDefaultWithinMs = 1000;
// "interval_ms" used by an expect step when the key is absent.
constexpr int kDefaultExpectIntervalMs = 20;

// The position in this list is the Figure value: measure() converts a name with Figure(indexOf),
// and figureName() looks it up by index. The order must match the Figure enum.
const QStringList kFigureNames{QStringLiteral("last"), QStringLiteral("mean"), QStringLiteral("min"),
                               QStringLiteral("max"), QStringLiteral("spread"), QStringLiteral("rate"),
                               QStringLiteral("change")};

// The model's display name, used in problem messages.
QString keyText(int32_t type)
{
    return ProductType(type);
}

QString numberText(double value)
{
    // Up to ten significant digits, switching to exponent form where 'g' does.
    return QString::number(value, 'g', 10);
}

// Matches the text against kindName of each kind in the list. Text that matches no kind gives
// nullopt.
std::optional<StepKind> kindOf(const QString &name)
{
    for (StepKind kind : {StepKind::Identify, StepKind::Settings, StepKind::Measure, StepKind::Set, StepKind::Expect,
                          StepKind::Prompt, StepKind::Wait}) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// Reads one plan, noting every problem with its path.
class PlanReader {
public:
    // Problems are appended to the caller's vector. `folder` is where settings files named by
    // steps are looked up.
    PlanReader(std::vector<Problem> &problems, const QString &folder) : m_check(problems), m_folder(folder) {}

    void read(const QJsonObject &top, Plan &plan);

private:
    std::vector<int32_t> modelList(const QJsonValue &value, const QString &path, const std::vector<int32_t> *within);
    void readStep(const QJsonObject &json, Step &step, const Plan &plan);
    void identify(const QJsonObject &json, Step &step);
    void settingsStep(const QJsonObject &json, Step &step, const Plan &plan);
    std::optional<Measure> measure(const QJsonObject &json, const QString &path, const std::vector<int32_t> &models,
                                   bool prompt);
    void set(const QJsonObject &json, Step &step);
    void expect(const QJsonObject &json, Step &step);
    void prompt(const QJsonObject &json, Step &step);

    // The item named in `json` for every model of `models`, with its port and
    // units; `write`: it must be writable, else readable. Nothing when wrong.
    std::optional<ItemRef> itemOf(const QJsonObject &json, const QString &path, const std::vector<int32_t> &models,
                                  bool write, bool withUnits);
    std::optional<Limit> limit(const QJsonValue &value, const QString &path);
    // Whether `limit` can be met by a figure of the item (in its units): a
    // byte cannot go past 0..255, a spread is never negative.
    void limitRange(const Limit &limit, const QString &path, Figure figure, const ItemRef &item,
                    const std::vector<int32_t> &models);
    // The integer under `key`, checked against low..high. An absent key gives `fallback` with no
    // problem. An invalid value gives `fallback` and notes a problem.
    int integerOr(const QJsonObject &json, const QString &path, const char *key, int64_t low, int64_t high, int fallback);

    JsonChecker m_check;
    QString m_folder;
};

QString at(const QString &path, const char *key)
{
    return JsonChecker::join(path, QLatin1String(key));
}

// The top-level models are read before the steps, because every step inherits them and must stay
// within them.
void PlanReader::read(const QJsonObject &top, Plan &plan)
{
    m_check.unknownKeys(top, {},
                        {QStringLiteral("format_version"), QStringLiteral("name"), QStringLiteral("description"),
                         QStringLiteral("models"), QStringLiteral("steps")});
    if (const auto name = m_check.required(top, {}, QStringLiteral("name"))) {
        if (const auto text = m_check.text(*name, QStringLiteral("name"))) {
            plan.name = text->trimmed();
            if (plan.name.isEmpty())
                m_check.add(QStringLiteral("name"), QStringLiteral("the plan needs a name"));
        }
    }
    if (top.contains(QStringLiteral("description"))) {
        if (const auto text = m_check.text(top.value(QStringLiteral("description")), QStringLiteral("description")))
            plan.description = *text;
    }
    if (const auto models = m_check.required(top, {}, QStringLiteral("models")))
        plan.models = modelList(*models, QStringLiteral("models"), nullptr);
    const auto steps = m_check.required(top, {}, QStringLiteral("steps"));
    if (!steps)
        return;
    // A "steps" value that is not a list, or an empty list, is noted and ends the reading, so no
    // step is read.
    if (!steps->isArray() || steps->toArray().isEmpty()) {
        m_check.add(QStringLiteral("steps"), steps->isArray() ? QStringLiteral("a plan needs at least one step")
                                                              : QStringLiteral("%1 where a list is expected")
                                                                    .arg(JsonChecker::kind(*steps)));
        return;
    }
    const QJsonArray list = steps->toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        Step step;
        step.path = QStringLiteral("steps[%1]").arg(i);
        // An entry that is not an object is noted and skipped. The paths keep the JSON positions,
        // but plan.steps can then be shorter than the list.
        if (const auto object = m_check.object(list[i], step.path)) {
            readStep(*object, step, plan);
            plan.steps.push_back(std::move(step));
        }
    }
}

// Builds the list of model types from an array of names. Each entry must be a known model, appear
// only once and, when `within` is given, belong to that list. A failing entry is noted and
// dropped, and the rest are kept. For example, ["T7","T7"] gives one T7 and "T7 is given twice".
std::vector<int32_t> PlanReader::modelList(const QJsonValue &value, const QString &path,
                                           const std::vector<int32_t> *within)
{
    std::vector<int32_t> models;
    if (!value.isArray() || value.toArray().isEmpty()) {
        m_check.add(path, value.isArray() ? QStringLiteral("no model given")
                                          : QStringLiteral("%1 where a list of models is expected")
                                                .arg(JsonChecker::kind(value)));
        return models;
    }
    const QJsonArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString itemPath = path + QStringLiteral("[%1]").arg(i);
        const auto name = m_check.text(list[i], itemPath);
        if (!name)
            continue;
        // A return value of 0 means the name is not a known model.
        const int32_t type = settings::typeOfModel(*name);
        if (type == 0) {
            m_check.add(itemPath, QStringLiteral("unknown model '%1' (T7, QC4, VL3 or W6)").arg(*name));
        } else if (std::find(models.begin(), models.end(), type) != models.end()) {
            m_check.add(itemPath, QStringLiteral("%1 is given twice").arg(*name));
        } else if (within && std::find(within->begin(), within->end(), type) == within->end()) {
            m_check.add(itemPath, QStringLiteral("the plan is not for the %1").arg(*name));
        } else {
            models.push_back(type);
        }
    }
    return models;
}

void PlanReader::readStep(const QJsonObject &json, Step &step, const Plan &plan)
{
    const auto kindValue = m_check.required(json, step.path, QStringLiteral("kind"));
    if (!kindValue)
        return;
    const auto kindText = m_check.text(*kindValue, at(step.path, "kind"));
    if (!kindText)
        return;
    // An unknown kind stops the step here. Its keys are then never checked, because the allowed
    // set depends on the kind.
    const auto kind = kindOf(*kindText);
    if (!kind) {
        m_check.add(at(step.path, "kind"), QStringLiteral("unknown step kind '%1' (identify, settings, measure, set, "
                                                          "expect, prompt or wait)").arg(*kindText));
        return;
    }
    step.kind = *kind;
    // Keys every step accepts. The switch below adds the keys of the step's own kind, and
    // unknownKeys notes any other key.
    QStringList allowed{QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("models"),
                        QStringLiteral("stop_on_fail")};
    switch (step.kind) {
    case StepKind::Identify:
        allowed << QStringLiteral("firmware_min") << QStringLiteral("serial_min") << QStringLiteral("serial_max")
                << QStringLiteral("serial_pattern");
        break;
    case StepKind::Settings: allowed << QStringLiteral("file") << QStringLiteral("settings"); break;
    case StepKind::Measure:
        allowed << QStringLiteral("item") << QStringLiteral("port") << QStringLiteral("units") << QStringLiteral("reads")
                << QStringLiteral("duration_ms") << QStringLiteral("interval_ms") << QStringLiteral("limits");
        break;
    case StepKind::Set: allowed << QStringLiteral("item") << QStringLiteral("port") << QStringLiteral("value"); break;
    case StepKind::Expect:
        allowed << QStringLiteral("item") << QStringLiteral("port") << QStringLiteral("units") << QStringLiteral("value")
                << QStringLiteral("mask") << QStringLiteral("min") << QStringLiteral("max")
                << QStringLiteral("within_ms") << QStringLiteral("interval_ms");
        break;
    case StepKind::Prompt: allowed << QStringLiteral("text") << QStringLiteral("measure"); break;
    case StepKind::Wait: allowed << QStringLiteral("ms"); break;
    }
    m_check.unknownKeys(json, step.path, allowed);
    if (json.contains(QStringLiteral("name"))) {
        if (const auto name = m_check.text(json.value(QStringLiteral("name")), at(step.path, "name")))
            step.name = name->trimmed();
    }
    // A step without its own "models" runs on all of the plan's models. A step's own list may only
    // name models the plan has.
    step.models = plan.models;
    if (json.contains(QStringLiteral("models")))
        step.models = modelList(json.value(QStringLiteral("models")), at(step.path, "models"), &plan.models);
    if (json.contains(QStringLiteral("stop_on_fail"))) {
        if (const auto stop = m_check.boolean(json.value(QStringLiteral("stop_on_fail")), at(step.path, "stop_on_fail")))
            step.stopOnFail = *stop;
    }
    switch (step.kind) {
    case StepKind::Identify: identify(json, step); break;
    case StepKind::Settings: settingsStep(json, step, plan); break;
    case StepKind::Measure:
        // A measure step is read with prompt=false, so a "change" limit is rejected here.
        step.measure = measure(json, step.path, step.models, false);
        if (step.name.isEmpty() && step.measure)
            step.name = QStringLiteral("measure ") + step.measure->item.text();
        break;
    case StepKind::Set: set(json, step); break;
    case StepKind::Expect: expect(json, step); break;
    case StepKind::Prompt: prompt(json, step); break;
    case StepKind::Wait:
        if (const auto ms = m_check.required(json, step.path, QStringLiteral("ms")))
            step.waitMs = int(m_check.integer(*ms, at(step.path, "ms"), 0, kMaxMs).value_or(0));
        if (step.name.isEmpty())
            step.name = QStringLiteral("wait %1 ms").arg(step.waitMs);
        break;
    }
    // A step still without a name after the kind-specific reading is named after its kind.
    if (step.name.isEmpty())
        step.name = kindName(step.kind);
}

int PlanReader::integerOr(const QJsonObject &json, const QString &path, const char *key, int64_t low, int64_t high,
                          int fallback)
{
    // The key is checked for presence first, so an absent key is not reported as a problem.
    if (!json.contains(QLatin1String(key)))
        return fallback;
    return int(m_check.integer(json.value(QLatin1String(key)), at(path, key), low, high).value_or(fallback));
}

void PlanReader::identify(const QJsonObject &json, Step &step)
{
    if (json.contains(QStringLiteral("firmware_min"))) {
        if (const auto text = m_check.text(json.value(QStringLiteral("firmware_min")), at(step.path, "firmware_min"))) {
            step.firmwareMin = settings::firmwareWord(*text);
            if (!step.firmwareMin)
                m_check.add(at(step.path, "firmware_min"), QStringLiteral("'%1' is not a version such as 1.05").arg(*text));
        }
    }
    // Each bound must be 0..INT32_MAX. A bad value stores nullopt, so that bound is not applied.
    for (const char *key : {"serial_min", "serial_max"}) {
        if (!json.contains(QLatin1String(key)))
            continue;
        const auto number = m_check.integer(json.value(QLatin1String(key)), at(step.path, key), 0, INT32_MAX);
        (QByteArray(key) == "serial_min" ? step.serialMin : step.serialMax) = number;
    }
    // Checked only when both bounds were read successfully.
    if (step.serialMin && step.serialMax && *step.serialMin > *step.serialMax) {
        m_check.add(at(step.path, "serial_max"),
                    QStringLiteral("%1 is below serial_min %2").arg(*step.serialMax).arg(*step.serialMin));
    }
    if (json.contains(QStringLiteral("serial_pattern"))) {
        if (const auto text = m_check.text(json.value(QStringLiteral("serial_pattern")), at(step.path, "serial_pattern"))) {
            // The pattern is compiled only to validate it; the step stores the text.
            const QRegularExpression pattern(*text);
            if (!pattern.isValid())
                m_check.add(at(step.path, "serial_pattern"),
                            QStringLiteral("not a regular expression: %1").arg(pattern.errorString()));
            else
                step.serialPattern = *text;
        }
    }
}

void PlanReader::settingsStep(const QJsonObject &json, Step &step, const Plan &plan)
{
    const bool file = json.contains(QStringLiteral("file"));
    // Exactly one of "file" and "settings" is allowed. With both, the problem is noted at
    // "settings"; with neither, at "file".
    if (file == json.contains(QStringLiteral("settings"))) {
        m_check.add(file ? at(step.path, "settings") : at(step.path, "file"),
                    file ? QStringLiteral("a settings step takes a file or inline settings, not both")
                         : QStringLiteral("missing key (or \"settings\" for inline settings)"));
        return;
    }
    if (file) {
        const QString path = at(step.path, "file");
        const auto name = m_check.text(json.value(QStringLiteral("file")), path);
        if (!name)
            return;
        step.settingsFile = *name;
        if (step.name.isEmpty())
            step.name = QStringLiteral("settings ") + QFileInfo(*name).fileName();
        // A relative name is resolved against the plan's folder, not the working directory.
        const QString full = QDir(m_folder).absoluteFilePath(*name);
        const settings::SettingsFile read = settings::readFile(full);
        if (!read.ok()) {
            for (const Problem &p : read.problems)
                m_check.add(path, QStringLiteral("%1: %2").arg(*name, p.text()));
            return;
        }
        // Only a device file is accepted. A bus file describes a whole bus, not one device.
        if (read.bus) {
            m_check.add(path, QStringLiteral("%1 is a bus file: a step takes a device file").arg(*name));
            return;
        }
        // The file's single device record fixes the step's model. That model must be one of the
        // plan's. A step that gives its own "models" must list exactly that one.
        const settings::DeviceRecord &record = read.devices.front();
        if (std::find(plan.models.begin(), plan.models.end(), record.type) == plan.models.end()) {
            m_check.add(path, QStringLiteral("%1 is for a %2; the plan is for %3")
                                  .arg(*name, record.model(), plan.modelNames()));
            return;
        }
        if (json.contains(QStringLiteral("models")) && step.models != std::vector<int32_t>{record.type}) {
            m_check.add(at(step.path, "models"), QStringLiteral("%1 is for a %2 alone").arg(*name, record.model()));
            return;
        }
        step.models = {record.type};
        step.settings.push_back(record);
        return;
    }
    const QString path = at(step.path, "settings");
    const auto object = m_check.object(json.value(QStringLiteral("settings")), path);
    if (!object)
        return;
    if (object->isEmpty()) {
        m_check.add(path, QStringLiteral("no settings given"));
        return;
    }
    // Inline settings are read once for each of the step's models, giving one record per model
    // type. settingsFor() later picks the record by type.
    std::vector<Problem> problems;
    for (int32_t type : step.models) {
        settings::DeviceRecord record;
        record.type = type;
        settings::readSettingsObject(*object, path, settings::SettingsForm::Inline, record, problems);
        step.settings.push_back(std::move(record));
    }
    // The same problem for several models is told once.
    for (const Problem &p : problems) {
        if (std::none_of(problems.begin(), problems.begin() + (&p - problems.data()),
                         [&](const Problem &q) { return q.key == p.key && q.reason == p.reason; }))
            m_check.add(p.key, p.reason);
    }
}

std::optional<ItemRef> PlanReader::itemOf(const QJsonObject &json, const QString &path,
                                          const std::vector<int32_t> &models, bool write, bool withUnits)
{
    const auto nameValue = m_check.required(json, path, QStringLiteral("item"));
    if (!nameValue)
        return std::nullopt;
    const auto name = m_check.text(*nameValue, at(path, "item"));
    if (!name)
        return std::nullopt;
    ItemRef ref;
    ref.name = *name;
    // Any problem added after this point makes the item unusable. The count is compared below.
    const size_t before = m_check.count();
    // Writing "address" is refused before the item is looked up.
    if (write && ref.name == QLatin1String("address")) {
        m_check.add(at(path, "item"), QStringLiteral("a test plan does not move devices to another address"));
        return std::nullopt;
    }
    // Every model must have the item, readable or writable as needed, with the same port count. A
    // mismatch asks for the step's models to be narrowed.
    int32_t ports = -1;  // the ports of the item, the same for every model
    for (int32_t type : models) {
        const items::Item *item = items::find(ref.name.toStdString(), type);
        if (!item || (write ? !item->set : !item->get)) {
            m_check.add(at(path, "item"), QStringLiteral("the %1 has no item '%2' that can be %3")
                                              .arg(keyText(type), ref.name, write ? QStringLiteral("written")
                                                                                  : QStringLiteral("read")));
            continue;
        }
        if (ports >= 0 && item->ports != ports) {
            m_check.add(at(path, "item"), QStringLiteral("'%1' has other ports on the %2: give the step its models")
                                              .arg(ref.name, keyText(type)));
            continue;
        }
        ports = item->ports;
    }
    // ports < 0 covers an empty model list, where no item was found.
    if (m_check.count() != before || ports < 0)
        return std::nullopt;
    if (json.contains(QStringLiteral("port"))) {
        if (ports == 0) {
            m_check.add(at(path, "port"), QStringLiteral("'%1' has no ports").arg(ref.name));
            return std::nullopt;
        }
        // Ports are given from 1 in JSON and stored from 0. For example, "port": 2 becomes
        // ref.port 1, and ItemRef::text() shows "port 2" again.
        const auto port = m_check.integer(json.value(QStringLiteral("port")), at(path, "port"), 1, ports);
        if (!port)
            return std::nullopt;
        ref.port = int32_t(*port - 1);
        ref.hasPort = true;
    } else if (ports > 0) {
        m_check.add(at(path, "port"), QStringLiteral("missing key ('%1' has ports 1..%2)").arg(ref.name).arg(ports));
        return std::nullopt;
    }
    // Only counts, revolutions and degrees are accepted. Any unit other than counts is allowed for
    // "position" only.
    if (withUnits && json.contains(QStringLiteral("units"))) {
        const auto units = m_check.text(json.value(QStringLiteral("units")), at(path, "units"));
        if (!units)
            return std::nullopt;
        if (!QStringList{QStringLiteral("counts"), QStringLiteral("revolutions"), QStringLiteral("degrees")}.contains(*units)) {
            m_check.add(at(path, "units"), QStringLiteral("unknown unit '%1' (counts, revolutions or degrees)").arg(*units));
            return std::nullopt;
        }
        if (*units != QLatin1String("counts") && ref.name != QLatin1String("position")) {
            m_check.add(at(path, "units"), QStringLiteral("%1 is for a position, not for '%2'").arg(*units, ref.name));
            return std::nullopt;
        }
        ref.units = *units;
    }
    return ref;
}

// Reads a {min, max} object. At least one bound is needed, and min must not exceed max. Any
// problem gives nullopt. For example, {"min": 5, "max": 3} notes "3 is below the min 5" at max.
std::optional<Limit> PlanReader::limit(const QJsonValue &value, const QString &path)
{
    const auto object = m_check.object(value, path);
    if (!object)
        return std::nullopt;
    m_check.unknownKeys(*object, path, {QStringLiteral("min"), QStringLiteral("max")});
    Limit result;
    const size_t before = m_check.count();
    for (const char *key : {"min", "max"}) {
        if (!object->contains(QLatin1String(key)))
            continue;
        const auto number = m_check.number(object->value(QLatin1String(key)), at(path, key));
        (QByteArray(key) == "min" ? result.min : result.max) = number;
    }
    if (m_check.count() != before)
        return std::nullopt;
    if (!result.min && !result.max) {
        m_check.add(path, QStringLiteral("a limit needs a min, a max or both"));
        return std::nullopt;
    }
    if (result.min && result.max && *result.min > *result.max) {
        m_check.add(at(path, "max"),
                    QStringLiteral("%1 is below the min %2").arg(numberText(*result.max), numberText(*result.min)));
        return std::nullopt;
    }
    return result;
}

void PlanReader::limitRange(const Limit &limit, const QString &path, Figure figure, const ItemRef &item,
                            const std::vector<int32_t> &models)
{
    // Notes a problem when `value` lies outside low..high and tells whether it did.
    const auto outside = [&](const char *end, double value, double low, double high, const QString &why) {
        if (value < low || value > high) {
            m_check.add(at(path, end), QStringLiteral("%1 is outside %2..%3, %4")
                                           .arg(numberText(value), numberText(low), numberText(high), why));
            return true;
        }
        return false;
    };
    // The min is checked first. When the min is out of range, the max is not checked, so each
    // limit gets at most one range problem.
    const auto both = [&](double low, double high, const QString &why) {
        if (!(limit.min && outside("min", *limit.min, low, high, why)) && limit.max)
            outside("max", *limit.max, low, high, why);
    };
    // Only a negative max matters for a spread. A negative min can always be met.
    if (figure == Figure::Spread) {
        if (limit.max && *limit.max < 0)
            m_check.add(at(path, "max"), QStringLiteral("%1 is below 0: a spread is never negative").arg(numberText(*limit.max)));
        return;
    }
    // Rates, changes and values in revolutions or degrees are not bounded by the item's form, so
    // they are not checked.
    if (figure == Figure::Rate || figure == Figure::Change || item.units != QLatin1String("counts"))
        return;
    // A value of the item (last, mean, min, max) lies in what the item holds.
    const items::Item *entry = items::find(item.name.toStdString(), models.front());
    if (entry->form == items::Form::Byte)
        both(0, 255, QStringLiteral("the values '%1' takes").arg(item.name));
    else if (entry->form == items::Form::Resolution || item.name == QLatin1String("resolution"))
        both(Resolution::kLowest, Resolution::kHighest, QStringLiteral("the resolutions a device takes"));
    else if (entry->form == items::Form::Integer)
        both(INT32_MIN, INT32_MAX, QStringLiteral("a 32-bit count"));
}

// Reads the item, the amount of reading and the limits. Any problem added during the call gives
// nullopt. An empty model list gives nullopt without a new problem, because modelList has already
// noted why.
std::optional<Measure> PlanReader::measure(const QJsonObject &json, const QString &path,
                                           const std::vector<int32_t> &models, bool prompt)
{
    if (models.empty())
        return std::nullopt;
    const size_t before = m_check.count();
    Measure m;
    const auto item = itemOf(json, path, models, false, true);
    if (item)
        m.item = *item;
    const bool reads = json.contains(QStringLiteral("reads"));
    const bool duration = json.contains(QStringLiteral("duration_ms"));
    if (reads && duration)
        m_check.add(at(path, "duration_ms"), QStringLiteral("a measure takes reads or duration_ms, not both"));
    // "reads" defaults to 1, or to 0 when "duration_ms" is given. For example, {"duration_ms":
    // 500} gives reads 0 and durationMs 500, and {} gives reads 1 and durationMs 0.
    m.reads = integerOr(json, path, "reads", 1, kMaxReads, duration ? 0 : 1);
    m.durationMs = integerOr(json, path, "duration_ms", 1, kMaxMs, 0);
    m.intervalMs = integerOr(json, path, "interval_ms", 0, kMaxIntervalMs, 0);
    const auto limitsValue = m_check.required(json, path, QStringLiteral("limits"));
    if (limitsValue) {
        const QString limitsPath = at(path, "limits");
        if (const auto limits = m_check.object(*limitsValue, limitsPath)) {
            // "change" is accepted only in the measure of a prompt step.
            QStringList allowed = kFigureNames;
            if (!prompt)
                allowed.removeAll(QStringLiteral("change"));
            m_check.unknownKeys(*limits, limitsPath, allowed);
            if (limits->isEmpty())
                m_check.add(limitsPath, QStringLiteral("no limit given"));
            // The loop follows kFigureNames order, so m.limits is ordered by figure, not by the
            // order of the JSON keys.
            for (const QString &name : allowed) {
                if (!limits->contains(name))
                    continue;
                const QString figurePath = JsonChecker::join(limitsPath, name);
                const auto figure = Figure(kFigureNames.indexOf(name));
                const auto range = limit(limits->value(name), figurePath);
                if (!range)
                    continue;
                // The defaults give a single read and no duration, which yields one value and no
                // rate.
                if (figure == Figure::Rate && m.reads == 1 && m.durationMs == 0)
                    m_check.add(figurePath, QStringLiteral("a rate needs two reads or more"));
                else if (item)
                    limitRange(*range, figurePath, figure, *item, models);
                // The limit is kept even after a range problem. The count check below then
                // discards the whole measure.
                m.limits.push_back({figure, *range});
            }
        }
    }
    if (m_check.count() != before)
        return std::nullopt;
    return m;
}

// The first model's entry decides the value's form. A form of None takes no value, Decimal takes
// any number, and other forms take an integer within the entry's low..high.
void PlanReader::set(const QJsonObject &json, Step &step)
{
    if (step.models.empty())
        return;
    const auto item = itemOf(json, step.path, step.models, true, false);
    if (!item)
        return;
    step.item = *item;
    if (step.name.isEmpty())
        step.name = QStringLiteral("set ") + item->text();
    const items::Item *entry = items::find(item->name.toStdString(), step.models.front());
    const QString path = at(step.path, "value");
    if (entry->form == items::Form::None) {
        if (json.contains(QStringLiteral("value")))
            m_check.add(path, QStringLiteral("'%1' takes no value").arg(item->name));
        return;
    }
    const auto value = m_check.required(json, step.path, QStringLiteral("value"));
    if (!value)
        return;
    if (entry->form == items::Form::Decimal) {
        step.value = m_check.number(*value, path);
        return;
    }
    if (const auto whole = m_check.integer(*value, path, entry->low, entry->high))
        step.value = double(*whole);
}

// Takes either an exact "value" or a "min"/"max" range. An exact value needs counts units. "mask"
// applies only to an exact value of a byte item. within_ms and interval_ms fall back to their
// defaults.
void PlanReader::expect(const QJsonObject &json, Step &step)
{
    if (step.models.empty())
        return;
    const auto item = itemOf(json, step.path, step.models, false, true);
    if (!item)
        return;
    step.item = *item;
    if (step.name.isEmpty())
        step.name = QStringLiteral("expect ") + item->text();
    const items::Item *entry = items::find(item->name.toStdString(), step.models.front());
    const bool byte = entry->form == items::Form::Byte;
    const bool value = json.contains(QStringLiteral("value"));
    const bool range = json.contains(QStringLiteral("min")) || json.contains(QStringLiteral("max"));
    if (value == range) {
        m_check.add(at(step.path, "value"), value ? QStringLiteral("an expect takes a value or a min and max, not both")
                                                  : QStringLiteral("missing key (or \"min\" and \"max\")"));
        return;
    }
    if (value) {
        const QString path = at(step.path, "value");
        if (item->units != QLatin1String("counts"))
            m_check.add(path, QStringLiteral("a value in %1 is seldom read exactly: give a min and a max").arg(item->units));
        else if (entry->form == items::Form::Decimal)
            step.value = m_check.number(json.value(QStringLiteral("value")), path);
        else if (const auto whole = m_check.integer(json.value(QStringLiteral("value")), path,
                                                    entry->form == items::Form::Resolution ? Resolution::kLowest : entry->low,
                                                    entry->form == items::Form::Resolution ? Resolution::kHighest : entry->high))
            step.value = double(*whole);
    } else {
        // The bounds are gathered into an object so that limit() checks them and reports problems
        // under the step's own "min" and "max" keys.
        QJsonObject ends;
        for (const char *key : {"min", "max"}) {
            if (json.contains(QLatin1String(key)))
                ends.insert(QLatin1String(key), json.value(QLatin1String(key)));
        }
        // Checked as a limit under the step's own keys.
        if (const auto checked = limit(ends, step.path)) {
            step.range = *checked;
            limitRange(*checked, step.path, Figure::Last, *item, step.models);
        }
    }
    if (json.contains(QStringLiteral("mask"))) {
        const QString path = at(step.path, "mask");
        if (!byte || !value)
            m_check.add(path, QStringLiteral("a mask is for a value of a byte (inputs, mode, cmr)"));
        else
            step.mask = int32_t(m_check.integer(json.value(QStringLiteral("mask")), path, 0, 255).value_or(-1));
    }
    step.withinMs = integerOr(json, step.path, "within_ms", 0, kMaxMs, kDefaultWithinMs);
    step.intervalMs = integerOr(json, step.path, "interval_ms", 0, kMaxIntervalMs, kDefaultExpectIntervalMs);
}

// "text" is required and trimmed, and must not be empty. An optional "measure" object is read with
// prompt=true, so it may limit "change".
void PlanReader::prompt(const QJsonObject &json, Step &step)
{
    if (const auto text = m_check.required(json, step.path, QStringLiteral("text"))) {
        if (const auto words = m_check.text(*text, at(step.path, "text"))) {
            step.text = words->trimmed();
            if (step.text.isEmpty())
                m_check.add(at(step.path, "text"), QStringLiteral("a prompt needs a text for the operator"));
        }
    }
    if (!json.contains(QStringLiteral("measure")))
        return;
    const QString path = at(step.path, "measure");
    const auto object = m_check.object(json.value(QStringLiteral("measure")), path);
    if (!object)
        return;
    m_check.unknownKeys(*object, path,
                        {QStringLiteral("item"), QStringLiteral("port"), QStringLiteral("units"), QStringLiteral("reads"),
                         QStringLiteral("duration_ms"), QStringLiteral("interval_ms"), QStringLiteral("limits")});
    step.measure = measure(*object, path, step.models, true);
}

} // namespace

// Any kind not listed, that is Wait, gives "wait".
QString kindName(StepKind kind)
{
    switch (kind) {
    case StepKind::Identify: return QStringLiteral("identify");
    case StepKind::Settings: return QStringLiteral("settings");
    case StepKind::Measure: return QStringLiteral("measure");
    case StepKind::Set: return QStringLiteral("set");
    case StepKind::Expect: return QStringLiteral("expect");
    case StepKind::Prompt: return QStringLiteral("prompt");
    default: return QStringLiteral("wait");
    }
}

QString figureName(Figure figure)
{
    // An index outside the list gives an empty string.
    return kFigureNames.value(int(figure));
}

bool Limit::contains(double value) const
{
    // NaN is never within a limit, and an absent bound leaves that side open. For example, with
    // min 2 and max 5, 5 is within and 5.1 is not.
    return !std::isnan(value) && (!min || value >= *min) && (!max || value <= *max);
}

// For example, min 3 and max 3 give "= 3", min 1 and max 4 give "1..4", min only gives ">= 1", and
// no bound gives an empty string.
QString Limit::text(const std::function<QString(double)> &format) const
{
    if (min && max && *min == *max)
        return QStringLiteral("= ") + format(*min);
    if (min && max)
        return format(*min) + QStringLiteral("..") + format(*max);
    if (min)
        return QStringLiteral(">= ") + format(*min);
    if (max)
        return QStringLiteral("<= ") + format(*max);
    return {};
}

QString ItemRef::text() const
{
    // Shows the port counted from 1, as it is written in the plan.
    return hasPort ? QStringLiteral("%1 port %2").arg(name).arg(port + 1) : name;
}

bool Step::runsOn(int32_t type) const
{
    return std::find(models.begin(), models.end(), type) != models.end();
}

const settings::DeviceRecord *Step::settingsFor(int32_t type) const
{
    const auto it = std::find_if(settings.begin(), settings.end(),
                                 [type](const settings::DeviceRecord &r) { return r.type == type; });
    // nullptr when the step has no record for the type.
    return it == settings.end() ? nullptr : &*it;
}

bool Plan::hasPrompts() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Step &s) { return s.kind == StepKind::Prompt; });
}

// Indexes into `steps`, in plan order, of the steps that run on this model type.
std::vector<int> Plan::stepsFor(int32_t type) const
{
    std::vector<int> indexes;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].runsOn(type))
            indexes.push_back(int(i));
    }
    return indexes;
}

QString Plan::modelNames() const
{
    QStringList names;
    for (int32_t type : models)
        names << ProductType(type);
    return names.join(QStringLiteral(", "));
}

QString PlanFile::errorText() const
{
    return settings::problemLines(problems);
}

PlanFile parsePlan(const QByteArray &bytes, const QString &folder)
{
    PlanFile file;
    // Hashed from the raw bytes before parsing, so the hash is set even when the plan fails to
    // parse.
    file.plan.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    JsonChecker check(file.problems);
    const auto top = check.versionedObject(bytes, QStringLiteral("a test plan"), kFormatVersion);
    if (!top)
        return file;
    PlanReader(file.problems, folder).read(*top, file.plan);
    // A plan with any problem keeps its name and models but has no steps.
    if (!file.ok())
        file.plan.steps.clear();
    return file;
}

PlanFile readPlan(const QString &path)
{
    QByteArray bytes;
    QString error;
    // The read is capped at kMaxPlanSize. A failure gives a single problem with an empty key.
    if (!settings::readFileBytes(path, bytes, error, kMaxPlanSize, QStringLiteral("a test plan"))) {
        PlanFile file;
        file.problems.push_back({{}, QStringLiteral("cannot read %1: %2").arg(path, error)});
        return file;
    }
    // The absolute folder is the base for settings files named by steps.
    PlanFile file = parsePlan(bytes, QFileInfo(path).absolutePath());
    file.plan.path = QFileInfo(path).absoluteFilePath();
    return file;
}

} // namespace zlt::station
