#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

namespace zlt {

// A channel's engineering unit: shown = raw x scale + offset, named `unit`.
// The ready-made ones need the channel's resolution (counts per revolution).
struct EngineeringUnit {
    QString kind = QStringLiteral("counts");  // "counts", "revolutions", "degrees" or "custom"
    double scale = 1;
    double offset = 0;
    QString unit;      // "" for counts, "rev", "°", or the user's own name
    int decimals = -1; // digits after the point; -1: as the raw value needs

    double apply(double raw) const { return raw * scale + offset; }
    // A difference of two raw values (a Δ) in this unit: the offset drops out.
    double applyToDifference(double rawDifference) const { return rawDifference * scale; }
    QString format(double value) const;
    // "90.0 °", "0.2500 rev", "900".
    QString withUnit(double value) const;
    bool operator==(const EngineeringUnit &other) const = default;
};

// The ready-made kinds, in the order offered.
const QStringList &unitKinds();

// The ready-made unit `kind` for a channel of `resolution` counts a turn.
// False with `error` when the kind is unknown or needs a resolution that is not known.
bool readyMadeUnit(const QString &kind, int32_t resolution, EngineeringUnit &unit, QString &error);
// A unit of the user's own; false with `error` when the scale is zero or not finite.
bool customUnit(double scale, double offset, const QString &name, EngineeringUnit &unit, QString &error);

// Where the units of one device's channels are kept between runs: values by
// key ("units/channel1/kind", ...) among the device's remembered settings. An
// invalid value given to `write` removes the key. Empty functions keep nothing.
struct UnitSettings {
    std::function<QVariant(const QString &key)> read;
    std::function<void(const QString &key, const QVariant &value)> write;
    bool isNull() const { return !read || !write; }
};

// The units kept for a device's channels; a kept unit that can no longer be
// made (the resolution it needs is not known) comes back as counts.
QList<EngineeringUnit> loadUnits(const UnitSettings &settings, const QList<int32_t> &resolutions, int channels);
void saveUnits(const UnitSettings &settings, const QList<EngineeringUnit> &units);

} // namespace zlt
