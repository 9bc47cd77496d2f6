#include "SimulatedBus.h"

#include "bus/protocol/Commands.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace zlt::sim {

namespace {

constexpr int32_t kLastAddress = protocol::kAddressCount - 1;
constexpr int kScanAddresses = protocol::kAddressCount;
constexpr int kLongReplyBytes = 22;  // four 32-bit positions and framing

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

    int32_t fail(int32_t status, const std::string &detail)
    {
        return m_bus.m_error.set(status, std::string(m_operation) + ": " + detail);
    }

    // The answering device of `model` at `address` (model 0: any model), or
    // nullptr after the call failed with the reason.
    SimDevice *device(int32_t address, int32_t model)
    {
        if (!addressValid(address))
            return nullptr;
        SimDevice *d = m_bus.findAt(address);
        if (!d || !d->answers()) {
            fail(ZLT_ERR_NO_ANSWER, "no answer from the device" + at(address));
            return nullptr;
        }
        if (model != 0 && d->type() != model) {
            const int32_t type = d->type();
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

    void result(double value) { m_results.push_back(value); }
    std::vector<double> takeResults() { return std::move(m_results); }

private:
    SimulatedBus &m_bus;
    const char *m_operation;
    uint32_t m_now = m_bus.now();
    std::vector<double> m_results;
};

SimulatedBus::SimulatedBus() : SimulatedBus(BusDescription::defaultBus()) {}

SimulatedBus::SimulatedBus(const BusDescription &bus) : m_devices(bus.devices)
{
    const auto start = std::chrono::steady_clock::now();
    m_clock = [start] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    };
    m_sleeper = [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); };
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
    return const_cast<SimDevice *>(std::as_const(*this).findAt(address));
}

const SimDevice *SimulatedBus::findAt(int32_t address) const
{
    if (address < 0 || address > kLastAddress)
        return nullptr;
    for (const SimDevice &d : m_devices) {
        if (d.identity.address == address)
            return &d;
    }
    return nullptr;
}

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
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        if (it->operation != operation)
            continue;
        if (it->address >= 0 && (arguments.empty() || arguments.front() != it->address))
            continue;
        return &*it;
    }
    return nullptr;
}

int32_t SimulatedBus::run(const char *operation, std::vector<double> arguments, Wire wire, unsigned flags,
                          const std::function<int32_t(Call &)> &body)
{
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
            if (fault->count > 0) {
                if (--fault->count == 0)
                    m_faults.erase(m_faults.begin() + (fault - m_faults.data()));
            }
            if (std::string_view(operation) == "InitializeZLT") {
                m_open = false;
                m_table.clear();
            }
        } else {
            status = body(call);
        }

        CallRecord record{operation, std::move(arguments), {}, status};
        if (status == ZLT_OK)
            record.results = call.takeResults();
        if (wire != Wire::None && !closed)
            traffic = record;
        m_calls.push_back(std::move(record));
        while (m_calls.size() > m_callLogLimit)
            m_calls.pop_front();

        pause = std::chrono::duration_cast<std::chrono::microseconds>(m_callDelay);
        if (m_wirePacing && !closed)
            pause += wireTime(wire);
        sleeper = m_sleeper;
    }
    if (pause.count() > 0)
        sleeper(pause);
    if (traffic)
        tapCall(operation, *traffic, std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - started).count());
    return status;
}

void SimulatedBus::tapCall(const char *operation, const CallRecord &record, int64_t rttUs)
{
    using namespace protocol;
    const CommandInfo *info = nullptr;
    for (const CommandInfo &c : allCommands())
        if (std::string_view(c.name) == operation)
            info = &c;
    if (!info)
        return;
    const bool floats = info->command == Command::VL3SetPosition1 || info->command == Command::VL3SetPosition2
                        || info->command == Command::VL3GetPosition1 || info->command == Command::VL3GetPosition2;
    auto wireValue = [&](double value) { return floats ? floatToBits(float(value)) : int32_t(value); };

    Frame request{FrameKind::Request, kBroadcastAddress, 0, uint8_t(info->command), {}};
    size_t first = 0;
    if (info->addressing == Addressing::Device) {
        if (record.arguments.empty() || record.arguments.front() < 0 || record.arguments.front() > kLastAddress)
            return;
        request.address = uint8_t(record.arguments.front());
        first = 1;
    }
    for (size_t i = first; i < record.arguments.size() && i - first < info->requestValues; ++i)
        putValue(request.payload, wireValue(record.arguments[i]));
    {
        std::lock_guard lock(m_mutex);
        m_sequence = uint8_t((m_sequence + 1) & 0x0F);
        request.sequence = m_sequence;
    }
    const bool answered = info->addressing == Addressing::Device || info->addressing == Addressing::BySerial;
    if (!answered || record.status == ZLT_ERR_NO_ANSWER) {
        m_monitor.callAnswered(answered ? request.address : -1, request, nullptr, record.status, rttUs);
        return;
    }
    Frame reply{FrameKind::Reply, request.address, request.sequence, 0, {}};
    if (record.status == ZLT_OK) {
        for (double value : record.results)
            putValue(reply.payload, wireValue(value));
    } else {
        reply.code = wireStatusFor(record.status, reply.payload);
    }
    m_monitor.callAnswered(request.address, request, &reply, record.status, rttUs);
}

diag::LinkInfo SimulatedBus::linkInfo() const
{
    std::lock_guard lock(m_mutex);
    return diag::LinkInfo{diag::LineKind::Simulated, "Simulated bus", m_baudRate, 0, m_open, m_monitor.sinceOpenUs()};
}

// General operations.

int32_t SimulatedBus::InitializeZLT(int32_t portHint, int32_t flags)
{
    return run("InitializeZLT", {double(portHint), double(flags)}, Wire::Scan, kFaultable, [this](Call &call) {
        m_table.clear();
        for (size_t i = 0; i < m_devices.size(); ++i) {
            if (m_devices[i].answers())
                m_table.push_back(i);
        }
        m_baudRate = 9600;
        if (m_table.empty()) {
            m_open = false;
            return call.fail(ZLT_ERR_NO_DEVICES, "no device answered on the bus");
        }
        m_open = true;
        m_monitor.opened();
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::GetNumberOfDevices()
{
    return run("GetNumberOfDevices", {}, Wire::None, 0, [this](Call &) {
        if (!m_open)
            return int32_t(0);
        return m_reportedCount >= 0 ? m_reportedCount : int32_t(m_table.size());
    });
}

int32_t SimulatedBus::tableEntry(Call &call, int32_t index, bool mustAnswer, DeviceIdentity &entry)
{
    const auto scanned = int32_t(m_table.size());
    const int32_t count = std::max(scanned, m_reportedCount);
    if (index < 0 || index >= count)
        return call.fail(ZLT_ERR_BAD_INDEX, "index " + std::to_string(index) + " is outside 0.."
                                                + std::to_string(count - 1));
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
    if (mustAnswer && !d.answers())
        return call.fail(ZLT_ERR_NO_ANSWER, "no answer from the device" + at(d.identity.address) + " (index "
                                                + std::to_string(index) + ")");
    entry = d.identity;
    return ZLT_OK;
}

int32_t SimulatedBus::GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                    int32_t &address)
{
    // The driver's table from the scan: it answers without asking the device.
    return run("GetDeviceInfo", {double(index)}, Wire::None, kChecked, [&](Call &call) {
        DeviceIdentity e;
        const int32_t status = tableEntry(call, index, false, e);
        if (status != ZLT_OK)
            return status;
        type = e.type;
        serial = e.serial;
        version = e.version;
        address = e.address;
        for (int32_t v : {type, serial, version, address})
            call.result(v);
        return status;
    });
}

int32_t SimulatedBus::GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                       int32_t &address, int32_t &month, int32_t &day, int32_t &year,
                                       int32_t &configuration)
{
    // The factory record is read from the device itself.
    return run("GetAllDeviceInfo", {double(index)}, Wire::Transaction, kChecked, [&](Call &call) {
        DeviceIdentity e;
        const int32_t status = tableEntry(call, index, true, e);
        if (status != ZLT_OK)
            return status;
        type = e.type;
        serial = e.serial;
        version = e.version;
        address = e.address;
        month = e.month;
        day = e.day;
        year = e.year;
        configuration = e.configuration;
        for (int32_t v : {type, serial, version, address, month, day, year, configuration})
            call.result(v);
        return status;
    });
}

int32_t SimulatedBus::SetDeviceAddress(int32_t serial, int32_t newAddress)
{
    return run("SetDeviceAddress", {double(serial), double(newAddress)}, Wire::Transaction, kChecked,
               [&](Call &call) {
        if (!call.addressValid(newAddress))
            return m_error.status();
        auto it = std::find_if(m_devices.begin(), m_devices.end(),
                               [serial](const SimDevice &d) { return d.identity.serial == serial; });
        if (it == m_devices.end())
            return call.fail(ZLT_ERR_NO_SUCH_SERIAL, "no device with serial number " + std::to_string(serial));
        if (!it->answers())
            return call.fail(ZLT_ERR_NO_ANSWER, "no answer from the device with serial number "
                                                    + std::to_string(serial));
        const SimDevice *there = findAt(newAddress);
        if (there && there != &*it)
            return call.fail(ZLT_ERR_ADDRESS_IN_USE, "address " + std::to_string(newAddress)
                                                         + " is in use by serial number "
                                                         + std::to_string(there->identity.serial));
        it->identity.address = newAddress;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::SetBaudRate(int32_t baudRate)
{
    return run("SetBaudRate", {double(baudRate)}, Wire::Broadcast, kChecked, [&](Call &call) {
        if (!protocol::isBaudRate(baudRate))
            return call.fail(ZLT_ERR_BAD_BAUD_RATE, std::to_string(baudRate)
                                                        + " baud is not one of " + protocol::baudRateList(", "));
        m_baudRate = baudRate;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::ResetZLT()
{
    return run("ResetZLT", {}, Wire::Broadcast, kChecked, [this](Call &call) {
        for (SimDevice &d : m_devices)
            d.powerOn(call.now());
        m_baudRate = 9600;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::CloseZLT()
{
    return run("CloseZLT", {}, Wire::None, kChecked, [this](Call &) {
        m_open = false;
        m_table.clear();
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::GetLastErrorText(char *buffer)
{
    return run("GetLastErrorText", {}, Wire::None, kFaultable, [&](Call &) {
        m_error.copyTo(buffer);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::IsInitialized()
{
    return run("IsInitialized", {}, Wire::None, 0, [this](Call &) { return int32_t(m_open ? 1 : 0); });
}

int32_t SimulatedBus::GetCommPort(int32_t &port)
{
    return run("GetCommPort", {}, Wire::None, kChecked, [&](Call &call) {
        port = 0;
        call.result(port);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::IsAnalog(int32_t address, int32_t &analog)
{
    return run("IsAnalog", {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        if (!call.device(address, 0))
            return m_error.status();
        analog = 0;
        call.result(analog);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::GetBusyStatus(int32_t &busy)
{
    return run("GetBusyStatus", {}, Wire::None, kChecked, [&](Call &call) {
        busy = 0;
        call.result(busy);
        return int32_t(ZLT_OK);
    });
}

// Shared shapes of the register operations.

int32_t SimulatedBus::getRegister(const char *operation, int32_t address, int32_t model, int32_t &out,
                                  int32_t SimDevice::*field)
{
    return run(operation, {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, model);
        if (!d)
            return m_error.status();
        out = d->*field;
        call.result(out);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::setByte(const char *operation, int32_t address, int32_t model, int32_t value,
                              int32_t SimDevice::*field)
{
    return run(operation, {double(address), double(value)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, model);
        if (!d)
            return m_error.status();
        if (value < 0 || value > 255)
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "value " + std::to_string(value) + " is outside 0..255");
        d->*field = value;
        return int32_t(ZLT_OK);
    });
}

namespace {

// A resolution a device accepts: 0 (meaning 65536) or 2..65536.
bool resolutionAccepted(int32_t value)
{
    return value == 0 || (value >= 2 && value <= 65536);
}

const std::string kResolutionRange = " is outside 0 (65536) and 2..65536";

} // namespace

int32_t SimulatedBus::setResolution(const char *operation, int32_t address, int32_t model, int32_t value)
{
    return run(operation, {double(address), double(value)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, model);
        if (!d)
            return m_error.status();
        if (!resolutionAccepted(value))
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "resolution " + std::to_string(value) + kResolutionRange);
        d->resolution = value;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::qc4Port(const char *operation, int32_t address, int32_t port, std::vector<double> arguments,
                              const std::function<int32_t(Call &, SimDevice &)> &body)
{
    return run(operation, std::move(arguments), Wire::Transaction, kChecked, [&](Call &call) {
        if (!call.addressValid(address) || !call.portValid(port))
            return m_error.status();
        SimDevice *d = call.device(address, kTypeQC4);
        if (!d)
            return m_error.status();
        return body(call, *d);
    });
}

int32_t SimulatedBus::vl3Read(const char *operation, int32_t address, int channel, float &position)
{
    return run(operation, {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeVL3);
        if (!d)
            return m_error.status();
        position = d->readVL3(channel, call.now());
        call.result(position);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::vl3Write(const char *operation, int32_t address, int channel, float position)
{
    return run(operation, {double(address), double(position)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeVL3);
        if (!d)
            return m_error.status();
        if (!std::isfinite(position))
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "position is not a finite number");
        d->setVL3Position(channel, position, call.now());
        return int32_t(ZLT_OK);
    });
}

// Operations the program itself does not use.

int32_t SimulatedBus::QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3, int32_t &p4)
{
    return run("QC4GetAllPositions", {double(address)}, Wire::LongReply, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeQC4);
        if (!d)
            return m_error.status();
        int32_t *out[] = {&p1, &p2, &p3, &p4};
        for (int port = 0; port < 4; ++port) {
            *out[port] = d->readQC4(port, call.now());
            call.result(*out[port]);
        }
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::W6SetInitialOutput(int32_t address, int32_t outputs)
{
    return setByte("W6SetInitialOutput", address, kTypeW6, outputs, &SimDevice::initialOutputs);
}

int32_t SimulatedBus::W6SetInitialMotors(int32_t address, int32_t motors)
{
    return setByte("W6SetInitialMotors", address, kTypeW6, motors, &SimDevice::initialMotors);
}

// T7.

int32_t SimulatedBus::T7GetMode(int32_t address, int32_t &mode)
{
    return getRegister("T7GetMode", address, kTypeT7, mode, &SimDevice::mode);
}

int32_t SimulatedBus::T7SetMode(int32_t address, int32_t mode)
{
    return setByte("T7SetMode", address, kTypeT7, mode, &SimDevice::mode);
}

int32_t SimulatedBus::T7GetResolution(int32_t address, int32_t &resolution)
{
    return getRegister("T7GetResolution", address, kTypeT7, resolution, &SimDevice::resolution);
}

int32_t SimulatedBus::T7SetResolution(int32_t address, int32_t resolution)
{
    return setResolution("T7SetResolution", address, kTypeT7, resolution);
}

int32_t SimulatedBus::T7GetPosition(int32_t address, int32_t &position)
{
    return run("T7GetPosition", {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeT7);
        if (!d)
            return m_error.status();
        position = d->readT7(call.now());
        call.result(position);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::T7SetPosition(int32_t address, int32_t position)
{
    return run("T7SetPosition", {double(address), double(position)}, Wire::Transaction, kChecked,
               [&](Call &call) {
        SimDevice *d = call.device(address, kTypeT7);
        if (!d)
            return m_error.status();
        d->setT7Position(position, call.now());
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::T7SetOrigin(int32_t address)
{
    return run("T7SetOrigin", {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeT7);
        if (!d)
            return m_error.status();
        d->setT7Position(0, call.now());
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::T7SetStrobe()
{
    return run("T7SetStrobe", {}, Wire::Broadcast, kChecked, [this](Call &call) {
        for (SimDevice &d : m_devices) {
            if (d.type() == kTypeT7 && d.answers())
                d.strobeT7(call.now());
        }
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::T7SetSleep()
{
    return run("T7SetSleep", {}, Wire::Broadcast, kChecked, [this](Call &) {
        for (SimDevice &d : m_devices) {
            if (d.type() == kTypeT7 && !d.silent)
                d.asleep = true;
        }
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::T7SetWakeup()
{
    return run("T7SetWakeup", {}, Wire::Broadcast, kChecked, [this](Call &) {
        for (SimDevice &d : m_devices) {
            if (d.type() == kTypeT7 && !d.silent)
                d.asleep = false;
        }
        return int32_t(ZLT_OK);
    });
}

// QC4.

int32_t SimulatedBus::QC4GetMode(int32_t address, int32_t &mode)
{
    return getRegister("QC4GetMode", address, kTypeQC4, mode, &SimDevice::mode);
}

int32_t SimulatedBus::QC4SetMode(int32_t address, int32_t mode)
{
    return setByte("QC4SetMode", address, kTypeQC4, mode, &SimDevice::mode);
}

int32_t SimulatedBus::QC4GetResolution(int32_t address, int32_t port, int32_t &resolution)
{
    return qc4Port("QC4GetResolution", address, port, {double(address), double(port)}, [&](Call &call, SimDevice &d) {
        resolution = d.portResolution[size_t(port)];
        call.result(resolution);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4GetPosition(int32_t address, int32_t port, int32_t &position)
{
    return qc4Port("QC4GetPosition", address, port, {double(address), double(port)}, [&](Call &call, SimDevice &d) {
        position = d.readQC4(port, call.now());
        call.result(position);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4GetCMR(int32_t address, int32_t port, int32_t &cmr)
{
    return qc4Port("QC4GetCMR", address, port, {double(address), double(port)}, [&](Call &call, SimDevice &d) {
        cmr = d.cmr[size_t(port)];
        call.result(cmr);
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4SetResolution(int32_t address, int32_t port, int32_t resolution)
{
    return qc4Port("QC4SetResolution", address, port, {double(address), double(port), double(resolution)},
                   [&](Call &call, SimDevice &d) {
        if (!resolutionAccepted(resolution))
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "resolution " + std::to_string(resolution) + kResolutionRange);
        d.portResolution[size_t(port)] = resolution;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4SetPosition(int32_t address, int32_t port, int32_t position)
{
    return qc4Port("QC4SetPosition", address, port, {double(address), double(port), double(position)},
                   [&](Call &call, SimDevice &d) {
        d.setQC4Position(port, position, call.now());
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4SetCMR(int32_t address, int32_t port, int32_t cmr)
{
    return qc4Port("QC4SetCMR", address, port, {double(address), double(port), double(cmr)},
                   [&](Call &call, SimDevice &d) {
        if (cmr < 0 || cmr > 255)
            return call.fail(ZLT_ERR_OUT_OF_RANGE, "count mode " + std::to_string(cmr) + " is outside 0..255");
        d.cmr[size_t(port)] = cmr;
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::QC4Reset(int32_t address, int32_t port)
{
    return qc4Port("QC4Reset", address, port, {double(address), double(port)}, [&](Call &call, SimDevice &d) {
        d.setQC4Position(port, 0, call.now());
        return int32_t(ZLT_OK);
    });
}

// VL3.

int32_t SimulatedBus::VL3GetMode(int32_t address, int32_t &mode)
{
    return getRegister("VL3GetMode", address, kTypeVL3, mode, &SimDevice::mode);
}

int32_t SimulatedBus::VL3SetMode(int32_t address, int32_t mode)
{
    return setByte("VL3SetMode", address, kTypeVL3, mode, &SimDevice::mode);
}

int32_t SimulatedBus::VL3GetResolution(int32_t address, int32_t &resolution)
{
    return getRegister("VL3GetResolution", address, kTypeVL3, resolution, &SimDevice::resolution);
}

int32_t SimulatedBus::VL3SetResolution(int32_t address, int32_t resolution)
{
    return setResolution("VL3SetResolution", address, kTypeVL3, resolution);
}

int32_t SimulatedBus::VL3GetPosition1(int32_t address, float &position)
{
    return vl3Read("VL3GetPosition1", address, 0, position);
}

int32_t SimulatedBus::VL3GetPosition2(int32_t address, float &position)
{
    return vl3Read("VL3GetPosition2", address, 1, position);
}

int32_t SimulatedBus::VL3SetPosition1(int32_t address, float position)
{
    return vl3Write("VL3SetPosition1", address, 0, position);
}

int32_t SimulatedBus::VL3SetPosition2(int32_t address, float position)
{
    return vl3Write("VL3SetPosition2", address, 1, position);
}

int32_t SimulatedBus::VL3SetOrigin(int32_t address)
{
    return run("VL3SetOrigin", {double(address)}, Wire::Transaction, kChecked, [&](Call &call) {
        SimDevice *d = call.device(address, kTypeVL3);
        if (!d)
            return m_error.status();
        d->setVL3Position(0, 0, call.now());
        d->setVL3Position(1, 0, call.now());
        return int32_t(ZLT_OK);
    });
}

int32_t SimulatedBus::VL3GetInput(int32_t address, int32_t &inputs)
{
    return getRegister("VL3GetInput", address, kTypeVL3, inputs, &SimDevice::inputs);
}

int32_t SimulatedBus::VL3SetOutput(int32_t address, int32_t outputs)
{
    return setByte("VL3SetOutput", address, kTypeVL3, outputs, &SimDevice::outputs);
}

// W6.

int32_t SimulatedBus::W6GetInput(int32_t address, int32_t &inputs)
{
    return getRegister("W6GetInput", address, kTypeW6, inputs, &SimDevice::inputs);
}

int32_t SimulatedBus::W6SetOutput(int32_t address, int32_t outputs)
{
    return setByte("W6SetOutput", address, kTypeW6, outputs, &SimDevice::outputs);
}

int32_t SimulatedBus::W6SetMotors(int32_t address, int32_t motors)
{
    return setByte("W6SetMotors", address, kTypeW6, motors, &SimDevice::motors);
}

// Devices.

std::vector<SimDevice> SimulatedBus::devices() const
{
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
    if (!clock)
        return;
    m_clock = std::move(clock);
    const uint32_t t = now();
    for (SimDevice &d : m_devices)
        d.rebaseClock(t);
}

// Call log.

std::vector<CallRecord> SimulatedBus::calls() const
{
    std::lock_guard lock(m_mutex);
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
        return c.operation == operation && !c.arguments.empty() && c.arguments.front() == address;
    }));
}

void SimulatedBus::setCallLogLimit(size_t limit)
{
    std::lock_guard lock(m_mutex);
    m_callLogLimit = limit;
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
    m_faults.push_back(fault);
}

void SimulatedBus::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void SimulatedBus::failInitialize(int32_t status, const std::string &text)
{
    injectFault({"InitializeZLT", status, -1, 0, text});
}

void SimulatedBus::setReportedCount(int32_t count, int32_t extraStatus)
{
    std::lock_guard lock(m_mutex);
    m_reportedCount = count;
    m_extraStatus = extraStatus;
}

void SimulatedBus::setCallDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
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
    if (sleeper)
        m_sleeper = std::move(sleeper);
}

} // namespace zlt::sim
