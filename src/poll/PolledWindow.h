#pragma once

#include "Reading.h"

#include <cstdint>

namespace zlt {

// What a line's polling asks of a loaded window. Device windows implement it;
// the line never learns a window's model or framework.
class PolledWindow {
public:
    virtual ~PolledWindow() = default;

    // True once the window's Load handler has run.
    virtual bool isLoaded() const = 0;
    // The window's read for the next polling turns, made on the line's thread.
    // Empty while the window is not to be read (failed). The line asks again
    // whenever the window tells it that what the read depends on has changed.
    virtual ReadJob readJob() const = 0;
    // Shows what the read gave and redraws; a failed read puts the window
    // into its failed state.
    virtual void UpdateDisplay(const Reading &reading) = 0;
    // Runs right after each UpdateDisplay(): lets watchers of the window take
    // what it read. Must not call the driver.
    virtual void afterUpdate() = 0;
    // A window that sleeps with the T7s is not read while they sleep; the
    // line asks it to show the sleep instead.
    virtual bool sleepsWithT7s() const = 0;
    virtual void showSleeping() = 0;
    // The recording step, run right after each update where a recording panel
    // exists; `takenAt` is the clock reading of the read it records.
    virtual bool recordsPositions() const = 0;
    virtual void RecordStep(uint32_t takenAt) = 0;
};

} // namespace zlt
