#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zlt {

class BusDriver;
class MillisecondClock;

// What one window's read of its device gave in a polling turn: taken on the
// line's thread, shown by the window on the screen's thread. Each model adds
// the values it reads.
struct Reading {
    virtual ~Reading() = default;
    // The status of the call that failed, or 0 when every call succeeded; the
    // read stops at the first failure.
    int32_t status = 0;
    // Driver calls the read made.
    int calls = 0;
    // The millisecond clock when the read ended: records are stamped with it.
    uint32_t takenAt = 0;

    // Keeps `result` of a call; false once a call has failed.
    bool ok(int32_t result)
    {
        ++calls;
        status = result;
        return result == 0;
    }
};

using ReadingPtr = std::shared_ptr<const Reading>;

// What a read works with on the line's thread: the driver, the clock, and the
// last position each T7 gave (by serial number), which a VL3 shows when it
// displays another device.
struct LineAccess {
    BusDriver &driver;
    MillisecondClock &clock;
    std::map<int32_t, int32_t> &t7Positions;
};

// A window's read of its device for one polling turn. It holds a copy of what
// it needs (the address, the mode) and runs on the line's thread, so it never
// touches the window.
using ReadJob = std::function<std::shared_ptr<Reading>(LineAccess &)>;

} // namespace zlt
