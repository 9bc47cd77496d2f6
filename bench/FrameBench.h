// What the benchmarks that run the program's frame share: an interaction that
// answers every box with its default button, the process's processor time, and
// the processor share of the running program over a bounded wall time.
#pragma once

#include "bus/Interaction.h"

#include <functional>

namespace zlt::bench {

// Answers every box with its default button and every prompt with nothing.
class Defaults : public Interaction {
public:
    MsgResult message(const QString &, const QString &, MsgIcon, MsgButtons, MsgResult defaultButton) override
    {
        return defaultButton;
    }
    QString inputText(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QStringList &) override { return {}; }
};

// Processor time of this process so far (user and system), in seconds.
double cpuSeconds();

// Runs the program's event loop for `seconds` of wall time, or until `done`
// holds.
void runEvents(double seconds);
void runEventsUntil(const std::function<bool()> &done, double seconds);

// Runs the program's event loop (the lines polling on their workers) for
// `seconds` of wall time and returns the processor share of one core over that
// time, every thread of the process counted (1 = one core busy).
double loopCpuShare(double seconds);

} // namespace zlt::bench
