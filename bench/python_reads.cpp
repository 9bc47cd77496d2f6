// T7 position reads per second from Python (the zltdrv module over libzltdrv)
// as a share of the same reads from C through libzltdrv, on the same
// zlt-busd line at 115200 baud. Each round reads from C, then from Python
// (bench/python_reads.py in Debian's python3), so a change of load hits both.
//   python_reads_share_115200   Python / C, target >= 0.9
//   python_reads_per_s_115200   the Python reads per second
//
//   bench_python_reads ZLT-BUSD PYTHON-SCRIPT MODULE-DIR LIBRARY [ROUNDS]

#include "BenchRow.h"
#include "ServerProcess.h"

#include "zltdrv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kT7Address = 3;  // the default bus's T7
constexpr double kReadSeconds = 0.5;
const char *const kPython = "/usr/bin/python3";  // Debian's, whatever comes first on PATH

std::string lastError()
{
    char text[ZLTDRV_ERROR_TEXT_SIZE] = {};
    GetLastErrorText(text);
    return text;
}

// Reads per second from C over kReadSeconds; -1 after printing why.
double cReadsPerSecond(const std::string &path)
{
    setenv("ZLT_PORT", path.c_str(), 1);
    setenv("ZLT_BAUD", "115200", 1);
    if (InitializeZLT(0, 0) != 0) {
        std::fprintf(stderr, "bench_python_reads: InitializeZLT on %s: %s\n", path.c_str(), lastError().c_str());
        return -1;
    }
    int32_t position = 0;
    long reads = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kReadSeconds));
    while (Clock::now() < end) {
        if (T7GetPosition(kT7Address, &position) != 0) {
            std::fprintf(stderr, "bench_python_reads: T7GetPosition: %s\n", lastError().c_str());
            CloseZLT();
            return -1;
        }
        ++reads;
    }
    const double rate = double(reads) / std::chrono::duration<double>(Clock::now() - start).count();
    CloseZLT();
    return rate;
}

// Reads per second from Python over kReadSeconds; -1 after printing why.
double pythonReadsPerSecond(const std::string &script, const std::string &moduleDir, const std::string &library,
                            const std::string &path)
{
    const std::string command = "PYTHONPATH='" + moduleDir + "' ZLTDRV_LIBRARY='" + library + "' " + kPython + " '"
                                + script + "' '" + path + "' " + std::to_string(kReadSeconds);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::perror("bench_python_reads: popen");
        return -1;
    }
    double rate = -1;
    if (std::fscanf(pipe, "%lf", &rate) != 1)
        rate = -1;
    if (pclose(pipe) != 0 || rate <= 0) {
        std::fprintf(stderr, "bench_python_reads: %s failed\n", command.c_str());
        return -1;
    }
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_python_reads ZLT-BUSD PYTHON-SCRIPT MODULE-DIR LIBRARY [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    zlt::bench::ServerProcess server({argv[1], "--baud", "115200"});
    if (!server.ok()) {
        std::fprintf(stderr, "bench_python_reads: zlt-busd: %s\n", server.error().c_str());
        return 1;
    }
    std::vector<double> shares, pythonRates;
    for (int i = 0; i < rounds; ++i) {
        const double c = cReadsPerSecond(server.path());
        const double python = pythonReadsPerSecond(argv[2], argv[3], argv[4], server.path());
        if (c <= 0 || python <= 0)
            return 1;
        shares.push_back(python / c);
        pythonRates.push_back(python);
    }
    zlt::bench::addRow("python_reads_share_115200", "of C", shares, ">= 0.9");
    zlt::bench::addRow("python_reads_per_s_115200", "reads/s", pythonRates);
    return 0;
}
