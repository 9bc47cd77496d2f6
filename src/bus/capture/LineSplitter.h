#pragma once

#include "Capture.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace zlt::capture {

// Splits what a listener hears on a line into frames by the frame rules:
// requests (start byte A5) and replies (5A), whole and good, damaged, and
// the noise between them. A start byte whose frame fails costs one byte and
// the search goes on from the next, so a good frame after noise or damage is
// still found, as the receivers on the line find it.
class LineSplitter {
public:
    struct Stats {
        uint64_t bytes = 0;    // heard
        uint64_t frames = 0;   // good frames found
        uint64_t damaged = 0;  // frames that failed their CRC or were cut short
        uint64_t noise = 0;    // bytes that belong to no frame
    };

    // Bytes heard at `timeUs` (microseconds since the epoch).
    void feed(const uint8_t *data, size_t size, int64_t timeUs);
    // The line went quiet: a frame still incomplete is given up as cut short.
    void idle();
    // The next piece found, in line order; false while none is ready.
    bool next(CaptureFrame &frame);

    // Bytes kept for a frame that is not complete yet.
    size_t pending() const { return m_bytes.size() - m_head; }
    const Stats &stats() const { return m_stats; }

private:
    void scan(bool idle);
    enum class Found { None, Good, Undecided };
    // Whether a good frame starts at `at`; Undecided while its bytes are not all there.
    Found frameAt(size_t at) const;
    void keep(size_t at, size_t size, diag::Verdict verdict);
    void addNoise(size_t at);
    void flushNoise();

    std::vector<uint8_t> m_bytes;
    std::vector<int64_t> m_times;   // when each byte was heard
    size_t m_head = 0;
    size_t m_shadowEnd = 0;         // bytes before this belong to a damaged frame already given
    size_t m_noiseAt = 0;
    size_t m_noiseSize = 0;
    std::deque<CaptureFrame> m_ready;
    Stats m_stats;
};

} // namespace zlt::capture
