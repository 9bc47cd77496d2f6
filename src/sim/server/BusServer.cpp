/*
 * Serves a SimulatedBus to a driver over a serial port or pseudo-terminal as wire-protocol
 * devices. handle takes each received request frame, drops it when the device's rate differs from
 * the line rate or a wire fault silences it, runs it on the bus through dispatch, and passes the
 * result to reply. reply encodes the frame, damages and delays it as faults say, and writes it.
 * Broadcast frames go to handleBroadcast instead. Faults, per-device rates, counters and the noise
 * seed are shared under m_mutex; m_serials, filled once by the constructor, maps a device back to
 * its table index.
 */
#include "BusServer.h"

#include "sim/SimulatedBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace zlt::sim {

using namespace protocol;

namespace {

// Extra delay for a Late fault whose value is not positive.
constexpr int kDefaultLateMs = 200;
// Number of noise bytes for a Noise fault whose value is not positive.
constexpr int kDefaultNoiseBytes = 6;
constexpr size_t kCallLogLimit = 1000;  // nobody reads the served bus's log; keep it short

} // namespace

BusServer::BusServer(SimulatedBus &bus, Options options) : m_bus(bus), m_options(options)
{
    // The devices are powered and listening; the bus's own table gives the
    // index that GetAllDeviceInfo takes.
    m_bus.setCallLogLimit(kCallLogLimit);
    m_bus.InitializeZLT(0, 0);
    if (m_options.baudRate != 9600)
        m_bus.SetBaudRate(m_options.baudRate);
    // n is read once; m_serials[i] is the serial at table index i, which tableIndex relies on.
    for (int32_t i = 0, n = m_bus.GetNumberOfDevices(); i < n; ++i) {
        int32_t type = 0, serial = 0, version = 0, address = 0;
        m_bus.GetDeviceInfo(i, type, serial, version, address);
        m_serials.push_back(serial);
    }
}

BusServer::~BusServer()
{
    stop();   // before the members handle() uses go
}

int32_t BusServer::devicesRate() const
{
    return m_bus.baudRate();
}

// OtherBaud faults are not queued: they set the rate the device at that address listens at,
// replacing any earlier one.
void BusServer::addFault(const WireFault &fault)
{
    std::lock_guard lock(m_mutex);
    if (fault.kind == WireFault::Kind::OtherBaud)
        m_rates[fault.address] = fault.value;
    else
        m_faults.push_back(fault);
}

// Also drops every OtherBaud rate, so all devices listen at the bus rate again.
void BusServer::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_rates.clear();
}

BusServer::Counters BusServer::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

// Takes the first queued fault whose address is negative or equals `address`. A positive count is
// spent by one, and the fault is removed at zero: count 2 serves two calls. Count 0 stays until
// cleared. Returns false when the device must stay quiet (Silence, HangUp); otherwise `fault` is
// null or points at `storage`.
bool BusServer::answers(int32_t address, WireFault &storage, const WireFault *&fault)
{
    std::lock_guard lock(m_mutex);
    fault = nullptr;
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->address >= 0 && it->address != address)
            continue;
        // Copied out before a possible erase, so the caller's pointer stays valid after the fault
        // leaves m_faults.
        storage = *it;
        if (it->count > 0 && --it->count == 0)
            m_faults.erase(it);
        if (storage.kind == WireFault::Kind::HangUp)
            closeTerminal();
        if (storage.kind == WireFault::Kind::Silence || storage.kind == WireFault::Kind::HangUp)
            return false;
        fault = &storage;
        return true;
    }
    return true;
}

int32_t BusServer::deviceRate(int32_t address) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_rates.find(address);
    return it != m_rates.end() ? it->second : m_bus.baudRate();
}

// -1 when nothing is at the address or its serial was not in the table when the server was built.
int32_t BusServer::tableIndex(int32_t address) const
{
    const auto device = m_bus.deviceAt(address);
    if (!device)
        return -1;
    const auto it = std::find(m_serials.begin(), m_serials.end(), device->identity.serial);
    return it == m_serials.end() ? -1 : int32_t(it - m_serials.begin());
}

void BusServer::handle(const Frame &request, Clock::time_point received)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.requests;
    }
    const CommandInfo *info = commandInfo(request.code);
    const int32_t line = lineRate();
    // A broadcast with an unknown code is dropped without a reply.
    if (request.address == kBroadcastAddress) {
        if (info)
            handleBroadcast(request, *info, line, received);
        return;
    }
    const int32_t address = request.address;
    // A device listening at another rate hears only noise; it is counted, not answered.
    if (deviceRate(address) != line) {
        std::lock_guard lock(m_mutex);
        ++m_counters.unheard;
        return;
    }
    WireFault storage;
    const WireFault *fault = nullptr;
    // The fault is taken before the presence check, so a counted fault is spent even when no
    // device answers there.
    if (!answers(address, storage, fault))
        return;
    if (!m_bus.identify(address))
        return;  // nobody there, or the device is silent or asleep

    std::vector<int32_t> out;
    int32_t status;
    // The payload must hold exactly 4 bytes per request value; a mismatch is answered as a bad
    // frame.
    if (!info || info->addressing != Addressing::Device)
        status = ZLT_ERR_DEVICE_COMMAND;
    else if (request.payload.size() != 4u * info->requestValues)
        status = ZLT_ERR_BAD_FRAME;
    else {
        std::vector<int32_t> args;
        for (size_t i = 0; i < info->requestValues; ++i)
            args.push_back(getValue(request.payload, i));
        status = dispatch(*info, address, args, out);
    }
    // Dispatch reports ZLT_ERR_NO_ANSWER when the device must stay quiet, like an absent one.
    if (status == ZLT_ERR_NO_ANSWER)
        return;
    reply(request, address, status, out, line, received, fault);
}

void BusServer::handleBroadcast(const Frame &request, const CommandInfo &info, int32_t line,
                                Clock::time_point received)
{
    const int32_t busRate = m_bus.baudRate();
    if (request.payload.size() != 4u * info.requestValues)
        return;
    // The first value is the serial for SetAddress and the new rate for SetBaudRate.
    const int32_t value = info.requestValues > 0 ? getValue(request.payload, 0) : 0;
    // A driver on a pseudo-terminal may have switched its end to the new rate
    // before this frame is looked at; the devices heard the frame at the old one.
    auto heard = [&](int32_t newRate) { return line == busRate || (isPseudoTerminal() && line == newRate); };

    switch (info.command) {
    case Command::SetAddress: {
        const auto device = m_bus.deviceBySerial(value);
        if (!device)
            return;
        const int32_t oldAddress = device->identity.address;
        // Only the addressed device must hear it, at its own rate.
        if (deviceRate(oldAddress) != line)
            return;
        WireFault storage;
        const WireFault *fault = nullptr;
        if (!answers(oldAddress, storage, fault))
            return;
        const int32_t newAddress = getValue(request.payload, 1);
        const int32_t status = m_bus.SetDeviceAddress(value, newAddress);
        if (status == ZLT_ERR_NO_ANSWER || status == ZLT_ERR_NO_SUCH_SERIAL)
            return;
        if (status == ZLT_OK) {
            std::lock_guard lock(m_mutex);
            // A device's own rate moves with it to the new address.
            if (auto it = m_rates.find(oldAddress); it != m_rates.end()) {
                const int32_t rate = it->second;
                m_rates.erase(it);
                m_rates[newAddress] = rate;
            }
        }
        reply(request, kBroadcastAddress, status, {}, line, received, fault);
        return;
    }
    case Command::IdentifyAll: {
        // Every device that hears it answers from its own address, in its own
        // slot; unpaced, the slots still keep their places on the line.
        const auto unpaced = std::chrono::microseconds(
            m_options.pacing ? 0
                             : wireTimeUs(requestSize(info), line) + wireTimeUs(replySize(info), line));
        for (int32_t address = 0; address < kAddressCount; ++address) {
            const auto identity = m_bus.identify(address);
            if (!identity || deviceRate(address) != line)
                continue;
            WireFault storage;
            const WireFault *fault = nullptr;
            if (!answers(address, storage, fault))
                continue;
            reply(request, address, ZLT_OK, {identity->type, identity->serial, identity->version}, line,
                  received + unpaced + std::chrono::microseconds(address * slotTimeUs(line)), fault);
        }
        return;
    }
    case Command::SetBaudRate:
    case Command::Reset: {
        // Reset returns the devices to 9600.
        const int32_t newRate = info.command == Command::Reset ? 9600 : value;
        if (!heard(newRate))
            return;
        const int32_t status = info.command == Command::Reset ? m_bus.ResetZLT() : m_bus.SetBaudRate(value);
        // Only a real port changes its own rate. It drains first, so pending bytes leave at the
        // old rate. m_lineRate follows only when setBaudRate returns 0.
        if (status == ZLT_OK && !isPseudoTerminal() && m_port.isOpen()) {
            m_port.drain();
            if (m_port.setBaudRate(newRate) == 0)
                m_lineRate = newRate;
        }
        return;
    }
    case Command::T7SetStrobe:
    case Command::T7SetSleep:
    case Command::T7SetWakeup: {
        // The op is a placeholder that operationFor overwrites. These commands get no reply.
        Transaction t(Op::T7SetStrobe);
        if (line == busRate && operationFor(info.command, t.op))
            m_bus.execute(t);
        return;
    }
    default:
        return;  // a device command sent to everybody: nobody answers
    }
}

void BusServer::reply(const Frame &request, int32_t address, int32_t status, const std::vector<int32_t> &out,
                      int32_t line, Clock::time_point received, const WireFault *fault)
{
    using Kind = WireFault::Kind;
    // The reply reuses the request's sequence number.
    Frame frame{FrameKind::Reply, uint8_t(address), request.sequence, 0, {}};
    // wireStatusFor picks the code and may fill the payload; result values are added only on
    // success.
    frame.code = wireStatusFor(status, frame.payload);
    if (status == ZLT_OK)
        for (int32_t value : out)
            putValue(frame.payload, value);
    // The reply claims the next address modulo 15, so 14 becomes 0.
    if (fault && fault->kind == Kind::WrongAddress)
        frame.address = uint8_t((address + 1) % 15);
    std::vector<uint8_t> bytes = encodeFrame(frame);

    // A fault injected into the simulated device as a link error damages the reply the same way.
    if (status == ZLT_ERR_BAD_CRC || (fault && fault->kind == Kind::FlipBit)) {
        // A positive FlipBit value wraps over the frame's bits: 12 bytes, value 100 gives bit 4 of
        // byte 0. Otherwise bit 3 of the last byte flips.
        const int bit = fault && fault->kind == Kind::FlipBit && fault->value > 0
                            ? fault->value % int(bytes.size() * 8)
                            : int(bytes.size() - 1) * 8 + 3;
        bytes[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
    }
    // Keeps half the frame, at least 2 bytes: 12 become 6, 3 become 2.
    if (status == ZLT_ERR_BAD_FRAME || (fault && fault->kind == Kind::Truncate))
        bytes.resize(std::max<size_t>(2, bytes.size() / 2));

    auto due = received + std::chrono::milliseconds(m_options.turnaroundMs);
    // On a pseudo-terminal the server adds the time the request and reply bytes would take at the
    // line rate.
    if (isPseudoTerminal() && m_options.pacing)
        due += std::chrono::microseconds(wireTimeUs(kHeaderSize + request.payload.size() + kCrcSize, line)
                                         + wireTimeUs(bytes.size(), line));
    if (fault && fault->kind == Kind::Late)
        due += std::chrono::milliseconds(fault->value > 0 ? fault->value : kDefaultLateMs);
    // When waitUntil returns false the reply is neither written nor counted.
    if (!waitUntil(due))
        return;

    // Noise and reply are written under one lock, so another reply cannot land between them.
    std::lock_guard lock(m_mutex);
    if (fault && fault->kind == Kind::Noise) {
        std::vector<uint8_t> noise(size_t(fault->value > 0 ? fault->value : kDefaultNoiseBytes));
        for (uint8_t &byte : noise) {
            // Xorshift steps; the low byte of each state is a noise byte, and the sequence carries
            // on across faults.
            m_noiseSeed ^= m_noiseSeed << 13;
            m_noiseSeed ^= m_noiseSeed >> 17;
            m_noiseSeed ^= m_noiseSeed << 5;
            byte = uint8_t(m_noiseSeed);
        }
        writeAll(noise.data(), noise.size());
    }
    writeAll(bytes.data(), bytes.size());
    ++m_counters.replies;
}

int32_t BusServer::dispatch(const CommandInfo &info, int32_t address, const std::vector<int32_t> &args,
                            std::vector<int32_t> &out)
{
    // GetAllDeviceInfo is kept for ReadFactoryRecord. Other commands replace it through
    // operationFor, and Identify never executes it.
    Transaction t(Op::GetAllDeviceInfo);
    switch (info.command) {
    case Command::Identify: {
        const auto identity = m_bus.identify(address);
        if (!identity)
            return ZLT_ERR_NO_ANSWER;
        out = {identity->type, identity->serial, identity->version};
        return ZLT_OK;
    }
    case Command::ReadFactoryRecord:
        // The device's factory record, found by its place in the bus's table.
        t.in[0] = tableIndex(address);
        if (t.in[0] < 0)
            return ZLT_ERR_NO_ANSWER;
        break;
    default:
        // A device command runs the operation it carries, addressed to this device.
        if (!operationFor(info.command, t.op) || t.info().scope != Scope::Device || args.size() + 1 != t.info().inputs)
            return ZLT_ERR_DEVICE_COMMAND;
        t.in[0] = address;
        std::copy(args.begin(), args.end(), t.in.begin() + 1);
        break;
    }
    const int32_t status = m_bus.execute(t);
    // Only the operation's declared number of outputs is copied, and only on success.
    if (status == ZLT_OK)
        out.assign(t.out.begin(), t.out.begin() + t.info().outputs);
    return status;
}

} // namespace zlt::sim
