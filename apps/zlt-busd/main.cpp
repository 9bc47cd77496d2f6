// zlt-busd: a bus of simulated devices answering the ZLT wire protocol on a
// pseudo-terminal (printed on the first line) or on a serial port.

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"
#include "sim/server/ReplayServer.h"

#include "bus/protocol/Commands.h"
#include "cli/CommandLine.h"

#include <QCommandLineParser>

#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Usage text that heads the help output, printed on standard output for --help and on standard
// error after any argument error; its two forms are a simulated bus and the replay of a capture.
const char *const kSummary =
    "Usage: zlt-busd [--bus FILE | --bus-text TEXT] [--port DEVICE] [--baud N]\n"
    "                [--turnaround MS] [--no-pacing] [--fault FAULT]... [--control]\n"
    "       zlt-busd --replay FILE.pcapng [--replay-speed X] [--port DEVICE] [--control]\n"
    "Serves simulated ZLT devices over the wire protocol, or the devices of a\n"
    "capture. Without --port it creates a pseudo-terminal and prints its path on\n"
    "the first line.";

// The same list is given to zlt::preParse and to the parser, with --help and --version appended
// from zlt::helpAndVersionOptions.
QList<QCommandLineOption> busdOptions()
{
    // Each option gets one long name; an empty valueName makes a flag that takes no value, as
    // --no-pacing and --control are.
    auto option = [](const char *name, const char *description, const char *valueName = "") {
        return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
    };
    return QList<QCommandLineOption>{
               option("bus", "Bus description file (default: one device of each model).", "FILE"),
               option("bus-text", "Bus description given inline, lines separated by ';'.", "TEXT"),
               option("port", "Serve on this serial port instead of a pseudo-terminal.", "DEVICE"),
               option("baud", "Rate of the devices at start (default 9600).", "N"),
               option("turnaround", "Delay before every reply (default 2).", "MS"),
               option("no-pacing", "Do not wait the wire time of each frame on a pseudo-terminal."),
               option("fault",
                      "Line fault KIND[@ADDRESS][=VALUE][xCOUNT]; KIND is silence, flip, truncate, late, noise, "
                      "wrong-address, baud, hangup. May be given more than once.",
                      "FAULT"),
               option("control", "Read commands from standard input, one a line: 'fault FAULT', 'clear', "
                                 "'silent ADDRESS on|off', 'quit'."),
               option("replay", "Serve the devices of a capture: each request gets the reply the capture holds "
                                "for it.", "FILE"),
               option("replay-speed", "With --replay: the capture's timing divided by X (default 1).", "X"),
           }
        + zlt::helpAndVersionOptions();
}

// What parseArguments takes from the command line: options carries pacing, baud rate and
// turnaround to the BusServer, and faults are added to the server in the order given, once its
// port is open.
struct Arguments {
    std::string busFile;
    std::string busText;
    std::string port;
    zlt::sim::BusServer::Options options;
    std::vector<zlt::sim::WireFault> faults;
    std::string replay;        // a capture to serve instead of simulated devices
    // Divides the capture's timing, so 2 halves every delay and 0.5 doubles it; only
    // --replay-speed changes it, and checkReplay holds it above 0 and at most 1000.
    double replaySpeed = 1;
    bool control = false;
    bool help = false;
    bool version = false;
};

// Takes only a whole decimal from 0 to 10000000 with nothing after it: "9600" gives 9600, while
// "96x" leaves end on 'x' and "-5" is below 0, so both fail and value is left as it was.
bool readNumber(const std::string &text, int &value)
{
    char *end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol of "" gives 0 with end already on the terminator,
    // which would otherwise pass as 0.
    if (text.empty() || *end || number < 0 || number > 10000000)
        return false;
    value = int(number);
    return true;
}

// --bus and --bus-text, when given, must say something, and only one of them may be given.
bool checkBusSource(const QCommandLineParser &parser, const Arguments &args, std::string &error)
{
    // isSet is true even for an option given an empty value, so emptiness is checked on the value
    // itself.
    const bool file = parser.isSet(QStringLiteral("bus"));
    const bool text = parser.isSet(QStringLiteral("bus-text"));
    if (file && text)
        error = "--bus and --bus-text: give one of them";
    else if (file && args.busFile.empty())
        error = "--bus: no file name given";
    else if (text && args.busText.find_first_not_of(" \t\r\n;") == std::string::npos)
        error = "--bus-text: no bus description given";
    // Success is judged by error staying empty, so the caller must pass it empty.
    return error.empty();
}

// --replay serves what a capture holds: nothing of a simulated bus goes with it.
bool checkReplay(const QCommandLineParser &parser, Arguments &args, std::string &error)
{
    const bool replay = parser.isSet(QStringLiteral("replay"));
    // --replay-speed is parsed even without --replay, so that it is refused rather than ignored.
    if (parser.isSet(QStringLiteral("replay-speed"))) {
        const QString text = parser.value(QStringLiteral("replay-speed"));
        bool ok = false;
        args.replaySpeed = text.toDouble(&ok);
        if (!replay)
            error = "--replay-speed goes with --replay FILE";
        else if (!ok || !(args.replaySpeed > 0) || args.replaySpeed > 1000)
            error = "--replay-speed: not a factor above 0 and up to 1000: " + text.toStdString();
        if (!error.empty())
            return false;
    }
    if (!replay)
        return true;
    args.replay = parser.value(QStringLiteral("replay")).toStdString();
    if (args.replay.empty()) {
        error = "--replay: no capture file given";
        return false;
    }
    // Any of these options, once given, ends the parse with an error; --port and --control are the
    // only server options a replay keeps.
    for (const char *other : {"bus", "bus-text", "baud", "turnaround", "no-pacing", "fault"}) {
        if (parser.isSet(QLatin1String(other))) {
            error = std::string("--replay serves the devices and the timing of its capture: --") + other
                    + " cannot go with it";
            return false;
        }
    }
    return true;
}

// Steps run in a fixed order: preParse on the words after the program name, then Qt's parse, then
// a refusal of positional words, then each value; the first problem sets error and returns false.
// Help and version are read here but only acted on in main, so an invalid --baud given with --help
// still fails.
bool parseArguments(const QStringList &arguments, QCommandLineParser &parser, Arguments &args, std::string &error)
{
    const QList<QCommandLineOption> options = busdOptions();
    zlt::setUpParser(parser, false);
    parser.addOptions(options);
    // QCommandLineParser::parse treats its first element as the program name, so it is put back in
    // front of the words preParse may have rewritten.
    QStringList words = arguments.mid(1);
    QString unused;
    QString message = zlt::preParse(words, options, {}, unused);
    if (message.isEmpty() && !parser.parse(QStringList{arguments.value(0)} + words))
        message = zlt::parseErrorText(parser, words);
    if (message.isEmpty() && !parser.positionalArguments().isEmpty())
        message = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    if (!message.isEmpty()) {
        error = message.toStdString();
        return false;
    }
    auto text = [&parser](const char *name) { return parser.value(QLatin1String(name)).toStdString(); };
    args.help = parser.isSet(QStringLiteral("help"));
    args.version = parser.isSet(QStringLiteral("version"));
    args.busFile = text("bus");
    args.busText = text("bus-text");
    if (!checkBusSource(parser, args, error))
        return false;
    args.port = text("port");
    // "auto" is refused by name instead of being passed to openPort as a device path.
    if (args.port == "auto") {
        // The other programs search for a bus with it; a server has none to find.
        error = "--port auto searches for a bus, which zlt-busd serves: name the port to serve on";
        return false;
    }
    // Pacing is on unless --no-pacing is given.
    args.options.pacing = !parser.isSet(QStringLiteral("no-pacing"));
    args.control = parser.isSet(QStringLiteral("control"));
    int number = 0;
    if (parser.isSet(QStringLiteral("baud"))) {
        // The number must both parse and be one of the protocol's rates: "9601" parses but
        // isBaudRate refuses it.
        if (!readNumber(text("baud"), number) || !zlt::protocol::isBaudRate(number)) {
            error = "--baud: not one of " + zlt::protocol::baudRateList(", ") + ": " + text("baud");
            return false;
        }
        args.options.baudRate = number;
    }
    if (parser.isSet(QStringLiteral("turnaround"))) {
        if (!readNumber(text("turnaround"), number)) {
            error = "--turnaround: not a number of milliseconds: " + text("turnaround");
            return false;
        }
        args.options.turnaroundMs = number;
    }
    // Faults are parsed in the order given; the first one WireFault::parse refuses stops the parse
    // with its error.
    for (const QString &value : parser.values(QStringLiteral("fault"))) {
        zlt::sim::WireFault fault;
        if (!zlt::sim::WireFault::parse(value.toStdString(), fault, error))
            return false;
        args.faults.push_back(fault);
    }
    // The replay check comes last, so bus, baud and fault values are validated even with --replay,
    // before the conflict between them is reported.
    return checkReplay(parser, args, error);
}

// Reads control lines from standard input (with --control) until a signal, a
// 'quit' or, without --control, forever; each line's answer goes to standard output.
void serve(bool control, int signalFd, const std::function<std::string(const std::string &, bool &)> &answer)
{
    // quit is set by answer; lines after a 'quit' in the same read are never answered.
    bool quit = false;
    std::string line;
    // The signal descriptor is always watched; standard input only while control is true, since
    // poll is given a count of 2 or 1.
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (!quit) {
        // A failed poll, such as one interrupted, is retried; the timeout of -1 waits without
        // limit.
        if (poll(fds, control ? 2 : 1, -1) < 0)
            continue;
        // A pending signal ends serving before any further input is read; the signal itself is
        // left unread in the descriptor.
        if (fds[0].revents & POLLIN)
            break;
        // POLLHUP also leads to a read, so a closed input returns 0 and turns control off instead
        // of spinning on poll.
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
            continue;
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            control = false;  // standard input closed: keep serving until a signal
            continue;
        }
        // Bytes gather until a newline; a partial line waits for the next read.
        line.append(chunk, size_t(n));
        // Each whole line is answered in order and erased with its newline: "clear\nquit\nfault
        // x\n" answers 'clear' and 'quit', then the loop stops and "fault x" gets no answer.
        for (size_t end; !quit && (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            std::printf("%s\n", answer(line.substr(0, end), quit).c_str());
            // Flushed after each answer so a program driving --control through a pipe reads it at
            // once.
            std::fflush(stdout);
        }
    }
}

// Serves the capture `args.replay`; the exit status.
int replay(const Arguments &args, int signalFd)
{
    // A capture that cannot be loaded exits with 2, like an argument error; a port that cannot be
    // opened exits with 1.
    zlt::sim::ReplayScript script;
    std::string error;
    if (!script.load(args.replay, error)) {
        std::fprintf(stderr, "zlt-busd: --replay %s\n", error.c_str());
        return 2;
    }
    zlt::sim::ReplayServer server(std::move(script), args.replaySpeed);
    // Whatever the server reports through onUnseen goes to standard error with a "zlt-busd:
    // replay:" prefix.
    server.onUnseen([](const std::string &text) { std::fprintf(stderr, "zlt-busd: replay: %s\n", text.c_str()); });
    // No --port means a pseudo-terminal; otherwise the named serial port is opened.
    const bool opened = args.port.empty() ? server.openPseudoTerminal(error) : server.openPort(args.port, error);
    if (!opened) {
        std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        return 1;
    }
    // The path is printed and flushed before start, so a caller reading the first line can open it
    // as soon as the server runs.
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);
    server.start();
    serve(args.control, signalFd, [](const std::string &line, bool &quit) -> std::string {
        quit = line == "quit";
        return quit ? "ok" : "error: a replay serves its capture as it is; only 'quit' is taken";
    });
    // Reached after a signal, a 'quit', or, without --control, only a signal.
    server.stop();
    return 0;
}

// One control line; the answer is "ok" or "error: ...".
std::string control(const std::string &line, zlt::sim::SimulatedBus &bus, zlt::sim::BusServer &server, bool &quit)
{
    if (line == "quit") {
        quit = true;
        return "ok";
    }
    if (line == "clear") {
        server.clearFaults();
        bus.clearFaults();
        return "ok";
    }
    // rfind at position 0 is a prefix test; substr(6) drops "fault " and leaves the fault text for
    // WireFault::parse.
    if (line.rfind("fault ", 0) == 0) {
        zlt::sim::WireFault fault;
        std::string error;
        if (!zlt::sim::WireFault::parse(line.substr(6), fault, error))
            return "error: " + error;
        // A fault goes to the server only, while 'clear' clears the faults of both the server and
        // the bus.
        server.addFault(fault);
        return "ok";
    }
    int address = 0;
    // %7s leaves room for the terminator in the 8-byte state; "silent 3 on" gives address 3 and
    // "on", so device 3 is made silent, while "silent 3 maybe" falls through to the
    // unknown-command answer. Words after the state are ignored.
    char state[8] = {};
    if (std::sscanf(line.c_str(), "silent %d %7s", &address, state) == 2
        && (!std::strcmp(state, "on") || !std::strcmp(state, "off")))
        return bus.setSilent(address, !std::strcmp(state, "on")) ? "ok" : "error: no device at that address";
    return "error: unknown command '" + line + "'";
}

} // namespace

int main(int argc, char **argv)
{
    // argv[0] is kept, since parseArguments drops it itself and puts it back for the parser.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Arguments args;
    std::string error;
    QCommandLineParser parser;
    // An argument error prints the message, then the help text, on standard error and exits with
    // 2.
    if (!parseArguments(arguments, parser, args, error)) {
        std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        std::fputs(qPrintable(zlt::helpText(parser, QLatin1String(kSummary))), stderr);
        return 2;
    }
    if (args.help) {
        std::fputs(qPrintable(zlt::helpText(parser, QLatin1String(kSummary))), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("zlt-busd %s\n", ZLT_VERSION);
        return 0;
    }

    // SIGTERM and SIGINT arrive through a descriptor, so every thread keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // SIGHUP is blocked and read through the descriptor as well; the mask is set before any server
    // thread starts, so threads created later inherit it.
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    // A replay branches off here, before any bus description is read.
    if (!args.replay.empty())
        return replay(args, signalFd);

    // checkBusSource lets at most one of --bus and --bus-text through; with neither, the default
    // bus of one device of each model is served.
    std::optional<zlt::sim::BusDescription> description;
    if (!args.busFile.empty())
        description = zlt::sim::BusDescription::load(args.busFile, error);
    else if (!args.busText.empty())
        description = zlt::sim::BusDescription::parse(args.busText, "--bus-text", error);
    else
        description = zlt::sim::BusDescription::defaultBus();
    if (!description) {
        std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        return 2;
    }

    // bus is declared before server, so server, which is given bus, is destroyed first.
    zlt::sim::SimulatedBus bus(*description);
    zlt::sim::BusServer server(bus, args.options);
    const bool opened = args.port.empty() ? server.openPseudoTerminal(error) : server.openPort(args.port, error);
    if (!opened) {
        std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        return 1;
    }
    // Faults from the command line are added only once the port is open.
    for (const zlt::sim::WireFault &fault : args.faults)
        server.addFault(fault);
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);
    server.start();
    serve(args.control, signalFd,
          [&](const std::string &line, bool &quit) { return control(line, bus, server, quit); });
    // The server stops before bus and server leave scope.
    server.stop();
    return 0;
}
