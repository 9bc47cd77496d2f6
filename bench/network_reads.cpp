// T7 position reads per second through a real ser2net over RFC 2217 on
// 127.0.0.1, at each line rate, as a share of the same reads on the local
// pseudo-terminal; the absolute rates are reported beside it.
//
//   bench_network_reads [SECONDS]     (default 0.5 s per round, three rounds per case)

#include "BenchRow.h"

#include "bus/status/ZltStatus.h"
#include "bus/drivers/SerialBus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"
#include "support/NetServers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every row written below carries this many round values.
constexpr int kRounds = 3;

// Reads per second over `seconds`; 0 when a read fails.
double readsPerSecond(zlt::SerialBus &bus, double seconds)
{
    using Clock = std::chrono::steady_clock;
    // The deadline ends the round, but the rate divides by the measured elapsed time, which the
    // last read may carry past `seconds`.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    long reads = 0;
    int32_t value = 0;
    while (Clock::now() < end) {
        // One failed read makes the whole round 0.
        if (bus.T7GetPosition(3, value) != zlt::ZLT_OK)
            return 0;
        ++reads;
    }
    return double(reads) / std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> rounds(zlt::SerialBus &bus, double seconds)
{
    std::vector<double> values;
    for (int i = 0; i < kRounds; ++i)
        values.push_back(readsPerSecond(bus, seconds));
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    std::string error;
    // The reads below all go to address 3.
    const auto description =
        zlt::sim::BusDescription::parse("T7 1234 3 pos=100; QC4 1235 0; VL3 1236 13; W6 1237 10", "bench", error);
    if (!description) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Each rate gets a fresh simulated bus and server, so nothing carries over from one rate to
    // the next.
    for (int32_t rate : {9600, 19200, 38400, 57600, 115200}) {
        zlt::sim::SimulatedBus devices(*description);
        zlt::sim::BusServer::Options options;
        options.baudRate = rate;
        zlt::sim::BusServer server(devices, options);  // paced like a real line
        if (!server.openPseudoTerminal(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        server.start();

        zlt::SerialBus local(server.path(), rate);
        if (local.InitializeZLT(0, 0) != zlt::ZLT_OK) {
            std::fprintf(stderr, "local bus at %d baud did not open\n", rate);
            return 1;
        }
        const std::vector<double> localRounds = rounds(local, seconds);
        // The local bus is closed before ser2net is started on the same path.
        local.CloseZLT();

        zlt::test::Ser2net ser2net;
        if (!ser2net.start(server.path(), rate, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        zlt::SerialBus remote(ser2net.rfcUrl(), rate);
        if (remote.InitializeZLT(0, 0) != zlt::ZLT_OK) {
            std::fprintf(stderr, "RFC 2217 bus at %d baud did not open\n", rate);
            return 1;
        }
        const std::vector<double> remoteRounds = rounds(remote, seconds);
        remote.CloseZLT();
        ser2net.stop();
        server.stop();

        // Each remote round is divided by the local median: 45 reads/s against a local median of
        // 50 gives 0.9, and a local median of 0 gives shares of 0.
        const double localMedian = zlt::bench::quantile(localRounds, 0.5);
        std::vector<double> shares;
        for (double r : remoteRounds)
            shares.push_back(localMedian > 0 ? r / localMedian : 0);
        char id[64];
        std::snprintf(id, sizeof id, "serial_reads_per_s_%d", int(rate));
        // These rows have no target; their results are not checked, and main returns 0 once every
        // rate has run.
        zlt::bench::addRow(id, "reads/s", localRounds);
        std::snprintf(id, sizeof id, "rfc2217_reads_per_s_%d", int(rate));
        zlt::bench::addRow(id, "reads/s", remoteRounds);
        std::snprintf(id, sizeof id, "rfc2217_read_share_%d", int(rate));
        zlt::bench::addRow(id, "of local", shares);
    }
    return 0;
}
