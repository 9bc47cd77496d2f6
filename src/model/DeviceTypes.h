#pragma once

#include <cstdint>

namespace zlt {

// The model of a device, as the device table and GetDeviceInfo give it.
enum DeviceTypeCode : int32_t {
    TypeW6 = 1,
    TypeT7 = 2,
    TypeVL3 = 3,
    TypeReserved = 4,
    TypeQC4 = 5,
};

} // namespace zlt
