#pragma once

class QRandomGenerator;

namespace zlt {

struct DemoState;

// One tick of the demonstration's signal generator (every 50 ms): moves the
// values the simulated devices show. `random` gives the W6 its input bytes.
void demoTick(DemoState &demo, QRandomGenerator &random);

} // namespace zlt
