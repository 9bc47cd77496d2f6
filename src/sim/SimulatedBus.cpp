/*
 * Simulates the whole device bus behind the driver's operations and records every call for tests.
 * `carry` is the single path for a call: under the bus mutex it builds a `Call`, rejects it when
 * the bus is closed, lets a matching injected fault stand in for it, or dispatches it through
 * `apply` to the handlers that change `SimDevice` registers. It then appends a `CallRecord` to a
 * bounded log, sleeps outside the lock for the configured delay and wire time, and hands the
 * request and reply frames to the transaction's line diagnostics. The device list, the scan table
 * of positions in it, the open flag, the last error, the fault list and the call log are shared
 * state guarded by `m_mutex`. Test-facing accessors take the same lock and return copies.
 */
#include "SimulatedBus.h"

#include "model/Resolution.h"

#include "bus/protocol/Commands.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace zlt::sim {

namespace {

// Highest address a device can hold; `findAt` and `addressValid` treat anything above it as
// unreachable.
constexpr int32_t kLastAddress = protocol::kAddressCount - 1;
constexpr int kScanAddresses = protocol::kAddressCount;
constexpr int kLongReplyBytes = 22;  // four 32-bit positions and framing

// Starts with a space so it can be appended to a sentence: "no answer from the device at address
// 3".
std::string at(int32_t address)
{
    return " at address " + std::to_string(address);
}

} // namespace

// The state of one call while the bus lock is held: where its out-values and
// its error go.
class SimulatedBus::Call {
public:
    Call(SimulatedBus &bus, const char *operation) : m_bus(bus), m_operation(operation) {}

    const char *operation() const { return m_operation; }
    uint32_t now() const { return m_now; }

    // Stores the status and "OPERATION: detail" as the bus's last error and returns the status, so
    // a handler can end with `return call.fail(...)`; the last-error text then reads like
    // "T7GetPosition: no answer from the device at address 3".
    int32_t fail(int32_t status, const std::string &detail)
    {
        return m_bus.m_error.set(status, std::string(m_operation) + ": " + detail);
    }

    // The answering device of `model` at `address` (model 0: any model), or
    // nullptr after the call failed with the reason.
    SimDevice *device(int32_t address, int32_t model)
    {
        // `addressValid` has already recorded the error, so callers just return
        // `m_error.status()`.
        if (!addressValid(address))
            return nullptr;
        SimDevice *d = m_bus.findAt(address);
        // A missing device, a silent one and a sleeping T7 all fail the same way, as no answer.
        if (!d || !d->answers()) {
            fail(ZLT_ERR_NO_ANSWER, "no answer from the device" + at(address));
            return nullptr;
        }
        if (model != 0 && d->type() != model) {
            const int32_t type = d->type();
            // Chooses the wording: "is a QC4, not a T7" for a known model, "is of type N, not a
            // T7" for any other code.
            const bool known = type == kTypeT7 || type == kTypeQC4 || type == kTypeVL3 || type == kTypeW6;
            fail(ZLT_ERR_WRONG_MODEL, "the device" + at(address) + " is " + (known ? "a " : "of ")
                                          + modelName(type) + ", not a " + modelName(model));
            return nullptr;
        }
        return d;
    }

    bool addressValid(int32_t address)
    {
        if (address >= 0 && address <= kLastAddress)
            return true;
        fail(ZLT_ERR_BAD_ADDRESS, "address " + std::to_string(address) + " is outside 0..14");
        return false;
    }

    bool portValid(int32_t port)
    {
        if (port >= 0 && port <= 3)
            return true;
        fail(ZLT_ERR_BAD_PORT, "port " + std::to_string(port) + " is outside 0..3");
        return false;
    }

private:
    SimulatedBus &m_bus;
    const char *m_operation;
    // Reads the bus clock once per call, so every device touched by one call sees the same time;
    // this relies on `m_bus` being declared above and thus initialised first.
    uint32_t m_now = m_bus.now();
};

// Starts from the built-in bus with one device of each model.
SimulatedBus::SimulatedBus() : SimulatedBus(BusDescription::defaultBus()) {}

SimulatedBus::SimulatedBus(const BusDescription &bus) : m_devices(bus.devices)
{
    observeWith(&m_monitor);
    const auto start = std::chrono::steady_clock::now();
    // The default clock counts milliseconds since construction; the uint32 result wraps after
    // about 49.7 days, which `SimChannel::advance` tolerates.
    m_clock = [start] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    };
    m_sleeper = [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); };
    // Rebasing sets each device's speed start and output delay start to the new clock, so times
    // carried in the description's `lastMs` or `outputsSetMs` do not produce a jump on the first
    // read.
    const uint32_t t = now();
    for (SimDevice &d : m_devices)
        d.rebaseClock(t);
}

SimulatedBus::~SimulatedBus() = default;

uint32_t SimulatedBus::now() const
{
    return m_clock();
}

SimDevice *SimulatedBus::findAt(int32_t address)
{
    // The non-const overload reuses the const search and only removes const from its result.
    return const_cast<SimDevice *>(std::as_const(*this).findAt(address));
}

const SimDevice *SimulatedBus::findAt(int32_t address) const
{
    // Addresses outside the bus range are never found, even when a device was given one; with
    // duplicate addresses, the device listed first wins.
    if (address < 0 || address > kLastAddress)
        return nullptr;
    for (const SimDevice &d : m_devices) {
        if (d.identity.address == address)
            return &d;
    }
    return nullptr;
}

// Converts the bytes a call puts on the line into time at the current baud rate; the division
// truncates to whole microseconds. A scan counts a request and reply for every address, and a long
// reply counts 22 reply bytes.
std::chrono::microseconds SimulatedBus::wireTime(Wire wire) const
{
    int bytes = 0;
    switch (wire) {
    case Wire::None: bytes = 0; break;
    case Wire::Broadcast: bytes = kRequestBytes; break;
    case Wire::Transaction: bytes = kRequestBytes + kReplyBytes; break;
    case Wire::LongReply: bytes = kRequestBytes + kLongReplyBytes; break;
    case Wire::Scan: bytes = kScanAddresses * (kRequestBytes + kReplyBytes); break;
    }
    const int64_t bits = int64_t(bytes) * kBitsPerByte;
    return std::chrono::microseconds(bits * 1000000 / m_baudRate);
}

InjectedFault *SimulatedBus::matchFault(std::string_view operation, const std::vector<double> &arguments)
{
    // Searches newest first, so the latest injected fault for an operation takes precedence over
    // older ones.
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        if (it->operation != operation)
            continue;
        // A negative fault address matches any call; otherwise the call's first argument must
        // equal it, so a call with no arguments never matches an addressed fault.
        if (it->address >= 0 && (arguments.empty() || arguments.front() != it->address))
            continue;
        return &*it;
    }
    return nullptr;
}

SimulatedBus::Wire SimulatedBus::wireOf(const OperationInfo &info)
{
    // Operations that never reach the line produce no wire time and no traffic record.
    if (!info.onLine())
        return Wire::None;
    if (info.op == Op::QC4GetAllPositions)
        return Wire::LongReply;
    switch (protocol::commandInfo(info.command).addressing) {
    case protocol::Addressing::Slotted: return Wire::Scan;
    case protocol::Addressing::Broadcast: return Wire::Broadcast;
    case protocol::Addressing::Device:
    case protocol::Addressing::BySerial: break;
    }
    return Wire::Transaction;
}

unsigned SimulatedBus::flagsOf(const OperationInfo &info)
{
    // Query operations get no flags, so they run while the bus is closed and cannot be faulted;
    // InitializeZLT and GetLastErrorText can be faulted but need no open bus; every other
    // operation gets `kChecked`, and `carry` tests these bits for `kNeedsOpen` and `kFaultable`.
    if (info.scope == Scope::Query)
        return 0;
    // A fault may stand in for these even while the bus is closed.
    if (info.op == Op::InitializeZLT || info.op == Op::GetLastErrorText)
        return kFaultable;
    return kChecked;
}

void SimulatedBus::carry(Transaction &t)
{
    const OperationInfo &info = t.info();
    const char *operation = info.name;
    const Wire wire = wireOf(info);
    const unsigned flags = flagsOf(info);
    std::vector<double> arguments;
    for (size_t i = 0; i < info.inputs; ++i)
        arguments.push_back(t.inValue(i));

    // Taken before the lock, so the reported wait includes time spent queued behind other calls
    // and the pause.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::microseconds pause{0};
    Sleeper sleeper;
    int32_t status = ZLT_OK;
    std::optional<CallRecord> traffic;
    {
        std::lock_guard lock(m_mutex);
        Call call(*this, operation);
        const bool closed = (flags & kNeedsOpen) && !m_open;
        InjectedFault *fault = nullptr;
        if (closed) {
            status = call.fail(ZLT_ERR_NOT_INITIALIZED, "the bus is not open");
        } else if ((flags & kFaultable) && (fault = matchFault(operation, arguments))) {
            const std::string where = fault->address >= 0 ? at(fault->address) : std::string();
            status = fault->text.empty() ? call.fail(fault->status, "injected failure" + where)
                                         : m_error.set(fault->status, fault->text);
            // A positive count runs down with each match and removes the fault at zero, so count 2
            // fails two calls; a count of 0 is never decremented and the fault stays until
            // cleared.
            if (fault->count > 0) {
                if (--fault->count == 0)
                    m_faults.erase(m_faults.begin() + (fault - m_faults.data()));
            }
            // A faulted InitializeZLT leaves the bus closed with an empty table, as a real failed
            // scan would.
            if (t.op == Op::InitializeZLT) {
                m_open = false;
                m_table.clear();
            }
        } else {
            status = apply(call, t);
        }

        CallRecord record{operation, std::move(arguments), {}, status};
        // Out-values are recorded only for successful calls; a failed call's record has empty
        // results.
        if (status == ZLT_OK)
            for (size_t i = 0; i < info.outputs; ++i)
                record.results.push_back(t.outValue(i));
        // Calls refused because the bus is closed, and operations that never reach the line,
        // produce no frames for the line monitor.
        if (wire != Wire::None && !closed)
            traffic = record;
        m_calls.push_back(std::move(record));
        // The log is trimmed from the oldest end, so it keeps the latest `m_callLogLimit` calls.
        while (m_calls.size() > m_callLogLimit)
            m_calls.pop_front();

        pause = std::chrono::duration_cast<std::chrono::microseconds>(m_callDelay);
        // Wire time is added only when pacing is on and the call got past the closed check; the
        // fixed call delay applies to every call.
        if (m_wirePacing && !closed)
            pause += wireTime(wire);
        // The sleeper is copied under the lock and called after it is released, so other threads
        // can use the bus during the pause and `setSleeper` cannot swap it mid-call.
        sleeper = m_sleeper;
    }
    if (pause.count() > 0)
        sleeper(pause);
    // The status reaches the caller only after the pause, like a reply that took that long to
    // arrive.
    t.status = status;
    if (traffic)
        tapCall(t, *traffic, started);
}

void SimulatedBus::tapCall(Transaction &t, const CallRecord &record, std::chrono::steady_clock::time_point started)
{
    using namespace protocol;
    const OperationInfo &op = t.info();
    const CommandInfo &info = commandInfo(op.command);
    Frame request{FrameKind::Request, kBroadcastAddress, 0, uint8_t(info.command), {}};
    size_t first = 0;
    // For device-addressed commands the first in-value is the address, which goes into the frame
    // header instead of the payload; an out-of-range address produces no frames at all.
    if (info.addressing == Addressing::Device) {
        if (t.address() < 0 || t.address() > kLastAddress)
            return;
        request.address = uint8_t(t.address());
        first = 1;
    }
    // Only as many in-values as the command's request carries are encoded, even when the operation
    // has more inputs.
    for (size_t i = first; i < op.inputs && i - first < info.requestValues; ++i)
        putValue(request.payload, t.in[i]);
    {
        std::lock_guard lock(m_mutex);
        // The sequence number cycles through 1..15 then 0: after 15 the next frame gets 0.
        m_sequence = uint8_t((m_sequence + 1) & 0x0F);
        request.sequence = m_sequence;
    }
    // Only device and serial-number commands expect a reply; broadcast and slotted commands are
    // reported as merely sent.
    const bool answered = info.addressing == Addressing::Device || info.addressing == Addressing::BySerial;
    const std::vector<uint8_t> sent = encodeFrame(request);
    t.line.begin(answered ? request.address : -1, request.address != kBroadcastAddress);
    t.line.attempting(1, answered ? request.address : -1, request.sequence, int(info.command));
    t.line.sent(sent.data(), sent.size(), started);
    AttemptOutcome outcome = answered ? AttemptOutcome::NoAnswer : AttemptOutcome::Sent;
    // A no-answer failure leaves the attempt without a reply frame; any other failure still gets a
    // reply whose code and payload come from `wireStatusFor`.
    if (answered && record.status != ZLT_ERR_NO_ANSWER) {
        Frame reply{FrameKind::Reply, request.address, request.sequence, 0, {}};
        if (record.status == ZLT_OK) {
            for (size_t i = 0; i < op.outputs; ++i)
                putValue(reply.payload, t.out[i]);
        } else {
            reply.code = wireStatusFor(record.status, reply.payload);
        }
        const std::vector<uint8_t> got = encodeFrame(reply);
        t.line.received(got.data(), got.size(), diag::Verdict::Good);
        t.line.describeLast(reply.address, reply.sequence, int(info.command));
        outcome = AttemptOutcome::Answered;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Transaction::Clock::now() - started);
    t.line.attemptEnded(outcome, 1, waited.count());
    t.line.end(record.status);
}

diag::LinkInfo SimulatedBus::linkInfo() const
{
    std::lock_guard lock(m_mutex);
    return diag::LinkInfo{diag::LineKind::Simulated, "Simulated bus", m_baudRate, 0, m_open, m_monitor.sinceOpenUs()};
}

int32_t SimulatedBus::tableEntry(Call &call, int32_t index, bool mustAnswer, DeviceIdentity &entry)
{
    const auto scanned = int32_t(m_table.size());
    // A reported count above the scanned number lets tests address more entries than the scan
    // found; with a count of 0 every index fails.
    const int32_t count = std::max(scanned, m_reportedCount);
    if (index < 0 || index >= count)
        return call.fail(ZLT_ERR_BAD_INDEX, "index " + std::to_string(index) + " is outside 0.."
                                                + std::to_string(count - 1));
    // Indexes beyond the scan get a made-up T7 entry with serial `kSyntheticSerialBase + index`
    // and an address wrapped into the bus range, unless `m_extraStatus` makes them fail instead.
    if (index >= scanned) {
        if (m_extraStatus != ZLT_OK)
            return call.fail(m_extraStatus, "no device behind index " + std::to_string(index));
        entry = DeviceIdentity{};
        entry.type = kTypeT7;
        entry.serial = kSyntheticSerialBase + index;
        entry.version = 0x0105;
        entry.address = index % kScanAddresses;
        return ZLT_OK;
    }
    const SimDevice &d = m_devices[m_table[size_t(index)]];
    // Only GetAllDeviceInfo passes `mustAnswer`, so GetDeviceInfo still returns the stored entry
    // of a device that has since gone silent or asleep.
    if (mustAnswer && !d.answers())
        return call.fail(ZLT_ERR_NO_ANSWER, "no answer from the device" + at(d.identity.address) + " (index "
                                                + std::to_string(index) + ")");
    entry = d.identity;
    return ZLT_OK;
}

namespace {

// A resolution a device accepts: 0 (meaning 65536) or 2..65536.
bool resolutionAccepted(int32_t value)
{
    return Resolution::isRegister(value);
}

const std::string kResolutionRange = " is outside 0 (65536) and 2..65536";

} // namespace

int32_t SimulatedBus::apply(Call &call, Transaction &t)
{
    const int32_t address = t.address();
    auto &out = t.out;
    switch (t.op) {
    case Op::InitializeZLT: return initialize(call);
    case Op::GetNumberOfDevices:
        // The device count is returned as the status, not an out-value, and is 0 while the bus is
        // closed; a reported count of 0 or more overrides the scan.
        if (!m_open)
            return 0;
        return m_reportedCount >= 0 ? m_reportedCount : int32_t(m_table.size());
    case Op::GetDeviceInfo:
    case Op::GetAllDeviceInfo: {
        // The table from the scan answers GetDeviceInfo without asking the
        // device; the factory record is read from the device itself.
        DeviceIdentity e;
        const int32_t status = tableEntry(call, t.in[0], t.op == Op::GetAllDeviceInfo, e);
        if (status == ZLT_OK)
            out = {e.type, e.serial, e.version, e.address, e.month, e.day, e.year, e.configuration};
        return status;
    }
    case Op::SetDeviceAddress: return setDeviceAddress(call, t.in[0], t.in[1]);
    case Op::SetBaudRate:
        if (!protocol::isBaudRate(t.in[0]))
            return call.fail(ZLT_ERR_BAD_BAUD_RATE, std::to_string(t.in[0]) + " baud is not one of "
                                                        + protocol::baudRateList(", "));
        m_baudRate = t.in[0];
        return ZLT_OK;
    case Op::ResetZLT:
        // Every device is powered on, silent ones included; the open flag and scan table are kept
        // and only the baud rate returns to 9600.
        for (SimDevice &d : m_devices)
            d.powerOn(call.now());
        m_baudRate = 9600;
        return ZLT_OK;
    case Op::CloseZLT:
        m_open = false;
        // Clearing the table makes GetDeviceInfo fail for every index until the next
        // InitializeZLT.
        m_table.clear();
        return ZLT_OK;
    case Op::GetLastErrorText: m_error.copyTo(t.text); return ZLT_OK;
    // Answers through the status itself: 1 when open, 0 when closed.
    case Op::IsInitialized: return m_open ? 1 : 0;
    case Op::GetCommPort:
    case Op::GetBusyStatus: out[0] = 0; return ZLT_OK;
    case Op::IsAnalog:
        // Needs an answering device of any model; the out-value is always 0.
        if (!call.device(address, 0))
            return m_error.status();
        out[0] = 0;
        return ZLT_OK;
    case Op::QC4GetAllPositions: {
        SimDevice *d = call.device(address, kTypeQC4);
        if (!d)
            return m_error.status();
        // All four ports are read at the same call time, and each read applies that port's own
        // step.
        for (int port = 0; port < 4; ++port)
            out[size_t(port)] = d->readQC4(port, call.now());
        return ZLT_OK;
    }
    case Op::T7GetPosition:
    case Op::T7SetPosition:
    case Op::T7SetOrigin: {
        SimDevice *d = call.device(address, kTypeT7);
        if (!d)
            return m_error.status();
        if (t.op == Op::T7GetPosition)
            out[0] = d->readT7(call.now());
        else
            d->setT7Position(t.op == Op::T7SetPosition ? t.in[1] : 0, call.now());
        return ZLT_OK;
    }
    case Op::T7SetStrobe:
    case Op::T7SetSleep:
    case Op::T7SetWakeup: return broadcastT7(call, t.op);

    case Op::QC4GetResolution:
    case Op::QC4GetPosition:
    case Op::QC4GetCMR:
    case Op::QC4SetResolution:
    case Op::QC4SetPosition:
    case Op::QC4SetCMR:
    case Op::QC4Reset: return qc4Port(call, t);

    case Op::VL3GetPosition1:
    case Op::VL3GetPosition2: {
        SimDevice *d = call.device(address, kTypeVL3);
        if (!d)
            return m_error.status();
        // The float reading travels in the integer out slot as its bit pattern.
        out[0] = Transaction::bitsOf(d->readVL3(t.op == Op::VL3GetPosition1 ? 0 : 1, call.now()));
        return ZLT_OK;
    }
    case Op::VL3GetInput:
    case Op::W6GetInput: {
        SimDevice *d = call.device(address, t.op == Op::W6GetInput ? kTypeW6 : kTypeVL3);
        if (!d)
            return m_error.status();
        out[0] = d->readInputs(call.now());
        return ZLT_OK;
    }
    case Op::VL3SetOutput:
    case Op::W6SetOutput: {
        SimDevice *d = call.device(address, t.op == Op::W6SetOutput ? kTypeW6 : kTypeVL3);
        if (!d)
            return m_error.status();
        // The device is looked up before the value is checked, so a wrong address reports a
        // missing device before a range error.
        if (t.in[1] < 0 || t.in[1] > 255)
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "value " + std::to_string(t.in[1]) + " is outside 0..255");
        d->setOutputs(t.in[1], call.now());
        return ZLT_OK;
    }
    case Op::VL3SetPosition1: return vl3Write(call, t, 0);
    case Op::VL3SetPosition2: return vl3Write(call, t, 1);
    case Op::VL3SetOrigin: {
        SimDevice *d = call.device(address, kTypeVL3);
        if (!d)
            return m_error.status();
        d->setVL3Position(0, 0, call.now());
        d->setVL3Position(1, 0, call.now());
        return ZLT_OK;
    }
    default: break;
    }
    // Operations without a case here are served by the register table.
    return registerOperation(call, t);
}

int32_t SimulatedBus::initialize(Call &call)
{
    // The table holds positions in `m_devices` of the devices answering now, in description order,
    // so index 0 is the first answering device listed.
    m_table.clear();
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].answers())
            m_table.push_back(i);
    }
    m_baudRate = 9600;
    // A scan with no answer leaves the bus closed and fails with no devices, though the baud rate
    // has already been reset.
    if (m_table.empty()) {
        m_open = false;
        return call.fail(ZLT_ERR_NO_DEVICES, "no device answered on the bus");
    }
    m_open = true;
    return ZLT_OK;
}

int32_t SimulatedBus::setDeviceAddress(Call &call, int32_t serial, int32_t newAddress)
{
    // Checks run in order: target address in range, serial known, device answering, target address
    // free; the first failure decides the error.
    if (!call.addressValid(newAddress))
        return m_error.status();
    // With duplicate serial numbers the first device listed is the one changed.
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [serial](const SimDevice &d) { return d.identity.serial == serial; });
    if (it == m_devices.end())
        return call.fail(ZLT_ERR_NO_SUCH_SERIAL, "no device with serial number " + std::to_string(serial));
    if (!it->answers())
        return call.fail(ZLT_ERR_NO_ANSWER, "no answer from the device with serial number " + std::to_string(serial));
    const SimDevice *there = findAt(newAddress);
    // Moving a device to its own current address is allowed and succeeds.
    if (there && there != &*it)
        return call.fail(ZLT_ERR_ADDRESS_IN_USE, "address " + std::to_string(newAddress) + " is in use by serial number "
                                                     + std::to_string(there->identity.serial));
    // The scan table stores positions, not addresses, so it stays valid after the move.
    it->identity.address = newAddress;
    return ZLT_OK;
}

namespace {

// The operations that read or write one register of one model.
struct RegisterOperation {
    enum Kind { Get, SetByte, SetResolution };
    Op op;
    Kind kind;
    int32_t model;
    int32_t SimDevice::*field;
};

// Each entry ties one operation to the model it requires and the `SimDevice` member it reads or
// writes; `registerOperation` takes the first entry whose operation matches.
constexpr RegisterOperation kRegisterOperations[] = {
    {Op::W6SetInitialOutput, RegisterOperation::SetByte, kTypeW6, &SimDevice::initialOutputs},
    {Op::W6SetInitialMotors, RegisterOperation::SetByte, kTypeW6, &SimDevice::initialMotors},
    {Op::T7GetMode, RegisterOperation::Get, kTypeT7, &SimDevice::mode},
    {Op::T7SetMode, RegisterOperation::SetByte, kTypeT7, &SimDevice::mode},
    {Op::T7GetResolution, RegisterOperation::Get, kTypeT7, &SimDevice::resolution},
    {Op::T7SetResolution, RegisterOperation::SetResolution, kTypeT7, &SimDevice::resolution},
    {Op::QC4GetMode, RegisterOperation::Get, kTypeQC4, &SimDevice::mode},
    {Op::QC4SetMode, RegisterOperation::SetByte, kTypeQC4, &SimDevice::mode},
    {Op::VL3GetMode, RegisterOperation::Get, kTypeVL3, &SimDevice::mode},
    {Op::VL3SetMode, RegisterOperation::SetByte, kTypeVL3, &SimDevice::mode},
    {Op::VL3GetResolution, RegisterOperation::Get, kTypeVL3, &SimDevice::resolution},
    {Op::VL3SetResolution, RegisterOperation::SetResolution, kTypeVL3, &SimDevice::resolution},
    {Op::W6SetMotors, RegisterOperation::SetByte, kTypeW6, &SimDevice::motors},
};

} // namespace

int32_t SimulatedBus::registerOperation(Call &call, Transaction &t)
{
    for (const RegisterOperation &r : kRegisterOperations) {
        if (r.op != t.op)
            continue;
        switch (r.kind) {
        case RegisterOperation::Get: return getRegister(call, t, r.model, r.field);
        case RegisterOperation::SetByte: return setByte(call, t, r.model, r.field);
        // `setResolution` always writes `resolution`, which is the member both SetResolution
        // entries name.
        case RegisterOperation::SetResolution: return setResolution(call, t, r.model);
        }
    }
    // Reached only by an operation that neither `apply` nor the table handles.
    return call.fail(ZLT_ERR_INTERNAL, "no such operation");
}

int32_t SimulatedBus::getRegister(Call &call, Transaction &t, int32_t model, int32_t SimDevice::*field)
{
    SimDevice *d = call.device(t.address(), model);
    if (!d)
        return m_error.status();
    t.out[0] = d->*field;
    return ZLT_OK;
}

int32_t SimulatedBus::setByte(Call &call, Transaction &t, int32_t model, int32_t SimDevice::*field)
{
    SimDevice *d = call.device(t.address(), model);
    if (!d)
        return m_error.status();
    const int32_t value = t.in[1];
    if (value < 0 || value > 255)
        return call.fail(ZLT_ERR_OUT_OF_RANGE, "value " + std::to_string(value) + " is outside 0..255");
    d->*field = value;
    return ZLT_OK;
}

int32_t SimulatedBus::setResolution(Call &call, Transaction &t, int32_t model)
{
    SimDevice *d = call.device(t.address(), model);
    if (!d)
        return m_error.status();
    if (!resolutionAccepted(t.in[1]))
        return call.fail(ZLT_ERR_OUT_OF_RANGE, "resolution " + std::to_string(t.in[1]) + kResolutionRange);
    d->resolution = t.in[1];
    return ZLT_OK;
}

int32_t SimulatedBus::qc4Port(Call &call, Transaction &t)
{
    const int32_t address = t.address();
    const int32_t port = t.in[1];
    const int32_t value = t.in[2];
    // The address is checked before the port, so a call wrong in both reports the address.
    if (!call.addressValid(address) || !call.portValid(port))
        return m_error.status();
    SimDevice *d = call.device(address, kTypeQC4);
    if (!d)
        return m_error.status();
    const size_t p = size_t(port);
    switch (t.op) {
    case Op::QC4GetResolution: t.out[0] = d->portResolution[p]; break;
    case Op::QC4GetPosition: t.out[0] = d->readQC4(port, call.now()); break;
    case Op::QC4GetCMR: t.out[0] = d->cmr[p]; break;
    case Op::QC4SetResolution:
        if (!resolutionAccepted(value))
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "resolution " + std::to_string(value) + kResolutionRange);
        d->portResolution[p] = value;
        break;
    case Op::QC4SetPosition: d->setQC4Position(port, value, call.now()); break;
    case Op::QC4SetCMR:
        if (value < 0 || value > 255)
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "count mode " + std::to_string(value) + " is outside 0..255");
        d->cmr[p] = value;
        break;
    // QC4Reset zeroes only the port's count; its resolution and count-mode register are kept.
    default: d->setQC4Position(port, 0, call.now()); break;  // QC4Reset
    }
    return ZLT_OK;
}

int32_t SimulatedBus::vl3Write(Call &call, Transaction &t, int channel)
{
    SimDevice *d = call.device(t.address(), kTypeVL3);
    if (!d)
        return m_error.status();
    // The in-value holds the float's bit pattern; NaN and infinities are refused before any
    // channel changes.
    const float position = Transaction::floatOf(t.in[1]);
    if (!std::isfinite(position))
        return call.fail(ZLT_ERR_OUT_OF_RANGE, "position is not a finite number");
    d->setVL3Position(channel, position, call.now());
    return ZLT_OK;
}

int32_t SimulatedBus::broadcastT7(Call &call, Op op)
{
    for (SimDevice &d : m_devices) {
        if (d.type() != kTypeT7)
            continue;
        // A strobe latches only T7s that answer, so a sleeping T7 keeps its old latch.
        if (op == Op::T7SetStrobe && d.answers())
            d.strobeT7(call.now());
        else if (op != Op::T7SetStrobe && !d.silent)
            d.asleep = op == Op::T7SetSleep;
    }
    return ZLT_OK;
}

// Devices.

std::vector<SimDevice> SimulatedBus::devices() const
{
    // A copy taken under the lock, so a test can inspect it while calls continue.
    std::lock_guard lock(m_mutex);
    return m_devices;
}

std::optional<SimDevice> SimulatedBus::deviceAt(int32_t address) const
{
    std::lock_guard lock(m_mutex);
    const SimDevice *d = findAt(address);
    return d ? std::optional<SimDevice>(*d) : std::nullopt;
}

std::optional<SimDevice> SimulatedBus::deviceBySerial(int32_t serial) const
{
    std::lock_guard lock(m_mutex);
    for (const SimDevice &d : m_devices) {
        if (d.identity.serial == serial)
            return d;
    }
    return std::nullopt;
}

bool SimulatedBus::modifyDevice(int32_t address, const std::function<void(SimDevice &)> &edit)
{
    // The edit runs while the bus lock is held, so no call sees a half-applied change; it returns
    // false when no device is at the address.
    std::lock_guard lock(m_mutex);
    SimDevice *d = findAt(address);
    if (!d)
        return false;
    edit(*d);
    return true;
}

bool SimulatedBus::setInputs(int32_t address, int32_t inputs)
{
    return modifyDevice(address, [inputs](SimDevice &d) { d.inputs = inputs; });
}

bool SimulatedBus::setSilent(int32_t address, bool silent)
{
    return modifyDevice(address, [silent](SimDevice &d) { d.silent = silent; });
}

std::optional<DeviceIdentity> SimulatedBus::identify(int32_t address) const
{
    std::lock_guard lock(m_mutex);
    const SimDevice *d = findAt(address);
    // Returns nothing for a silent or sleeping device as well as for an empty address.
    if (!d || !d->answers())
        return std::nullopt;
    return d->identity;
}

int32_t SimulatedBus::baudRate() const
{
    std::lock_guard lock(m_mutex);
    return m_baudRate;
}

void SimulatedBus::setClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    // An empty clock is ignored and the current one kept.
    if (!clock)
        return;
    m_clock = std::move(clock);
    const uint32_t t = now();
    // Rebasing makes speeds continue from the new clock's reading instead of jumping by the
    // difference between the two clocks.
    for (SimDevice &d : m_devices)
        d.rebaseClock(t);
}

// Call log.

std::vector<CallRecord> SimulatedBus::calls() const
{
    std::lock_guard lock(m_mutex);
    // Oldest first, as the calls were carried.
    return {m_calls.begin(), m_calls.end()};
}

std::vector<std::string> SimulatedBus::callStrings() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    lines.reserve(m_calls.size());
    for (const CallRecord &c : m_calls)
        lines.push_back(c.toString());
    return lines;
}

std::optional<CallRecord> SimulatedBus::lastCall() const
{
    std::lock_guard lock(m_mutex);
    if (m_calls.empty())
        return std::nullopt;
    return m_calls.back();
}

void SimulatedBus::clearCalls()
{
    std::lock_guard lock(m_mutex);
    // Only the log is emptied; injected faults and device state stay.
    m_calls.clear();
}

int SimulatedBus::callCount(std::string_view operation) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_calls.begin(), m_calls.end(),
                             [&](const CallRecord &c) { return c.operation == operation; }));
}

int SimulatedBus::callCount(std::string_view operation, int32_t address) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_calls.begin(), m_calls.end(), [&](const CallRecord &c) {
        // Counts only calls whose first argument is the address, so "T7GetPosition(3)" counts for
        // address 3 and a call without arguments never does.
        return c.operation == operation && !c.arguments.empty() && c.arguments.front() == address;
    }));
}

void SimulatedBus::setCallLogLimit(size_t limit)
{
    std::lock_guard lock(m_mutex);
    m_callLogLimit = limit;
    // Lowering the limit drops the oldest records at once; a limit of 0 keeps none.
    while (m_calls.size() > m_callLogLimit)
        m_calls.pop_front();
}

size_t SimulatedBus::callLogLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_callLogLimit;
}

// Fault injection.

void SimulatedBus::injectFault(const InjectedFault &fault)
{
    std::lock_guard lock(m_mutex);
    // A fault added later is matched before earlier ones for the same operation.
    m_faults.push_back(fault);
}

void SimulatedBus::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void SimulatedBus::failInitialize(int32_t status, const std::string &text)
{
    // Because InitializeZLT is faultable while closed, the fault applies before any scan, and a
    // match leaves the bus closed with an empty table.
    injectFault({"InitializeZLT", status, -1, 0, text});
}

void SimulatedBus::setReportedCount(int32_t count, int32_t extraStatus)
{
    std::lock_guard lock(m_mutex);
    // A count of 0 or more overrides GetNumberOfDevices and widens the indexes GetDeviceInfo
    // accepts; a non-OK extra status makes the indexes beyond the scan fail with it.
    m_reportedCount = count;
    m_extraStatus = extraStatus;
}

void SimulatedBus::setCallDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    // The delay is added to every later call, including ones refused because the bus is closed.
    m_callDelay = delay;
}

void SimulatedBus::setWirePacing(bool on)
{
    std::lock_guard lock(m_mutex);
    m_wirePacing = on;
}

void SimulatedBus::setSleeper(Sleeper sleeper)
{
    std::lock_guard lock(m_mutex);
    // An empty sleeper is ignored, so a pause always has something to call.
    if (sleeper)
        m_sleeper = std::move(sleeper);
}

} // namespace zlt::sim
