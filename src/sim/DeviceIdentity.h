#pragma once

#include "model/DeviceTypes.h"

#include <cstdint>
#include <string>

namespace zlt::sim {

// Type codes of the device models on the bus, as the device table has them.
inline constexpr int32_t kTypeW6 = TypeW6;
inline constexpr int32_t kTypeT7 = TypeT7;
inline constexpr int32_t kTypeVL3 = TypeVL3;
inline constexpr int32_t kTypeReserved = TypeReserved;
inline constexpr int32_t kTypeQC4 = TypeQC4;

// "T7", "QC4", "VL3", "W6" for the four models; "type N" for any other code.
std::string modelName(int32_t type);

// What a device tells about itself: the device-table entry and its factory
// record, in the order GetAllDeviceInfo delivers them.
struct DeviceIdentity {
    int32_t type = kTypeT7;
    int32_t serial = 0;
    int32_t version = 0x0100;      // firmware: major in the high byte, minor in the low byte
    int32_t address = 0;           // 0..14 reachable; anything else is never answered
    int32_t month = 1;
    int32_t day = 1;
    int32_t year = 2000;
    int32_t configuration = 0;     // major in the high byte, minor in the low byte

    bool operator==(const DeviceIdentity &) const = default;
};

} // namespace zlt::sim
