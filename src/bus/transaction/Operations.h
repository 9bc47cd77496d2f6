#pragma once

#include "bus/protocol/Commands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zlt {

// Where an operation goes, and what it gives back.
enum class Scope : uint8_t {
    Query,    // answered by the driver from what it holds; returns a value, not a status
    Driver,   // answered by the driver from what it holds; returns a status
    Bus,      // goes over the line to the whole bus, or to a device named by serial number or table index
    Device,   // goes over the line to the device whose address is the first argument
};

// Every driver operation, once: name, scope, the wire command that carries it
// (Local: none), its parameters and the names they are passed on by.
// An out-parameter is written ZLT_OUT(type): whoever expands the list defines
// it as a reference (the typed calls) or a pointer (the C functions).
// Expanding: #define X(name, scope, command, params, args) ...; ZLT_DRIVER_OPERATIONS(X)
#define ZLT_DRIVER_OPERATIONS(X)                                                                               \
    X(InitializeZLT, Bus, IdentifyAll, (int32_t portHint, int32_t flags), (portHint, flags))                  \
    X(GetNumberOfDevices, Query, Local, (), ())                                                                \
    X(GetDeviceInfo, Driver, Local,                                                                            \
      (int32_t index, ZLT_OUT(int32_t) type, ZLT_OUT(int32_t) serial, ZLT_OUT(int32_t) version,                \
       ZLT_OUT(int32_t) address),                                                                              \
      (index, type, serial, version, address))                                                                 \
    X(GetAllDeviceInfo, Bus, ReadFactoryRecord,                                                                \
      (int32_t index, ZLT_OUT(int32_t) type, ZLT_OUT(int32_t) serial, ZLT_OUT(int32_t) version,                \
       ZLT_OUT(int32_t) address, ZLT_OUT(int32_t) month, ZLT_OUT(int32_t) day, ZLT_OUT(int32_t) year,          \
       ZLT_OUT(int32_t) configuration),                                                                        \
      (index, type, serial, version, address, month, day, year, configuration))                                \
    X(SetDeviceAddress, Bus, SetAddress, (int32_t serial, int32_t newAddress), (serial, newAddress))           \
    X(SetBaudRate, Bus, SetBaudRate, (int32_t baudRate), (baudRate))                                           \
    X(ResetZLT, Bus, Reset, (), ())                                                                            \
    X(CloseZLT, Driver, Local, (), ())                                                                         \
    X(GetLastErrorText, Driver, Local, (char *buffer), (buffer))                                               \
    X(IsInitialized, Query, Local, (), ())                                                                     \
    X(GetCommPort, Driver, Local, (ZLT_OUT(int32_t) port), (port))                                             \
    X(IsAnalog, Device, IsAnalog, (int32_t address, ZLT_OUT(int32_t) analog), (address, analog))               \
    X(GetBusyStatus, Driver, Local, (ZLT_OUT(int32_t) busy), (busy))                                           \
    X(QC4GetAllPositions, Device, QC4GetAllPositions,                                                          \
      (int32_t address, ZLT_OUT(int32_t) p1, ZLT_OUT(int32_t) p2, ZLT_OUT(int32_t) p3, ZLT_OUT(int32_t) p4),   \
      (address, p1, p2, p3, p4))                                                                               \
    X(W6SetInitialOutput, Device, W6SetInitialOutput, (int32_t address, int32_t outputs), (address, outputs))  \
    X(W6SetInitialMotors, Device, W6SetInitialMotors, (int32_t address, int32_t motors), (address, motors))    \
    X(T7GetMode, Device, T7GetMode, (int32_t address, ZLT_OUT(int32_t) mode), (address, mode))                 \
    X(T7SetMode, Device, T7SetMode, (int32_t address, int32_t mode), (address, mode))                          \
    X(T7GetResolution, Device, T7GetResolution, (int32_t address, ZLT_OUT(int32_t) resolution),                \
      (address, resolution))                                                                                   \
    X(T7SetResolution, Device, T7SetResolution, (int32_t address, int32_t resolution), (address, resolution))  \
    X(T7GetPosition, Device, T7GetPosition, (int32_t address, ZLT_OUT(int32_t) position), (address, position)) \
    X(T7SetPosition, Device, T7SetPosition, (int32_t address, int32_t position), (address, position))          \
    X(T7SetOrigin, Device, T7SetOrigin, (int32_t address), (address))                                          \
    X(T7SetStrobe, Bus, T7SetStrobe, (), ())                                                                   \
    X(T7SetSleep, Bus, T7SetSleep, (), ())                                                                     \
    X(T7SetWakeup, Bus, T7SetWakeup, (), ())                                                                   \
    X(QC4GetMode, Device, QC4GetMode, (int32_t address, ZLT_OUT(int32_t) mode), (address, mode))               \
    X(QC4SetMode, Device, QC4SetMode, (int32_t address, int32_t mode), (address, mode))                        \
    X(QC4GetResolution, Device, QC4GetResolution, (int32_t address, int32_t port, ZLT_OUT(int32_t) resolution), \
      (address, port, resolution))                                                                             \
    X(QC4GetPosition, Device, QC4GetPosition, (int32_t address, int32_t port, ZLT_OUT(int32_t) position),      \
      (address, port, position))                                                                               \
    X(QC4GetCMR, Device, QC4GetCMR, (int32_t address, int32_t port, ZLT_OUT(int32_t) cmr), (address, port, cmr)) \
    X(QC4SetResolution, Device, QC4SetResolution, (int32_t address, int32_t port, int32_t resolution),         \
      (address, port, resolution))                                                                             \
    X(QC4SetPosition, Device, QC4SetPosition, (int32_t address, int32_t port, int32_t position),               \
      (address, port, position))                                                                               \
    X(QC4SetCMR, Device, QC4SetCMR, (int32_t address, int32_t port, int32_t cmr), (address, port, cmr))        \
    X(QC4Reset, Device, QC4Reset, (int32_t address, int32_t port), (address, port))                            \
    X(VL3GetMode, Device, VL3GetMode, (int32_t address, ZLT_OUT(int32_t) mode), (address, mode))               \
    X(VL3SetMode, Device, VL3SetMode, (int32_t address, int32_t mode), (address, mode))                        \
    X(VL3GetResolution, Device, VL3GetResolution, (int32_t address, ZLT_OUT(int32_t) resolution),              \
      (address, resolution))                                                                                   \
    X(VL3SetResolution, Device, VL3SetResolution, (int32_t address, int32_t resolution), (address, resolution)) \
    X(VL3GetPosition1, Device, VL3GetPosition1, (int32_t address, ZLT_OUT(float) position), (address, position)) \
    X(VL3GetPosition2, Device, VL3GetPosition2, (int32_t address, ZLT_OUT(float) position), (address, position)) \
    X(VL3SetPosition1, Device, VL3SetPosition1, (int32_t address, float position), (address, position))        \
    X(VL3SetPosition2, Device, VL3SetPosition2, (int32_t address, float position), (address, position))        \
    X(VL3SetOrigin, Device, VL3SetOrigin, (int32_t address), (address))                                        \
    X(VL3GetInput, Device, VL3GetInput, (int32_t address, ZLT_OUT(int32_t) inputs), (address, inputs))         \
    X(VL3SetOutput, Device, VL3SetOutput, (int32_t address, int32_t outputs), (address, outputs))              \
    X(W6GetInput, Device, W6GetInput, (int32_t address, ZLT_OUT(int32_t) inputs), (address, inputs))           \
    X(W6SetOutput, Device, W6SetOutput, (int32_t address, int32_t outputs), (address, outputs))                \
    X(W6SetMotors, Device, W6SetMotors, (int32_t address, int32_t motors), (address, motors))

// The operations by number, in the list's order.
enum class Op : uint8_t {
#define ZLT_OP_ENUM(name, scope, command, params, args) name,
    ZLT_DRIVER_OPERATIONS(ZLT_OP_ENUM)
#undef ZLT_OP_ENUM
};

#define ZLT_OP_COUNT(name, scope, command, params, args) +1
inline constexpr size_t kOperationCount = 0 ZLT_DRIVER_OPERATIONS(ZLT_OP_COUNT);
#undef ZLT_OP_COUNT

inline constexpr size_t kMaxInputs = 3;    // 32-bit in-values of the widest operation
inline constexpr size_t kMaxOutputs = 8;   // out-values of the widest (GetAllDeviceInfo)

// What the parameter list of an operation says about it, worked out from its
// C++ signature: a value parameter is an in-value, a reference an out-value,
// a char pointer the error-text buffer.
template <class Signature>
struct SignatureShape;

template <class... P>
struct SignatureShape<int32_t(P...)> {
    template <class T>
    static constexpr bool isOut = std::is_lvalue_reference_v<T>;
    template <class T>
    static constexpr bool isText = std::is_same_v<T, char *>;
    template <class T>
    static constexpr bool isIn = !isOut<T> && !isText<T>;

    static constexpr uint8_t inputs = uint8_t((0 + ... + (isIn<P> ? 1 : 0)));
    static constexpr uint8_t outputs = uint8_t((0 + ... + (isOut<P> ? 1 : 0)));
    static constexpr bool text = (false || ... || isText<P>);

    // Bit i set: the i-th in- (out-) value is a float.
    static constexpr uint8_t floatMask([[maybe_unused]] bool out)
    {
        uint8_t mask = 0;
        int index = 0;
        [[maybe_unused]] auto visit = [&](bool isValue, bool isFloat) {
            if (!isValue)
                return;
            if (isFloat)
                mask = uint8_t(mask | (1u << index));
            ++index;
        };
        (visit(out ? isOut<P> : isIn<P>, std::is_same_v<std::remove_reference_t<P>, float>), ...);
        return mask;
    }
    static constexpr uint8_t floatInputs = floatMask(false);
    static constexpr uint8_t floatOutputs = floatMask(true);

    static_assert(((std::is_same_v<std::remove_reference_t<P>, int32_t>
                    || std::is_same_v<std::remove_reference_t<P>, float> || isText<P>) && ...),
                  "driver operations take 32-bit integers and floats, and the error-text buffer");
};

// The typed signature of each operation (out-values by reference).
#define ZLT_OUT(type) type &
template <Op op>
struct OperationSignature;
#define ZLT_OP_SIGNATURE(name, scope, command, params, args)                                                   \
    template <>                                                                                                \
    struct OperationSignature<Op::name> {                                                                      \
        using Type = int32_t params;                                                                           \
    };
ZLT_DRIVER_OPERATIONS(ZLT_OP_SIGNATURE)
#undef ZLT_OP_SIGNATURE
#undef ZLT_OUT

struct OperationInfo {
    Op op;
    const char *name;           // as the typed call and the C function are named
    Scope scope;
    protocol::Command command;  // the wire command that carries it; kLocal: none
    uint8_t inputs;             // 32-bit in-values (a Device operation's address included)
    uint8_t outputs;            // 32-bit out-values
    uint8_t floatInputs;        // bit i: in-value i is a float
    uint8_t floatOutputs;       // bit i: out-value i is a float
    bool text;                  // takes the error-text buffer

    constexpr bool onLine() const { return scope == Scope::Bus || scope == Scope::Device; }
};

namespace wire {
using enum protocol::Command;
inline constexpr protocol::Command Local = protocol::Command(0);
} // namespace wire
inline constexpr protocol::Command kLocal = wire::Local;

inline constexpr std::array<OperationInfo, kOperationCount> kOperations{{
#define ZLT_OP_INFO(name, scope, command, params, args)                                                        \
    {Op::name,                                                                                                 \
     #name,                                                                                                    \
     Scope::scope,                                                                                             \
     wire::command,                                                                                            \
     SignatureShape<OperationSignature<Op::name>::Type>::inputs,                                               \
     SignatureShape<OperationSignature<Op::name>::Type>::outputs,                                              \
     SignatureShape<OperationSignature<Op::name>::Type>::floatInputs,                                          \
     SignatureShape<OperationSignature<Op::name>::Type>::floatOutputs,                                         \
     SignatureShape<OperationSignature<Op::name>::Type>::text},
    ZLT_DRIVER_OPERATIONS(ZLT_OP_INFO)
#undef ZLT_OP_INFO
}};

constexpr const OperationInfo &operationInfo(Op op)
{
    return kOperations[size_t(op)];
}

// The operation a wire command carries; false for a command that is no operation (Identify).
constexpr bool operationFor(protocol::Command command, Op &op)
{
    for (const OperationInfo &info : kOperations) {
        if (info.command == command && command != kLocal) {
            op = info.op;
            return true;
        }
    }
    return false;
}

// The operation named `name`; false for a name that is none.
constexpr bool operationNamed(std::string_view name, Op &op)
{
    for (const OperationInfo &info : kOperations) {
        if (name == info.name) {
            op = info.op;
            return true;
        }
    }
    return false;
}

namespace detail {
constexpr bool operationsWellFormed()
{
    for (size_t i = 0; i < kOperations.size(); ++i) {
        const OperationInfo &info = kOperations[i];
        if (size_t(info.op) != i || info.inputs > kMaxInputs || info.outputs > kMaxOutputs)
            return false;
        // A device operation names its device first; an operation on the line has a command.
        if (info.scope == Scope::Device && (info.inputs == 0 || (info.floatInputs & 1)))
            return false;
        if (info.onLine() != (info.command != kLocal))
            return false;
    }
    return true;
}

// Every operation on the line names the command that carries it; the values
// after the device (its address, or for a bus operation to one device its
// table index) travel in the request and the out-values in the reply. A
// slotted command is a scan: the operation's values are its own.
constexpr bool operationsMatchCommands()
{
    for (const OperationInfo &info : kOperations) {
        if (!info.onLine())
            continue;
        const size_t index = protocol::commandIndex(uint8_t(info.command));
        if (index == std::size(protocol::kCommands))
            return false;
        const protocol::CommandInfo &command = protocol::kCommands[index];
        if (std::string_view(command.name) != info.name)
            return false;
        if (command.addressing == protocol::Addressing::Slotted)
            continue;
        const bool toOneDevice = command.addressing == protocol::Addressing::Device;
        if (info.scope == Scope::Device && !toOneDevice)
            return false;
        if (command.requestValues != info.inputs - (toOneDevice ? 1 : 0) || command.replyValues != info.outputs)
            return false;
    }
    // ...and every command but Identify serves an operation.
    for (const protocol::CommandInfo &command : protocol::kCommands) {
        Op op{};
        if (command.command != protocol::Command::Identify
            && (!operationNamed(command.name, op) || operationInfo(op).command != command.command))
            return false;
    }
    return true;
}
} // namespace detail
static_assert(detail::operationsWellFormed(), "the operation list disagrees with itself");
static_assert(detail::operationsMatchCommands(), "the operation list and the wire command table disagree");

} // namespace zlt
