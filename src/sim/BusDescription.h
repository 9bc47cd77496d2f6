#pragma once

#include "SimDevice.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zlt::sim {

// The devices of a simulated bus, in the order of their description lines.
// The text format is documented in docs/bus-description.md: one device a line,
// model or type code, serial number, address, then key=value settings.
struct BusDescription {
    std::vector<SimDevice> devices;

    // Parses a description. A line ends at a newline or a ';' (so a whole bus
    // fits on a command line); '#' starts a comment up to the end of the line.
    // On failure returns nothing and sets `error` to one line
    // "SOURCE:LINE: problem", for example "bus.txt:4: unknown model 'T8'".
    static std::optional<BusDescription> parse(const std::string &text, const std::string &source,
                                               std::string &error);
    // Reads and parses a file; `error` names the path as given. A FIFO is read
    // as far as its writer goes; `stopped`, when given, ends a wait for more
    // ("cannot be read: stopped").
    static std::optional<BusDescription> load(const std::string &path, std::string &error,
                                              const std::function<bool()> &stopped = {});

    // One device of each model, all moving: T7 #1234 at 3, QC4 #1235 at 0,
    // VL3 #1236 at 13, W6 #1237 at 10.
    static BusDescription defaultBus();
    static const char *defaultBusText();
};

} // namespace zlt::sim
