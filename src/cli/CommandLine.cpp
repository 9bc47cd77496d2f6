/*
 * Turns program arguments into Options and supplies the parsing pieces that zlt-explorer shares
 * with the other programs built around QCommandLineParser. Arguments first go through preParse,
 * which catches a value-taking option left without its value and lifts the optional --simulate
 * FILE out of the list. They are then parsed by a parser prepared by setUpParser, and
 * readBusOptions and parseCommandLine turn the result into Options fields, keeping the first
 * problem found as a one-line error. splitByPort fans out a command line with several --port
 * options into one command line per line. hideNegativeNumbers and showNegativeNumbers wrap a
 * command's words so that values such as -5 get through the parser, and helpText and
 * parseErrorText reshape the parser's own texts.
 */
#include "CommandLine.h"

#include "bus/drivers/PortSearch.h"
#include "bus/protocol/Commands.h"

#include <QHash>

namespace zlt {

namespace {

// Put before a negative number so the parser takes it as a word.
constexpr QChar kNumberMark = QChar(0x1F);

// What an option's value is, for "option --port needs a device path".
QString neededValue(const QString &name, const QString &valueName)
{
    // An option not listed here is described by its value name, so one whose value name is FILE
    // reads 'a value (FILE)'.
    static const QHash<QString, QString> known{
        {QStringLiteral("port"), QStringLiteral("a device path")},
        {QStringLiteral("driver"), QStringLiteral("the path of a driver library")},
        {QStringLiteral("baud"), QStringLiteral("a rate")},
        {QStringLiteral("workspace"), QStringLiteral("a workspace file")},
    };
    return known.value(name, QStringLiteral("a value (%1)").arg(valueName));
}

// The option name in an argument: "port" for "--port", "-port" and "--port=x".
QString optionName(const QString &argument)
{
    // Every leading dash is removed, so '-port' and '--port' both give 'port', and only the text
    // before the first '=' is kept. A lone '-' gives an empty name.
    QString name = argument;
    while (name.startsWith(u'-'))
        name.remove(0, 1);
    return name.section(u'=', 0, 0);
}

const QCommandLineOption *findOption(const QList<QCommandLineOption> &options, const QString &name)
{
    // Any alias matches, so 'h' and 'help' both find the help option. The returned pointer points
    // into `options` and is valid only while that list lives unchanged.
    for (const QCommandLineOption &option : options) {
        if (option.names().contains(name))
            return &option;
    }
    return nullptr;
}

} // namespace

namespace {

QList<QCommandLineOption> explorerOptions()
{
    // The order is the shared bus options, the explorer's own four, then help and version.
    // parseCommandLine and usageText both build the list from here, so the help table lists
    // exactly what is parsed.
    return busOptions()
        + QList<QCommandLineOption>{QCommandLineOption(QStringLiteral("demo"),
                                                       QStringLiteral("Start straight in demonstration mode.")),
                                    QCommandLineOption(QStringLiteral("no-restore"),
                                                       QStringLiteral("Start with the first layout, not as the last "
                                                                      "run left it; what was stored is kept.")),
                                    QCommandLineOption(QStringLiteral("workspace"),
                                                       QStringLiteral("Open the lines, windows and views of the "
                                                                      "workspace FILE with no prompts; a line whose "
                                                                      "port cannot be found stays disconnected and "
                                                                      "is named on standard error."),
                                                       QStringLiteral("FILE")),
                                    QCommandLineOption(QStringLiteral("read-only"),
                                                       QStringLiteral("With --workspace: no setting is written to any "
                                                                      "device."))}
        + helpAndVersionOptions();
}

} // namespace

void setUpParser(QCommandLineParser &parser, bool stopAtCommand)
{
    // With ParseAsLongOptions, '-port' is the long option port rather than a run of single
    // letters. With stopAtCommand, everything from the first positional word on goes unparsed into
    // positionalArguments, so the command's own words are not read as the program's options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(stopAtCommand ? QCommandLineParser::ParseAsPositionalArguments
                                                                : QCommandLineParser::ParseAsOptions);
}

QList<QCommandLineOption> helpAndVersionOptions()
{
    return {
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this text and exit.")),
        QCommandLineOption(QStringLiteral("version"), QStringLiteral("Show the version and exit.")),
    };
}

QList<QCommandLineOption> busOptions()
{
    return {
        QCommandLineOption(QStringLiteral("port"),
                           QStringLiteral("Open the bus on the serial port DEVICE (auto: search every serial "
                                          "port for devices), or on a line "
                                          "served over the network: tcp://HOST:PORT (raw; its server fixes the "
                                          "rate) or rfc2217://HOST:PORT (the driver sets the rate); "
                                          "?margin=MS after either waits MS more for every reply (default 20)."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("baud"),
                           QStringLiteral("Start at N baud: 9600 (default), 19200, 38400, 57600, 115200."),
                           QStringLiteral("N")),
        // Its FILE is optional, which the parser cannot express: preParse takes it out.
        QCommandLineOption(QStringLiteral("simulate"),
                           QStringLiteral("Run on simulated devices: the built-in bus of one device of each model, "
                                          "or the bus described in FILE (--simulate FILE or --simulate=FILE).")),
        QCommandLineOption(QStringLiteral("driver"), QStringLiteral("Open the bus through a driver library."),
                           QStringLiteral("PATH")),
    };
}

QString preParse(QStringList &arguments, const QList<QCommandLineOption> &options,
                 const std::function<bool(const QString &)> &commandWord, QString &simulateFile,
                 const std::function<QString(const QString &name, const QString &valueName)> &missing)
{
    // Walks only the program's own options. A '--' ends the walk, and when a command-word test is
    // given, the first plain word ends it too, because what follows belongs to the command.
    // Without a test, plain words are stepped over and left for the parser.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(u'-') || argument.size() == 1) {
            if (commandWord)
                break;  // the command and its own words
            continue;
        }
        const QString name = optionName(argument);
        const bool joined = argument.contains(u'=');
        const bool hasNext = i + 1 < arguments.size();
        if (name == QLatin1String("simulate")) {
            if (joined) {
                // '--simulate=FILE' becomes a bare '--simulate' because the option is declared
                // without a value and the parser would refuse one. Everything after the first '='
                // is the file, so '--simulate=a=b' gives 'a=b', and '--simulate=' gives an empty
                // file, which means the built-in bus.
                simulateFile = argument.section(u'=', 1);
                arguments[i] = QStringLiteral("--simulate");
            } else if (hasNext && !arguments[i + 1].startsWith(u'-')
                       && !(commandWord && commandWord(arguments[i + 1]))) {
                // takeAt removes the file from the list, so the loop's next step reaches the word
                // after it. With '--simulate list', where 'list' is a command word, no file is
                // taken and 'list' stays the command.
                simulateFile = arguments.takeAt(i + 1);
            }
            continue;
        }
        const QCommandLineOption *option = findOption(options, name);
        // Flags, unknown names and '--opt=value' need no look-ahead. Unknown names are left for
        // the parser, which reports them through parseErrorText.
        if (!option || option->valueName().isEmpty() || joined)
            continue;
        // A following word that starts with a single dash still counts as the value. Only a '--'
        // word or the end of the list counts as missing, as in '--port --simulate', and the first
        // such option ends the walk with its error.
        if (!hasNext || arguments[i + 1].startsWith(QLatin1String("--"))) {
            if (missing)
                return missing(name, option->valueName());
            return QStringLiteral("option --%1 needs %2").arg(name, neededValue(name, option->valueName()));
        }
        // Skipping the value stops it from being read as an option or as the start of the command.
        // In '--port auto', for example, 'auto' is never tested as a command word.
        ++i;  // its value
    }
    return {};
}

std::vector<QStringList> splitByPort(const QStringList &arguments, const QList<QCommandLineOption> &options,
                                     const std::function<bool(const QString &)> &commandWord)
{
    struct Line {
        QStringList port;  // "--port" and its value, as given
        QStringList baud;
    };
    QStringList common;  // every other option, with its value
    QStringList sharedBaud;
    std::vector<Line> lines;
    qsizetype i = 0;
    for (; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Only the leading options are split. The first plain word, '-' or '--' starts the rest,
        // which every split line receives unchanged.
        if (argument == QLatin1String("--") || !argument.startsWith(u'-') || argument.size() == 1)
            break;  // the command and its words
        const QString name = optionName(argument);
        const QCommandLineOption *option = findOption(options, name);
        QStringList taken{argument};
        // A value-taking option written without '=' carries its next word along, so the pair moves
        // as one unit into its line or into `common`.
        if (option && !option->valueName().isEmpty() && !argument.contains(u'=')) {
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                return {arguments};  // left to preParse to name
            taken << arguments[++i];
        }
        else if (name == QLatin1String("simulate") && !argument.contains(u'=') && i + 1 < arguments.size()
                 && !arguments[i + 1].startsWith(u'-') && !(commandWord && commandWord(arguments[i + 1])))
            taken << arguments[++i];  // its optional FILE
        // Each --port opens a line. A --baud after a port belongs to the latest line, and a later
        // one replaces it. A --baud before any port is the shared rate. Example: '--baud 19200
        // --port A --port B --baud 38400 list' gives '--port A --baud 19200 list' and '--port B
        // --baud 38400 list'.
        if (name == QLatin1String("port"))
            lines.push_back({taken, {}});
        else if (name == QLatin1String("baud") && !lines.empty())
            lines.back().baud = taken;
        else if (name == QLatin1String("baud"))
            sharedBaud = taken;
        else
            common << taken;
    }
    // With one --port or none, the arguments come back in their original order, unrearranged.
    if (lines.size() < 2)
        return {arguments};
    const QStringList rest = arguments.mid(i);
    std::vector<QStringList> split;
    for (const Line &line : lines)
        split.push_back(common + line.port + (line.baud.isEmpty() ? sharedBaud : line.baud) + rest);
    return split;
}

QString lineLabel(const QString &port)
{
    const qsizetype scheme = port.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        const QString rest = port.mid(scheme + 3);
        return rest.left(rest.indexOf(u'?') >= 0 ? rest.indexOf(u'?') : rest.size());
    }
    // A non-empty name from byIdNameOf replaces the path before the last '/'-separated part is
    // taken. With an empty one, '/dev/ttyUSB0' gives 'ttyUSB0'.
    const std::string byId = byIdNameOf(port.toStdString());
    return (byId.empty() ? port : QString::fromStdString(byId)).section(u'/', -1);
}

QString parseErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Only the first unknown option is reported. It is looked up among the arguments so that the
    // message shows it as typed, dashes included and any '=value' dropped: '-prot=3' gives
    // "unknown option '-prot'". When no argument matches, '--' is put before the bare name.
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    for (const QString &argument : arguments) {
        if (argument.startsWith(u'-') && optionName(argument) == unknown.first())
            return QStringLiteral("unknown option '%1' (try --help)").arg(argument.section(u'=', 0, 0));
    }
    return QStringLiteral("unknown option '--%1' (try --help)").arg(unknown.first());
}

void readBusOptions(const QCommandLineParser &parser, const QString &simulateFile, Options &o)
{
    // optionNames lists an option once for each time it was given. '--port A --port B' therefore
    // counts two and is refused just like '--port A --simulate'.
    int busChoices = 0;
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("simulate") || name == QLatin1String("port") || name == QLatin1String("driver"))
            ++busChoices;
    }
    // When several bus options are set, the last of these checks decides o.bus, but the count
    // below turns that case into an error anyway.
    if (parser.isSet(QStringLiteral("simulate"))) {
        o.bus = Options::Bus::Simulate;
        o.busFile = simulateFile;
    }
    if (parser.isSet(QStringLiteral("port"))) {
        o.bus = Options::Bus::Port;
        o.port = parser.value(QStringLiteral("port"));
    }
    if (parser.isSet(QStringLiteral("driver"))) {
        o.bus = Options::Bus::Library;
        o.libraryPath = parser.value(QStringLiteral("driver"));
    }
    // The rate is checked before the combination rules, so an invalid rate is the error reported
    // even when other options also clash. parser.value gives the last --baud when several are
    // given.
    const bool baudGiven = parser.isSet(QStringLiteral("baud"));
    if (baudGiven) {
        const QString text = parser.value(QStringLiteral("baud"));
        bool ok = false;
        o.baud = text.toInt(&ok);
        if (!ok || !protocol::isBaudRate(o.baud)) {
            o.error = QStringLiteral("invalid baud rate '%1' (use %2)")
                          .arg(text, QString::fromStdString(protocol::baudRateList(" or ")));
            return;
        }
    }
    // A --baud with no bus option is accepted, because o.bus stays DefaultPort, a serial port.
    if (busChoices > 1)
        o.error = QStringLiteral("choose one of --simulate, --port and --driver");
    else if (o.demo && busChoices > 0)
        o.error = QStringLiteral("--demo runs without a bus; it cannot be combined with --simulate, --port or --driver");
    else if (baudGiven && o.bus != Options::Bus::Port && o.bus != Options::Bus::DefaultPort)
        o.error = QStringLiteral("--baud applies to a serial port only");
}

QString helpText(const QCommandLineParser &parser, const QString &usageLine, const QString &after)
{
    // The parser's text starts with its own usage line (the executable's path)
    // and an empty description; the option table follows.
    QString table = parser.helpText();
    // The table starts at the 'Options:' heading, and text without that heading leaves an empty
    // table. Trailing blank lines are chopped down to one final newline, so the '\n' put before
    // `after` leaves exactly one empty line between them.
    const qsizetype options = table.indexOf(QLatin1String("Options:"));
    table = options < 0 ? QString() : table.mid(options);
    while (table.endsWith(QLatin1String("\n\n")))
        table.chop(1);
    return usageLine + u'\n' + u'\n' + table + (after.isEmpty() ? QString() : u'\n' + after);
}

QStringList hideNegativeNumbers(const QStringList &arguments)
{
    QStringList result;
    for (const QString &argument : arguments) {
        // A word counts as a negative number when a digit or '.' follows its leading dash: '-5'
        // and '-.5' are marked, while '-v' and a lone '-' are not. After marking, the word no
        // longer starts with '-', so the parser takes it as positional.
        const bool negative = argument.size() > 1 && argument.startsWith(u'-')
            && (argument[1].isDigit() || argument[1] == u'.');
        result << (negative ? kNumberMark + argument : argument);
    }
    return result;
}

QStringList showNegativeNumbers(const QStringList &arguments)
{
    QStringList result;
    // Removes one leading mark from any word that has one, which undoes hideNegativeNumbers.
    for (const QString &argument : arguments)
        result << (argument.startsWith(kNumberMark) ? argument.mid(1) : argument);
    return result;
}

Options parseCommandLine(const QStringList &arguments)
{
    Options o;
    QCommandLineParser parser;
    setUpParser(parser, false);
    const QList<QCommandLineOption> options = explorerOptions();
    parser.addOptions(options);

    QStringList words = arguments;
    QString simulateFile;
    // No command-word test is passed, so plain words are skipped here and refused by the
    // positional check below. A missing-value error ends parsing before the parser runs.
    o.error = preParse(words, options, {}, simulateFile);
    if (!o.error.isEmpty())
        return o;
    // parse takes its first element as the executable, so a program name is put in front of the
    // words.
    if (!parser.parse(QStringList{QStringLiteral("zlt-explorer")} + words)) {
        o.error = parseErrorText(parser, words);
        return o;
    }
    // Only the first stray word is named. --simulate's file was already removed by preParse, so it
    // is not counted here.
    if (!parser.positionalArguments().isEmpty()) {
        o.error = QStringLiteral("unexpected argument '%1' (try --help)").arg(parser.positionalArguments().first());
        return o;
    }
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // This is read before readBusOptions, which tests o.demo against the bus options.
    o.demo = parser.isSet(QStringLiteral("demo"));
    o.noRestore = parser.isSet(QStringLiteral("no-restore"));
    readBusOptions(parser, simulateFile, o);
    o.workspace = parser.value(QStringLiteral("workspace"));
    o.readOnly = parser.isSet(QStringLiteral("read-only"));
    // An error from readBusOptions takes precedence over the workspace rules below.
    if (!o.error.isEmpty())
        return o;
    // '--workspace=' with nothing after the '=' passes preParse as a joined value and is caught by
    // the empty check. A workspace names its own lines, so any bus option, --baud or --demo is
    // refused alongside it.
    if (o.readOnly && !parser.isSet(QStringLiteral("workspace")))
        o.error = QStringLiteral("--read-only goes with --workspace FILE");
    else if (parser.isSet(QStringLiteral("workspace")) && o.workspace.isEmpty())
        o.error = QStringLiteral("option --workspace needs a workspace file");
    else if (!o.workspace.isEmpty() && (o.bus != Options::Bus::DefaultPort || o.demo || parser.isSet(QStringLiteral("baud"))))
        o.error = QStringLiteral("--workspace opens the lines it names; it cannot be combined with --simulate, --port, "
                                 "--driver, --baud or --demo");
    // With no bus option, the port comes from ZLT_PORT, or is 'auto' (the search of every serial
    // port) when that is unset. This replaces the kDefaultPort that Options starts with.
    if (o.bus == Options::Bus::DefaultPort)
        o.port = qEnvironmentVariable("ZLT_PORT", kPortSearch);
    return o;
}

QString usageText()
{
    // A separate parser with the same setup and options is built only for its option table.
    QCommandLineParser parser;
    setUpParser(parser, false);
    parser.addOptions(explorerOptions());
    return helpText(parser,
                    QStringLiteral("Usage: zlt-explorer [OPTION]\n"
                                   "Shows and sets the devices of a ZLT bus, one window per device."),
                    QStringLiteral("With no option the program opens the port ZLT_PORT names; without it,\n"
                                   "the port of the last connection that found devices, else it searches\n"
                                   "every serial port (ZLT_PORT_SEARCH: a colon-separated list of paths or\n"
                                   "patterns to search instead). --port auto asks for the search.\n"));
}

} // namespace zlt
