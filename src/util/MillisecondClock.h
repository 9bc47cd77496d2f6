#pragma once

#include <cstdint>

namespace zlt {

// The platform's millisecond clock: a 32-bit count that wraps about every 49.7
// days, a request for its resolution, and a sleep.
class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;
    virtual uint32_t timeGetTime() = 0;
    // Asks for the given resolution in milliseconds; 0 when granted.
    virtual uint32_t timeBeginPeriod(uint32_t milliseconds) = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The clock of this machine: a steady clock, not the time of day.
class SystemClock : public MillisecondClock {
public:
    uint32_t timeGetTime() override;
    uint32_t timeBeginPeriod(uint32_t milliseconds) override;
    void Sleep(uint32_t milliseconds) override;
};

// True when due time `due` has been passed at `now` ("due < now"), on a clock
// that wraps: the two are compared by their signed distance.
inline bool clockBefore(uint32_t due, uint32_t now)
{
    return int32_t(now - due) > 0;
}

} // namespace zlt
