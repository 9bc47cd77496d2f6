#pragma once

#include <array>
#include <cstdint>

class QRandomGenerator;

namespace zlt {

// The demonstration's signal generator: the values its simulated devices show.
struct DemoState {
    std::array<int32_t, 4> DemoCounter{};
    int32_t DemoAccumulator = 0;
    std::array<double, 2> DemoReal{};
    uint8_t DemoWalkingBit = 0;
    uint8_t DemoRandomByte = 0;
    bool DemoRising = false;
};

// One tick of the generator (every 50 ms): moves the values the simulated
// devices show. `random` gives the W6 its input bytes.
void demoTick(DemoState &demo, QRandomGenerator &random);

} // namespace zlt
