#pragma once

#include "bus/protocol/Frame.h"
#include "bus/transaction/Verdict.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zlt::diag {

// One tapped frame: its bytes as they went over the line (the first
// kMaxFrameSize of them for damaged input), when, which way, and the verdict.
struct TappedFrame {
    int64_t timeUs = 0;   // microseconds since the monitor started (LinkMonitor::startWallMs)
    Direction direction = Direction::Sent;
    Verdict verdict = Verdict::Good;
    uint8_t size = 0;     // bytes kept in `bytes`
    uint32_t count = 0;   // Noise: bytes skipped; otherwise the frame's length
    uint8_t attempt = 0;  // NoAnswer: which attempt of the call, of `attempts`
    uint8_t attempts = 0;
    uint32_t waitUs = 0;  // NoAnswer: how long a reply was allowed to take
    std::array<uint8_t, protocol::kMaxFrameSize> bytes{};
};

// A bounded ring of tapped frames. The writer never waits for a reader: when
// the ring is full the oldest frame is overwritten. Each reader keeps its own
// cursor and learns how many frames it missed. Safe for one writer and readers
// on other threads.
class FrameRing {
public:
    static constexpr size_t kDefaultCapacity = 8192;

    explicit FrameRing(size_t capacity = kDefaultCapacity);

    void push(const TappedFrame &frame);
    // Fills the next slot in place: fill(TappedFrame &), every field set.
    template <class Fill>
    void emplace(Fill fill)
    {
        std::lock_guard lock(m_mutex);
        fill(m_frames[m_written % m_frames.size()]);
        ++m_written;
    }

    // What a reader takes: the frames that were on the line, or those and a
    // row for each request that got no answer (Verdict::NoAnswer).
    enum class Rows { Frames, WithUnanswered };
    // Frames written since `cursor` (0 at first), oldest first, appended to
    // `out`; `cursor` moves past them. Returns how many frames were overwritten
    // before this reader saw them.
    uint64_t readSince(uint64_t &cursor, std::vector<TappedFrame> &out, Rows rows = Rows::Frames) const;

    size_t capacity() const { return m_frames.size(); }
    uint64_t written() const;   // frames pushed since construction
    uint64_t dropped() const;   // frames overwritten so far
    // Readers skip everything written so far; not counted as missed.
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<TappedFrame> m_frames;
    uint64_t m_written = 0;
    uint64_t m_cleared = 0;
};

} // namespace zlt::diag
