/*
 * Builds, formats and stores each channel's engineering unit. readyMadeUnit derives the scale from
 * the channel's resolution, and customUnit checks a user's scale and offset. loadUnits reads each
 * channel's kind through UnitSettings under "units/channelN/" and rebuilds the unit, and saveUnits
 * writes the kind back and keeps scale, offset and name for custom units only.
 */
#include "EngineeringUnits.h"

#include <cmath>

namespace zlt {

namespace {

// Enough digits to show one count.
int decimalsFor(double scale)
{
    // Digits so that one count changes the last digit shown. A scale of 0.1 gives 1 digit, and
    // 1/4096 (about 0.000244) gives ceil(3.61) = 4. The 1e-9 keeps an exact power of ten such as
    // 0.01 at 2 digits rather than 3; the result is clamped to 0..9.
    const double step = std::abs(scale);
    if (step >= 1)
        return 0;
    return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

} // namespace

QString EngineeringUnit::format(double value) const
{
    if (std::isnan(value))
        return QStringLiteral("-");
    // A unit with decimals -1 (counts and custom units) shows up to 10 significant digits.
    return decimals < 0 ? QString::number(value, 'g', 10) : QString::number(value, 'f', decimals);
}

QString EngineeringUnit::withUnit(double value) const
{
    return unit.isEmpty() ? format(value) : format(value) + u' ' + unit;
}

const QStringList &unitKinds()
{
    static const QStringList kinds{QStringLiteral("counts"), QStringLiteral("revolutions"), QStringLiteral("degrees")};
    return kinds;
}

bool readyMadeUnit(const QString &kind, int32_t resolution, EngineeringUnit &unit, QString &error)
{
    // Counts need no resolution and replace the whole unit with the default one.
    if (kind == QLatin1String("counts")) {
        unit = EngineeringUnit{};
        return true;
    }
    if (!unitKinds().contains(kind)) {
        error = QStringLiteral("unknown unit \"%1\" (counts, revolutions or degrees)").arg(kind);
        return false;
    }
    // A resolution of 0 or below means it is not known.
    if (resolution <= 0) {
        error = QStringLiteral("%1 need the resolution, which is not known").arg(kind);
        return false;
    }
    const bool degrees = kind == QLatin1String("degrees");
    unit.kind = kind;
    // For degrees at 3600 counts a turn the scale is 0.1 with 1 decimal, so 900 counts show as
    // "90.0 °".
    unit.scale = (degrees ? 360.0 : 1.0) / resolution;
    unit.offset = 0;
    unit.unit = degrees ? QStringLiteral("°") : QStringLiteral("rev");
    unit.decimals = decimalsFor(unit.scale);
    return true;
}

bool customUnit(double scale, double offset, const QString &name, EngineeringUnit &unit, QString &error)
{
    if (!std::isfinite(scale) || scale == 0 || !std::isfinite(offset)) {
        error = QStringLiteral("the scale must be a number other than 0, and the offset a number");
        return false;
    }
    // Custom units always show as many digits as the value needs, under the name without
    // surrounding blanks.
    unit = EngineeringUnit{QStringLiteral("custom"), scale, offset, name.trimmed(), -1};
    return true;
}

QList<EngineeringUnit> loadUnits(const UnitSettings &settings, const QList<int32_t> &resolutions, int channels)
{
    // Every channel starts as counts. readyMadeUnit and customUnit write the unit only on success,
    // so a kept unit that can no longer be made stays counts and its error is dropped.
    QList<EngineeringUnit> units(channels);
    if (settings.isNull())
        return units;
    for (int c = 0; c < channels; ++c) {
        const QString key = QStringLiteral("units/channel%1/").arg(c + 1);
        const QString kind = settings.read(key + QStringLiteral("kind")).toString();
        // A single resolution serves every channel. Otherwise the channel takes its own, and a
        // missing entry reads 0, which readyMadeUnit rejects.
        const int32_t resolution = resolutions.size() == 1 ? resolutions.front() : resolutions.value(c);
        QString error;
        if (kind == QLatin1String("custom"))
            customUnit(settings.read(key + QStringLiteral("scale")).toDouble(),
                       settings.read(key + QStringLiteral("offset")).toDouble(),
                       settings.read(key + QStringLiteral("unit")).toString(), units[c], error);
        else if (!kind.isEmpty())
            readyMadeUnit(kind, resolution, units[c], error);
    }
    return units;
}

void saveUnits(const UnitSettings &settings, const QList<EngineeringUnit> &units)
{
    if (settings.isNull())
        return;
    for (qsizetype c = 0; c < units.size(); ++c) {
        const QString key = QStringLiteral("units/channel%1/").arg(c + 1);
        const bool custom = units[c].kind == QLatin1String("custom");
        settings.write(key + QStringLiteral("kind"), units[c].kind);
        // For a kind other than custom, the invalid QVariant removes any scale, offset or name
        // kept from an earlier custom unit.
        settings.write(key + QStringLiteral("scale"), custom ? QVariant(units[c].scale) : QVariant());
        settings.write(key + QStringLiteral("offset"), custom ? QVariant(units[c].offset) : QVariant());
        settings.write(key + QStringLiteral("unit"), custom ? QVariant(units[c].unit) : QVariant());
    }
}

} // namespace zlt
