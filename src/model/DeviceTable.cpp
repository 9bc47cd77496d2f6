/*
 * Maps product type codes to names and splits a firmware word into a major part (word / 256) and a
 * minor part for display. It also keeps per-slot device error codes and slot records that
 * clearForRescan resets.
 */
#include "DeviceTable.h"

#include <cstdlib>

namespace zlt {

QString ProductType(int32_t typeCode)
{
    switch (typeCode) {
    case TypeW6: return QStringLiteral("W6");
    case TypeT7: return QStringLiteral("T7");
    case TypeVL3: return QStringLiteral("VL3");
    case TypeReserved: return QStringLiteral("Reserved");
    case TypeQC4: return QStringLiteral("QC4");
    default: return QStringLiteral("Undefined");
    }
}

FirmwareVersion FirmwareVersion::of(int32_t word, Split split)
{
    FirmwareVersion version;
    version.major = word / 256;
    // With Floor, a negative remainder moves major down one so minor stays in 0..255: -1 gives
    // major -1 and minor 255. Without Floor, -1 gives major 0 and minor -1, shown as "0.-01".
    if (split == Split::Floor && word % 256 < 0)
        --version.major;
    version.minor = word - 256 * version.major;
    return version;
}

QString FirmwareVersion::text() const
{
    const QString digits = QString::number(std::abs(minor)).rightJustified(2, QLatin1Char('0'));
    return QString::number(major) + QLatin1Char('.') + (minor < 0 ? QStringLiteral("-") : QString()) + digits;
}

float DecodeVersion(int32_t versionWord)
{
    return FirmwareVersion::of(versionWord, FirmwareVersion::Split::Floor).number();
}

int32_t DeviceTable::deviceError(int slot) const
{
    // Slots out of range read as 0, and setDeviceError ignores them.
    return slot >= 0 && slot < int(DeviceError.size()) ? DeviceError[size_t(slot)] : 0;
}

void DeviceTable::setDeviceError(int slot, int32_t code)
{
    if (slot >= 0 && slot < int(DeviceError.size()))
        DeviceError[size_t(slot)] = code;
}

void DeviceTable::clearForRescan()
{
    AddressSlot.fill(0);
    AddressLoaded.fill(false);
    DeviceError.fill(0);
    WindowCount = 0;
}

} // namespace zlt
