#pragma once

namespace zlt {

struct AppState;
class BusDriver;
class Interaction;
class FrameServices;
class MillisecondClock;

// What a device window works with: the program-wide state, the driver, the
// user-interaction seam, the frame's services and the millisecond clock.
struct AppContext {
    AppState &state;
    BusDriver &driver;
    Interaction &ui;
    FrameServices &frame;
    MillisecondClock &clock;
};

} // namespace zlt
