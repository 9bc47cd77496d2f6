#pragma once

namespace zlt {

struct AppState;
class BusDriver;
class Interaction;
class Line;
class FrameServices;
class MillisecondClock;

// What a device window works with: the program-wide state, its line and the
// line's driver (whose calls run on the line's worker), the user-interaction
// seam, the frame's services and the millisecond clock.
struct AppContext {
    AppState &state;
    Line &line;
    BusDriver &driver;
    Interaction &ui;
    FrameServices &frame;
    MillisecondClock &clock;
};

} // namespace zlt
