/*
 * Formats a Statistics snapshot as text: one line per active address, then a final bus line.
 */
#include "StatsText.h"

#include <cstdio>

namespace zlt::diag {

std::string millisecondsText(int64_t us)
{
    char buffer[32];
    // Divides by 1000 and prints three decimals, so 1734 µs becomes "1.734" and 0 becomes "0.000".
    std::snprintf(buffer, sizeof buffer, "%.3f", double(us) / 1000.0);
    return buffer;
}

namespace {

std::string statsLine(const std::string &who, const Counters &c)
{
    return "stats " + who + " transactions=" + std::to_string(c.transactions) + " timeouts="
           + std::to_string(c.timeouts) + " crc_errors=" + std::to_string(c.crcErrors) + " wrong_address="
           + std::to_string(c.wrongAddress) + " stale=" + std::to_string(c.stale) + " retries="
           + std::to_string(c.retries) + " failures=" + std::to_string(c.failures)
           + " rtt_median_ms=" + millisecondsText(c.rtt.medianUs) + " rtt_p99_ms=" + millisecondsText(c.rtt.p99Us);
}

} // namespace

std::vector<std::string> statsLines(const Statistics &statistics)
{
    std::vector<std::string> lines;
    for (size_t a = 0; a < statistics.address.size(); ++a) {
        const Counters &c = statistics.address[a];
        // An address appears if it had transactions, failures or line errors, so idle addresses
        // are left out; the bus line is always added.
        if (c.transactions > 0 || c.failures > 0 || c.lineErrors() > 0)
            lines.push_back(statsLine(std::to_string(a), c));
    }
    lines.push_back(statsLine("bus", statistics.bus));
    return lines;
}

} // namespace zlt::diag
