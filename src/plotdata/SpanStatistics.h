#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace zlt {

// Count, minimum, maximum, mean, sample standard deviation and peak-to-peak of
// a stream of values, in one pass with constant memory (Welford's update, so
// large offsets such as encoder counts near 2^31 lose no precision).
class SpanStatistics {
public:
    void add(double value);
    // Adds `count` values at once (two passes over them, then merged).
    void addAll(const double *values, size_t count);
    // The figures of the values mapped by x * scale + offset.
    SpanStatistics scaled(double scale, double offset) const;
    void clear() { *this = SpanStatistics(); }

    int64_t count() const { return m_count; }
    // The figures below are NaN while there are no values (the standard
    // deviation needs two): never a number that looks right but is not.
    double minimum() const;
    double maximum() const;
    double mean() const;
    double standardDeviation() const;
    double peakToPeak() const;

private:
    int64_t m_count = 0;
    double m_min = 0;
    double m_max = 0;
    double m_mean = 0;
    double m_m2 = 0;
};

// A figure for people: `decimals` after the point, or "-" for NaN.
QString figureText(double value, int decimals);

// Whether a model keeps its positions within one turn (0..resolution-1), so
// that rates and span figures follow them across the wrap: the T7's do; the
// QC4's counts and the VL3's positions go on.
bool positionsWrap(const QString &model);

// "Position: unwrapped across 2 wraps (3600 counts a turn)": what a read-out
// of a channel's figures says when its positions were followed across the wrap.
QString unwrapNote(const QString &channel, int64_t wraps, int32_t resolution);

// Positions that wrap at `period` followed across the wrap: each step to the
// next value is taken the short way round (at most half a turn), so a shaft
// turning on gives positions that go on growing. Sampled more than half a
// turn apart, a turn cannot be told from its reverse. A period of 0 passes
// values as they are.
class Unwrapper {
public:
    explicit Unwrapper(double period = 0) : m_period(period) {}

    // `value` followed across the wrap from the values before it.
    double operator()(double value);
    // Starts again at the next value, taken as it is (a new opening of a
    // recording, whose first position follows no other); wraps() goes on counting.
    void restart(double period);
    // How many times the steps so far crossed the wrap.
    int64_t wraps() const { return m_wraps; }

private:
    double m_period;
    bool m_started = false;
    double m_last = 0;
    double m_unwrapped = 0;
    int64_t m_wraps = 0;
};

} // namespace zlt
