#pragma once

// Between the driver's tap and captures: the one place that knows how the
// line log and its ring of tapped frames record a frame, so that a change
// there touches this file alone.

#include "Capture.h"

#include "bus/diag/FrameRing.h"

#include <cstdint>
#include <vector>

namespace zlt::diag {
class LinkMonitor;
}

namespace zlt::capture {

// A tapped frame (timed from `startWallMs`) as a capture frame.
CaptureFrame fromTapped(const diag::TappedFrame &frame, int64_t startWallMs);
// A capture frame as the frame decoder takes it; its time counts from the
// epoch, so it is decoded and shown with a start of 0.
diag::TappedFrame toTapped(const CaptureFrame &frame);

// Reads the frames a link monitor taps from the moment it is made on.
class TapReader {
public:
    explicit TapReader(const diag::LinkMonitor &monitor);

    // Appends the frames tapped since the last call to `out`; returns how
    // many the ring overwrote before they could be read.
    uint64_t take(std::vector<CaptureFrame> &out);

private:
    const diag::LinkMonitor &m_monitor;
    uint64_t m_cursor = 0;
    std::vector<diag::TappedFrame> m_tapped;
};

} // namespace zlt::capture
