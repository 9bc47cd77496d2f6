/*
 * Reports one benchmark as a single JSON line: the minimum, median and maximum of its rounds, the
 * round count, the system load and an optional target. number() and quoted() build the JSON
 * fragments, and loadAverage() reads the load when the row is made. The line is appended to the
 * file named by ZLT_BENCH_ROWS, or written to standard output when that variable is unset or
 * empty. quantile() is a separate nearest-rank helper over unsorted values.
 */
#include "BenchRow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zlt::bench {

namespace {

// Non-finite values become JSON null. Others get 6 significant digits, so 1234567 is written as
// "1.23457e+06".
std::string number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Ids, units and targets are ours, but quote them properly all the same.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

double loadAverage()
{
    // -1 stands for no reading: the file is missing (as on systems without /proc) or its first
    // field does not parse. That first field is the one-minute load average.
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

// Nearest-rank quantile over a sorted copy, so the caller's vector is untouched. For 4 values and
// q = 0.5, rank 2 gives index 1. q <= 0 gives the smallest value and q >= 1 the largest. An empty
// vector gives 0.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(q * double(values.size()));
    const std::size_t index = rank < 1 ? 0 : std::min(values.size() - 1, std::size_t(rank) - 1);
    return values[index];
}

bool addRow(const std::string &id, const std::string &unit, const std::vector<double> &rounds,
            const std::string &target)
{
    std::vector<double> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    double median = 0;
    if (!sorted.empty()) {
        const std::size_t n = sorted.size();
        // With an odd count the middle value is used; with 4 values it is the mean of sorted[1]
        // and sorted[2].
        median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    const std::string line = "{\"id\":" + quoted(id) + ",\"unit\":" + quoted(unit) +
                             ",\"min\":" + number(sorted.empty() ? NAN : sorted.front()) +
                             ",\"median\":" + number(sorted.empty() ? NAN : median) +
                             ",\"max\":" + number(sorted.empty() ? NAN : sorted.back()) +
                             ",\"rounds\":" + std::to_string(sorted.size()) +
                             ",\"load\":" + number(loadAverage()) +
                             ",\"target\":" + (target.empty() ? std::string("null") : quoted(target)) +
                             "}\n";
    const char *path = std::getenv("ZLT_BENCH_ROWS");
    // The file is opened for appending on every call, so rows from several runs build up in one
    // file.
    FILE *out = path && *path ? std::fopen(path, "a") : stdout;
    if (!out)
        return false;
    const bool written = std::fputs(line.c_str(), out) >= 0;
    // Standard output is flushed, not closed, so later rows can still be written to it.
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return written && closed;
}

} // namespace zlt::bench
