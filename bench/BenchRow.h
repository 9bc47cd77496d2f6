// One row of the benchmark table: a figure measured over several rounds.
//
// A benchmark program measures its figure once per round and hands the list of
// round values to addRow(); the row (min, median, max over the rounds, the load
// average, the target) is appended as one JSON line to the file named by the
// environment variable ZLT_BENCH_ROWS, or printed on stdout when it is unset.
// bench/run.sh collects the lines of every program into one table.
#pragma once

#include <string>
#include <vector>

namespace zlt::bench {

// `target` is the bound the median must meet, written as an operator and a
// number: "<= 0.8", ">= 0.95", "< 3", "== 1"; empty for a figure only reported.
// Returns false when the row could not be written.
bool addRow(const std::string &id, const std::string &unit, const std::vector<double> &rounds,
            const std::string &target = {});

// The one-minute load average of the machine, or -1 when unknown.
double loadAverage();

// The value at fraction `q` (0..1) of the sorted values, by nearest rank; 0 for none.
double quantile(std::vector<double> values, double q);

} // namespace zlt::bench
