#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zlt::sim {

// One driver operation as the simulated bus received it.
struct CallRecord {
    std::string operation;           // "T7GetPosition"
    std::vector<double> arguments;   // in-values in call order (floats widened)
    std::vector<double> results;     // out-values written; empty when the call failed
    int32_t status = 0;

    // "T7GetPosition(3) = 0", "VL3SetPosition1(13, 2.5) = 0", "T7SetStrobe() = 0":
    // operation, in-values, status. Out-values are not part of the text.
    std::string toString() const;
};

} // namespace zlt::sim
