#pragma once

namespace zlt {

class BusDriver;
class Interaction;
class Line;
class FrameServices;
class MillisecondClock;

// What a device window works with: its line (the device table, the polling
// hold) and the line's driver (whose calls run on the line's worker), the
// user-interaction seam, the frame's services (what belongs to the whole
// program) and the millisecond clock.
struct AppContext {
    Line &line;
    BusDriver &driver;
    Interaction &ui;
    FrameServices &frame;
    MillisecondClock &clock;
};

} // namespace zlt
