/*
 * Keeps a running minimum, maximum, mean and sum of squared deviations as values are added; the
 * getters turn these into figures, NaN while there are too few values.
 */
#include "SpanStatistics.h"

#include <cmath>
#include <limits>

namespace zlt {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}

void SpanStatistics::add(double value)
{
    // The first value sets both bounds, so the zero defaults never take part in them.
    if (m_count == 0) {
        m_min = m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    ++m_count;
    const double delta = value - m_mean;
    m_mean += delta / double(m_count);
    // Uses the deviation from the old mean times the one from the new. Values 2 then 4 give mean 3
    // and m_m2 2, so the standard deviation is sqrt(2 / 1).
    m_m2 += delta * (value - m_mean);
}

double SpanStatistics::minimum() const
{
    return m_count ? m_min : kNone;
}

double SpanStatistics::maximum() const
{
    return m_count ? m_max : kNone;
}

double SpanStatistics::mean() const
{
    return m_count ? m_mean : kNone;
}

double SpanStatistics::standardDeviation() const
{
    // The max with 0 keeps an m_m2 that rounding left slightly below zero from giving NaN.
    return m_count > 1 ? std::sqrt(std::max(0.0, m_m2) / double(m_count - 1)) : kNone;
}

double SpanStatistics::peakToPeak() const
{
    return m_count ? m_max - m_min : kNone;
}

QString figureText(double value, int decimals)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

} // namespace zlt
