#pragma once

#include "DeviceIdentity.h"

#include <array>
#include <cstdint>

namespace zlt::sim {

// One moving position: a T7 shaft, a QC4 port, a VL3 channel. It moves by
// `step` counts after every read and by `speed` counts per second of the bus
// clock, so a simulated needle turns while tests stay deterministic.
struct SimChannel {
    double position = 0;
    double step = 0;        // counts added after each read
    double speed = 0;       // counts per second
    uint32_t lastMs = 0;    // clock reading when the speed was last applied

    // Applies the speed for the time since the last call.
    void advance(uint32_t nowMs);
    // Places the position at `value` as of `nowMs`.
    void set(double value, uint32_t nowMs);
};

// The registers of one simulated device. Fields are plain so a test can put
// any value in place, including values the device itself would refuse; the
// member functions hold the behaviour the bus operations rely on.
struct SimDevice {
    DeviceIdentity identity;

    int32_t mode = 0;                               // T7, QC4, VL3 mode byte
    int32_t resolution = 3600;                      // T7, VL3; stored as written, 0 = 65536
    std::array<int32_t, 4> portResolution{3600, 3600, 3600, 3600};  // QC4, 0 = 65536
    std::array<int32_t, 4> cmr{0x38, 0x38, 0x38, 0x38};             // QC4 count-mode registers
    std::array<SimChannel, 4> channels{};           // T7 uses [0], VL3 [0..1], QC4 [0..3]
    int32_t latched = 0;                            // T7 position at the last strobe
    int32_t inputs = 0;                             // VL3, W6
    int32_t outputs = 0;                            // VL3, W6
    int32_t motors = 0;                             // W6
    int32_t initialOutputs = 0;                     // W6 outputs after a reset
    int32_t initialMotors = 0;                      // W6 motors after a reset
    int32_t loopMask = 0;                           // VL3, W6: input bits wired to the same output bits
    int32_t loopDelayMs = 0;                        // VL3, W6: time an output change takes to reach them
    int32_t loopedOutputs = 0;                      // the outputs the wired inputs show until then
    uint32_t outputsSetMs = 0;                      // clock reading of the last output write
    bool asleep = false;                            // T7 after the bus-wide sleep
    bool silent = false;                            // injected: answers nothing

    static constexpr int32_t kStrobeBit = 0x02;     // T7 mode: reads return the strobe latch
    static constexpr int32_t kMultiTurnBit = 0x04;  // T7 mode: position not wrapped to the resolution

    int32_t type() const { return identity.type; }
    // Number of moving positions of the model: T7 1, VL3 2, QC4 4, others 0.
    int channelCount() const;
    // Answers to anything addressed to it (not silent, not asleep).
    bool answers() const { return !silent && !asleep; }

    // Counts per turn of a stored resolution: 0 (and any value below 1) means 65536.
    static int32_t effectiveResolution(int32_t stored);

    // T7: reads the position (the latch when the Strobe bit is set), then steps.
    int32_t readT7(uint32_t nowMs);
    void setT7Position(int32_t value, uint32_t nowMs);
    void strobeT7(uint32_t nowMs);

    // QC4 port 0..3 count: read (then step) and set.
    int32_t readQC4(int port, uint32_t nowMs);
    void setQC4Position(int port, int32_t value, uint32_t nowMs);

    // VL3 channel 0..1: read (then step) and set.
    float readVL3(int channel, uint32_t nowMs);
    void setVL3Position(int channel, float value, uint32_t nowMs);

    // VL3, W6: the input byte as read: the bits of `loopMask` are the output
    // bits as written `loopDelayMs` ago (a test fixture's wires), the others `inputs`.
    int32_t readInputs(uint32_t nowMs) const;
    // VL3, W6: writes the output byte; the wired inputs follow after the delay.
    void setOutputs(int32_t value, uint32_t nowMs);

    // Back to the power-on state after a bus reset: positions and the latch 0,
    // awake, VL3 outputs 0, W6 outputs and motors at their initial values.
    // Mode, resolutions, count-mode registers and the address are kept.
    void powerOn(uint32_t nowMs);
    // Restarts every speed from `nowMs` (a new clock was installed).
    void rebaseClock(uint32_t nowMs);

private:
    // The output byte the wires carry at `nowMs`.
    int32_t wiredOutputs(uint32_t nowMs) const;
    // Keeps a single-turn T7 position in 0..resolution-1.
    void wrapT7();
};

} // namespace zlt::sim
