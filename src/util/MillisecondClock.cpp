#include "MillisecondClock.h"

#include <chrono>
#include <thread>

namespace zlt {

uint32_t SystemClock::timeGetTime()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t SystemClock::timeBeginPeriod(uint32_t milliseconds)
{
    // The steady clock already counts in nanoseconds: any resolution down to 1 ms is granted.
    return milliseconds >= 1 ? 0 : 1;
}

void SystemClock::Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace zlt
