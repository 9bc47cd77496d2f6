#pragma once

#include "bus/BusDriver.h"
#include "bus/diag/Diagnostics.h"
#include "bus/drivers/PortSearch.h"

#include <memory>
#include <string>

namespace zlt {

// The driver the program runs on, which Connect can replace while it runs:
// every operation goes to the driver it holds now. Its diagnostics and port
// search report are the held driver's, or empty ones when that has none.
class SwitchableBus : public BusDriver, public diag::Diagnostics, public PortSearchReport {
public:
    // `connection` names the line as the user gave it ("/dev/ttyUSB0", "auto", "simulate:FILE").
    SwitchableBus(std::unique_ptr<BusDriver> driver, std::string connection);
    ~SwitchableBus() override;

    BusDriver &current() { return *m_driver; }
    const std::string &connection() const { return m_connection; }
    // Puts `driver` in place of the one held, which is closed and given back.
    std::unique_ptr<BusDriver> replace(std::unique_ptr<BusDriver> driver, std::string connection);

    // diag::Diagnostics
    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override;
    // PortSearchReport
    std::vector<PortTry> lastSearch() const override;
    void setPreferredPorts(const std::vector<std::string> &ports) override;
    bool searches() const override;

    int32_t InitializeZLT(int32_t portHint, int32_t flags) override;
    int32_t GetNumberOfDevices() override;
    int32_t GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version, int32_t &address) override;
    int32_t GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version, int32_t &address, int32_t &month, int32_t &day, int32_t &year, int32_t &configuration) override;
    int32_t SetDeviceAddress(int32_t serial, int32_t newAddress) override;
    int32_t SetBaudRate(int32_t baudRate) override;
    int32_t ResetZLT() override;
    int32_t CloseZLT() override;
    int32_t GetLastErrorText(char *buffer) override;
    int32_t IsInitialized() override;
    int32_t GetCommPort(int32_t &port) override;
    int32_t IsAnalog(int32_t address, int32_t &analog) override;
    int32_t GetBusyStatus(int32_t &busy) override;
    int32_t QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3, int32_t &p4) override;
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

private:
    std::unique_ptr<BusDriver> m_driver;
    std::string m_connection;
    diag::LinkMonitor m_idleMonitor;
};

} // namespace zlt
