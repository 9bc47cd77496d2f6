#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zlt {

// What a trend plot shows of a device window: one line per name, the values
// its last update read (in the same order), and whether the lines are steps
// (digital inputs and outputs) rather than positions.
struct PlotChannels {
    QStringList names;
    QList<double> values;
    bool steps = false;
};

} // namespace zlt
