#pragma once

#include "LinkMonitor.h"

#include <cstdint>
#include <string>

namespace zlt {
class BusDriver;
}

namespace zlt::diag {

// What kind of line the bus is reached over.
enum class LineKind {
    Serial,     // a local serial port
    Network,    // tcp:// or rfc2217://
    Simulated,  // devices simulated in this process; a rate only paces them
    Library,    // a driver library, which says nothing of its line
};

// How the bus is reached.
struct LinkInfo {
    LineKind kind = LineKind::Serial;
    std::string port;          // "/dev/ttyUSB0", "tcp://host:4001", "Simulated bus", a library's path
    int32_t baudRate = 0;      // 0 when the driver does not say
    int latencyTimerMs = 0;    // the adapter's latency timer (or a network pipe's added delay); 0: none
    bool open = false;
    int64_t sinceOpenUs = -1;  // -1 while the bus was never opened
    bool tapsFrames = true;    // false: counters only, the ring stays empty

    // The line as the status bar and the statistics name it: the port, and the
    // rate where it is the line's own ("/dev/ttyUSB0, 9600 baud", "Simulated bus").
    std::string describe() const;
};

// An optional interface beside BusDriver: a driver that implements it lets
// viewers read its counters and tapped frames. Reading never calls the driver's
// operations and never puts anything on the line.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;

    virtual LinkInfo linkInfo() const = 0;
    virtual LinkMonitor &monitor() = 0;
};

// The driver's diagnostics, or nullptr when it has none.
Diagnostics *diagnosticsOf(BusDriver *driver);

} // namespace zlt::diag
