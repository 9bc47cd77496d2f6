#pragma once

#include "BusDescription.h"
#include "CallRecord.h"
#include "DeviceIdentity.h"
#include "SimDevice.h"

#include "bus/BusDriver.h"
#include "bus/status/ZltStatus.h"
#include "bus/diag/Diagnostics.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlt::sim {

// A status to answer instead of the device, for tests.
struct InjectedFault {
    std::string operation;      // "T7GetPosition"; the driver operation's name
    int32_t status = ZLT_ERR_NO_ANSWER;
    int32_t address = -1;       // only calls whose first argument is this address; -1: any call
    int count = 0;              // the next `count` matching calls; 0: until cleared
    std::string text;           // error text detail; empty: "<operation>: injected ..."
};

// The bus driver over in-process simulated devices of the four models.
//
// Every call is recorded (see calls()) and can be made to fail (see the fault
// injection below). The bus is safe to use from several threads: each public
// method holds one lock, and the per-call delay and wire pacing sleep outside it.
class SimulatedBus : public BusDriver, public diag::Diagnostics {
public:
    using Clock = std::function<uint32_t()>;                  // milliseconds
    using Sleeper = std::function<void(std::chrono::microseconds)>;

    SimulatedBus();                                           // the default bus
    explicit SimulatedBus(const BusDescription &bus);
    ~SimulatedBus() override;

    SimulatedBus(const SimulatedBus &) = delete;
    SimulatedBus &operator=(const SimulatedBus &) = delete;

    // Devices. These are not bus calls: they are neither recorded nor faulted.
    std::vector<SimDevice> devices() const;                    // description order
    std::optional<SimDevice> deviceAt(int32_t address) const;  // silent or asleep too
    std::optional<SimDevice> deviceBySerial(int32_t serial) const;
    // Runs `edit` on the device at `address` under the bus lock; false when none is there.
    bool modifyDevice(int32_t address, const std::function<void(SimDevice &)> &edit);
    bool setInputs(int32_t address, int32_t inputs);
    // Identity of the device that would answer at `address` now: nothing when
    // no device is there or it is silent or asleep. For a protocol server's
    // identify request.
    std::optional<DeviceIdentity> identify(int32_t address) const;
    int32_t baudRate() const;

    // Replaces the millisecond clock that drives the speeds (default: a steady
    // clock from construction). Every speed restarts from the new clock's now.
    void setClock(Clock clock);

    // Call log: every BusDriver call in arrival order, at most callLogLimit()
    // records (the oldest are dropped first; default 100000).
    std::vector<CallRecord> calls() const;
    std::vector<std::string> callStrings() const;              // toString() of each
    std::optional<CallRecord> lastCall() const;
    void clearCalls();
    int callCount(std::string_view operation) const;
    int callCount(std::string_view operation, int32_t address) const;  // first argument = address
    void setCallLogLimit(size_t limit);
    size_t callLogLimit() const;

    // Fault injection.
    // A device that stops answering (silent) or answers again; false when no
    // device is at the address. The flag moves with the device.
    bool setSilent(int32_t address, bool silent);
    // Answers calls matching the fault with its status instead of running them;
    // checked after the bus-open check, newest fault first.
    void injectFault(const InjectedFault &fault);
    void clearFaults();                                        // injected statuses only
    // InitializeZLT fails with this status and text until clearFaults().
    void failInitialize(int32_t status, const std::string &text = {});
    // GetNumberOfDevices reports `count` (-1: the real count). Indexes past the
    // scanned devices answer GetDeviceInfo and GetAllDeviceInfo with a synthetic
    // T7 (serial 90000 + index, firmware 0x0105, address index % 15, dated
    // 2000-01-01) when `extraStatus` is 0, or fail with `extraStatus`.
    void setReportedCount(int32_t count, int32_t extraStatus = ZLT_OK);
    // Every call sleeps this long after it is handled.
    void setCallDelay(std::chrono::milliseconds delay);
    // Every call that goes over the wire sleeps for the time of its bytes at the
    // current baud rate: 10 bits a byte, a request of 8 bytes and a reply of 10.
    void setWirePacing(bool on);
    // Replaces the sleep used by the delay and the pacing (default: this thread sleeps).
    void setSleeper(Sleeper sleeper);

    // Diagnostics: every call that goes over the wire is counted and tapped as
    // the request and reply frames it stands for.
    diag::Diagnostics *diagnostics() override { return this; }
    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override { return m_monitor; }

    static constexpr int kRequestBytes = 8;
    static constexpr int kReplyBytes = 10;
    static constexpr int kBitsPerByte = 10;
    static constexpr int32_t kSyntheticSerialBase = 90000;

protected:
    // Runs the transaction on the devices: checked, recorded, faulted, paced and tapped.
    void carry(Transaction &transaction) override;

private:
    enum class Wire { None, Broadcast, Transaction, Scan, LongReply };
    class Call;

    enum Flag : unsigned { kNeedsOpen = 1, kFaultable = 2, kChecked = kNeedsOpen | kFaultable };

    static Wire wireOf(const OperationInfo &info);
    static unsigned flagsOf(const OperationInfo &info);
    // What the devices do for the transaction, under the bus lock.
    int32_t apply(Call &call, Transaction &t);
    int32_t initialize(Call &call);
    // The device-table entry at `index` (scanned devices, then synthetic ones).
    int32_t tableEntry(Call &call, int32_t index, bool mustAnswer, DeviceIdentity &entry);
    SimDevice *findAt(int32_t address);
    const SimDevice *findAt(int32_t address) const;
    uint32_t now() const;
    std::chrono::microseconds wireTime(Wire wire) const;
    InjectedFault *matchFault(std::string_view operation, const std::vector<double> &arguments);
    // Logs a call that went over the wire as the request and reply frames it stands for.
    void tapCall(Transaction &t, const CallRecord &record, std::chrono::steady_clock::time_point started);

    // Shared shapes of the device operations.
    int32_t registerOperation(Call &call, Transaction &t);
    int32_t setDeviceAddress(Call &call, int32_t serial, int32_t newAddress);
    int32_t getRegister(Call &call, Transaction &t, int32_t model, int32_t SimDevice::*field);
    int32_t setByte(Call &call, Transaction &t, int32_t model, int32_t SimDevice::*field);
    int32_t setResolution(Call &call, Transaction &t, int32_t model);
    int32_t qc4Port(Call &call, Transaction &t);
    int32_t vl3Write(Call &call, Transaction &t, int channel);
    int32_t broadcastT7(Call &call, Op op);

    mutable std::mutex m_mutex;
    std::vector<SimDevice> m_devices;
    std::vector<size_t> m_table;          // scanned devices: indexes into m_devices
    bool m_open = false;
    int32_t m_baudRate = 9600;
    LastError m_error;

    Clock m_clock;
    Sleeper m_sleeper;

    std::deque<CallRecord> m_calls;
    size_t m_callLogLimit = 100000;

    std::vector<InjectedFault> m_faults;
    int32_t m_reportedCount = -1;
    int32_t m_extraStatus = ZLT_OK;
    std::chrono::milliseconds m_callDelay{0};
    diag::LinkMonitor m_monitor;
    uint8_t m_sequence = 0;
    bool m_wirePacing = false;
};

} // namespace zlt::sim
