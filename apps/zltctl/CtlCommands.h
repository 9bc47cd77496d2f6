#pragma once

#include "bus/BusDriver.h"
#include "cli/CommandLine.h"

#include <QCommandLineOption>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zlt::ctl {

// Exit codes: a driver or bus failure is 1, a wrong command line 2.
enum Exit : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

// How `watch` reads the time and waits between lines; tests replace both.
struct WatchHooks {
    std::function<uint32_t()> clock;     // milliseconds; empty: a steady clock
    std::function<bool(int)> wait;       // waits that many ms; false: stop now. Empty: sleepUnlessStopped
};

// What the options before the command set for every command.
struct Settings {
    bool json = false;  // --json: one JSON object per result, errors as JSON on stderr
    WatchHooks hooks;
    std::function<QDateTime()> dateTime;  // the time of day in record headers; empty: the system's
    QString line;          // the connection, as settings files name it ("/dev/ttyUSB0", "simulate")
    int32_t baudRate = 0;  // the rate asked for; 0: not known
    // Shows a test plan's prompt to the operator and waits: true when
    // answered. Empty: the text on stderr, answered by a line on stdin.
    std::function<bool(const QString &text)> prompt;
    // One of several lines run at once (scan, watch, record, publish): its
    // short name, put in each row, JSON object, error and file or topic
    // name. Empty for a single line, whose output stays as it was.
    QString lineLabel;
    // Shared by the lines of one run: the column line is printed once.
    std::shared_ptr<std::once_flag> columnsOnce;
};

// The options of `publish` (CtlPublish.cpp).
QList<QCommandLineOption> publishOptions();

class Session;

// One command of zltctl: its row in --help and the function that runs it.
struct Command {
    QString name;
    QString synopsis;  // "watch ADDRESS [--interval MS] [--count N]"
    QString summary;   // what it does; more lines start with '\n'
    QList<QCommandLineOption> options;  // its own options, given after its name
    std::function<void(Session &)> run;
};

// Every command, in the order of --help. A new command is one more row here
// (CtlCommands.cpp) and its function in a file of its own.
const std::vector<Command> &commands();
const Command *findCommand(const QString &name);

// The command line split in two: the bus options (as the desktop program takes
// them) before the command, and the command word with its arguments.
struct Invocation {
    Options options;
    Settings settings;
    QStringList command;
    QString error;  // one line when the options are wrong
};

Invocation parseInvocation(const QStringList &arguments);
QString usageText();

// Opens the bus, runs one command (`command[0]` is its word), closes the bus.
// Results go to `out`, one line at a time and flushed; a failure prints one
// line on `err` (a JSON object with --json). Returns the exit code.
int runCommand(BusDriver &driver, const QStringList &command, QTextStream &out, QTextStream &err,
               const Settings &settings = {});

// The commands that take --port more than once, each line in its own thread.
bool takesSeveralLines(const QString &command);

// The whole program on the arguments after its name: options, driver, command.
int runProgram(const QStringList &arguments, QTextStream &out, QTextStream &err, const WatchHooks &hooks = {});

// After this, SIGINT and SIGTERM end sleepUnlessStopped instead of the process.
void installStopSignals();
// Sleeps `milliseconds`; false (at once) when a stop signal has arrived.
bool sleepUnlessStopped(int milliseconds);
// True once SIGINT or SIGTERM has arrived.
bool stopRequested();

} // namespace zlt::ctl
