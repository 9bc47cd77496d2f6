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

constexpr int kIdleFlushMs = 20;     // a partial request older than this is given up
constexpr int kDefaultLateMs = 200;
constexpr int kDefaultNoiseBytes = 6;
constexpr size_t kCallLogLimit = 1000;  // nobody reads the served bus's log; keep it short

} // namespace

BusServer::BusServer(SimulatedBus &bus, Options options) : m_bus(bus), m_options(options)
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    // The devices are powered and listening; the bus's own table gives the
    // index that GetAllDeviceInfo takes.
    m_bus.setCallLogLimit(kCallLogLimit);
    m_bus.InitializeZLT(0, 0);
    if (m_options.baudRate != 9600)
        m_bus.SetBaudRate(m_options.baudRate);
    for (int32_t i = 0, n = m_bus.GetNumberOfDevices(); i < n; ++i) {
        int32_t type = 0, serial = 0, version = 0, address = 0;
        m_bus.GetDeviceInfo(i, type, serial, version, address);
        m_serials.push_back(serial);
    }
}

BusServer::~BusServer()
{
    stop();
    closeTerminal();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

bool BusServer::openPseudoTerminal(std::string &error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return false;
    }
    // Holding the slave side open keeps the master from reporting a hang-up
    // (and poll from spinning) while no driver has the terminal open.
    const int keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    if (keeper < 0 || tcgetattr(keeper, &tio) != 0) {
        error = std::string(name) + ": " + std::strerror(errno);
        ::close(master);
        if (keeper >= 0)
            ::close(keeper);
        return false;
    }
    cfmakeraw(&tio);
    const unsigned speed = SerialPort::speedConstant(m_bus.baudRate());
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // In packet mode the master hears of every change of the line settings
    // (while EXTPROC is set), so the rate is read once per change, not per request.
    int one = 1;
    const bool packet = ioctl(master, TIOCPKT, &one) == 0;
    if (packet)
        tio.c_lflag |= EXTPROC;
    tcsetattr(keeper, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::lock_guard lock(m_mutex);
    closeTerminal();
    m_fd = master;
    m_keeper = keeper;
    m_pseudo = true;
    m_packet = packet;
    m_lineRate = packet ? SerialPort::baudRateOf(keeper) : 0;
    m_path = name;
    m_parser.reset();
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "o", 1);  // a running loop picks up the new terminal
    return true;
}

bool BusServer::openPort(const std::string &path, std::string &error)
{
    std::lock_guard lock(m_mutex);
    closeTerminal();
    if (m_port.open(path, m_bus.baudRate(), error) != 0)
        return false;
    m_fd = m_port.fd();
    m_pseudo = false;
    m_packet = false;
    m_lineRate = m_bus.baudRate();  // only we change a real port's rate
    m_path = path;
    m_parser.reset();
    return true;
}

void BusServer::closeTerminal()
{
    if (m_pseudo) {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_keeper >= 0)
            ::close(m_keeper);
    } else {
        m_port.close();
    }
    m_fd = -1;
    m_keeper = -1;
    m_packet = false;
    m_lineRate = 0;
}

std::string BusServer::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool BusServer::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void BusServer::start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void BusServer::requestStop()
{
    m_stop = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "s", 1);
}

void BusServer::stop()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void BusServer::addFault(const WireFault &fault)
{
    std::lock_guard lock(m_mutex);
    if (fault.kind == WireFault::Kind::OtherBaud)
        m_rates[fault.address] = fault.value;
    else
        m_faults.push_back(fault);
}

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

bool BusServer::answers(int32_t address, WireFault &storage, const WireFault *&fault)
{
    std::lock_guard lock(m_mutex);
    fault = nullptr;
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->address >= 0 && it->address != address)
            continue;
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

int32_t BusServer::lineRate() const
{
    // On a pseudo-terminal the rate is whatever the driver set on its end:
    // a device at another rate would only hear garbage.
    if (const int32_t known = m_lineRate)
        return known;
    return m_pseudo ? SerialPort::baudRateOf(m_fd) : SerialPort::baudRateOf(m_port.fd());
}

void BusServer::lineSettingsChanged()
{
    std::lock_guard lock(m_mutex);
    if (m_keeper < 0)
        return;
    termios tio{};
    if (tcgetattr(m_keeper, &tio) != 0) {
        m_lineRate = 0;  // read per request from now on
        return;
    }
    m_lineRate = SerialPort::baudRateOf(m_keeper);
    // A driver that cleared every local flag also cleared EXTPROC, and with it
    // the notices of later changes: set it again.
    if (!(tio.c_lflag & EXTPROC)) {
        tio.c_lflag |= EXTPROC;
        if (tcsetattr(m_keeper, TCSANOW, &tio) != 0)
            m_lineRate = 0;
    }
}

int32_t BusServer::deviceRate(int32_t address) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_rates.find(address);
    return it != m_rates.end() ? it->second : m_bus.baudRate();
}

int32_t BusServer::tableIndex(int32_t address) const
{
    const auto device = m_bus.deviceAt(address);
    if (!device)
        return -1;
    const auto it = std::find(m_serials.begin(), m_serials.end(), device->identity.serial);
    return it == m_serials.end() ? -1 : int32_t(it - m_serials.begin());
}

bool BusServer::waitUntil(Clock::time_point when)
{
    for (;;) {
        if (m_stop)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count();
        if (left <= 0)
            return true;
        const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd p{m_wake[0], POLLIN, 0};
        ppoll(&p, 1, &timeout, nullptr);  // the pipe is only read by run(), so a stop stays visible
    }
}

void BusServer::writeAll(const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

void BusServer::run()
{
    // Replies are due to the microsecond: no timer slack on this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    uint8_t buffer[512];
    while (!m_stop) {
        int fd;
        bool packet;
        {
            std::lock_guard lock(m_mutex);
            fd = m_fd;
            packet = m_packet;
        }
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int timeout = m_parser.pending() > 0 ? kIdleFlushMs : -1;
        const int r = poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (r == 0) {
            for (const Frame &frame : m_parser.flushIdle())
                handle(frame, Clock::now());
            continue;
        }
        if (fds[0].revents & POLLIN) {
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
            }
            continue;
        }
        if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 && packet && buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & TIOCPKT_IOCTL)
                lineSettingsChanged();
        } else if (n > 0) {
            const auto received = Clock::now();
            const size_t skip = packet ? 1 : 0;  // the packet's status byte
            m_parser.feed(buffer + skip, size_t(n) - skip);
            while (auto frame = m_parser.next())
                handle(*frame, received);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A real port that went away; a pseudo-terminal is kept open by its keeper.
            std::lock_guard lock(m_mutex);
            closeTerminal();
        }
    }
}

void BusServer::handle(const Frame &request, Clock::time_point received)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.requests;
    }
    const CommandInfo *info = commandInfo(request.code);
    const int32_t line = lineRate();
    if (request.address == kBroadcastAddress) {
        if (info)
            handleBroadcast(request, *info, line, received);
        return;
    }
    const int32_t address = request.address;
    if (deviceRate(address) != line) {
        std::lock_guard lock(m_mutex);
        ++m_counters.unheard;
        return;
    }
    WireFault storage;
    const WireFault *fault = nullptr;
    if (!answers(address, storage, fault))
        return;
    if (!m_bus.identify(address))
        return;  // nobody there, or the device is silent or asleep

    std::vector<int32_t> out;
    int32_t status;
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
    const int32_t value = info.requestValues > 0 ? getValue(request.payload, 0) : 0;
    // A driver on a pseudo-terminal may have switched its end to the new rate
    // before this frame is looked at; the devices heard the frame at the old one.
    auto heard = [&](int32_t newRate) { return line == busRate || (m_pseudo && line == newRate); };

    switch (info.command) {
    case Command::SetAddress: {
        const auto device = m_bus.deviceBySerial(value);
        if (!device)
            return;
        const int32_t oldAddress = device->identity.address;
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
        for (int32_t address = 0; address < 15; ++address) {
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
        const int32_t newRate = info.command == Command::Reset ? 9600 : value;
        if (!heard(newRate))
            return;
        const int32_t status = info.command == Command::Reset ? m_bus.ResetZLT() : m_bus.SetBaudRate(value);
        if (status == ZLT_OK && !m_pseudo && m_port.isOpen()) {
            m_port.drain();
            if (m_port.setBaudRate(newRate) == 0)
                m_lineRate = newRate;
        }
        return;
    }
    case Command::T7SetStrobe:
    case Command::T7SetSleep:
    case Command::T7SetWakeup: {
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
    Frame frame{FrameKind::Reply, uint8_t(address), request.sequence, 0, {}};
    frame.code = wireStatusFor(status, frame.payload);
    if (status == ZLT_OK)
        for (int32_t value : out)
            putValue(frame.payload, value);
    if (fault && fault->kind == Kind::WrongAddress)
        frame.address = uint8_t((address + 1) % 15);
    std::vector<uint8_t> bytes = encodeFrame(frame);

    // A fault injected into the simulated device as a link error damages the reply the same way.
    if (status == ZLT_ERR_BAD_CRC || (fault && fault->kind == Kind::FlipBit)) {
        const int bit = fault && fault->kind == Kind::FlipBit && fault->value > 0
                            ? fault->value % int(bytes.size() * 8)
                            : int(bytes.size() - 1) * 8 + 3;
        bytes[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
    }
    if (status == ZLT_ERR_BAD_FRAME || (fault && fault->kind == Kind::Truncate))
        bytes.resize(std::max<size_t>(2, bytes.size() / 2));

    auto due = received + std::chrono::milliseconds(m_options.turnaroundMs);
    if (m_pseudo && m_options.pacing)
        due += std::chrono::microseconds(wireTimeUs(kHeaderSize + request.payload.size() + kCrcSize, line)
                                         + wireTimeUs(bytes.size(), line));
    if (fault && fault->kind == Kind::Late)
        due += std::chrono::milliseconds(fault->value > 0 ? fault->value : kDefaultLateMs);
    if (!waitUntil(due))
        return;

    std::lock_guard lock(m_mutex);
    if (fault && fault->kind == Kind::Noise) {
        std::vector<uint8_t> noise(size_t(fault->value > 0 ? fault->value : kDefaultNoiseBytes));
        for (uint8_t &byte : noise) {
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
    if (status == ZLT_OK)
        out.assign(t.out.begin(), t.out.begin() + t.info().outputs);
    return status;
}

} // namespace zlt::sim
