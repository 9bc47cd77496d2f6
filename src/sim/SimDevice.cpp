/*
 * Simulates the registers and moving positions of one bus device for the bus operations to read
 * and write. Each channel carries a position that `advance` moves by speed times elapsed clock
 * time, and every read adds a fixed step afterwards, so repeated reads differ without real time
 * passing. T7 positions are wrapped into one turn unless the multi-turn bit is set. Output writes
 * reach the looped-back input bits only after a delay, tracked by keeping the previous wired byte
 * and the time of the write.
 */
#include "SimDevice.h"

#include "model/Resolution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zlt::sim {

namespace {

// The 32-bit two's-complement value of a count, as a register would hold it.
int32_t toRegister(double counts)
{
    // NaN and infinities become 0 rather than an undefined conversion.
    if (!std::isfinite(counts))
        return 0;
    const double whole = std::floor(counts);
    // fmod keeps the sign, so a negative count stays negative: -1.5 floors to -2, fmod gives -2,
    // and the uint32 conversion yields the bits of -2. 4294967297.5 floors to 4294967297 and wraps
    // to 1.
    const double wrapped = std::fmod(whole, 4294967296.0);
    const auto bits = static_cast<uint32_t>(static_cast<int64_t>(wrapped));
    return static_cast<int32_t>(bits);
}

} // namespace

void SimChannel::advance(uint32_t nowMs)
{
    // Example: lastMs 4294967290 and nowMs 5 give elapsed 11. At speed 360 counts/s, 500 ms adds
    // 180 counts.
    const uint32_t elapsed = nowMs - lastMs;  // unsigned: survives the clock wrapping
    if (speed != 0) {
        // Held finite whatever a test puts in the fields.
        const double largest = std::numeric_limits<double>::max();
        position = std::clamp(position + speed * elapsed / 1000.0, -largest, largest);
    }
    lastMs = nowMs;
}

void SimChannel::set(double value, uint32_t nowMs)
{
    position = value;
    lastMs = nowMs;
}

int SimDevice::channelCount() const
{
    switch (identity.type) {
    case kTypeT7: return 1;
    case kTypeVL3: return 2;
    case kTypeQC4: return 4;
    default: return 0;
    }
}

int32_t SimDevice::effectiveResolution(int32_t stored)
{
    // Values below 1 are passed on as 0, so a stored -7 decodes the same as 0.
    return Resolution::fromRegister(stored < 1 ? 0 : stored).counts();   // a device reads anything below 1 as 0
}

void SimDevice::wrapT7()
{
    if (mode & kMultiTurnBit)
        return;
    const double res = effectiveResolution(resolution);
    double &p = channels[0].position;
    // With resolution 3600, a position of 3605 becomes 5 and -10 becomes -10 then 3590, because
    // fmod keeps the sign.
    p = std::fmod(p, res);
    if (p < 0)
        p += res;
}

int32_t SimDevice::readT7(uint32_t nowMs)
{
    SimChannel &c = channels[0];
    // Speed is applied and wrapped before the value is taken, and the step is added after it and
    // wrapped again, so the stored position stays in 0..resolution-1 between calls.
    c.advance(nowMs);
    wrapT7();
    const int32_t value = (mode & kStrobeBit) ? latched : toRegister(c.position);
    c.position += c.step;
    wrapT7();
    return value;
}

void SimDevice::setT7Position(int32_t value, uint32_t nowMs)
{
    channels[0].set(value, nowMs);
    wrapT7();
}

void SimDevice::strobeT7(uint32_t nowMs)
{
    // The latch takes the speed-advanced, wrapped position; later reads return it while the Strobe
    // bit is set.
    channels[0].advance(nowMs);
    wrapT7();
    latched = toRegister(channels[0].position);
}

int32_t SimDevice::readQC4(int port, uint32_t nowMs)
{
    SimChannel &c = channels[port];
    c.advance(nowMs);
    const int32_t value = toRegister(c.position);
    c.position += c.step;
    return value;
}

void SimDevice::setQC4Position(int port, int32_t value, uint32_t nowMs)
{
    channels[port].set(value, nowMs);
}

float SimDevice::readVL3(int channel, uint32_t nowMs)
{
    SimChannel &c = channels[channel];
    c.advance(nowMs);
    // Past the largest float the display shows the largest float.
    const double largest = std::numeric_limits<float>::max();
    const auto value = static_cast<float>(std::clamp(c.position, -largest, largest));
    c.position += c.step;
    return value;
}

void SimDevice::setVL3Position(int channel, float value, uint32_t nowMs)
{
    channels[channel].set(value, nowMs);
}

int32_t SimDevice::wiredOutputs(uint32_t nowMs) const
{
    // Example: a write at 1000 ms with a 50 ms delay shows `loopedOutputs` at 1030 and `outputs`
    // from 1050 on.
    return int64_t(nowMs) - int64_t(outputsSetMs) >= loopDelayMs ? outputs : loopedOutputs;
}

int32_t SimDevice::readInputs(uint32_t nowMs) const
{
    return (inputs & ~loopMask) | (wiredOutputs(nowMs) & loopMask);
}

void SimDevice::setOutputs(int32_t value, uint32_t nowMs)
{
    // Until the delay has passed, the wires carry what they carry now.
    loopedOutputs = wiredOutputs(nowMs);
    // Keeping the old wired byte first means a second write within the delay shows what the wires
    // carried at that moment, not the first write.
    outputs = value;
    outputsSetMs = nowMs;
}

void SimDevice::powerOn(uint32_t nowMs)
{
    for (SimChannel &c : channels)
        c.set(0, nowMs);
    latched = 0;
    asleep = false;
    if (identity.type == kTypeVL3)
        outputs = 0;
    if (identity.type == kTypeW6) {
        outputs = initialOutputs;
        motors = initialMotors;
    }
    // The wires carry the power-on outputs at once.
    loopedOutputs = outputs;
    outputsSetMs = nowMs;
}

void SimDevice::rebaseClock(uint32_t nowMs)
{
    // Only the time bases move; positions, latch and outputs stay as they were.
    for (SimChannel &c : channels)
        c.lastMs = nowMs;
    loopedOutputs = outputs;
    outputsSetMs = nowMs;
}

} // namespace zlt::sim
