// The serial driver against zlt-busd on a pseudo-terminal, through libzltdrv as
// any program would use it:
//   reads_share_wta_BAUD     T7 position reads per second over the wire limit
//                            with zlt-busd's default turnaround
//   reads_share_w0_ta0_BAUD  the same with turnaround 0, over the bare wire limit
//   scan_9600_s              InitializeZLT finding the four devices of the default bus
//   autobaud_s               InitializeZLT starting at 9600, devices at 115200
//
//   bench_wire ZLT-BUSD [ROUNDS]

#include "BenchRow.h"
#include "ServerProcess.h"

#include "bus/protocol/Commands.h"
#include "sim/server/BusServer.h"
#include "zltdrv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace zlt::protocol;

constexpr int kT7Address = 3;   // the default bus's T7
constexpr double kReadSeconds = 0.3;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string lastError()
{
    char text[512] = {};
    GetLastErrorText(text);
    return text;
}

// Opens the bus on `path`, starting at `baud`; false after printing why.
bool open(const std::string &path, int32_t baud, int32_t flags)
{
    CloseZLT();
    setenv("ZLT_PORT", path.c_str(), 1);
    setenv("ZLT_BAUD", std::to_string(baud).c_str(), 1);
    if (InitializeZLT(0, flags) != 0) {
        std::fprintf(stderr, "bench_wire: InitializeZLT on %s: %s\n", path.c_str(), lastError().c_str());
        return false;
    }
    return true;
}

// T7 position reads per second over `kReadSeconds`; -1 on a failed read.
double readsPerSecond()
{
    int32_t position = 0;
    int reads = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kReadSeconds));
    while (Clock::now() < end) {
        if (T7GetPosition(kT7Address, &position) != 0) {
            std::fprintf(stderr, "bench_wire: T7GetPosition: %s\n", lastError().c_str());
            return -1;
        }
        ++reads;
    }
    return reads / seconds(Clock::now() - start);
}

// Reads per second at each rate over the wire's own limit with `turnaroundMs`
// added per read; false when a server or a read failed.
bool readShares(const std::string &busd, int rounds, int turnaroundMs, const char *prefix, const char *target)
{
    const CommandInfo &read = commandInfo(Command::T7GetPosition);
    for (const int32_t baud : kBaudRates) {
        zlt::bench::ServerProcess server({busd, "--baud", std::to_string(baud), "--turnaround",
                                          std::to_string(turnaroundMs)});
        if (!server.ok() || !open(server.path(), baud, 0)) {
            std::fprintf(stderr, "bench_wire: %s\n", server.error().c_str());
            return false;
        }
        const double limitUs = double(wireTimeUs(requestSize(read), baud) + wireTimeUs(replySize(read), baud))
                               + 1000.0 * turnaroundMs;
        const double limit = 1e6 / limitUs;
        std::vector<double> shares;
        for (int round = 0; round < rounds; ++round) {
            const double rate = readsPerSecond();
            if (rate < 0)
                return false;
            shares.push_back(rate / limit);
        }
        std::printf("%6d baud, turnaround %d ms: %.1f reads/s of %.1f\n", baud, turnaroundMs,
                    zlt::bench::quantile(shares, 0.5) * limit, limit);
        zlt::bench::addRow(prefix + std::to_string(baud), "share", shares, target);
        CloseZLT();
    }
    return true;
}

// Seconds of InitializeZLT(0, 1) from a driver starting at 9600, per round.
bool scanTimes(const std::string &busd, int rounds, int32_t devicesBaud, const char *id, const char *target)
{
    zlt::bench::ServerProcess server({busd, "--baud", std::to_string(devicesBaud)});
    if (!server.ok()) {
        std::fprintf(stderr, "bench_wire: %s\n", server.error().c_str());
        return false;
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        CloseZLT();
        const auto start = Clock::now();
        if (!open(server.path(), 9600, 1))
            return false;
        times.push_back(seconds(Clock::now() - start));
        // Back to 9600 for the next round, as after a power cycle.
        if (devicesBaud != 9600 && ResetZLT() != 0) {
            std::fprintf(stderr, "bench_wire: ResetZLT: %s\n", lastError().c_str());
            return false;
        }
        if (devicesBaud != 9600 && SetBaudRate(devicesBaud) != 0) {
            std::fprintf(stderr, "bench_wire: SetBaudRate: %s\n", lastError().c_str());
            return false;
        }
    }
    CloseZLT();
    std::printf("%s: %.3f s (median)\n", id, zlt::bench::quantile(times, 0.5));
    zlt::bench::addRow(id, "s", times, target);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_wire ZLT-BUSD [ROUNDS]\n");
        return 2;
    }
    const std::string busd = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int turnaround = zlt::sim::BusServer::Options{}.turnaroundMs;
    bool ok = readShares(busd, rounds, turnaround, "reads_share_wta_", ">= 0.95");
    ok = readShares(busd, rounds, 0, "reads_share_w0_ta0_", ">= 0.85") && ok;
    ok = scanTimes(busd, rounds, 9600, "scan_9600_s", "<= 0.4") && ok;
    ok = scanTimes(busd, rounds, 115200, "autobaud_s", "<= 1") && ok;
    return ok ? 0 : 1;
}
