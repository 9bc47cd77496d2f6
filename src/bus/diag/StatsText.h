#pragma once

#include "LinkMonitor.h"

#include <string>
#include <vector>

namespace zlt::diag {

// "stats ADDRESS|bus transactions=N timeouts=N crc_errors=N wrong_address=N
// stale=N retries=N failures=N rtt_median_ms=X rtt_p99_ms=X": one line per
// address that saw traffic, in address order, then the bus line.
std::vector<std::string> statsLines(const Statistics &statistics);

// The round-trip time in milliseconds with three decimals ("1.734").
std::string millisecondsText(int64_t us);

} // namespace zlt::diag
