/*
 * Span figures are kept in one pass: add updates them with Welford's method, and addAll sums a
 * block in two passes and then merges it in. scaled maps the figures into an engineering unit. The
 * accessors give NaN for figures that are not yet defined. Unwrapper turns positions that wrap at
 * a period into a continuous series and counts the wraps it crosses.
 */
#include "SpanStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zlt {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}

void SpanStatistics::add(double value)
{
    // The first value sets both extremes, so the zero defaults never take part in them.
    if (m_count == 0) {
        m_min = m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    ++m_count;
    // delta is taken against the old mean and multiplied by the distance to the new one; this is
    // the Welford update of the sum of squared deviations.
    const double delta = value - m_mean;
    m_mean += delta / double(m_count);
    m_m2 += delta * (value - m_mean);
}

void SpanStatistics::addAll(const double *values, size_t count)
{
    if (count == 0)
        return;
    double low = values[0], high = values[0], sum = 0;
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
        sum += values[i];
    }
    const double mean = sum / double(count);
    double m2 = 0, drift = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = values[i] - mean;
        m2 += d * d;
        drift += d;
    }
    SpanStatistics part;
    part.m_count = int64_t(count);
    part.m_min = low;
    part.m_max = high;
    // The mean's own rounding, taken back out (corrected two-pass).
    part.m_mean = mean + drift / double(count);
    // The subtraction can come out slightly below zero through rounding, so it is clamped at 0.
    part.m_m2 = std::max(0.0, m2 - drift * drift / double(count));
    if (m_count == 0) {
        *this = part;
        return;
    }
    // Two sets of figures merged (Chan, Golub and LeVeque).
    const double n = double(m_count + part.m_count);
    // Example: values {1, 1} (mean 1, m2 0) merged with {3, 3} (mean 3, m2 0) gives n = 4, delta =
    // 2, a mean of 2 and m2 = 4·2·2/4 = 4.
    const double delta = part.m_mean - m_mean;
    m_mean += delta * double(part.m_count) / n;
    m_m2 += part.m_m2 + delta * delta * double(m_count) * double(part.m_count) / n;
    m_min = std::min(m_min, part.m_min);
    m_max = std::max(m_max, part.m_max);
    m_count += part.m_count;
}

SpanStatistics SpanStatistics::scaled(double scale, double offset) const
{
    SpanStatistics s = *this;
    s.m_mean = m_mean * scale + offset;
    s.m_m2 = m_m2 * scale * scale;
    // A negative scale swaps which end is the minimum, so both scaled ends are compared; the
    // offset shifts the extremes but not m2.
    s.m_min = std::min(m_min * scale, m_max * scale) + offset;
    s.m_max = std::max(m_min * scale, m_max * scale) + offset;
    return s;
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
    // The sample standard deviation divides by count − 1, which is why it needs at least two
    // values.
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

bool positionsWrap(const QString &model)
{
    // Only the model text "T7" counts as wrapping.
    return model == QLatin1String("T7");
}

QString unwrapNote(const QString &channel, int64_t wraps, int32_t resolution)
{
    return QStringLiteral("%1: unwrapped across %2 wrap%3 (%4 counts a turn)")
        .arg(channel)
        .arg(wraps)
        .arg(wraps == 1 ? QString() : QStringLiteral("s"))
        .arg(resolution);
}

double Unwrapper::operator()(double value)
{
    // The first value, or every value while the period is not positive, is passed through as it is
    // and starts the series.
    if (!m_started || m_period <= 0) {
        m_started = true;
        m_last = m_unwrapped = value;
        return value;
    }
    double step = value - m_last;
    m_last = value;
    // Into (-period/2, period/2]: the whole turns taken out are the wraps crossed.
    const double turns = std::ceil(step / m_period - 0.5);
    step -= turns * m_period;
    m_wraps += int64_t(std::abs(turns));
    m_unwrapped += step;
    return m_unwrapped;
}

// Only the period and the start are reset: the next value restarts the unwrapped series, while
// m_wraps keeps its count.
void Unwrapper::restart(double period)
{
    m_period = period;
    m_started = false;
}

} // namespace zlt
