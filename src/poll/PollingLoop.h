#pragma once

namespace zlt {

struct AppState;

// The program's heartbeat: turn by turn, every loaded device window is updated
// in load order, events run between windows, and the recording models run
// their recording step after each update.
class PollingLoop {
public:
    explicit PollingLoop(AppState &state) : m_state(state) {}

    // Runs turns until the program has ended.
    void run();
    // One turn. While updates are suspended, or when the turn had no bus work
    // to do (demo mode, every window failed or asleep), it ends by waiting for
    // the next event or timer instead of spinning.
    void turn();

private:
    AppState &m_state;
};

} // namespace zlt
