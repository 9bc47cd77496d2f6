#include "Commands.h"

#include "bus/ZltStatus.h"

#include "Frame.h"

#include <algorithm>
#include <cstring>

namespace zlt::protocol {

namespace {

using A = Addressing;
using R = RetryPolicy;

constexpr CommandInfo kCommands[] = {
    {Command::Identify, "Identify", 0, 3, A::Device, R::Repeat},
    {Command::ReadFactoryRecord, "GetAllDeviceInfo", 0, 8, A::Device, R::Repeat},
    {Command::SetAddress, "SetDeviceAddress", 2, 0, A::BySerial, R::Confirm},
    {Command::SetBaudRate, "SetBaudRate", 1, 0, A::Broadcast, R::Confirm},
    {Command::Reset, "ResetZLT", 0, 0, A::Broadcast, R::Confirm},
    {Command::IsAnalog, "IsAnalog", 0, 1, A::Device, R::Repeat},
    {Command::IdentifyAll, "InitializeZLT", 0, 3, A::Slotted, R::Repeat},

    {Command::T7GetMode, "T7GetMode", 0, 1, A::Device, R::Repeat},
    {Command::T7SetMode, "T7SetMode", 1, 0, A::Device, R::Repeat},
    {Command::T7GetResolution, "T7GetResolution", 0, 1, A::Device, R::Repeat},
    {Command::T7SetResolution, "T7SetResolution", 1, 0, A::Device, R::Repeat},
    {Command::T7GetPosition, "T7GetPosition", 0, 1, A::Device, R::Repeat},
    {Command::T7SetPosition, "T7SetPosition", 1, 0, A::Device, R::Repeat},
    {Command::T7SetOrigin, "T7SetOrigin", 0, 0, A::Device, R::Once},
    {Command::T7SetStrobe, "T7SetStrobe", 0, 0, A::Broadcast, R::Once},
    {Command::T7SetSleep, "T7SetSleep", 0, 0, A::Broadcast, R::Once},
    {Command::T7SetWakeup, "T7SetWakeup", 0, 0, A::Broadcast, R::Once},

    {Command::QC4GetMode, "QC4GetMode", 0, 1, A::Device, R::Repeat},
    {Command::QC4SetMode, "QC4SetMode", 1, 0, A::Device, R::Repeat},
    {Command::QC4GetResolution, "QC4GetResolution", 1, 1, A::Device, R::Repeat},
    {Command::QC4GetPosition, "QC4GetPosition", 1, 1, A::Device, R::Repeat},
    {Command::QC4GetCMR, "QC4GetCMR", 1, 1, A::Device, R::Repeat},
    {Command::QC4SetResolution, "QC4SetResolution", 2, 0, A::Device, R::Repeat},
    {Command::QC4SetPosition, "QC4SetPosition", 2, 0, A::Device, R::Repeat},
    {Command::QC4SetCMR, "QC4SetCMR", 2, 0, A::Device, R::Repeat},
    {Command::QC4Reset, "QC4Reset", 1, 0, A::Device, R::Once},
    {Command::QC4GetAllPositions, "QC4GetAllPositions", 0, 4, A::Device, R::Repeat},

    {Command::VL3GetMode, "VL3GetMode", 0, 1, A::Device, R::Repeat},
    {Command::VL3SetMode, "VL3SetMode", 1, 0, A::Device, R::Repeat},
    {Command::VL3GetResolution, "VL3GetResolution", 0, 1, A::Device, R::Repeat},
    {Command::VL3SetResolution, "VL3SetResolution", 1, 0, A::Device, R::Repeat},
    {Command::VL3GetPosition1, "VL3GetPosition1", 0, 1, A::Device, R::Repeat},
    {Command::VL3GetPosition2, "VL3GetPosition2", 0, 1, A::Device, R::Repeat},
    {Command::VL3SetPosition1, "VL3SetPosition1", 1, 0, A::Device, R::Repeat},
    {Command::VL3SetPosition2, "VL3SetPosition2", 1, 0, A::Device, R::Repeat},
    {Command::VL3SetOrigin, "VL3SetOrigin", 0, 0, A::Device, R::Once},
    {Command::VL3GetInput, "VL3GetInput", 0, 1, A::Device, R::Repeat},
    {Command::VL3SetOutput, "VL3SetOutput", 1, 0, A::Device, R::Repeat},

    {Command::W6GetInput, "W6GetInput", 0, 1, A::Device, R::Repeat},
    {Command::W6SetOutput, "W6SetOutput", 1, 0, A::Device, R::Repeat},
    {Command::W6SetMotors, "W6SetMotors", 1, 0, A::Device, R::Repeat},
    {Command::W6SetInitialOutput, "W6SetInitialOutput", 1, 0, A::Device, R::Repeat},
    {Command::W6SetInitialMotors, "W6SetInitialMotors", 1, 0, A::Device, R::Repeat},
};

struct StatusPair {
    WireStatus wire;
    int32_t status;
};

constexpr StatusPair kStatuses[] = {
    {WireStatus::Ok, ZLT_OK},
    {WireStatus::OutOfRange, ZLT_ERR_OUT_OF_RANGE},
    {WireStatus::BadPort, ZLT_ERR_BAD_PORT},
    {WireStatus::WrongModel, ZLT_ERR_WRONG_MODEL},
    {WireStatus::Refused, ZLT_ERR_DEVICE_REFUSED},
    {WireStatus::Busy, ZLT_ERR_DEVICE_BUSY},
    {WireStatus::UnknownCommand, ZLT_ERR_DEVICE_COMMAND},
    {WireStatus::Fault, ZLT_ERR_DEVICE_FAULT},
    {WireStatus::BadRequest, ZLT_ERR_BAD_FRAME},
    {WireStatus::AddressInUse, ZLT_ERR_ADDRESS_IN_USE},
};

} // namespace

std::span<const CommandInfo> allCommands()
{
    return kCommands;
}

const CommandInfo *commandInfo(uint8_t code)
{
    for (const CommandInfo &info : kCommands)
        if (uint8_t(info.command) == code)
            return &info;
    return nullptr;
}

const CommandInfo &commandInfo(Command command)
{
    return *commandInfo(uint8_t(command));
}

uint8_t wireStatusFor(int32_t status, std::vector<uint8_t> &payload)
{
    for (const StatusPair &pair : kStatuses)
        if (pair.status == status)
            return uint8_t(pair.wire);
    payload.clear();
    putValue(payload, status);
    return uint8_t(WireStatus::Extended);
}

int32_t statusFromWire(uint8_t code, const std::vector<uint8_t> &payload)
{
    if (code == uint8_t(WireStatus::Extended)) {
        if (payload.size() != 4)
            return -1;
        const int32_t status = getValue(payload, 0);
        return status > 0 ? status : -1;
    }
    for (const StatusPair &pair : kStatuses)
        if (uint8_t(pair.wire) == code)
            return pair.status;
    return -1;
}

void putValue(std::vector<uint8_t> &payload, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back(uint8_t(v >> shift));
}

int32_t getValue(const std::vector<uint8_t> &payload, size_t index)
{
    const uint8_t *p = payload.data() + index * 4;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int32_t floatToBits(float value)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsToFloat(int32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isBaudRate(int32_t baud)
{
    return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

std::string baudRateList(const char *lastJoin)
{
    std::string text;
    for (size_t i = 0; i < kBaudRates.size(); ++i) {
        if (i > 0)
            text += i + 1 == kBaudRates.size() ? lastJoin : ", ";
        text += std::to_string(kBaudRates[i]);
    }
    return text;
}

int64_t wireTimeUs(size_t bytes, int32_t baud)
{
    if (baud <= 0)
        return 0;
    return (int64_t(bytes) * kBitsPerByte * 1000000 + baud - 1) / baud;
}

size_t requestSize(const CommandInfo &info)
{
    return kHeaderSize + 4u * info.requestValues + kCrcSize;
}

size_t replySize(const CommandInfo &info)
{
    return kHeaderSize + 4u * info.replyValues + kCrcSize;
}

int64_t slotTimeUs(int32_t baud)
{
    return wireTimeUs(replySize(commandInfo(Command::IdentifyAll)), baud) + kSlotGuardUs;
}

} // namespace zlt::protocol
