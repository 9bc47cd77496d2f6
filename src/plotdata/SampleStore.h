#pragma once

#include <QList>
#include <QPointF>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zlt {

// Every sample of a trend plot since it opened: a time in seconds and one value
// per channel. Memory is bounded: at most kMaxSamples samples are kept (16 bytes
// a sample for one channel, 40 for a QC4's four); past that the oldest go first.
// At 100 reads a second that is the last 2.7 hours; a day fits at 11 a second.
class SampleStore {
public:
    static constexpr size_t kMaxSamples = 1'000'000;

    explicit SampleStore(int channels = 1, size_t capacity = kMaxSamples);

    int channels() const { return int(m_values.size()); }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    // Samples dropped because the store was full.
    size_t dropped() const { return m_dropped; }

    // Times must not go backwards.
    void append(double time, const QList<double> &values);
    // `values` holds one value per channel.
    void append(double time, const double *values);
    void clear();

    // The i-th kept sample, oldest first.
    double time(size_t i) const { return m_time[index(i)]; }
    double value(int channel, size_t i) const { return m_values[size_t(channel)][index(i)]; }

    // Calls f(const double *values, size_t count) over channel `channel`'s
    // samples [from, to), oldest first, in at most two contiguous runs.
    template <typename F>
    void forEachRun(int channel, size_t from, size_t to, F f) const
    {
        const std::vector<double> &v = m_values[size_t(channel)];
        to = std::min(to, m_size);
        while (from < to) {
            const size_t at = index(from);
            const size_t run = std::min(to - from, v.size() - at);
            f(v.data() + at, run);
            from += run;
        }
    }

    // The first sample at or after `time`, and the first one after it.
    size_t lowerBound(double time) const;
    size_t upperBound(double time) const;

    // What `columns` pixel columns show of channel `channel` between t0 and t1:
    // per column the first, lowest, highest and last sample (in time order,
    // repeats left out), so a redraw costs one pass over the samples in the
    // span and at most four points a column. `steps` draws digital lines: each
    // value holds until the next sample.
    QList<QPointF> decimate(int channel, double t0, double t1, int columns, bool steps) const;

private:
    // i < m_capacity and m_head < m_capacity, so one subtraction wraps it (no division).
    size_t index(size_t i) const
    {
        const size_t at = m_head + i;
        return at >= m_capacity ? at - m_capacity : at;
    }

    size_t m_capacity;
    size_t m_head = 0;   // physical index of the oldest sample
    size_t m_size = 0;
    size_t m_dropped = 0;
    std::vector<double> m_time;
    std::vector<std::vector<double>> m_values;
};

} // namespace zlt
