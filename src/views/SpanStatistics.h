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

} // namespace zlt
