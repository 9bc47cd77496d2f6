/*
 * Turns a device type code into its model name, or "type N" for codes outside the four models.
 */
#include "DeviceIdentity.h"

namespace zlt::sim {

std::string modelName(int32_t type)
{
    switch (type) {
    case kTypeW6: return "W6";
    case kTypeT7: return "T7";
    case kTypeVL3: return "VL3";
    case kTypeQC4: return "QC4";
    default: return "type " + std::to_string(type);
    }
}

} // namespace zlt::sim
