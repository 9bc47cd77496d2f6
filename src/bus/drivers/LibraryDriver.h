#pragma once

#include "bus/BusDriver.h"
#include "bus/diag/Diagnostics.h"

#include <chrono>

#include <memory>
#include <string>

namespace zlt {

// A driver library loaded with dlopen: a shared library that exports every
// driver operation as a plain C function of the same name, as declared in
// capi/zltdrv.h (our libzltdrv.so is one). Each method forwards to the function.
// What a library gives back is held to what a caller can take: the device
// count to the table's 0..16 slots, and the error text, which the library
// writes into a buffer far larger than its limit, to the caller's buffer.
// Its diagnostics are call-level: each device call is timed and counted by the
// status it returned (the library's frames are not seen).
class LibraryDriver : public BusDriver, public diag::Diagnostics {
public:
    // Loads `path` and resolves every operation. On failure returns nullptr and
    // sets `error` to the dlopen text or to "PATH lacks NAME, NAME..." naming
    // each missing function.
    static std::unique_ptr<LibraryDriver> load(const std::string &path, std::string &error);
    ~LibraryDriver() override;  // closes the bus if the library has it open, then unloads

    LibraryDriver(const LibraryDriver &) = delete;
    LibraryDriver &operator=(const LibraryDriver &) = delete;

    const std::string &path() const { return m_path; }

    int32_t InitializeZLT(int32_t portHint, int32_t flags) override;
    int32_t GetNumberOfDevices() override;
    int32_t GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                          int32_t &address) override;
    int32_t GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                             int32_t &address, int32_t &month, int32_t &day, int32_t &year,
                             int32_t &configuration) override;
    int32_t SetDeviceAddress(int32_t serial, int32_t newAddress) override;
    int32_t SetBaudRate(int32_t baudRate) override;
    int32_t ResetZLT() override;
    int32_t CloseZLT() override;
    int32_t GetLastErrorText(char *buffer) override;

    int32_t IsInitialized() override;
    int32_t GetCommPort(int32_t &port) override;
    int32_t IsAnalog(int32_t address, int32_t &analog) override;
    int32_t GetBusyStatus(int32_t &busy) override;
    int32_t QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3,
                               int32_t &p4) override;
    int32_t W6SetInitialOutput(int32_t address, int32_t outputs) override;
    int32_t W6SetInitialMotors(int32_t address, int32_t motors) override;

    int32_t T7GetMode(int32_t address, int32_t &mode) override;
    int32_t T7SetMode(int32_t address, int32_t mode) override;
    int32_t T7GetResolution(int32_t address, int32_t &resolution) override;
    int32_t T7SetResolution(int32_t address, int32_t resolution) override;
    int32_t T7GetPosition(int32_t address, int32_t &position) override;
    int32_t T7SetPosition(int32_t address, int32_t position) override;
    int32_t T7SetOrigin(int32_t address) override;
    int32_t T7SetStrobe() override;
    int32_t T7SetSleep() override;
    int32_t T7SetWakeup() override;

    int32_t QC4GetMode(int32_t address, int32_t &mode) override;
    int32_t QC4SetMode(int32_t address, int32_t mode) override;
    int32_t QC4GetResolution(int32_t address, int32_t port, int32_t &resolution) override;
    int32_t QC4GetPosition(int32_t address, int32_t port, int32_t &position) override;
    int32_t QC4GetCMR(int32_t address, int32_t port, int32_t &cmr) override;
    int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution) override;
    int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position) override;
    int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr) override;
    int32_t QC4Reset(int32_t address, int32_t port) override;

    int32_t VL3GetMode(int32_t address, int32_t &mode) override;
    int32_t VL3SetMode(int32_t address, int32_t mode) override;
    int32_t VL3GetResolution(int32_t address, int32_t &resolution) override;
    int32_t VL3SetResolution(int32_t address, int32_t resolution) override;
    int32_t VL3GetPosition1(int32_t address, float &position) override;
    int32_t VL3GetPosition2(int32_t address, float &position) override;
    int32_t VL3SetPosition1(int32_t address, float position) override;
    int32_t VL3SetPosition2(int32_t address, float position) override;
    int32_t VL3SetOrigin(int32_t address) override;
    int32_t VL3GetInput(int32_t address, int32_t &inputs) override;
    int32_t VL3SetOutput(int32_t address, int32_t outputs) override;

    int32_t W6GetInput(int32_t address, int32_t &inputs) override;
    int32_t W6SetOutput(int32_t address, int32_t outputs) override;
    int32_t W6SetMotors(int32_t address, int32_t motors) override;

    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override { return m_monitor; }

private:
    struct Api;
    // Runs one device call, timing it for the call-level figures.
    template <class Call>
    int32_t timed(int32_t address, Call call)
    {
        const auto start = std::chrono::steady_clock::now();
        const int32_t status = call();
        m_monitor.callMeasured(address, status,
                               std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start).count());
        return status;
    }
    LibraryDriver(void *handle, std::string path, std::unique_ptr<Api> api);

    void *m_handle;
    std::string m_path;
    std::unique_ptr<Api> m_api;
    diag::LinkMonitor m_monitor;
};

} // namespace zlt
