#pragma once

#include <QList>

namespace zlt {

// The step of round tick values (1, 2 or 5 times a power of ten) nearest
// above `rough`; 0 when `rough` is not a positive finite number.
double niceStep(double rough);

// A step of round clock times for a span of `seconds` with at most `maxTicks`
// ticks: 1, 2, 5 ms .. 0.5 s, then 1, 2, 5, 10, 20, 30 s, 1, 2, 5, 10, 20, 30
// min, 1, 2, 3, 6, 12 h, then whole days.
double timeStep(double seconds, int maxTicks);

// Multiples of `step` in [low, high], counted from `anchor` (so clock ticks can
// fall on local whole minutes); at most 1000.
QList<double> ticksIn(double low, double high, double step, double anchor = 0);

} // namespace zlt
