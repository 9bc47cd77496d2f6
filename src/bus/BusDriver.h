#pragma once

#include <cstdint>

namespace zlt {

// Size of the buffer that GetLastErrorText fills.
inline constexpr int kErrorTextSize = 512;

// The ZLT bus driver: one method per driver operation. Every argument is a
// 32-bit value; out-values are written through references. Every operation
// but GetNumberOfDevices and IsInitialized returns a status: 0 is success, any
// other value is a code from ZltStatus.h whose text GetLastErrorText supplies.
// All calls come from one thread, one at a time.
class BusDriver {
public:
    virtual ~BusDriver() = default;

    // General operations.
    virtual int32_t InitializeZLT(int32_t portHint, int32_t flags) = 0;
    virtual int32_t GetNumberOfDevices() = 0;
    virtual int32_t GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                  int32_t &address) = 0;
    virtual int32_t GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                     int32_t &address, int32_t &month, int32_t &day, int32_t &year,
                                     int32_t &configuration) = 0;
    virtual int32_t SetDeviceAddress(int32_t serial, int32_t newAddress) = 0;
    virtual int32_t SetBaudRate(int32_t baudRate) = 0;
    virtual int32_t ResetZLT() = 0;
    virtual int32_t CloseZLT() = 0;
    // Writes the last error's text, NUL-terminated, into buffer[0..kErrorTextSize-1].
    virtual int32_t GetLastErrorText(char *buffer) = 0;

    // Operations the program itself does not use; part of the complete driver API.
    virtual int32_t IsInitialized() = 0;                       // 1 while the bus is open, else 0
    virtual int32_t GetCommPort(int32_t &port) = 0;            // number of the port in use
    virtual int32_t IsAnalog(int32_t address, int32_t &analog) = 0;
    virtual int32_t GetBusyStatus(int32_t &busy) = 0;          // 1 while a transaction is pending
    virtual int32_t QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3,
                                       int32_t &p4) = 0;
    virtual int32_t W6SetInitialOutput(int32_t address, int32_t outputs) = 0;
    virtual int32_t W6SetInitialMotors(int32_t address, int32_t motors) = 0;

    // T7 absolute encoder.
    virtual int32_t T7GetMode(int32_t address, int32_t &mode) = 0;
    virtual int32_t T7SetMode(int32_t address, int32_t mode) = 0;
    virtual int32_t T7GetResolution(int32_t address, int32_t &resolution) = 0;
    virtual int32_t T7SetResolution(int32_t address, int32_t resolution) = 0;
    virtual int32_t T7GetPosition(int32_t address, int32_t &position) = 0;
    virtual int32_t T7SetPosition(int32_t address, int32_t position) = 0;
    virtual int32_t T7SetOrigin(int32_t address) = 0;
    virtual int32_t T7SetStrobe() = 0;  // bus-wide: every T7 latches its position
    virtual int32_t T7SetSleep() = 0;   // bus-wide
    virtual int32_t T7SetWakeup() = 0;  // bus-wide

    // QC4 four-port counter; port is 0..3.
    virtual int32_t QC4GetMode(int32_t address, int32_t &mode) = 0;
    virtual int32_t QC4SetMode(int32_t address, int32_t mode) = 0;
    virtual int32_t QC4GetResolution(int32_t address, int32_t port, int32_t &resolution) = 0;
    virtual int32_t QC4GetPosition(int32_t address, int32_t port, int32_t &position) = 0;
    virtual int32_t QC4GetCMR(int32_t address, int32_t port, int32_t &cmr) = 0;
    virtual int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution) = 0;
    virtual int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position) = 0;
    virtual int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr) = 0;
    virtual int32_t QC4Reset(int32_t address, int32_t port) = 0;

    // VL3 dual-channel interface.
    virtual int32_t VL3GetMode(int32_t address, int32_t &mode) = 0;
    virtual int32_t VL3SetMode(int32_t address, int32_t mode) = 0;
    virtual int32_t VL3GetResolution(int32_t address, int32_t &resolution) = 0;
    virtual int32_t VL3SetResolution(int32_t address, int32_t resolution) = 0;
    virtual int32_t VL3GetPosition1(int32_t address, float &position) = 0;
    virtual int32_t VL3GetPosition2(int32_t address, float &position) = 0;
    virtual int32_t VL3SetPosition1(int32_t address, float position) = 0;
    virtual int32_t VL3SetPosition2(int32_t address, float position) = 0;
    virtual int32_t VL3SetOrigin(int32_t address) = 0;
    virtual int32_t VL3GetInput(int32_t address, int32_t &inputs) = 0;
    virtual int32_t VL3SetOutput(int32_t address, int32_t outputs) = 0;

    // W6 motor and I/O module.
    virtual int32_t W6GetInput(int32_t address, int32_t &inputs) = 0;
    virtual int32_t W6SetOutput(int32_t address, int32_t outputs) = 0;
    virtual int32_t W6SetMotors(int32_t address, int32_t motors) = 0;
};

} // namespace zlt
