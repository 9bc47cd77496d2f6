// zlt-busd: a bus of simulated devices answering the ZLT wire protocol on a
// pseudo-terminal (printed on the first line) or on a serial port.

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"

#include "bus/protocol/Commands.h"

#include <csignal>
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

const char *const kUsage =
    "usage: zlt-busd [--bus FILE | --bus-text TEXT] [--port DEVICE] [--baud N]\n"
    "                [--turnaround MS] [--no-pacing] [--fault FAULT]... [--control]\n"
    "Serves simulated ZLT devices over the wire protocol. Without --port it creates\n"
    "a pseudo-terminal and prints its path on the first line.\n"
    "  --bus FILE       bus description file (default: one device of each model)\n"
    "  --bus-text TEXT  bus description given inline, lines separated by ';'\n"
    "  --port DEVICE    serve on this serial port instead of a pseudo-terminal\n"
    "  --baud N         rate of the devices at start (default 9600)\n"
    "  --turnaround MS  delay before every reply (default 2)\n"
    "  --no-pacing      do not wait the wire time of each frame on a pseudo-terminal\n"
    "  --fault FAULT    line fault KIND[@ADDRESS][=VALUE][xCOUNT]; KIND is silence, flip,\n"
    "                   truncate, late, noise, wrong-address, baud, hangup\n"
    "  --control        read commands from standard input, one a line:\n"
    "                   'fault FAULT', 'clear', 'silent ADDRESS on|off', 'quit'\n";

struct Arguments {
    std::string busFile;
    std::string busText;
    std::string port;
    zlt::sim::BusServer::Options options;
    std::vector<zlt::sim::WireFault> faults;
    bool control = false;
};

bool readNumber(const char *text, int &value)
{
    char *end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (!*text || *end || number < 0 || number > 10000000)
        return false;
    value = int(number);
    return true;
}

bool parseArguments(int argc, char **argv, Arguments &args, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() -> const char * { return argv[++i]; };
        int number = 0;
        if (option == "--no-pacing") {
            args.options.pacing = false;
        } else if (option == "--control") {
            args.control = true;
        } else if (!hasValue) {
            error = option == "--help" ? "" : "unknown option or missing value: " + option;
            return false;
        } else if (option == "--bus") {
            args.busFile = value();
        } else if (option == "--bus-text") {
            args.busText = value();
        } else if (option == "--port") {
            args.port = value();
        } else if (option == "--baud") {
            if (!readNumber(value(), number) || !zlt::protocol::isBaudRate(number)) {
                error = std::string("--baud: not one of 9600, 19200, 38400, 57600, 115200: ") + argv[i];
                return false;
            }
            args.options.baudRate = number;
        } else if (option == "--turnaround") {
            if (!readNumber(value(), number)) {
                error = std::string("--turnaround: not a number of milliseconds: ") + argv[i];
                return false;
            }
            args.options.turnaroundMs = number;
        } else if (option == "--fault") {
            zlt::sim::WireFault fault;
            if (!zlt::sim::WireFault::parse(value(), fault, error))
                return false;
            args.faults.push_back(fault);
        } else {
            error = "unknown option: " + option;
            return false;
        }
    }
    return true;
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
    if (line.rfind("fault ", 0) == 0) {
        zlt::sim::WireFault fault;
        std::string error;
        if (!zlt::sim::WireFault::parse(line.substr(6), fault, error))
            return "error: " + error;
        server.addFault(fault);
        return "ok";
    }
    int address = 0;
    char state[8] = {};
    if (std::sscanf(line.c_str(), "silent %d %7s", &address, state) == 2
        && (!std::strcmp(state, "on") || !std::strcmp(state, "off")))
        return bus.setSilent(address, !std::strcmp(state, "on")) ? "ok" : "error: no device at that address";
    return "error: unknown command '" + line + "'";
}

} // namespace

int main(int argc, char **argv)
{
    Arguments args;
    std::string error;
    if (!parseArguments(argc, argv, args, error)) {
        if (!error.empty())
            std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        std::fputs(kUsage, stderr);
        return error.empty() ? 0 : 2;
    }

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

    // SIGTERM and SIGINT arrive through a descriptor, so every thread keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    zlt::sim::SimulatedBus bus(*description);
    zlt::sim::BusServer server(bus, args.options);
    const bool opened = args.port.empty() ? server.openPseudoTerminal(error) : server.openPort(args.port, error);
    if (!opened) {
        std::fprintf(stderr, "zlt-busd: %s\n", error.c_str());
        return 1;
    }
    for (const zlt::sim::WireFault &fault : args.faults)
        server.addFault(fault);
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);
    server.start();

    bool quit = false;
    std::string line;
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (!quit) {
        if (poll(fds, args.control ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
            continue;
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            args.control = false;  // standard input closed: keep serving until a signal
            continue;
        }
        line.append(chunk, size_t(n));
        for (size_t end; !quit && (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            std::printf("%s\n", control(line.substr(0, end), bus, server, quit).c_str());
            std::fflush(stdout);
        }
    }
    server.stop();
    return 0;
}
