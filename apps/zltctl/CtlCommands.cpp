/*
 * Turns a command line into bus work and reports the outcome as text or JSON with an exit status.
 * runProgram splits the arguments by --port. A single line goes through parseInvocation,
 * makeDriver and runCommand, and runCommand hands over to dispatch, which parses the command's own
 * options and calls its entry in the commands() table with a Session. Several lines run through
 * runLines, each on its own driver in its own thread, and every thread writes under g_outputLock
 * so rows never interleave. Errors travel as thrown Stop values until runCommand or runProgram
 * prints them with writeError. The signal flag g_stopRequested is shared by every thread.
 */
#include "CtlCommands.h"

#include "CtlOutput.h"
#include "CtlSession.h"

#include "cli/DriverChoice.h"

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "bus/status/ZltStatus.h"
#include "recording/Recorder.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <thread>

namespace zlt::ctl {

namespace {

// Written only by the signal handler and read by stopRequested and sleepUnlessStopped; volatile
// sig_atomic_t is the type a handler may write. Nothing shown here resets it to zero.
volatile std::sig_atomic_t g_stopRequested = 0;
// Each line's thread has its own stream, set and restored by runCommand; while it is null,
// Session::warn prints nothing on this thread.
thread_local QTextStream *g_err = nullptr;   // the running command's standard error, for warnings
// Whole lines from several lines' threads, one at a time.
std::mutex g_outputLock;

// Installed for SIGINT and SIGTERM by installStopSignals; it only raises the flag, and polling
// loops end on their own when they see it.
extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

// Wraps C-string literals so the command table can declare value-taking options briefly.
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
}

// Added both to the program's options and to every command's parser, which is why --json is
// accepted before and after the command name.
QCommandLineOption jsonOption()
{
    return QCommandLineOption(QStringLiteral("json"),
                              QStringLiteral("Print results as JSON (one object, or one a line for watch) and "
                                             "errors as a JSON object on stderr."));
}

// The same list serves parseInvocation, usageText and splitByPort in runProgram, so the three
// agree on which words are program options.
QList<QCommandLineOption> programOptions()
{
    return busOptions() + QList<QCommandLineOption>{jsonOption()} + helpAndVersionOptions();
}

// "zltctl: TEXT", or "zltctl: LINE: TEXT" for one of several lines.
QString prefixed(const QString &label, const QString &text)
{
    // With an empty label "x" becomes "zltctl: x"; with label "ttyUSB0" it becomes "zltctl:
    // ttyUSB0: x".
    return QStringLiteral("zltctl: ") + (label.isEmpty() ? QString() : label + QStringLiteral(": ")) + text;
}

// Holds the output lock so an error line is not split by another line's thread. In JSON the form
// is {"error":{"status":S,"band":B,"text":T}}, plus "line" when a label is given.
void writeError(QTextStream &err, const Stop &stop, bool json, const QString &label = {})
{
    const std::lock_guard<std::mutex> lock(g_outputLock);
    if (!json) {
        err << prefixed(label, stop.message) << Qt::endl;
        return;
    }
    // usage and failure always give a band, while check leaves it empty so the driver status picks
    // one; for example, status 205 gives "link".
    const QString band = !stop.band.isEmpty() ? stop.band : statusBand(stop.status);
    QJsonObject error{{QStringLiteral("status"), stop.status},
                      {QStringLiteral("band"), band},
                      {QStringLiteral("text"), stop.message}};
    if (!label.isEmpty())
        error.insert(QStringLiteral("line"), label);
    err << QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact) << Qt::endl;
}

// The command's words through a parser of its own options.
void parseCommand(const Command &command, const QStringList &words, QCommandLineParser &parser, QStringList &args)
{
    setUpParser(parser, false);
    const QList<QCommandLineOption> options
        = command.options + QList<QCommandLineOption>{jsonOption(), helpAndVersionOptions().first()};
    parser.addOptions(options);
    // Only the words after the name are hidden before parsing, and the positional results are
    // passed back through showNegativeNumbers, so the two calls must stay paired.
    QStringList hidden = hideNegativeNumbers(words.mid(1));
    QString simulateFile;
    // The lambda words a missing option value, for example "watch: missing interval (try --help)";
    // the simulate file collected here is not used afterwards.
    const QString missing = preParse(hidden, options, {}, simulateFile, [&command](const QString &name, const QString &) {
        return QStringLiteral("%1: missing %2 (try --help)").arg(command.name, name);
    });
    if (!missing.isEmpty())
        usage(missing);
    // The command name stands in the place of the program name, which the parser skips.
    if (!parser.parse(QStringList{command.name} + hidden))
        usage(command.name + QStringLiteral(": ") + parseErrorText(parser, hidden));
    // args[0] stays the command name, so Session::argument(1) is the first positional argument.
    args = QStringList{command.name} + showNegativeNumbers(parser.positionalArguments());
}

// Parses `words` (the command's name first) and runs the command on `driver`,
// or prints its help.
void dispatch(BusDriver &driver, const QStringList &words, QTextStream &out, const Settings &settings)
{
    // usage throws, so neither empty nor unknown input goes on to the lookup or the parser.
    if (words.isEmpty())
        usage(QStringLiteral("no command given (try --help)"));
    const Command *found = findCommand(words.first());
    if (!found)
        usage(QStringLiteral("unknown command '%1' (try --help)").arg(words.first()));
    QCommandLineParser parser;
    QStringList args;
    parseCommand(*found, words, parser, args);
    // Help is answered before any Session exists, so --help never opens the bus.
    if (parser.isSet(QStringLiteral("help"))) {
        CheckedOutput(out).write(helpText(parser, QStringLiteral("Usage: zltctl [BUS OPTION] ") + found->synopsis));
        return;
    }
    // Session keeps references to parser, args, out and settings, which live only until dispatch
    // returns; run must finish inside this call.
    Session session(driver, args, parser, out, settings);
    found->run(session);
}

// The line as device settings name it: the connection without its rate.
QString lineName(const Options &options)
{
    // The rate is left out. A simulation with file "a.bin" gives "simulate:a.bin", one without a
    // file gives "simulate", the library bus gives "driver:" plus its path, and a serial or
    // network bus gives the port text as typed.
    switch (options.bus) {
    case Options::Bus::Simulate:
        return options.busFile.isEmpty() ? QStringLiteral("simulate") : QStringLiteral("simulate:") + options.busFile;
    case Options::Bus::Library: return QStringLiteral("driver:") + options.libraryPath;
    default: return options.port;
    }
}

} // namespace

const std::vector<Command> &commands()
{
    // Built once on the first call and never changed, so pointers from findCommand stay valid for
    // the whole run. Each entry holds name, synopsis, summary, options and run function; the '\n'
    // breaks in summaries mark the lines of the help column in usageText.
    static const std::vector<Command> table{
        {QStringLiteral("scan"), QStringLiteral("scan"), QStringLiteral("list the devices found"), {}, runScan},
        {QStringLiteral("ports"), QStringLiteral("ports"),
         QStringLiteral("list the serial ports a search would try\n(ZLT_PORT_SEARCH, or USB adapters first),\n"
                        "with their USB details and whether in use"),
         {}, runPorts},
        {QStringLiteral("info"), QStringLiteral("info ADDRESS | info --slot N"),
         QStringLiteral("factory record of the device at ADDRESS,\nor in table slot N"),
         {valueOption("slot", "The device in table slot N instead of at an address.", "N")}, runInfo},
        {QStringLiteral("get"), QStringLiteral("get ADDRESS ITEM [PORT]"),
         QStringLiteral("position, resolution, mode, cmr, inputs"), {}, runGet},
        {QStringLiteral("set"), QStringLiteral("set ADDRESS ITEM [VALUE] [PORT]"),
         QStringLiteral("position, resolution, mode, cmr, origin,\noutput, motors, initial_output,\n"
                        "initial_motors, address; set baud RATE\nchanges the rate of the whole bus"),
         {}, runSet},
        {QStringLiteral("watch"), QStringLiteral("watch ADDRESS [--interval MS] [--count N] [--stats]"),
         QStringLiteral("print the time and the positions every MS\n(default 1000), N times or until stopped;\n"
                        "--stats: the driver's counters at the end"),
         {valueOption("interval", "Milliseconds between lines (default 1000).", "MS"),
          valueOption("count", "Stop after N lines.", "N"),
          QCommandLineOption(QStringLiteral("stats"), QStringLiteral("Print the driver's counters when it ends."))},
         runWatchCommand},
        {QStringLiteral("record"), QStringLiteral("record ADDRESS FILE [--interval MS] [--on-change] [--duration S]"),
         QStringLiteral("record a T7, QC4 or VL3 into FILE as the\ndesktop program does: every MS (default 1000)\n"
                        "and/or on each change, for S seconds or\nuntil stopped"),
         {valueOption("interval", "Record every MS milliseconds (default 1000 without --on-change).", "MS"),
          QCommandLineOption(QStringLiteral("on-change"), QStringLiteral("Record whenever a position changes.")),
          valueOption("duration", "Stop after S seconds.", "S")},
         runRecord},
        {QStringLiteral("monitor"), QStringLiteral("monitor [--seconds S] [--hex]"),
         QStringLiteral("poll every device found and print each frame\non the line, decoded, for S seconds or\n"
                        "until stopped"),
         {valueOption("seconds", "Stop after S seconds.", "S"),
          QCommandLineOption(QStringLiteral("hex"), QStringLiteral("Add every frame's bytes in hex."))},
         runMonitor},
        {QStringLiteral("publish"), QStringLiteral("publish [--broker URL] [--allow-set] [OPTION...]"),
         QStringLiteral("poll every device and publish its values to\nan MQTT broker under zlt/BUS/ "
                        "until stopped\n(zltctl publish --help lists its options)"),
         publishOptions(), runPublish},
        {QStringLiteral("stats"),
         QStringLiteral("stats FILE [--from S] [--to S] [--units degrees|revolutions|counts]"),
         QStringLiteral("count, minimum, maximum, mean, standard\ndeviation and peak-to-peak of each channel\n"
                        "of a recording, between the times S (its\nTime column); no bus is opened"),
         {valueOption("from", "Records from S seconds on (the file's Time column).", "S"),
          valueOption("to", "Records up to S seconds.", "S"),
          valueOption("units", "degrees, revolutions or counts (default), from the header's resolution.", "UNIT")},
         runStats},
        {QStringLiteral("capture"),
         QStringLiteral("capture FILE|- [--duration S] [--count N]\n  capture FILE [--count N] -- COMMAND [ARG...]"),
         QStringLiteral("poll every device found, or run COMMAND,\nand write the frames on the line to FILE\n"
                        "as pcapng (- for standard output), for S\nseconds, N frames or until stopped"),
         {valueOption("duration", "Stop polling after S seconds.", "S"),
          valueOption("count", "Stop after N frames.", "N")},
         runCapture},
        {QStringLiteral("sniff"), QStringLiteral("sniff --port DEVICE [--baud N|auto] [FILE|-]"),
         QStringLiteral("listen to a line another master drives,\nnever writing to it, and print each frame\n"
                        "as monitor does, or write pcapng to FILE\n(- for standard output)"),
         {valueOption("port", "The serial port to listen on (opened read-only).", "DEVICE"),
          valueOption("baud", "The line's rate, or auto to find it (default 9600).", "N|auto"),
          valueOption("duration", "Stop after S seconds.", "S"),
          valueOption("count", "Stop after N frames.", "N"),
          QCommandLineOption(QStringLiteral("hex"), QStringLiteral("Add every frame's bytes in hex.")),
          QCommandLineOption(QStringLiteral("quiet"),
                             QStringLiteral("Say nothing on stderr but errors and a rate it cannot follow."))},
         runSniff},
        {QStringLiteral("config"),
         QStringLiteral("config save ADDRESS|--all FILE\n  config load FILE [ADDRESS] [--clone] [--dry-run]\n"
                        "  config diff ADDRESS FILE"),
         QStringLiteral("save the settings of the device at ADDRESS\n(or of every device) into FILE, put them\n"
                        "back, or show what differs from FILE"),
         {QCommandLineOption(QStringLiteral("all"), QStringLiteral("save: every device on the bus, into one file.")),
          QCommandLineOption(QStringLiteral("clone"),
                             QStringLiteral("load: also into a device of the same model with another serial number.")),
          QCommandLineOption(QStringLiteral("dry-run"), QStringLiteral("load: report what would change; write nothing."))},
         runConfig},
        {QStringLiteral("test"),
         QStringLiteral("test PLAN [ADDRESS...|--all]\n      [--junit FILE] [--html FILE] [--csv FILE]\n"
                        "      [--operator NAME] [--no-prompts]"),
         QStringLiteral("run the test plan PLAN on the devices at\nADDRESS (or every device of its models) and\n"
                        "give each a verdict, PASS, FAIL or ERROR;\nwrite the reports (docs/test-plans.md)"),
         {valueOption("junit", "Write a JUnit XML report into FILE.", "FILE"),
          valueOption("html", "Write an HTML report, printable on A4, into FILE.", "FILE"),
          valueOption("csv", "Append a row per device to the CSV log FILE.", "FILE"),
          valueOption("operator", "The operator's name in the reports (default: the login name).", "NAME"),
          QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every device of the plan's models on the bus.")),
          QCommandLineOption(QStringLiteral("no-prompts"),
                             QStringLiteral("Refuse a plan that would ask the operator to do something."))},
         runTest},
    };
    return table;
}

const Command *findCommand(const QString &name)
{
    // A linear, case-sensitive, exact match; the first entry with the name wins.
    for (const Command &command : commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

[[noreturn]] void usage(const QString &message)
{
    // Always reported with exit status ExitUsage, driver status 0 and band "argument".
    throw Stop{ExitUsage, message, 0, QStringLiteral("argument")};
}

[[noreturn]] void failure(const QString &message, const QString &band)
{
    // Driver status 0, with the band chosen by the caller.
    throw Stop{ExitFailure, message, 0, band};
}

// The steps are an optional sign, an optional 0x, then the digits in that base. For example,
// "-0x1F" gives digits "1F" in base 16, so 31, returned as -31. Because the front must be a letter
// or digit, "0x" alone, "--5" and " 5" are refused, and overflow fails toLongLong and gives
// nullopt.
std::optional<qint64> parseInteger(const QString &text)
{
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    if (digits.isEmpty() || !digits.front().isLetterOrNumber())
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

// Both bounds are inclusive. A bad or out-of-range value ends the command line with a message such
// as "invalid count 'x' (1..100)". The result equals the parsed value only when low and high lie
// within int32 range.
int32_t integerIn(const QString &text, qint64 low, qint64 high, const QString &what)
{
    const auto value = parseInteger(text);
    if (!value || *value < low || *value > high)
        usage(QStringLiteral("invalid %1 '%2' (%3..%4)").arg(what, text).arg(low).arg(high));
    return int32_t(*value);
}

// The bands are 300 and up for "device", 200 to 299 for "link" and 100 to 199 for "port".
// Everything below 100, including 0 and negative values, gives "argument".
QString statusBand(int32_t status)
{
    if (status >= 300)
        return QStringLiteral("device");
    if (status >= 200)
        return QStringLiteral("link");
    if (status >= 100)
        return QStringLiteral("port");
    return QStringLiteral("argument");
}

// Integer syntax comes first, so "0x10" becomes 16. Then "1.5" is read in the C locale with a dot
// whatever the user's locale, and text that is neither stays a JSON string.
QJsonValue number(const QString &field)
{
    if (const auto integer = parseInteger(field))
        return double(*integer);
    bool ok = false;
    const double value = QLocale::c().toDouble(field, &ok);
    return ok ? QJsonValue(value) : QJsonValue(field);
}

QJsonArray numbers(const QStringList &fields)
{
    QJsonArray array;
    for (const QString &field : fields)
        array.append(number(field));
    return array;
}

// Every member is a reference or a reference-holding view, so the caller's objects must outlive
// the Session.
Session::Session(BusDriver &driver, const QStringList &words, const QCommandLineParser &options, QTextStream &out,
                 const Settings &settings)
    : m_driver(driver), m_args(words), m_options(options), m_out(out), m_settings(settings)
{
}

// Index 0 is the command name, so a missing first argument of "get" reads "get: missing ADDRESS
// (try --help)" when what is "ADDRESS".
QString Session::argument(qsizetype i, const QString &what) const
{
    if (i >= m_args.size())
        usage(QStringLiteral("%1: missing %2 (try --help)").arg(m_args[0], what));
    return m_args[i];
}

// count includes the command name. noMoreThan(3) allows "get 5 position", and a fourth word is
// reported as the unexpected one.
void Session::noMoreThan(qsizetype count) const
{
    if (m_args.size() > count)
        usage(QStringLiteral("%1: unexpected argument '%2'").arg(m_args[0], m_args[count]));
}

// The fallback is returned unchecked when the option is absent; only a given value is
// range-checked.
int32_t Session::integerOption(const QString &name, qint64 low, qint64 high, int32_t fallback) const
{
    return isSet(name) ? integerIn(value(name), low, high, name) : fallback;
}

// Zero is success. The last byte is forced to NUL so an unterminated driver text cannot run past
// the buffer. simplified() collapses line breaks so the message fits one error line. The band is
// left empty so writeError derives it from the status.
void Session::check(int32_t status)
{
    if (status == 0)
        return;
    std::array<char, kErrorTextSize> text{};
    m_driver.GetLastErrorText(text.data());
    text.back() = '\0';
    QString message = QString::fromUtf8(text.data()).simplified();
    if (message.isEmpty())
        message = QStringLiteral("driver error %1").arg(status);
    throw Stop{ExitFailure, message, status, {}};
}

// A held m_kept list is returned without touching the bus. Otherwise the bus is initialised and
// every index is queried; any failing call throws, so a partial list is never returned.
std::vector<Device> Session::scan()
{
    if (m_kept)
        return *m_kept;
    check(m_driver.InitializeZLT(0, 1));
    std::vector<Device> devices;
    const int32_t count = m_driver.GetNumberOfDevices();
    for (int32_t i = 0; i < count; ++i) {
        Device d;
        d.index = i;
        check(m_driver.GetDeviceInfo(i, d.type, d.serial, d.version, d.address));
        devices.push_back(d);
    }
    return devices;
}

// Scans on each call unless a list is kept. When nothing matches, only addresses 0..14 are probed
// with IsAnalog, and any other address counts as no answer.
Device Session::deviceAt(int32_t address)
{
    for (const Device &d : scan()) {
        if (d.address == address)
            return d;
    }
    const QString missing = QStringLiteral("no device at address %1").arg(address);
    // Asked by itself, an address whose replies could not be read says why;
    // an empty one stays silent.
    int32_t analog = 0;
    const int32_t probe = address >= 0 && address <= 14 ? m_driver.IsAnalog(address, analog) : ZLT_ERR_NO_ANSWER;
    if (probe != ZLT_OK && probe != ZLT_ERR_NO_ANSWER) {
        // check builds the driver's message and status; catching it only prepends "no device at
        // address N: " and rethrows with the probe's status kept.
        try {
            check(probe);
        } catch (Stop &stop) {
            stop.message = missing + QStringLiteral(": ") + stop.message;
            throw;
        }
    }
    throw Stop{ExitFailure, missing, ZLT_ERR_NO_DEVICE, {}};
}

// The "position" item is dereferenced without a test, so only device types that have one may be
// passed. Each channel is read separately, and the first failure throws.
QStringList Session::positions(const Device &device, const std::vector<int32_t> &channels)
{
    const items::Item *position = items::find("position", device.type);
    QStringList fields;
    for (int32_t channel : channels) {
        items::Value value;
        check(position->get(m_driver, items::Target{device.address, device.serial, channel}, value));
        fields << (position->form == items::Form::Decimal ? singleField(value.decimal, QLocale::c())
                                                          : integerField(value.integer));
    }
    return fields;
}

// With label "ttyUSB0" and fields {"1","2"} the row is "ttyUSB0\t1\t2\n"; without a label it is
// "1\t2\n".
void Session::line(const QStringList &fields)
{
    const QString &label = m_settings.lineLabel;
    write((label.isEmpty() ? fields : QStringList{label} + fields).join(u'\t') + u'\n');
}

// A header row. For a single line it prints as an ordinary row. With several lines, exactly one
// thread prints it, with "line" as the first column name, while the others wait on call_once and
// skip it.
void Session::columns(const QStringList &fields)
{
    if (m_settings.lineLabel.isEmpty() || !m_settings.columnsOnce) {
        line(fields);
        return;
    }
    std::call_once(*m_settings.columnsOnce, [&] { write((QStringList{QStringLiteral("line")} + fields).join(u'\t') + u'\n'); });
}

// Works on a copy so the caller's object is untouched, and writes one compact object per output
// line.
void Session::object(const QJsonObject &object)
{
    QJsonObject tagged = object;
    if (!m_settings.lineLabel.isEmpty())
        tagged.insert(QStringLiteral("line"), m_settings.lineLabel);
    write(QString::fromUtf8(QJsonDocument(tagged).toJson(QJsonDocument::Compact)) + u'\n');
}

// The lock keeps each write whole among line threads; a Stop thrown while writing reaches
// runCommand like any other error.
void Session::write(const QString &text)
{
    const std::lock_guard<std::mutex> lock(g_outputLock);
    CheckedOutput(m_out).write(text);
}

// In JSON mode warnings appear as {"warning":TEXT} with an optional "line" key on stderr, apart
// from results on stdout.
void Session::warn(const QString &text) const
{
    if (!g_err)
        return;
    const std::lock_guard<std::mutex> lock(g_outputLock);
    const QString &label = m_settings.lineLabel;
    if (json()) {
        QJsonObject warning{{QStringLiteral("warning"), text}};
        if (!label.isEmpty())
            warning.insert(QStringLiteral("line"), label);
        *g_err << QJsonDocument(warning).toJson(QJsonDocument::Compact) << Qt::endl;
    } else {
        *g_err << prefixed(label, text) << Qt::endl;
    }
}

// Runs a nested command on the same driver and output. Settings are copied so a nested --json does
// not change the caller's. It does not go through runCommand, so its Stop reaches the caller's
// handler and the driver is not closed here.
void Session::runWithin(const QStringList &words)
{
    Settings settings = m_settings;
    settings.json = settings.json || words.mid(1).contains(QLatin1String("--json"));
    dispatch(m_driver, words, m_out, settings);
}

Invocation parseInvocation(const QStringList &arguments)
{
    Invocation result;
    const QList<QCommandLineOption> options = programOptions();
    QCommandLineParser parser;
    setUpParser(parser, true);
    parser.addOptions(options);

    QStringList words = arguments;
    QString simulateFile;
    // Tells preParse and the error path which word starts the command.
    const auto commandWord = [](const QString &word) { return findCommand(word) != nullptr; };
    result.error = preParse(words, options, commandWord, simulateFile);
    if (result.error.isEmpty() && !parser.parse(QStringList{QStringLiteral("zltctl")} + words))
        result.error = parseErrorText(parser, words);
    if (!result.error.isEmpty()) {
        // Errors as JSON as soon as --json is among the options.
        const qsizetype command = std::find_if(words.cbegin(), words.cend(), commandWord) - words.cbegin();
        result.settings.json = words.mid(0, command).contains(QStringLiteral("--json"));
        return result;
    }
    result.settings.json = parser.isSet(QStringLiteral("json"));
    result.options.help = parser.isSet(QStringLiteral("help"));
    result.options.version = parser.isSet(QStringLiteral("version"));
    // readBusOptions may record its own error in options.error, which becomes the invocation's
    // error.
    readBusOptions(parser, simulateFile, result.options);
    result.error = result.options.error;
    result.command = parser.positionalArguments();
    // An empty command is allowed here, since help and version need none.
    if (result.error.isEmpty() && !result.command.isEmpty() && !findCommand(result.command.first()))
        result.error = QStringLiteral("unknown command '%1' (try --help)").arg(result.command.first());
    return result;
}

// Synopses are indented two spaces and summaries start at column 34. "  scan" is padded to 34
// before its summary; a row longer than 33, including any multi-line synopsis, puts every summary
// line on its own line after 34 spaces.
QString usageText()
{
    QCommandLineParser parser;
    setUpParser(parser, true);
    parser.addOptions(programOptions());
    QString table = QStringLiteral("Commands:\n");
    for (const Command &command : commands()) {
        const QStringList summary = command.summary.split(u'\n');
        QString row = QStringLiteral("  ") + command.synopsis;
        for (qsizetype i = 0; i < summary.size(); ++i) {
            if (i > 0 || row.size() > 33)
                row += QStringLiteral("\n") + QString(34, u' ');
            else
                row = row.leftJustified(34);
            row += summary[i];
        }
        table += row + u'\n';
    }
    return helpText(parser,
                    QStringLiteral("Usage: zltctl [BUS OPTION] COMMAND [ARGUMENT...]\n"
                                   "Talks to the devices of a ZLT bus from scripts and benches."),
                    table
                        + QStringLiteral("\nPORT is 1..4 on a QC4 and 1..2 for a VL3 position. Options given after a\n"
                                         "command are its own (zltctl COMMAND --help). Exit status: 0 success,\n"
                                         "1 a driver or device failure, 2 a wrong command line.\n"
                                         "\nscan, watch, record and publish take --port more than once (each with the\n"
                                         "--baud after it): every line runs in its own thread, its name (by-id name,\n"
                                         "port name or HOST:PORT) first in each row, as \"line\" in JSON, in record's\n"
                                         "FILE (run-NAME.txt) and in publish's default BUS.\n"));
}

int runCommand(BusDriver &driver, const QStringList &command, QTextStream &out, QTextStream &err,
               const Settings &given)
{
    // --json belongs before the command, and is taken after it too.
    Settings settings = given;
    // "watch 3 --json" thus prints errors as JSON as well as results.
    settings.json = settings.json || command.mid(1).contains(QLatin1String("--json"));
    // The previous stream is saved and restored, so nested or repeated calls on one thread leave
    // g_err as they found it.
    QTextStream *const outerErr = g_err;
    g_err = &err;
    int code = ExitOk;
    try {
        dispatch(driver, command, out, settings);
    } catch (const Stop &stop) {
        // Only Stop is caught here, and its code becomes the exit status.
        writeError(err, stop, settings.json, settings.lineLabel);
        code = stop.code;
    }
    {
        // The flush holds the lock so it cannot cut into another thread's line.
        const std::lock_guard<std::mutex> lock(g_outputLock);
        out.flush();
    }
    // The bus is closed after each command, whether it succeeded or not.
    if (driver.IsInitialized())
        driver.CloseZLT();
    g_err = outerErr;
    return code;
}

bool takesSeveralLines(const QString &command)
{
    // The four commands that runLines accepts with more than one --port.
    return command == QLatin1String("scan") || command == QLatin1String("watch") || command == QLatin1String("record")
        || command == QLatin1String("publish");
}

namespace {

// The same port given twice: the same text, or two names of one terminal.
bool samePort(const QString &a, const QString &b)
{
    // canonicalFilePath resolves links and is empty for a path that does not exist. A by-id link
    // and the device it points to therefore match, while HOST:PORT texts match only when they are
    // equal.
    if (a == b)
        return true;
    const QString first = QFileInfo(a).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(b).canonicalFilePath();
}

// Several --port: each line parsed on its own, checked against the others,
// then run in a thread of its own on its own driver. Exit status: the worst
// of the lines'.
int runLines(const std::vector<QStringList> &lines, QTextStream &out, QTextStream &err, const WatchHooks &hooks)
{
    // Every line is parsed before any runs; the first bad one stops them all, reported in that
    // line's JSON setting.
    std::vector<Invocation> invocations;
    for (const QStringList &line : lines) {
        invocations.push_back(parseInvocation(line));
        if (!invocations.back().error.isEmpty()) {
            writeError(err, Stop{ExitUsage, invocations.back().error, 0, QStringLiteral("argument")},
                       invocations.back().settings.json);
            return ExitUsage;
        }
    }
    const Invocation &first = invocations.front();
    const auto refuse = [&](const QString &message) {
        writeError(err, Stop{ExitUsage, message, 0, QStringLiteral("argument")}, first.settings.json);
        return ExitUsage;
    };
    // Help, version and a missing command are answered once from the first line's words alone.
    if (first.options.help || first.options.version || first.command.isEmpty())
        return runProgram(lines.front(), out, err, hooks);  // one answer, as for one line
    // For example, "info takes one --port; 2 were given (...)".
    if (!takesSeveralLines(first.command.first()))
        return refuse(QStringLiteral("%1 takes one --port; %2 were given (scan, watch, record and publish take several)")
                          .arg(first.command.first())
                          .arg(invocations.size()));
    // Each pair is checked once, because j < i, and the later of two equal ports is the one named.
    for (size_t i = 0; i < invocations.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (samePort(invocations[i].options.port, invocations[j].options.port))
                return refuse(QStringLiteral("--port %1 is given twice").arg(invocations[i].options.port));

    // Two loops handle repeated short labels. In the first, for each repeated label, the other
    // holders take their full port text; for example, ports /a/ttyUSB0 and /b/ttyUSB0 become
    // labels "ttyUSB0" and "/b/ttyUSB0". The second loop replaces any label still repeated by its
    // own port.
    std::vector<QString> labels;
    for (const Invocation &invocation : invocations)
        labels.push_back(lineLabel(invocation.options.port));
    // Two ports of one name in different folders are told apart by their paths.
    for (size_t i = 0; i < labels.size(); ++i)
        if (std::count(labels.begin(), labels.end(), labels[i]) > 1)
            for (size_t j = 0; j < labels.size(); ++j)
                if (labels[j] == labels[i] && j != i)
                    labels[j] = invocations[j].options.port;
    for (size_t i = 0; i < labels.size(); ++i)
        if (std::count(labels.begin(), labels.end(), labels[i]) > 1)
            labels[i] = invocations[i].options.port;

    // One flag shared by every line, so columns() prints a single header for all threads.
    const auto columnsOnce = std::make_shared<std::once_flag>();
    std::vector<std::unique_ptr<BusDriver>> drivers;
    // All drivers are made before any thread starts, so one bad line stops the run before any
    // command touches a bus.
    for (size_t i = 0; i < invocations.size(); ++i) {
        QString error;
        drivers.push_back(makeDriver(invocations[i].options, error, stopRequested));
        if (!drivers.back()) {
            writeError(err, Stop{ExitUsage, error, 0, QStringLiteral("argument")}, first.settings.json, labels[i]);
            return ExitUsage;
        }
        Settings &settings = invocations[i].settings;
        settings.hooks = hooks;
        settings.line = lineName(invocations[i].options);
        settings.baudRate = invocations[i].options.baud;
        settings.lineLabel = labels[i];
        settings.columnsOnce = columnsOnce;
    }
    // Each thread writes only its own codes slot, so no lock is needed. The lambdas capture the
    // vectors by reference, which holds because every thread is joined before they go out of
    // scope.
    std::vector<int> codes(invocations.size(), ExitOk);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < invocations.size(); ++i)
        threads.emplace_back([&, i] {
            codes[i] = runCommand(*drivers[i], invocations[i].command, out, err, invocations[i].settings);
        });
    for (std::thread &thread : threads)
        thread.join();
    // The exit codes are ordered 0 success, 1 failure and 2 usage, so the maximum is the worst
    // result.
    return *std::max_element(codes.begin(), codes.end());
}

} // namespace

int runProgram(const QStringList &arguments, QTextStream &out, QTextStream &err, const WatchHooks &hooks)
{
    // More than one group of words means several --port options, each with its own line.
    const std::vector<QStringList> lines
        = splitByPort(arguments, programOptions(), [](const QString &word) { return findCommand(word) != nullptr; });
    if (lines.size() > 1)
        return runLines(lines, out, err, hooks);
    Invocation invocation = parseInvocation(arguments);
    if (!invocation.error.isEmpty()) {
        writeError(err, Stop{ExitUsage, invocation.error, 0, QStringLiteral("argument")}, invocation.settings.json);
        return ExitUsage;
    }
    // Help and version are answered without making a driver.
    if (invocation.options.help || invocation.options.version) {
        try {
            CheckedOutput(out).write(invocation.options.help ? usageText()
                                                             : QStringLiteral("zltctl " ZLT_VERSION "\n"));
        } catch (const Stop &stop) {
            writeError(err, stop, invocation.settings.json);
            return stop.code;
        }
        return ExitOk;
    }
    QString error;
    std::unique_ptr<BusDriver> driver = makeDriver(invocation.options, error, stopRequested);
    if (!driver) {
        writeError(err, Stop{ExitUsage, error, 0, QStringLiteral("argument")}, invocation.settings.json);
        return ExitUsage;
    }
    // A single line gets neither lineLabel nor columnsOnce, so its rows and JSON carry no "line"
    // field.
    invocation.settings.hooks = hooks;
    invocation.settings.line = lineName(invocation.options);
    invocation.settings.baudRate = invocation.options.baud;
    return runCommand(*driver, invocation.command, out, err, invocation.settings);
}

std::function<uint32_t()> clockOf(const WatchHooks &hooks)
{
    if (hooks.clock)
        return hooks.clock;
    const auto started = std::chrono::steady_clock::now();
    return [started] {
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                            .count());
    };
}

// A hook lets the caller replace the real sleep; the default is sleepUnlessStopped.
std::function<bool(int)> waitOf(const WatchHooks &hooks)
{
    return hooks.wait ? hooks.wait : sleepUnlessStopped;
}

void installStopSignals()
{
    // Zero-initialised, so no flags are set and no extra signals are blocked while the handler
    // runs.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file that meets its size limit fails the write, which is reported, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

bool stopRequested()
{
    return g_stopRequested != 0;
}

// Sleeps in slices of at most 50 ms so a stop is noticed within about 50 ms. For example, 120 ms
// sleeps 50, 50 and 20 ms. It returns true when the time has passed and false when a stop was
// requested, including one raised before the call.
bool sleepUnlessStopped(int milliseconds)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!g_stopRequested) {
        const auto left = duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    return false;
}

} // namespace zlt::ctl
