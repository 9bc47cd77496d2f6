#pragma once

// zltctl's commands run in process on a driver of the test's choice, and the
// simulated buses they run on.

#include "CtlCommands.h"

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QtGlobal>

#include <memory>

namespace zlt::test {

// A simulated bus from a description the test knows to be right.
inline std::unique_ptr<sim::SimulatedBus> makeBus(const char *text)
{
    std::string error;
    const auto description = sim::BusDescription::parse(text, "bench", error);
    if (!description)
        qFatal("%s", error.c_str());
    return std::make_unique<sim::SimulatedBus>(*description);
}

// The calls that set something on a simulated bus, as text ("T7SetMode(3, 4) = 0").
inline QStringList settingCalls(const sim::SimulatedBus &bus)
{
    QStringList calls;
    for (const sim::CallRecord &c : bus.calls()) {
        if (QString::fromStdString(c.operation).contains(QLatin1String("Set")))
            calls << QString::fromStdString(c.toString());
    }
    return calls;
}

// What a command gave: its exit code and what it wrote.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// One command (its words split at spaces) on `driver`.
inline Result runOn(BusDriver &driver, const QString &command, const ctl::WatchHooks &hooks = {}, bool json = false)
{
    Result r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = ctl::runCommand(driver, command.split(u' ', Qt::SkipEmptyParts), out, err, ctl::Settings{json, hooks, {}, {}, 0, {}, {}, {}});
    return r;
}

// The whole program on its arguments.
inline Result runProgram(const QStringList &arguments)
{
    Result r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = ctl::runProgram(arguments, out, err);
    return r;
}

} // namespace zlt::test
