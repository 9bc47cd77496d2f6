#pragma once

namespace zlt {

// What the polling loop asks of a loaded window. Device windows implement it;
// the loop never learns a window's model or framework.
class PolledWindow {
public:
    virtual ~PolledWindow() = default;

    // True once the window's Load handler has run.
    virtual bool isLoaded() const = 0;
    // Reads the device once and redraws.
    virtual void UpdateDisplay() = 0;
    // Runs right after each UpdateDisplay(): lets watchers of the window take
    // what it read. Must not call the driver.
    virtual void afterUpdate() = 0;
    // A window that sleeps with the T7s is not updated while they sleep; the
    // loop asks it to show the sleep instead.
    virtual bool sleepsWithT7s() const = 0;
    virtual void showSleeping() = 0;
    // The recording step, run right after each update where a recording panel exists.
    virtual bool recordsPositions() const = 0;
    virtual void RecordStep() = 0;
};

} // namespace zlt
