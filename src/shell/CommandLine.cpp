/*
 * Turns the program's arguments into an Options value and supplies the help text. parseCommandLine
 * reads the arguments once, left to right, and each option sets its fields. An option that needs a
 * value takes the next argument unless that argument starts with "--". The first error returns at
 * once with error set. Checks that involve several options run after the loop.
 */
#include "CommandLine.h"

namespace zlt {

namespace {

// These are the only rates --baud accepts.
bool isBaudRate(int value)
{
    return value == 9600 || value == 19200 || value == 38400 || value == 57600 || value == 115200;
}

} // namespace

Options parseCommandLine(const QStringList &arguments)
{
    Options o;
    // Counted rather than flagged, so a repeated option such as "--port a --port b" counts two and
    // is refused after the loop.
    int busChoices = 0;
    bool baudGiven = false;
    // Sets the message and returns the options as parsed so far; any field besides error may then
    // be partly filled.
    auto fail = [&o](const QString &message) {
        o.error = message;
        return o;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // Taking a value advances i, so the loop does not read that argument again as an option.
        auto value = [&](QString &out) {
            // A following option is never taken as a value: "--port --demo" fails because --port
            // is missing its path.
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                return false;
            out = arguments[++i];
            return true;
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
        } else if (arg == QLatin1String("--version")) {
            o.version = true;
        } else if (arg == QLatin1String("--demo")) {
            o.demo = true;
        } else if (arg == QLatin1String("--simulate")) {
            ++busChoices;
            o.bus = Options::Bus::Simulate;
            // The file is optional: "--simulate --demo" leaves busFile empty, takes the built-in
            // bus, and then fails the --demo check.
            value(o.busFile);
        } else if (arg == QLatin1String("--port")) {
            ++busChoices;
            o.bus = Options::Bus::Port;
            if (!value(o.port))
                return fail(QStringLiteral("option --port needs a device path"));
        } else if (arg == QLatin1String("--driver")) {
            ++busChoices;
            o.bus = Options::Bus::Library;
            if (!value(o.libraryPath))
                return fail(QStringLiteral("option --driver needs the path of a driver library"));
        } else if (arg == QLatin1String("--baud")) {
            QString text;
            if (!value(text))
                return fail(QStringLiteral("option --baud needs a rate"));
            bool ok = false;
            // The rate is stored before it is checked; if it is invalid, error is set as well.
            o.baud = text.toInt(&ok);
            if (!ok || !isBaudRate(o.baud))
                return fail(QStringLiteral("invalid baud rate '%1' (use 9600, 19200, 38400, 57600 or 115200)")
                                .arg(text));
            baudGiven = true;
        } else {
            // Any other argument, including one without dashes, ends parsing with an error.
            return fail(QStringLiteral("unknown option '%1' (try --help)").arg(arg));
        }
    }
    if (busChoices > 1)
        return fail(QStringLiteral("choose one of --simulate, --port and --driver"));
    if (o.demo && busChoices > 0)
        return fail(QStringLiteral("--demo runs without a bus; it cannot be combined with --simulate, --port or --driver"));
    // Without a bus option the bus stays DefaultPort, so --baud alone is allowed, but "--simulate
    // --baud 19200" is refused.
    if (baudGiven && o.bus != Options::Bus::Port && o.bus != Options::Bus::DefaultPort)
        return fail(QStringLiteral("--baud applies to a serial port only"));
    return o;
}

QString usageText()
{
    // The %1 in the text is filled with kDefaultPort.
    return QStringLiteral(
        "Usage: zlt-explorer [OPTION]\n"
        "Shows and sets the devices of a ZLT bus, one window per device.\n"
        "\n"
        "  --port DEVICE    open the bus on a serial port (default %1)\n"
        "  --baud N         start at N baud: 9600 (default), 19200, 38400, 57600, 115200\n"
        "  --simulate [FILE] run on simulated devices: the built-in bus of one device\n"
        "                   of each model, or the bus described in FILE\n"
        "  --driver PATH    open the bus through a driver library\n"
        "  --demo           start straight in demonstration mode\n"
        "  --help           show this text and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "With no option the program opens the default serial port.\n")
        .arg(kDefaultPort);
}

} // namespace zlt
