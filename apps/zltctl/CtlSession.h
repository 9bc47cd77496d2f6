#pragma once

// What a zltctl command is given to do its work: its words and options, the
// bus, the output, and the ways to end with an error. A command is a function
// `void run(Session &)` with a row in the command table (CtlCommands.cpp).

#include "CtlCommands.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <vector>

namespace zlt::diag {
struct DecodedFrame;
}

namespace zlt::ctl {

// Ends a command: the exit code, the line for stderr, and for --json the
// driver status (0 when the failure is not the driver's) and its band.
struct Stop {
    int code;
    QString message;
    int32_t status = 0;
    QString band;  // empty: from `status`, or "argument" for a usage error
};

// A wrong command line (exit 2).
[[noreturn]] void usage(const QString &message);
// A failure that is not the driver's, such as a file that cannot be written
// (exit 1); `band` as for a driver status: "port" for the operating system.
[[noreturn]] void failure(const QString &message, const QString &band = QStringLiteral("port"));

// Decimal or 0x hexadecimal, with an optional sign.
std::optional<qint64> parseInteger(const QString &text);
// `text` as a number in low..high, or a usage error naming `what`.
int32_t integerIn(const QString &text, qint64 low, qint64 high, const QString &what);

// "argument", "port", "link" or "device": the band of a driver status.
QString statusBand(int32_t status);

struct Device {
    int32_t index = 0;
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;
    int32_t address = 0;
};

// Fields that hold numbers (decimal, 0x hexadecimal, or a position with an
// exponent), as a JSON array of numbers.
QJsonArray numbers(const QStringList &fields);
QJsonValue number(const QString &field);

class Session {
public:
    Session(BusDriver &driver, const QStringList &words, const QCommandLineParser &options, QTextStream &out,
            const Settings &settings);

    BusDriver &driver() { return m_driver; }
    const Settings &settings() const { return m_settings; }
    bool json() const { return m_settings.json; }

    // The command's words; [0] is its name.
    const QStringList &args() const { return m_args; }
    QString argument(qsizetype i, const QString &what) const;
    void noMoreThan(qsizetype count) const;

    // The command's own options.
    bool isSet(const QString &name) const { return m_options.isSet(name); }
    QString value(const QString &name) const { return m_options.value(name); }
    // An option's number in low..high, or `fallback` when it is not given.
    int32_t integerOption(const QString &name, qint64 low, qint64 high, int32_t fallback) const;

    // Throws the driver's own text when `status` is a failure.
    void check(int32_t status);
    // Opens the bus (InitializeZLT) and reads its device table; the table
    // given to keepDevices() instead, while one is kept.
    std::vector<Device> scan();
    void keepDevices(std::optional<std::vector<Device>> devices) { m_kept = std::move(devices); }
    Device deviceAt(int32_t address);
    // The current positions of `channels` (0-based) of a T7, QC4 or VL3, as
    // the recorder writes them (in the C locale).
    QStringList positions(const Device &device, const std::vector<int32_t> &channels);

    // One line of tab-separated fields, one JSON object, or any text, written
    // at once and checked (see CheckedOutput): all output goes through these.
    void line(const QStringList &fields);
    // The column line above the rows: once for all lines when several run.
    void columns(const QStringList &fields);
    void object(const QJsonObject &object);
    void write(const QString &text);
    // A line on standard error that does not end the command ("zltctl: TEXT",
    // or {"warning": TEXT} with --json).
    void warn(const QString &text) const;

    // Runs another command (its words; [0] is its name) on this bus and output.
    void runWithin(const QStringList &words);

private:
    BusDriver &m_driver;
    const QStringList &m_args;
    const QCommandLineParser &m_options;
    QTextStream &m_out;
    const Settings &m_settings;
    std::optional<std::vector<Device>> m_kept;
};

// The hooks' clock (ms) and wait, or a steady clock from now and sleepUnlessStopped.
std::function<uint32_t()> clockOf(const WatchHooks &hooks);
std::function<bool(int)> waitOf(const WatchHooks &hooks);

// One polling round over `devices`, as the desktop program reads them;
// failures are left to the tapped frames to show.
void pollOnce(Session &session, const std::vector<Device> &devices);
// A decoded frame as monitor prints it: one line (with the bytes when
// `hex`), or one JSON object with --json.
void printFrame(Session &session, const diag::DecodedFrame &frame, int64_t startWallMs, bool hex);

// The built-in commands.
void runScan(Session &session);
void runPorts(Session &session);
void runInfo(Session &session);
void runGet(Session &session);
void runSet(Session &session);
void runWatch(Session &session);
void runRecord(Session &session);
// watch, printing the counters as it ends when --stats is given.
void runWatchCommand(Session &session);
void runMonitor(Session &session);
void runPublish(Session &session);
void runStats(Session &session);
void runConfig(Session &session);
void runTest(Session &session);
void runCapture(Session &session);
void runSniff(Session &session);

} // namespace zlt::ctl
