#pragma once

// A run of a test plan on devices of a bus: each device's steps in order,
// every step's measured value, limits and time kept, and a verdict per
// device. The run talks to the devices through BusDriver alone, so zltctl and
// the desktop program run plans with the same code.

#include "Plan.h"

#include "bus/BusDriver.h"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace zlt::station {

enum class Verdict { Pass, Fail, Error };
// "PASS", "FAIL", "ERROR".
QString verdictText(Verdict verdict);

enum class Outcome { Pass, Fail, Error, Skipped };
// "pass", "fail", "error", "skipped".
QString outcomeText(Outcome outcome);

// A device as the scan found it.
struct DeviceUnderTest {
    int32_t index = 0;    // its slot in the device table
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;  // firmware word
    int32_t address = 0;

    QString model() const;  // "T7"
    QString name() const;   // "T7 #1234"
    QString firmware() const;  // "1.05"
};

// One limit against the figure it bounds.
struct Check {
    Figure figure = Figure::Last;
    double value = std::numeric_limits<double>::quiet_NaN();
    Limit limit;
    bool pass = false;
};

struct StepResult {
    int step = 0;      // index into the plan's steps
    int number = 0;    // 1-based among the steps the device runs
    QString name;
    StepKind kind = StepKind::Wait;
    Outcome outcome = Outcome::Skipped;
    QString measured;  // what was found: "mean 1800.5, spread 9 (10 reads)", "inputs 0x55 after 0.021 s"
    QString limits;    // what was asked: "mean 1790..1810; spread <= 10"
    QString message;   // why it failed, erred or was skipped; empty when it passed
    QString unit;      // of the figures: "" (counts), "rev" or "°"
    std::vector<Check> checks;
    int reads = 0;
    int32_t status = 0;  // the driver status of an error
    QDateTime started;   // UTC; invalid for a skipped step
    double seconds = 0;
};

struct DeviceResult {
    DeviceUnderTest device;
    Verdict verdict = Verdict::Pass;
    int failedStep = -1;  // into `steps`: the first step that failed or erred
    QString reason;       // "step 3 measure position: mean 1820 is outside 1790..1810"
    QDateTime started;    // UTC
    QDateTime finished;
    std::vector<StepResult> steps;

    int count(Outcome outcome) const;
    double seconds() const;
};

// Who and where, for the reports.
struct RunInfo {
    QString operatorName;
    QString station;  // the machine
    QString line;     // the connection, as settings files name it
};

struct RunResult {
    QString planName;
    QString planPath;
    QByteArray planSha256;
    RunInfo info;
    QDateTime started;   // UTC
    QDateTime finished;
    std::vector<DeviceResult> devices;
    bool stopped = false;  // stopped from outside before it was done

    int count(Verdict verdict) const;
    bool allPassed() const { return !devices.empty() && count(Verdict::Pass) == int(devices.size()); }
};

// What a run asks of what runs it; every member may be empty.
struct RunHooks {
    // Shows a prompt step's text to the operator for `device` and waits for
    // the answer: true when done, false when not (the step errs). Empty: the
    // step errs, as no one can answer.
    std::function<bool(const DeviceUnderTest &device, const Step &step)> prompt;
    std::function<void(const DeviceUnderTest &device)> deviceStarted;
    // Before a step starts (`result` holds its number and name) and when it
    // is done; a step not run is told as done, skipped.
    std::function<void(const DeviceResult &device, const StepResult &step)> stepStarted;
    std::function<void(const DeviceResult &device, const StepResult &step)> stepDone;
    std::function<void(const DeviceResult &device)> deviceDone;
    // Waits `ms` milliseconds; false when the run is to stop. Empty: sleeps.
    std::function<bool(int ms)> wait;
    // True once the run is to stop (checked between steps and reads).
    std::function<bool()> stopRequested;
    // Seconds of a steady clock, for the times of reads and steps. Empty: the system's.
    std::function<double()> clock;
};

// The devices among `found` that the plan is for, in their order.
std::vector<DeviceUnderTest> devicesForPlan(const Plan &plan, const std::vector<DeviceUnderTest> &found);
// Why `device` cannot take the plan ("the device at address 3 is a QC4; the
// plan is for T7"), empty when it can.
QString refusalFor(const Plan &plan, const DeviceUnderTest &device);

// Runs `plan` on each of `devices` in turn. A device that stops answering, or
// on which a step cannot be carried out, gets ERROR and the others go on.
RunResult runPlan(BusDriver &driver, const Plan &plan, const std::vector<DeviceUnderTest> &devices,
                  const RunInfo &info, const RunHooks &hooks = {});

} // namespace zlt::station
