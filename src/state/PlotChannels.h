#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace zlt {

// What a trend plot shows of a device window: one line per name, the values
// its last update read (in the same order), and whether the lines are steps
// (digital inputs and outputs) rather than positions. Positions also name
// their device (model and serial number, under which the plot keeps each
// channel's unit) and its resolution: one for every channel, or one each.
struct PlotChannels {
    QStringList names;
    QList<double> values;
    bool steps = false;
    QString model;
    int32_t serial = 0;
    QList<int32_t> resolutions;
};

// Channels named `names`, holding `values`, drawn as lines.
inline PlotChannels plotChannels(const QStringList &names, const QList<double> &values)
{
    PlotChannels channels;
    channels.names = names;
    channels.values = values;
    return channels;
}

} // namespace zlt
