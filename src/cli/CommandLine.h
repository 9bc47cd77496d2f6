#pragma once

#include "bus/drivers/DriverFactory.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zlt {

inline const QString kDefaultPort = QString::fromLatin1(kDefaultSerialPort);
// The port name that asks for a search of every serial port.
inline const QString kPortSearch = QStringLiteral("auto");

// What the command line asks for.
struct Options {
    enum class Bus { DefaultPort, Port, Simulate, Library };
    Bus bus = Bus::DefaultPort;
    QString port = kDefaultPort;
    int baud = 9600;
    QString busFile;      // --simulate FILE; empty for the built-in bus
    QString libraryPath;  // --driver PATH
    bool demo = false;
    bool noRestore = false;  // --no-restore: the first layout, the stored settings left as they are
    QString workspace;       // --workspace FILE: the lines, windows and views it names, no prompts
    bool readOnly = false;   // --read-only (with --workspace): no setting is written to any device
    bool help = false;
    bool version = false;
    QString error;        // one line; set when the command line is wrong
};

// Parses the arguments after the program name (zlt-explorer's command line).
Options parseCommandLine(const QStringList &arguments);

// zlt-explorer's --help, made from its options.
QString usageText();

// --- Pieces the three programs share around QCommandLineParser -------------

// A parser that takes `--opt value`, `--opt=value` and `-opt` as a long option.
// With `stopAtCommand`, everything from the first word that is not an option on
// is left to a command (QCommandLineParser::positionalArguments).
void setUpParser(QCommandLineParser &parser, bool stopAtCommand);

// -h/--help and --version.
QList<QCommandLineOption> helpAndVersionOptions();

// --port, --baud, --simulate and --driver, as every program that opens a bus takes them.
QList<QCommandLineOption> busOptions();

// Things QCommandLineParser accepts without complaint or cannot express,
// checked on the arguments before it parses them (`commandWord` tells a
// command from an option's value when the parser stops at a command):
// - an option that needs a value followed by nothing or by another option
//   (`--port --simulate`): "option --port needs a device path";
// - `--simulate` with its optional FILE (`--simulate FILE` or `--simulate=FILE`):
//   FILE is taken out of `arguments` into `simulateFile`; a FILE that is a
//   command word is given as ./WORD.
// Returns the error line (`missing`, when given, makes the first one), or an
// empty string.
QString preParse(QStringList &arguments, const QList<QCommandLineOption> &options,
                 const std::function<bool(const QString &)> &commandWord, QString &simulateFile,
                 const std::function<QString(const QString &name, const QString &valueName)> &missing = {});

// The error line for a parse that failed: the unknown option named as it was
// typed, or the parser's own text.
QString parseErrorText(const QCommandLineParser &parser, const QStringList &arguments);

// Reads the bus options of a parsed command line into `o` (its error on failure).
void readBusOptions(const QCommandLineParser &parser, const QString &simulateFile, Options &o);

// The parser's option table under the program's own usage line.
QString helpText(const QCommandLineParser &parser, const QString &usageLine, const QString &after = {});

// One command line per --port, for a program that opens several lines at
// once: each keeps the other arguments as they are and takes one --port with
// the --baud given after it (a --baud before the first --port serves every
// line that gives none). Options end at the first word that `commandWord`
// takes for a command. With no --port, or one, the arguments come back as
// the only element.
std::vector<QStringList> splitByPort(const QStringList &arguments, const QList<QCommandLineOption> &options,
                                     const std::function<bool(const QString &)> &commandWord);

// The short name of a line in rows and topics: HOST:PORT of a network URL,
// else the last part of the port's /dev/serial/by-id name when it has one,
// else of its path ("ttyUSB0").
QString lineLabel(const QString &port);

// Negative numbers among a command's words (`set 3 position -5`) are values,
// not options: they are hidden from the parser and given back afterwards.
QStringList hideNegativeNumbers(const QStringList &arguments);
QStringList showNegativeNumbers(const QStringList &arguments);

} // namespace zlt
