#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace zlt::protocol {

// Command codes: the high nibble names the family (0 general, 1 T7, 2 QC4,
// 3 VL3, 4 W6). docs/protocol.md has the table with every payload.
enum class Command : uint8_t {
    Identify = 0x01,
    ReadFactoryRecord = 0x02,
    SetAddress = 0x03,
    SetBaudRate = 0x04,
    Reset = 0x05,
    IsAnalog = 0x06,
    IdentifyAll = 0x07,

    T7GetMode = 0x10,
    T7SetMode = 0x11,
    T7GetResolution = 0x12,
    T7SetResolution = 0x13,
    T7GetPosition = 0x14,
    T7SetPosition = 0x15,
    T7SetOrigin = 0x16,
    T7SetStrobe = 0x17,
    T7SetSleep = 0x18,
    T7SetWakeup = 0x19,

    QC4GetMode = 0x20,
    QC4SetMode = 0x21,
    QC4GetResolution = 0x22,
    QC4GetPosition = 0x23,
    QC4GetCMR = 0x24,
    QC4SetResolution = 0x25,
    QC4SetPosition = 0x26,
    QC4SetCMR = 0x27,
    QC4Reset = 0x28,
    QC4GetAllPositions = 0x29,

    VL3GetMode = 0x30,
    VL3SetMode = 0x31,
    VL3GetResolution = 0x32,
    VL3SetResolution = 0x33,
    VL3GetPosition1 = 0x34,
    VL3GetPosition2 = 0x35,
    VL3SetPosition1 = 0x36,
    VL3SetPosition2 = 0x37,
    VL3SetOrigin = 0x38,
    VL3GetInput = 0x39,
    VL3SetOutput = 0x3A,

    W6GetInput = 0x40,
    W6SetOutput = 0x41,
    W6SetMotors = 0x42,
    W6SetInitialOutput = 0x43,
    W6SetInitialMotors = 0x44,
};

// Who a command goes to and who answers it.
enum class Addressing : uint8_t {
    Device,         // one address; that device answers
    BySerial,       // broadcast; only the device whose serial number is in the payload answers
    Broadcast,      // broadcast; nobody answers
    Slotted,        // broadcast; every device answers from its own address in its own time slot
};

// What the master may do when the reply is lost or damaged.
enum class RetryPolicy : uint8_t {
    Repeat,   // reads and absolute sets: sending again changes nothing more
    Confirm,  // address, rate and bus reset: checked by read-back or ping, never sent blindly
    Once,     // relative actions (set origin, counter reset): never sent twice
};

struct CommandInfo {
    Command command;
    const char *name;        // the driver operation the command serves
    uint8_t requestValues;   // 32-bit values in the request payload
    uint8_t replyValues;     // 32-bit values in a successful reply
    Addressing addressing;
    RetryPolicy retry;
};

// Every command once: what it carries and how it is retried. The driver's
// operation list is checked against this table when it is compiled.
inline constexpr CommandInfo kCommands[] = {
    {Command::Identify, "Identify", 0, 3, Addressing::Device, RetryPolicy::Repeat},
    {Command::ReadFactoryRecord, "GetAllDeviceInfo", 0, 8, Addressing::Device, RetryPolicy::Repeat},
    {Command::SetAddress, "SetDeviceAddress", 2, 0, Addressing::BySerial, RetryPolicy::Confirm},
    {Command::SetBaudRate, "SetBaudRate", 1, 0, Addressing::Broadcast, RetryPolicy::Confirm},
    {Command::Reset, "ResetZLT", 0, 0, Addressing::Broadcast, RetryPolicy::Confirm},
    {Command::IsAnalog, "IsAnalog", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::IdentifyAll, "InitializeZLT", 0, 3, Addressing::Slotted, RetryPolicy::Repeat},

    {Command::T7GetMode, "T7GetMode", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7SetMode, "T7SetMode", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7GetResolution, "T7GetResolution", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7SetResolution, "T7SetResolution", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7GetPosition, "T7GetPosition", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7SetPosition, "T7SetPosition", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::T7SetOrigin, "T7SetOrigin", 0, 0, Addressing::Device, RetryPolicy::Once},
    {Command::T7SetStrobe, "T7SetStrobe", 0, 0, Addressing::Broadcast, RetryPolicy::Once},
    {Command::T7SetSleep, "T7SetSleep", 0, 0, Addressing::Broadcast, RetryPolicy::Once},
    {Command::T7SetWakeup, "T7SetWakeup", 0, 0, Addressing::Broadcast, RetryPolicy::Once},

    {Command::QC4GetMode, "QC4GetMode", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4SetMode, "QC4SetMode", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4GetResolution, "QC4GetResolution", 1, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4GetPosition, "QC4GetPosition", 1, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4GetCMR, "QC4GetCMR", 1, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4SetResolution, "QC4SetResolution", 2, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4SetPosition, "QC4SetPosition", 2, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4SetCMR, "QC4SetCMR", 2, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::QC4Reset, "QC4Reset", 1, 0, Addressing::Device, RetryPolicy::Once},
    {Command::QC4GetAllPositions, "QC4GetAllPositions", 0, 4, Addressing::Device, RetryPolicy::Repeat},

    {Command::VL3GetMode, "VL3GetMode", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetMode, "VL3SetMode", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3GetResolution, "VL3GetResolution", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetResolution, "VL3SetResolution", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3GetPosition1, "VL3GetPosition1", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3GetPosition2, "VL3GetPosition2", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetPosition1, "VL3SetPosition1", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetPosition2, "VL3SetPosition2", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetOrigin, "VL3SetOrigin", 0, 0, Addressing::Device, RetryPolicy::Once},
    {Command::VL3GetInput, "VL3GetInput", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::VL3SetOutput, "VL3SetOutput", 1, 0, Addressing::Device, RetryPolicy::Repeat},

    {Command::W6GetInput, "W6GetInput", 0, 1, Addressing::Device, RetryPolicy::Repeat},
    {Command::W6SetOutput, "W6SetOutput", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::W6SetMotors, "W6SetMotors", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::W6SetInitialOutput, "W6SetInitialOutput", 1, 0, Addressing::Device, RetryPolicy::Repeat},
    {Command::W6SetInitialMotors, "W6SetInitialMotors", 1, 0, Addressing::Device, RetryPolicy::Repeat},
};

constexpr std::span<const CommandInfo> allCommands()
{
    return kCommands;
}

// The place of `code` in kCommands; std::size(kCommands) for a code that is no command.
// (An index, not a pointer: compilers with the undefined-behaviour checks on
// refuse to compare table pointers in a constant expression.)
constexpr size_t commandIndex(uint8_t code)
{
    size_t i = 0;
    while (i < std::size(kCommands) && uint8_t(kCommands[i].command) != code)
        ++i;
    return i;
}

// nullptr for a code that is no command.
constexpr const CommandInfo *commandInfo(uint8_t code)
{
    const size_t i = commandIndex(code);
    return i < std::size(kCommands) ? &kCommands[i] : nullptr;
}

constexpr const CommandInfo &commandInfo(Command command)
{
    return kCommands[commandIndex(uint8_t(command))];
}

// Status byte of a reply.
enum class WireStatus : uint8_t {
    Ok = 0x00,
    OutOfRange = 0x01,       // value out of range for the register
    BadPort = 0x02,          // QC4 port outside 0..3
    WrongModel = 0x03,       // the command belongs to another model
    Refused = 0x04,          // the device refuses the value
    Busy = 0x05,
    UnknownCommand = 0x06,
    Fault = 0x07,            // internal fault
    BadRequest = 0x08,       // payload length wrong for the command
    AddressInUse = 0x09,
    Extended = 0xFE,         // payload: one 32-bit driver status code
};

// The status byte (and, for Extended, the payload) that carries a driver status.
uint8_t wireStatusFor(int32_t status, std::vector<uint8_t> &payload);
// The driver status a reply carries; -1 when the status byte or its payload is malformed.
int32_t statusFromWire(uint8_t code, const std::vector<uint8_t> &payload);

// Payload values: 32-bit little-endian; floats travel as their IEEE-754 bits.
void putValue(std::vector<uint8_t> &payload, int32_t value);
int32_t getValue(const std::vector<uint8_t> &payload, size_t index);
int32_t floatToBits(float value);
float bitsToFloat(int32_t bits);

// Timing.
inline constexpr std::array<int32_t, 5> kBaudRates{9600, 19200, 38400, 57600, 115200};
inline constexpr int kBitsPerByte = 10;      // start, 8 data, stop
inline constexpr int kTurnaroundMs = 5;      // a device starts its reply within this after a request
inline constexpr int kSettleMs = 20;         // after a rate change or reset, before the next frame
inline constexpr int kSlotGuardUs = 2000;    // quiet time between two slotted replies
bool isBaudRate(int32_t baud);
// The rates in words: "9600, 19200, 38400, 57600 or 115200" with `lastJoin` " or ".
std::string baudRateList(const char *lastJoin);
// Time in microseconds that `bytes` take on the line at `baud`.
int64_t wireTimeUs(size_t bytes, int32_t baud);
size_t requestSize(const CommandInfo &info);
size_t replySize(const CommandInfo &info);   // of a successful reply
// Length of one reply slot of IdentifyAll: the device at address a starts its
// reply a * slotTimeUs after the turnaround.
int64_t slotTimeUs(int32_t baud);

} // namespace zlt::protocol
