#pragma once

#include "DeviceTypes.h"
#include "bus/protocol/Frame.h"

#include <QString>

#include <array>
#include <cstdint>

namespace zlt {

inline constexpr int kAddressCount = protocol::kAddressCount;
inline constexpr int kMaxAddress = kAddressCount - 1;      // bus addresses are 0..14
inline constexpr int kTableSlots = 16;      // device table slots 0..15

// The model name of a type code: "W6", "T7", "VL3", "Reserved", "QC4", else "Undefined".
QString ProductType(int32_t typeCode);

// A firmware version word: the major number in the high byte, the minor
// (two decimal digits) in the low byte. Split with the major rounded down (as
// the T7 window's number is) or truncated toward zero (as the factory record's
// text is); the two differ only for a negative word.
struct FirmwareVersion {
    enum class Split { Floor, Truncate };
    int32_t major = 0;
    int32_t minor = 0;

    static FirmwareVersion of(int32_t word, Split split);
    // major + minor/100 (0x0105 gives 1.05, 0x020A gives 2.10).
    float number() const { return float(double(major) + double(minor) / 100); }
    // "1.05"; a negative minor keeps its sign after the point.
    QString text() const;
};

// A T7 firmware word as a number, major rounded down.
float DecodeVersion(int32_t versionWord);

// The devices found by the scan, by table slot, and the maps by bus address.
struct DeviceTable {
    int32_t DeviceCount = 0;
    std::array<int32_t, kTableSlots> DeviceType{};
    std::array<int32_t, kTableSlots> DeviceSN{};
    std::array<int32_t, kTableSlots> DeviceAddress{};
    std::array<int32_t, kTableSlots> DeviceVersion{};
    std::array<QString, kTableSlots> DeviceTypeName;
    std::array<int32_t, kAddressCount> AddressSlot{};
    std::array<bool, kAddressCount> AddressLoaded{};
    std::array<int32_t, kAddressCount> DeviceError{};  // by table slot 0..14
    int32_t WindowCount = 0;

    // Clears what re-initialisation and demo start clear before a new scan.
    void clearForRescan();

    // The driver error recorded for a table slot. Errors are kept for slots
    // 0..14 only: any other slot (the scan's sixteenth, 15) reads 0, and what
    // is recorded for it is dropped rather than written past the table.
    int32_t deviceError(int slot) const;
    void setDeviceError(int slot, int32_t code);
};

} // namespace zlt
