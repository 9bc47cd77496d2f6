#pragma once

#include "DemoGenerator.h"

#include "bus/BusDriver.h"

#include <QRandomGenerator>

#include <array>
#include <functional>
#include <map>
#include <mutex>

namespace zlt {

// The demonstration's line: four simulated devices whose values the demo
// generator moves. The device windows read it as they read any bus; it keeps
// what the demonstration shows (a T7 at resolution 3600 and mode 0, a QC4 with
// every port active at 3600, a VL3 at 3600 and mode 0, a W6) and takes every
// write without changing anything. It keeps the generator's state: tick()
// moves it, and the line's thread reads it, under one lock.
class DemoBus : public BusDriver {
public:
    DemoBus();

    // One tick of the generator (every 50 ms while the demonstration runs).
    void tick();
    // Changes the generator's state under the lock (tests set its values).
    void update(const std::function<void(DemoState &)> &change);
    DemoState state();

    // What the demonstration's devices show.
    static constexpr int32_t kResolution = 3600;
    static constexpr int32_t kQC4Mode = 255;

protected:
    void carry(Transaction &transaction) override;

private:
    DemoState m_demo;
    // Seeded from the clock: the W6's input bytes differ from run to run.
    QRandomGenerator m_random;
    std::mutex m_mutex;
    // A VL3 display written just before it is read shows what was written
    // (the position of a T7 it displays), by address and display.
    std::map<std::pair<int32_t, int>, float> m_written;
};

} // namespace zlt
