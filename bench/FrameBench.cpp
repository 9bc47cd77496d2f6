/*
 * Implements the shared benchmark helpers: processor time comes from getrusage, and each bounded
 * run uses a local QEventLoop that a single-shot timer quits. loopCpuShare divides the processor
 * seconds spent during one such run by its wall seconds.
 */
#include "FrameBench.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace zlt::bench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void runEventsUntil(const std::function<bool()> &done, double seconds)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    // If `done` already holds, the loop is skipped; otherwise the 1 ms timer re-checks it while
    // events run.
    if (!done())
        loop.exec();
}

double loopCpuShare(double seconds)
{
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    runEvents(seconds);
    return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace zlt::bench
