/*
 * Answers each transaction on the demonstration's line from the generator's state, under the same
 * mutex that tick() and update() take, so a read never sees a half-moved state. Positions, inputs
 * and counters come from DemoState, and a VL3 display write is held until that display is next
 * read.
 */
#include "DemoBus.h"

#include "DemoGenerator.h"

#include <QDateTime>

namespace zlt {

DemoBus::DemoBus()
    : m_random(quint32(QDateTime::currentMSecsSinceEpoch()))
{
}

void DemoBus::tick()
{
    const std::lock_guard lock(m_mutex);
    demoTick(m_demo, m_random);
}

void DemoBus::update(const std::function<void(DemoState &)> &change)
{
    const std::lock_guard lock(m_mutex);
    change(m_demo);
}

DemoState DemoBus::state()
{
    const std::lock_guard lock(m_mutex);
    return m_demo;
}

void DemoBus::carry(Transaction &t)
{
    const std::lock_guard lock(m_mutex);
    // Cleared first, so only the case taken sets anything.
    t.out.fill(0);
    t.status = 0;
    switch (t.op) {
    case Op::IsInitialized: t.status = 1; break;
    case Op::GetNumberOfDevices: t.status = 4; break;
    case Op::GetLastErrorText:
        if (t.text)
            t.text[0] = '\0';
        break;
    case Op::T7GetResolution:
    case Op::VL3GetResolution:
    case Op::QC4GetResolution: t.out[0] = kResolution; break;
    case Op::QC4GetMode: t.out[0] = kQC4Mode; break;
    // Wraps the accumulator into one turn: 3700 reads as 100.
    case Op::T7GetPosition: t.out[0] = m_demo.DemoAccumulator % kResolution; break;
    // in[1] picks the port; only 0 to 3 index the counters.
    case Op::QC4GetPosition: t.out[0] = t.in[1] >= 0 && t.in[1] < 4 ? m_demo.DemoCounter[size_t(t.in[1])] : 0; break;
    case Op::VL3SetPosition1:
    case Op::VL3SetPosition2:
        m_written[{t.address(), t.op == Op::VL3SetPosition1 ? 0 : 1}] = Transaction::floatOf(t.in[1]);
        break;
    case Op::VL3GetPosition1:
    case Op::VL3GetPosition2: {
        const int display = t.op == Op::VL3GetPosition1 ? 0 : 1;
        // A written value is shown once: the read erases it, and the next read falls back to
        // DemoReal.
        const auto written = m_written.find({t.address(), display});
        float value = float(m_demo.DemoReal[size_t(display)]);
        if (written != m_written.end()) {
            value = written->second;
            m_written.erase(written);
        }
        t.out[0] = Transaction::bitsOf(value);
        break;
    }
    case Op::VL3GetInput: t.out[0] = m_demo.DemoWalkingBit; break;
    case Op::W6GetInput: t.out[0] = m_demo.DemoRandomByte; break;
    default: break;  // every write is taken, every other value reads 0
    }
}

} // namespace zlt
