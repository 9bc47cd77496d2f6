#include "DemoGenerator.h"

#include <QRandomGenerator>

#include <cmath>

namespace zlt {

void demoTick(DemoState &demo, QRandomGenerator &random)
{
    // A triangle wave between -10 and 3600: 722 ticks a period.
    int32_t &wave = demo.DemoCounter[0];
    wave += demo.DemoRising ? 10 : -10;
    if (wave > 3599 || wave < 0)
        demo.DemoRising = !demo.DemoRising;

    // Half-way sums go to the even neighbour (the default rounding mode).
    demo.DemoAccumulator = int32_t(std::nearbyint(wave / 100.0 + demo.DemoAccumulator));

    demo.DemoCounter[1] += 2;
    demo.DemoCounter[2] += 4;
    demo.DemoCounter[3] += 8;

    demo.DemoReal[0] = demo.DemoReal[0] * 1.001 + 0.01;
    demo.DemoReal[1] += 50.2;

    // One set bit moving up a place every 230 ticks, then none.
    const int32_t place = demo.DemoCounter[1] / 460;
    demo.DemoWalkingBit = place < 8 ? uint8_t(1u << place) : 0;

    if (demo.DemoCounter[1] % 100 == 0)
        demo.DemoRandomByte = uint8_t(std::floor(random.generateDouble() * 254 + 1));

    const bool overflow = std::any_of(demo.DemoCounter.begin(), demo.DemoCounter.end(),
                                      [](int32_t v) { return v > 200000; }) ||
                          demo.DemoAccumulator > 200000 || demo.DemoReal[0] > 200000 || demo.DemoReal[1] > 200000;
    if (overflow) {
        demo.DemoCounter.fill(0);
        demo.DemoAccumulator = 0;
        demo.DemoReal.fill(0);
        demo.DemoWalkingBit = 0;
        demo.DemoRandomByte = 0;
    }
}

} // namespace zlt
