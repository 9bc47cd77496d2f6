/*
 * Chooses steps for plot axis ticks and lists the ticks in a range: niceStep rounds a value step
 * up, timeStep rounds a span to clock-friendly steps, and ticksIn lays the chosen step out from an
 * anchor.
 */
#include "AxisTicks.h"

#include <cmath>

namespace zlt {

double niceStep(double rough)
{
    if (!(rough > 0) || !std::isfinite(rough))
        return 0;
    // For rough 0.037 the power is 0.01, and 0.01 and 0.02 fall short, so the result is 0.05. The
    // 1e-12 slack keeps a rough of exactly 0.02 from rounding up to 0.05.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= rough * (1 - 1e-12))
            return m * power;
    }
    return 10 * power;
}

double timeStep(double seconds, int maxTicks)
{
    // A maxTicks below 1 is treated as 1.
    const double rough = seconds / std::max(1, maxTicks);
    if (rough <= 0.5)
        return std::max(0.001, niceStep(rough));
    static const double steps[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    for (double s : steps) {
        if (s >= rough)
            return s;
    }
    return 86400 * std::ceil(rough / 86400);
}

QList<double> ticksIn(double low, double high, double step, double anchor)
{
    QList<double> ticks;
    if (!(step > 0) || !(high >= low) || !std::isfinite(low) || !std::isfinite(high))
        return ticks;
    // The 1e-9 slack keeps a low that sits on a multiple of the step, give or take rounding, as
    // the first tick. The count cap bounds the loop for tiny steps.
    for (double k = std::ceil((low - anchor) / step - 1e-9); ticks.size() < 1000; ++k) {
        const double t = anchor + k * step;
        if (t > high + step * 1e-9)
            break;
        ticks << t;
    }
    return ticks;
}

} // namespace zlt
