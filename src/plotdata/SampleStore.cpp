/*
 * Keeps samples in a ring buffer: one time vector and one value vector per channel, all sharing
 * the same physical slots. The vectors grow one slot per append until they reach capacity; after
 * that each append overwrites the oldest slot and moves m_head on. Callers use logical indexes (0
 * is the oldest), which index() maps to physical slots. The binary searches depend on times never
 * going backwards, and decimate uses them to find the span it draws.
 */
#include "SampleStore.h"

#include <algorithm>

namespace zlt {

// A capacity of at least 1 keeps index() and the modulo in append valid; a negative channel count
// gives no channels.
SampleStore::SampleStore(int channels, size_t capacity)
    : m_capacity(std::max<size_t>(capacity, 1)), m_values(size_t(std::max(channels, 0)))
{
}

void SampleStore::append(double time, const QList<double> &values)
{
    // A list shorter than the channel count is padded with zeros; extra values are ignored.
    std::vector<double> all(m_values.size(), 0.0);
    std::copy_n(values.constData(), std::min(all.size(), size_t(values.size())), all.data());
    append(time, all.data());
}

void SampleStore::append(double time, const double *values)
{
    size_t slot;
    // While the store is not full m_head stays 0, so the slot is m_size. The vectors grow only
    // when that slot is just past their end, which after clear() happens from slot 0 again.
    if (m_size < m_capacity) {
        slot = index(m_size);
        if (m_time.size() < m_capacity && slot == m_time.size()) {
            m_time.push_back(0);
            for (auto &v : m_values)
                v.push_back(0);
        }
        ++m_size;
    } else {
        // Full: the oldest slot is overwritten, and the next oldest becomes logical index 0.
        slot = m_head;
        m_head = (m_head + 1) % m_capacity;
        ++m_dropped;
    }
    m_time[slot] = time;
    for (size_t c = 0; c < m_values.size(); ++c)
        m_values[c][slot] = values[c];
}

void SampleStore::clear()
{
    m_head = 0;
    m_size = 0;
    m_dropped = 0;
    m_time.clear();
    for (auto &v : m_values)
        v.clear();
}

size_t SampleStore::lowerBound(double t) const
{
    // Searches in logical (time) order; the result is only right while the appended times are
    // non-decreasing.
    size_t lo = 0, hi = m_size;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (time(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

size_t SampleStore::upperBound(double t) const
{
    size_t lo = 0, hi = m_size;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (time(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

QList<QPointF> SampleStore::decimate(int channel, double t0, double t1, int columns, bool steps) const
{
    QList<QPointF> points;
    if (channel < 0 || channel >= channels() || m_size == 0 || t1 <= t0 || columns <= 0)
        return points;
    // One sample before the span, so the line enters it from the left edge.
    size_t i = lowerBound(t0);
    // Steps back one sample so the line enters the span from the left edge.
    if (i > 0)
        --i;
    // One sample past t1, so the line also leaves through the right edge.
    const size_t end = std::min(m_size, upperBound(t1) + 1);
    points.reserve(qsizetype(std::min<size_t>(end - i, size_t(columns) * 5 + 2)));
    const double perColumn = (t1 - t0) / columns;
    const std::vector<double> &values = m_values[size_t(channel)];
    bool havePrevious = false;
    double previous = 0;
    while (i < end) {
        const double ti = time(i);
        // For t0 = 0, t1 = 10 and 5 columns, each column is 2 s wide; a sample at 3.1 s falls in
        // column 1, which ends at 4 s.
        const long column = long((ti - t0) / perColumn);
        const double columnEnd = t0 + double(column + 1) * perColumn;
        size_t first = i, low = i, high = i, last = i;
        double lowValue = values[index(i)], highValue = lowValue;
        for (++i; i < end && time(i) < columnEnd; ++i) {
            const double v = values[index(i)];
            if (v < lowValue) {
                lowValue = v;
                low = i;
            }
            if (v > highValue) {
                highValue = v;
                high = i;
            }
            last = i;
        }
        // In steps mode the previous column's last value is held until this column's first time,
        // drawing the horizontal part before the jump.
        if (steps && havePrevious)
            points.append(QPointF(time(first), previous));
        // first <= min <= max <= last in time order, so any repeated index comes right after its
        // twin and the check against shown drops it; a column with one sample gives one point.
        size_t picks[4] = {first, std::min(low, high), std::max(low, high), last};
        size_t shown = SIZE_MAX;
        for (size_t p : picks) {
            if (p == shown)
                continue;
            points.append(QPointF(time(p), values[index(p)]));
            shown = p;
        }
        previous = values[index(last)];
        havePrevious = true;
    }
    return points;
}

} // namespace zlt
