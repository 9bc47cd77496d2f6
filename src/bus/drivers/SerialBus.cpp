#include "SerialBus.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>

// The front: the operations, answered from the device table or carried as
// one command each by the link (SerialLink.cpp); the scan is in SerialScan.cpp.

namespace zlt {

using namespace protocol;

SerialBus::SerialBus(std::string port, int32_t baudRate)
    : m_configuredPort(std::move(port)), m_path(m_configuredPort), m_startBaud(baudRate), m_baud(baudRate)
{
    m_parser.keepDamage(true);
    observeWith(&m_monitor);
}

SerialBus::~SerialBus()
{
    closePipe();
}

diag::LinkInfo SerialBus::linkInfo() const
{
    const diag::LineKind kind = isNetworkPort(m_path) ? diag::LineKind::Network : diag::LineKind::Serial;
    return diag::LinkInfo{kind, portDescription(), m_baud, pipeDelayMs(), m_initialized && !m_lost,
                          m_monitor.sinceOpenUs()};
}

void SerialBus::carry(Transaction &transaction)
{
    m_line = &transaction.line;
    transaction.status = perform(transaction);
    m_line = nullptr;
}

int32_t SerialBus::perform(Transaction &t)
{
    switch (t.op) {
    case Op::InitializeZLT: return initialize(t.in[0], t.in[1]);
    case Op::GetNumberOfDevices: return m_initialized ? int32_t(m_devices.size()) : 0;
    case Op::GetDeviceInfo: return deviceInfo(t.in[0], t.out);
    case Op::GetAllDeviceInfo: return factoryRecord(t.in[0], t.out);
    case Op::SetDeviceAddress: return setAddress(t.in[0], t.in[1]);
    case Op::SetBaudRate: return changeRate(t.in[0]);
    case Op::ResetZLT: return resetBus();
    case Op::CloseZLT:
        closePipe();
        m_initialized = false;
        m_lost = false;
        m_devices.clear();
        return ZLT_OK;
    case Op::GetLastErrorText: m_error.copyTo(t.text); return ZLT_OK;
    case Op::IsInitialized: return m_initialized ? 1 : 0;
    case Op::GetCommPort: return commPort(t.out[0]);
    case Op::GetBusyStatus:
        // Calls complete before they return, so no transaction is ever pending in between.
        t.out[0] = 0;
        return ZLT_OK;
    default: break;
    }
    // The rest are one command each: bus-wide, or to the device named first.
    const OperationInfo &info = t.info();
    if (info.scope == Scope::Bus)
        return broadcast(info.command, Payload(t.in.data(), info.inputs));
    return call(info.command, t.in[0], Payload(t.in.data() + 1, info.inputs - 1u), t.out.data());
}

int32_t SerialBus::checkIndex(const char *operation, int32_t index)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, std::string(operation) + ": the bus is not open");
    if (index < 0 || index >= int32_t(m_devices.size()))
        return m_error.set(ZLT_ERR_BAD_INDEX, std::string(operation) + ": index " + std::to_string(index) + " of "
                                                  + std::to_string(m_devices.size()) + " devices");
    return ZLT_OK;
}

int32_t SerialBus::deviceInfo(int32_t index, std::array<int32_t, kMaxOutputs> &out)
{
    if (int32_t status = checkIndex("GetDeviceInfo", index))
        return status;
    const Device &device = m_devices[size_t(index)];
    out = {device.type, device.serial, device.version, device.address};
    return ZLT_OK;
}

int32_t SerialBus::factoryRecord(int32_t index, std::array<int32_t, kMaxOutputs> &out)
{
    if (int32_t status = checkIndex("GetAllDeviceInfo", index))
        return status;
    return call(Command::ReadFactoryRecord, m_devices[size_t(index)].address, {}, out.data());
}

int32_t SerialBus::setAddress(int32_t serial, int32_t newAddress)
{
    const char *op = "SetDeviceAddress";
    if (int32_t status = checkOpen(op))
        return status;
    if (int32_t status = checkAddress(op, newAddress))
        return status;
    auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device &d) { return d.serial == serial; });
    if (device == m_devices.end())
        return m_error.set(ZLT_ERR_NO_SUCH_SERIAL, std::string(op) + ": the scan found no device with serial number "
                                                       + std::to_string(serial));
    const Device *holder = deviceAt(newAddress);
    if (holder && holder->serial != serial)
        return m_error.set(ZLT_ERR_ADDRESS_IN_USE, std::string(op) + ": address " + std::to_string(newAddress)
                                                       + " is taken by serial number "
                                                       + std::to_string(holder->serial));
    const int32_t oldAddress = device->address;
    const Payload payload{serial, newAddress};
    const CommandInfo &info = commandInfo(Command::SetAddress);
    const std::string what = std::string(op) + " of serial number " + std::to_string(serial) + " from address "
                             + std::to_string(oldAddress) + " to " + std::to_string(newAddress) + ", "
                             + std::to_string(m_baud) + " baud";
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const Attempt a = exchange(info, kBroadcastAddress, payload);
        if (a.outcome == Outcome::Lost)
            return portLost(op);
        if (a.outcome == Outcome::IoError)
            return m_error.set(ZLT_ERR_PORT_IO, m_path + ": " + ioErrorText(a.detail) + " (" + what + ")");
        if (a.outcome == Outcome::Reply) {
            const int32_t status = statusFromWire(m_reply.code, m_reply.payload);
            if (status != ZLT_OK)
                return m_error.set(status < 0 ? ZLT_ERR_BAD_FRAME : status,
                                   what + ", attempt " + std::to_string(attempt) + ": the device answered status "
                                       + hexByte(m_reply.code));
            device->address = newAddress;
            return ZLT_OK;
        }
        // The answer was lost: ask the new address, then the old one, before sending again.
        Device answer;
        if (identify(newAddress, kAttempts, answer) == ZLT_OK && answer.serial == serial) {
            device->address = newAddress;
            return ZLT_OK;
        }
        if (identify(oldAddress, kAttempts, answer) != ZLT_OK || answer.serial != serial)
            return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", attempt " + std::to_string(attempt)
                                                          + ": no reply, and the device answers at neither address");
    }
    return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", " + attemptsText(kAttempts)
                                                  + ": no reply, and the device is still at its old address");
}

int32_t SerialBus::changeRate(int32_t baudRate)
{
    const char *op = "SetBaudRate";
    if (int32_t status = checkOpen(op))
        return status;
    if (!isBaudRate(baudRate))
        return m_error.set(ZLT_ERR_BAD_BAUD_RATE, std::string(op) + ": " + std::to_string(baudRate)
                                                      + " is not one of " + baudRateList(", "));
    // A line whose rate the far end fixes refuses before any device is told to change.
    if (m_pipe->rateFixed() && baudRate != m_baud)
        return switchRate(baudRate, op);
    if (int32_t status = broadcast(Command::SetBaudRate, Payload{baudRate}))
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.settleMs));
    if (int32_t status = switchRate(baudRate, op))
        return status;
    return confirmDevices(op);
}

int32_t SerialBus::resetBus()
{
    const char *op = "ResetZLT";
    if (int32_t status = checkOpen(op))
        return status;
    if (m_pipe->rateFixed() && m_baud != 9600)
        return switchRate(9600, op);
    if (int32_t status = broadcast(Command::Reset, Payload()))
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.settleMs));
    if (int32_t status = switchRate(9600, op))
        return status;
    return confirmDevices(op);
}

int32_t SerialBus::commPort(int32_t &port)
{
    if (!m_initialized)
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, "GetCommPort: the bus is not open");
    if (isNetworkPort(m_path)) {
        port = 0;   // not a numbered local port
        return ZLT_OK;
    }
    size_t digits = m_path.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(m_path[digits - 1])))
        --digits;
    int32_t number = 0;
    const char *end = m_path.data() + m_path.size();
    if (digits < m_path.size() && std::from_chars(m_path.data() + digits, end, number).ec != std::errc())
        return m_error.set(ZLT_ERR_OUT_OF_RANGE, "GetCommPort: the number at the end of " + m_path
                                                     + " does not fit a port number");
    port = number;
    return ZLT_OK;
}

} // namespace zlt
