/*
 * Gives device type codes their display names and decodes version words. DeviceTable keeps a
 * per-slot error code: an out-of-range slot reads as 0, and writes to one are ignored.
 */
#include "DeviceTable.h"

#include <cmath>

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

// The high byte is the major number and the rest is the minor in hundredths: 515 (0x0203) gives
// floor(515/256) = 2 and 515 - 512 = 3, so 2.03.
float DecodeVersion(int32_t versionWord)
{
    const double v = versionWord;
    const double major = std::floor(v / 256);
    const double minor = v - 256 * major;
    return float(major + minor / 100);
}

int32_t DeviceTable::deviceError(int slot) const
{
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
