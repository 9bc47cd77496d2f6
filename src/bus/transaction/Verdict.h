#pragma once

#include <cstdint>

namespace zlt::diag {

enum class Direction : uint8_t {
    Sent,      // master to device
    Received,  // device to master
};

// What the receiver made of a frame.
enum class Verdict : uint8_t {
    Good,          // taken (a request that went out; a reply that was accepted)
    CrcError,      // a complete frame whose CRC failed
    Framing,       // a header with an impossible length, or a frame cut short
    Stale,         // a reply with another sequence number than the request waited for
    WrongAddress,  // a reply from another address than the one asked
    Noise,         // bytes skipped between frames; `size` counts them
    NoAnswer,      // nothing came in: `bytes` is the request that went unanswered
};

} // namespace zlt::diag
