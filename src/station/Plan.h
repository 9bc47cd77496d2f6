#pragma once

// A test plan: the steps a test station runs, in order, on every device of
// the plan's models, read from a JSON file (docs/test-plans.md) and checked
// whole before anything is written to a device.

#include "session/DeviceSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zlt::station {

// The version of the plan format this program reads.
inline constexpr int kFormatVersion = 1;

enum class StepKind { Identify, Settings, Measure, Set, Expect, Prompt, Wait };

// "identify", "settings", "measure", "set", "expect", "prompt", "wait".
QString kindName(StepKind kind);

// An inclusive range; either end may be open.
struct Limit {
    std::optional<double> min;
    std::optional<double> max;

    bool contains(double value) const;
    // "10..15", ">= 10", "<= 15", "= 12" (each number through `format`).
    QString text(const std::function<QString(double)> &format) const;
};

// What a measure step computes from its reads.
enum class Figure {
    Last,    // the last value read
    Mean,
    Min,
    Max,
    Spread,  // max - min
    Rate,    // (last - first) / seconds between them
    Change,  // last - the value read before the operator's prompt (a prompt's measure only)
};

// "last", "mean", "min", "max", "spread", "rate", "change".
QString figureName(Figure figure);

struct FigureLimit {
    Figure figure = Figure::Last;
    Limit limit;
};

// An item of the item table (model/ItemTable.h) and, for an item with ports,
// the port (0-based; the file counts from 1).
struct ItemRef {
    QString name;
    int32_t port = 0;
    bool hasPort = false;
    QString units = QStringLiteral("counts");  // "counts", "revolutions" or "degrees" (a position only)

    // "position", "position port 2".
    QString text() const;
};

struct Measure {
    ItemRef item;
    int reads = 0;        // read this many times, or
    int durationMs = 0;   // for this long
    int intervalMs = 0;   // between reads
    std::vector<FigureLimit> limits;
};

struct Step {
    StepKind kind = StepKind::Wait;
    QString name;                 // as given, or made from the kind and the item
    QString path;                 // "steps[3]": where it stands in the file
    std::vector<int32_t> models;  // the models it runs on (type codes)
    bool stopOnFail = true;

    // identify
    std::optional<int32_t> firmwareMin;  // firmware word
    std::optional<int64_t> serialMin;
    std::optional<int64_t> serialMax;
    QString serialPattern;               // a regular expression the whole decimal serial matches

    // settings: one record per model the step runs on
    QString settingsFile;                // as written in the plan; empty: inline settings
    std::vector<settings::DeviceRecord> settings;

    // measure, and a prompt's measure
    std::optional<Measure> measure;

    // set and expect
    ItemRef item;
    std::optional<double> value;  // set: the value (none for origin); expect: the value wanted
    int32_t mask = -1;            // expect on a byte: the bits compared; -1: all
    Limit range;                  // expect: the range wanted instead of a value
    int withinMs = 0;             // expect: how long it may take
    int intervalMs = 0;           // expect: between reads

    // prompt
    QString text;

    // wait
    int waitMs = 0;

    bool runsOn(int32_t type) const;
    // The settings record for `type` (a settings step), or nullptr.
    const settings::DeviceRecord *settingsFor(int32_t type) const;
};

struct Plan {
    QString name;
    QString description;
    std::vector<int32_t> models;  // type codes, in the file's order
    std::vector<Step> steps;
    QByteArray sha256;            // of the file's bytes, in lowercase hexadecimal
    QString path;                 // the file it was read from, absolute; empty when parsed from bytes

    bool hasPrompts() const;
    // The steps that run on a device of `type`, as indexes into `steps`.
    std::vector<int> stepsFor(int32_t type) const;
    // "T7, QC4".
    QString modelNames() const;
};

// A plan read and checked whole. `problems` is empty when it can be run.
struct PlanFile {
    Plan plan;
    std::vector<settings::Problem> problems;

    bool ok() const { return problems.empty(); }
    // Every problem, one a line: "steps[2].limits.mean.max: 5 is below the min 7".
    QString errorText() const;
};

// Checks and reads a plan: not JSON, a newer format version, a missing or
// unknown key, an unknown model, step kind, item or unit, a value out of the
// item's range, a limit that cannot be met: each is a problem naming its path.
// A settings file a step names is read relative to `folder`.
PlanFile parsePlan(const QByteArray &bytes, const QString &folder);
// The largest file read as a plan: a plan of a thousand steps takes about 200 kB.
inline constexpr qint64 kMaxPlanSize = 4 * 1024 * 1024;
// The same on the file at `path`; a file that cannot be read, is not a regular
// file or is larger than kMaxPlanSize is a problem with an empty key naming it.
PlanFile readPlan(const QString &path);

} // namespace zlt::station
