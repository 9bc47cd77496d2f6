#pragma once

namespace zlt {

struct AppState;
class BusDriver;
class Interaction;
class FrameServices;

// What a device window works with: the program-wide state, the driver, the
// user-interaction seam and the frame's services.
struct AppContext {
    AppState &state;
    BusDriver &driver;
    Interaction &ui;
    FrameServices &frame;
};

} // namespace zlt
