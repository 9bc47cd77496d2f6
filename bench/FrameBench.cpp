#include "FrameBench.h"

#include "poll/PollingLoop.h"

#include <QElapsedTimer>

#include <sys/resource.h>

namespace zlt::bench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loopCpuShare(AppState &state, double seconds)
{
    PollingLoop loop(state);
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000))
        loop.turn();
    return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace zlt::bench
