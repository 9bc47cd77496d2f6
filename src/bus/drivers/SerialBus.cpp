/*
 * Front of the serial bus driver: carry() points the link's log at the transaction, then perform()
 * dispatches on the operation. Operations that need the device table (index lookups, address
 * change, rate change, reset, close) are answered here. Every other operation is one command the
 * link sends, bus-wide or to the address in the first input. The scan fills m_devices on
 * InitializeZLT and moveBus updates it on rate changes and resets. The link's known-address
 * callback reads the same table, so its no-answer text follows the table as it stands at the call.
 */
#include "SerialBus.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zlt {

using namespace protocol;

// m_link is declared before m_scan, so the link takes its copy of `port` before the scan receives
// it by move; reordering those members would give the link an emptied string.
SerialBus::SerialBus(std::string port, int32_t baudRate)
    : m_link(port, baudRate, m_timing, m_error,
             [this](int32_t address) { return deviceAt(address) != nullptr; }),
      m_scan(m_link, m_error, std::move(port), baudRate)
{
    observeWith(&m_monitor);
}

SerialBus::~SerialBus() = default;

diag::LinkInfo SerialBus::linkInfo() const
{
    const diag::LineKind kind = isNetworkPort(m_link.path()) ? diag::LineKind::Network : diag::LineKind::Serial;
    // A lost port stays open until shut, so "up" needs both tests: open, and not waiting to be
    // reopened.
    const bool up = m_link.isOpen() && !m_link.isLost();
    return diag::LinkInfo{kind, portDescription(), m_link.baud(), pipeDelayMs(), up, m_monitor.sinceOpenUs()};
}

void SerialBus::carry(Transaction &transaction)
{
    // Only for this transaction: afterwards the link logs into its own bounded buffer again, so no
    // pointer to the transaction's record outlives the call.
    m_link.logInto(&transaction.line);
    transaction.status = perform(transaction);
    m_link.logInto(nullptr);
}

int32_t SerialBus::perform(Transaction &t)
{
    switch (t.op) {
    case Op::InitializeZLT: return m_scan.initialize(t.in[0], t.in[1], m_devices);
    // The count is the status itself; a closed bus reports 0 devices even before CloseZLT clears
    // the table.
    case Op::GetNumberOfDevices: return m_link.isOpen() ? int32_t(m_devices.size()) : 0;
    case Op::GetDeviceInfo: return deviceInfo(t.in[0], t.out);
    case Op::GetAllDeviceInfo: return factoryRecord(t.in[0], t.out);
    case Op::SetDeviceAddress: return setAddress(t.in[0], t.in[1]);
    case Op::SetBaudRate: return changeRate(t.in[0]);
    case Op::ResetZLT: return resetBus();
    case Op::CloseZLT:
        m_link.shut();
        m_devices.clear();
        return ZLT_OK;
    case Op::GetLastErrorText: m_error.copyTo(t.text); return ZLT_OK;
    case Op::IsInitialized: return m_link.isOpen() ? 1 : 0;
    case Op::GetCommPort: return commPort(t.out[0]);
    case Op::GetBusyStatus:
        // Calls complete before they return, so no transaction is ever pending in between.
        t.out[0] = 0;
        return ZLT_OK;
    default: break;
    }
    // The rest are one command each: bus-wide, or to the device named first.
    const OperationInfo &info = t.info();
    // Bus-wide commands send every input as payload; device commands take the address from the
    // first input and send the rest. For example, 3 inputs give address t.in[0] and an 8-byte
    // payload from t.in[1] and t.in[2].
    if (info.scope == Scope::Bus)
        return m_link.broadcast(info.command, Payload(t.in.data(), info.inputs));
    return m_link.call(info.command, t.in[0], Payload(t.in.data() + 1, info.inputs - 1u), t.out.data());
}

int32_t SerialBus::checkIndex(const char *operation, int32_t index)
{
    if (!m_link.isOpen())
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
    // The four values fill the front of `out`; the remaining outputs are zeroed by the assignment.
    out = {device.type, device.serial, device.version, device.address};
    return ZLT_OK;
}

int32_t SerialBus::factoryRecord(int32_t index, std::array<int32_t, kMaxOutputs> &out)
{
    if (int32_t status = checkIndex("GetAllDeviceInfo", index))
        return status;
    // The index selects a table entry, and the command goes to that entry's current address.
    return m_link.call(Command::ReadFactoryRecord, m_devices[size_t(index)].address, {}, out.data());
}

int32_t SerialBus::setAddress(int32_t serial, int32_t newAddress)
{
    const char *op = "SetDeviceAddress";
    if (int32_t status = m_link.checkOpen(op))
        return status;
    if (int32_t status = m_link.checkAddress(op, newAddress))
        return status;
    // Only a device the last scan found can be moved, because its old address comes from the
    // table.
    auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device &d) { return d.serial == serial; });
    if (device == m_devices.end())
        return m_error.set(ZLT_ERR_NO_SUCH_SERIAL, std::string(op) + ": the scan found no device with serial number "
                                                       + std::to_string(serial));
    const Device *holder = deviceAt(newAddress);
    // The same device already holding newAddress is let through, so the change is simply sent
    // again.
    if (holder && holder->serial != serial)
        return m_error.set(ZLT_ERR_ADDRESS_IN_USE, std::string(op) + ": address " + std::to_string(newAddress)
                                                       + " is taken by serial number "
                                                       + std::to_string(holder->serial));
    // Captured before the send: the confirmation hook asks this address if the new one stays
    // silent, and the message names it.
    const int32_t oldAddress = device->address;
    const Payload payload{serial, newAddress};
    const std::string what = std::string(op) + " of serial number " + std::to_string(serial) + " from address "
                             + std::to_string(oldAddress) + " to " + std::to_string(newAddress) + ", "
                             + std::to_string(m_link.baud()) + " baud";
    using Outcome = SerialLink::Outcome;
    constexpr int kAttempts = SerialLink::kAttempts;
    // A lost answer is no proof the change failed: the new address is asked,
    // then the old one, before the change is sent again.
    SerialLink::Policy confirmed;
    confirmed.attempts = kAttempts;
    // Runs after each attempt that did not end the exchange. A garbled reply stops at once. The
    // device answering at newAddress with the right serial settles success, and no answer at
    // either address settles failure. nullopt means it is still at oldAddress, so the change is
    // sent again.
    confirmed.between = [&](const SerialLink::Attempt &a, int attempt) -> std::optional<int32_t> {
        if (a.outcome == Outcome::Malformed)
            return m_error.set(ZLT_ERR_BAD_FRAME, what + ", attempt " + std::to_string(attempt)
                                                      + ": the device answered status "
                                                      + SerialLink::hexByte(m_link.reply().code));
        Device answer;
        if (m_link.identify(newAddress, kAttempts, answer) == ZLT_OK && answer.serial == serial)
            return ZLT_OK;
        if (m_link.identify(oldAddress, kAttempts, answer) != ZLT_OK || answer.serial != serial)
            return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", attempt " + std::to_string(attempt)
                                                          + ": no reply, and the device answers at neither address");
        return std::nullopt;
    };
    // Sent to the broadcast address with the serial number in the payload, not to oldAddress.
    const SerialLink::Attempts tried = m_link.run({Command::SetAddress, kBroadcastAddress, payload}, confirmed);
    const SerialLink::Attempt &a = tried.last();
    int32_t status = ZLT_ERR_NOT_CONFIRMED;
    // A settled hook result wins, then line faults, then a device refusal. A plain reply counts as
    // success. Anything else means every attempt found the device still at its old address.
    if (tried.settled)
        status = *tried.settled;
    else if (a.outcome == Outcome::Lost || a.outcome == Outcome::IoError)
        return m_link.lineFault(a, op, what);
    else if (a.outcome == Outcome::Refused)
        return m_error.set(a.detail, what + ", attempt " + std::to_string(tried.count)
                                         + ": the device answered status " + SerialLink::hexByte(m_link.reply().code));
    else if (a.outcome == Outcome::Reply)
        status = ZLT_OK;
    else
        return m_error.set(ZLT_ERR_NOT_CONFIRMED, what + ", " + SerialLink::attemptsText(kAttempts)
                                                      + ": no reply, and the device is still at its old address");
    // The table moves only on success, so a later deviceAt(newAddress) finds the device and the
    // link's no-answer note stays accurate.
    if (status == ZLT_OK)
        device->address = newAddress;
    return status;
}

int32_t SerialBus::changeRate(int32_t baudRate)
{
    const char *op = "SetBaudRate";
    if (int32_t status = m_link.checkOpen(op))
        return status;
    if (!isBaudRate(baudRate))
        return m_error.set(ZLT_ERR_BAD_BAUD_RATE, std::string(op) + ": " + std::to_string(baudRate)
                                                      + " is not one of " + baudRateList(", "));
    // The new rate is both the command's payload and the rate the scan moves the link and table
    // to.
    return m_scan.moveBus(Command::SetBaudRate, Payload{baudRate}, baudRate, op, m_devices);
}

int32_t SerialBus::resetBus()
{
    const char *op = "ResetZLT";
    if (int32_t status = m_link.checkOpen(op))
        return status;
    // After a reset the scan follows the bus to 9600 baud.
    return m_scan.moveBus(Command::Reset, Payload(), 9600, op, m_devices);
}

int32_t SerialBus::commPort(int32_t &port)
{
    if (!m_link.isOpen())
        return m_error.set(ZLT_ERR_NOT_INITIALIZED, "GetCommPort: the bus is not open");
    const std::string &path = m_link.path();
    if (isNetworkPort(path)) {
        port = 0;   // not a numbered local port
        return ZLT_OK;
    }
    // Walks back over trailing digits: "/dev/ttyUSB3" leaves digits at the '3' and gives 3. A path
    // with no trailing digits gives port 0. "/dev/ttyS99999999999" overflows from_chars and is
    // refused.
    size_t digits = path.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(path[digits - 1])))
        --digits;
    int32_t number = 0;
    const char *end = path.data() + path.size();
    if (digits < path.size() && std::from_chars(path.data() + digits, end, number).ec != std::errc())
        return m_error.set(ZLT_ERR_OUT_OF_RANGE, "GetCommPort: the number at the end of " + path
                                                     + " does not fit a port number");
    port = number;
    return ZLT_OK;
}

const SerialBus::Device *SerialBus::deviceAt(int32_t address) const
{
    for (const Device &device : m_devices)
        if (device.address == address)
            return &device;
    return nullptr;
}

} // namespace zlt
