// Round trip of a two-register read on an unpaced pseudo-terminal line, ours
// (libzltdrv's T7 position read against zlt-busd) over libmodbus's (RTU read of
// two holding registers against its own server in a second process), measured
// in interleaved blocks so that both see the same machine:
//   rtt_ratio_median, rtt_ratio_p99   per round, ours over libmodbus
//
//   bench_rtt ZLT-BUSD [ROUNDS]
//   bench_rtt --modbus-server     (the libmodbus server: prints its terminal's path)

#include "BenchRow.h"
#include "ServerProcess.h"

#include "zltdrv.h"

#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 200;   // calls of one kind in a row

// Runs the libmodbus side of the benchmark in a child process. It opens a pseudo-terminal pair,
// prints the slave's path as its only line on stdout, then answers RTU requests forever. It
// returns, with 1, only when setup fails.
int serveModbus()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return 1;
    // Our own handle on the terminal keeps the master from seeing a hang-up between clients.
    const int keeper = ::open(name, O_RDWR | O_NOCTTY);
    // Raw mode on the slave end, so the line discipline neither echoes nor translates the binary
    // RTU bytes passing through the pair.
    termios tio{};
    tcgetattr(keeper, &tio);
    cfmakeraw(&tio);
    tcsetattr(keeper, TCSANOW, &tio);
    // No modbus_connect is called. modbus_set_socket below hands the context the master
    // descriptor, so the server reads and writes the master end while the client opens the slave
    // name.
    modbus_t *ctx = modbus_new_rtu(name, 115200, 'N', 8, 1);
    // Sixteen holding registers and no other tables. The client reads registers 0 and 1, which
    // hold fixed values.
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 16, 0);
    if (!ctx || !map)
        return 1;
    map->tab_registers[0] = 0x1234;
    map->tab_registers[1] = 0x5678;
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, master);
    // The flush is needed because stdout to a pipe is fully buffered; without it the path would
    // stay in the buffer while the loop blocks in modbus_receive.
    std::printf("%s\n", name);
    std::fflush(stdout);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        // A bad CRC or a timeout just loops again at once. Other errors wait 1 ms, so a failing
        // descriptor does not spin the processor.
        const int n = modbus_receive(ctx, query);
        if (n > 0)
            modbus_reply(ctx, query, n, map);
        else if (n < 0 && errno != EMBBADCRC && errno != ETIMEDOUT)
            usleep(1000);
    }
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before the usage test, since the child is started with this flag alone.
    if (argc > 1 && !std::strcmp(argv[1], "--modbus-server"))
        return serveModbus();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_rtt ZLT-BUSD [ROUNDS]\n");
        return 2;
    }
    // Defaults to 10 rounds. A non-numeric argument reads as 0 through atoi and is raised to 1.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    zlt::bench::ServerProcess busd({argv[1], "--baud", "115200", "--no-pacing", "--turnaround", "0"});
    // The server child reruns this same program. /proc/self/exe gives its path, with argv[0] as
    // the fallback when readlink fails. readlink does not add a terminator, hence the size minus 1
    // and the length-based string.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    zlt::bench::ServerProcess modbusServer({length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]),
                                            "--modbus-server"});
    if (!busd.ok() || !modbusServer.ok()) {
        std::fprintf(stderr, "bench_rtt: %s%s\n", busd.error().c_str(), modbusServer.error().c_str());
        return 1;
    }
    // Set before InitializeZLT, which is given no port of its own.
    setenv("ZLT_PORT", busd.path().c_str(), 1);
    setenv("ZLT_BAUD", "115200", 1);
    if (InitializeZLT(0, 0) != 0) {
        char text[512] = {};
        GetLastErrorText(text);
        std::fprintf(stderr, "bench_rtt: InitializeZLT: %s\n", text);
        return 1;
    }
    modbus_t *ctx = modbus_new_rtu(modbusServer.path().c_str(), 115200, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "bench_rtt: libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }

    std::vector<double> medians, p99s;
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        ours.clear();
        theirs.clear();
        for (int order = 0; order < 2; ++order) {
            // Alternates which side goes first. Round 0 runs our block and then libmodbus's; round
            // 1 runs libmodbus's first. Neither side therefore always follows the other's block.
            const bool oursNow = (order == 0) == (round % 2 == 0);
            for (int i = 0; i < kBlock; ++i) {
                const auto start = Clock::now();
                bool ok;
                if (oursNow) {
                    int32_t position = 0;
                    ok = T7GetPosition(3, &position) == 0;
                } else {
                    uint16_t registers[2];
                    ok = modbus_read_registers(ctx, 0, 2, registers) == 2;
                }
                // The time is taken before ok is checked; a failed call ends the program, so its
                // time is never kept.
                const double us = microseconds(Clock::now() - start);
                if (!ok) {
                    std::fprintf(stderr, "bench_rtt: a %s read failed\n", oursNow ? "ZLT" : "Modbus");
                    return 1;
                }
                (oursNow ? ours : theirs).push_back(us);
            }
        }
        // Each round's ratio compares quantiles of 200 samples per side, and below 1 means ours is
        // faster. For example, medians of 400 us and 500 us give 0.8, exactly the target.
        medians.push_back(zlt::bench::quantile(ours, 0.5) / zlt::bench::quantile(theirs, 0.5));
        p99s.push_back(zlt::bench::quantile(ours, 0.99) / zlt::bench::quantile(theirs, 0.99));
    }
    // ours and theirs still hold the last round's samples, because they are cleared only at the
    // start of each round.
    std::printf("last round: ours median %.1f us p99 %.1f us; libmodbus median %.1f us p99 %.1f us\n",
                zlt::bench::quantile(ours, 0.5), zlt::bench::quantile(ours, 0.99), zlt::bench::quantile(theirs, 0.5),
                zlt::bench::quantile(theirs, 0.99));
    modbus_close(ctx);
    modbus_free(ctx);
    CloseZLT();
    // With &&, the p99 row is not written when writing the median row fails.
    const bool written = zlt::bench::addRow("rtt_ratio_median", "ratio", medians, "<= 0.8")
                         && zlt::bench::addRow("rtt_ratio_p99", "ratio", p99s, "<= 1");
    return written ? 0 : 1;
}
