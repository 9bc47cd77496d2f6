#pragma once

#include <cstdint>
#include <string>

namespace zlt::sim {

// A fault the protocol server puts on the line, on top of whatever the
// simulated devices themselves are told to fail.
struct WireFault {
    enum class Kind {
        Silence,       // no reply
        FlipBit,       // one bit of the reply inverted; value: bit index, 0 = a bit of the CRC
        Truncate,      // only the first half of the reply
        Late,          // the reply after `value` extra ms (default 200)
        Noise,         // `value` random bytes (default 6) before the reply
        WrongAddress,  // the reply carries the next address
        OtherBaud,     // the device listens at `value` baud only, until cleared
        HangUp,        // the terminal is closed instead of replying
    };

    Kind kind = Kind::Silence;
    int32_t address = -1;  // the device it applies to; -1: any
    int count = 0;         // the next `count` requests it applies to; 0: until cleared
    int32_t value = 0;

    // Parses "KIND[@ADDRESS][=VALUE][xCOUNT]", for example "silence@3", "late@5=300x1",
    // "baud@10=19200". KIND is silence, flip, truncate, late, noise, wrong-address,
    // baud or hangup. On failure returns false with `error` naming the problem.
    static bool parse(const std::string &text, WireFault &fault, std::string &error);
};

} // namespace zlt::sim
