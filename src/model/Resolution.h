#pragma once

#include <cstdint>

namespace zlt {

// A resolution in counts per turn, 2..65536, and the register value a device
// keeps it in: the registers hold 65536 as 0.
class Resolution {
public:
    static constexpr int32_t kLowest = 2;
    static constexpr int32_t kHighest = 65536;

    // The resolution a register value stands for: 0 is 65536, the rest as they are.
    static constexpr Resolution fromRegister(int32_t stored) { return Resolution(stored == 0 ? kHighest : stored); }
    // True for 2..65536 counts per turn.
    static constexpr bool isCounts(int64_t counts) { return counts >= kLowest && counts <= kHighest; }
    // True for a register value a device takes: 0 (65536) or 2..65536.
    static constexpr bool isRegister(int64_t value) { return value == 0 || isCounts(value); }

    constexpr explicit Resolution(int32_t counts) : m_counts(counts) {}
    constexpr int32_t counts() const { return m_counts; }
    // The value written to the register.
    constexpr int32_t toRegister() const { return m_counts == kHighest ? 0 : m_counts; }

private:
    int32_t m_counts;
};

} // namespace zlt
