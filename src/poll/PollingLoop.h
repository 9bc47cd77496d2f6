#pragma once

namespace zlt {

struct AppState;

// The program's heartbeat: turn by turn, every loaded PolledWindow (the device
// windows) is updated in load order, events run between windows, and the
// recording models run their recording step after each update.
class PollingLoop {
public:
    explicit PollingLoop(AppState &state) : m_state(state) {}

    // Runs turns until the program has ended.
    void run();
    // One turn. While updates are suspended, or when the windows made no device
    // call (demo mode, every window failed or asleep, no active port), it ends
    // by waiting for the next event or timer instead of spinning: the turn was
    // idle, and turn() returns false. True for a turn that served the bus.
    bool turn();

private:
    AppState &m_state;
};

} // namespace zlt
