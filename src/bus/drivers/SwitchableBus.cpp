#include "SwitchableBus.h"

namespace zlt {

SwitchableBus::SwitchableBus(std::unique_ptr<BusDriver> driver, std::string connection)
    : m_driver(std::move(driver)), m_connection(std::move(connection))
{
}

SwitchableBus::~SwitchableBus() = default;

std::unique_ptr<BusDriver> SwitchableBus::replace(std::unique_ptr<BusDriver> driver, std::string connection)
{
    m_driver->CloseZLT();
    std::swap(m_driver, driver);
    m_connection = std::move(connection);
    return driver;
}

diag::LinkInfo SwitchableBus::linkInfo() const
{
    if (const auto *diagnostics = dynamic_cast<const diag::Diagnostics *>(m_driver.get()))
        return diagnostics->linkInfo();
    return diag::LinkInfo{diag::LineKind::Serial, m_connection, 0, 0, false, -1, false};
}

diag::LinkMonitor &SwitchableBus::monitor()
{
    if (auto *diagnostics = dynamic_cast<diag::Diagnostics *>(m_driver.get()))
        return diagnostics->monitor();
    return m_idleMonitor;
}

std::vector<PortTry> SwitchableBus::lastSearch() const
{
    const auto *report = dynamic_cast<const PortSearchReport *>(m_driver.get());
    return report ? report->lastSearch() : std::vector<PortTry>{};
}

void SwitchableBus::setPreferredPorts(const std::vector<std::string> &ports)
{
    if (auto *report = dynamic_cast<PortSearchReport *>(m_driver.get()))
        report->setPreferredPorts(ports);
}

bool SwitchableBus::searches() const
{
    const auto *report = dynamic_cast<const PortSearchReport *>(m_driver.get());
    return report && report->searches();
}

int32_t SwitchableBus::InitializeZLT(int32_t portHint, int32_t flags)
{
    return m_driver->InitializeZLT(portHint, flags);
}

int32_t SwitchableBus::GetNumberOfDevices()
{
    return m_driver->GetNumberOfDevices();
}

int32_t SwitchableBus::GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version, int32_t &address)
{
    return m_driver->GetDeviceInfo(index, type, serial, version, address);
}

int32_t SwitchableBus::GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version, int32_t &address, int32_t &month, int32_t &day, int32_t &year, int32_t &configuration)
{
    return m_driver->GetAllDeviceInfo(index, type, serial, version, address, month, day, year, configuration);
}

int32_t SwitchableBus::SetDeviceAddress(int32_t serial, int32_t newAddress)
{
    return m_driver->SetDeviceAddress(serial, newAddress);
}

int32_t SwitchableBus::SetBaudRate(int32_t baudRate)
{
    return m_driver->SetBaudRate(baudRate);
}

int32_t SwitchableBus::ResetZLT()
{
    return m_driver->ResetZLT();
}

int32_t SwitchableBus::CloseZLT()
{
    return m_driver->CloseZLT();
}

int32_t SwitchableBus::GetLastErrorText(char *buffer)
{
    return m_driver->GetLastErrorText(buffer);
}

int32_t SwitchableBus::IsInitialized()
{
    return m_driver->IsInitialized();
}

int32_t SwitchableBus::GetCommPort(int32_t &port)
{
    return m_driver->GetCommPort(port);
}

int32_t SwitchableBus::IsAnalog(int32_t address, int32_t &analog)
{
    return m_driver->IsAnalog(address, analog);
}

int32_t SwitchableBus::GetBusyStatus(int32_t &busy)
{
    return m_driver->GetBusyStatus(busy);
}

int32_t SwitchableBus::QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3, int32_t &p4)
{
    return m_driver->QC4GetAllPositions(address, p1, p2, p3, p4);
}

int32_t SwitchableBus::W6SetInitialOutput(int32_t address, int32_t outputs)
{
    return m_driver->W6SetInitialOutput(address, outputs);
}

int32_t SwitchableBus::W6SetInitialMotors(int32_t address, int32_t motors)
{
    return m_driver->W6SetInitialMotors(address, motors);
}

int32_t SwitchableBus::T7GetMode(int32_t address, int32_t &mode)
{
    return m_driver->T7GetMode(address, mode);
}

int32_t SwitchableBus::T7SetMode(int32_t address, int32_t mode)
{
    return m_driver->T7SetMode(address, mode);
}

int32_t SwitchableBus::T7GetResolution(int32_t address, int32_t &resolution)
{
    return m_driver->T7GetResolution(address, resolution);
}

int32_t SwitchableBus::T7SetResolution(int32_t address, int32_t resolution)
{
    return m_driver->T7SetResolution(address, resolution);
}

int32_t SwitchableBus::T7GetPosition(int32_t address, int32_t &position)
{
    return m_driver->T7GetPosition(address, position);
}

int32_t SwitchableBus::T7SetPosition(int32_t address, int32_t position)
{
    return m_driver->T7SetPosition(address, position);
}

int32_t SwitchableBus::T7SetOrigin(int32_t address)
{
    return m_driver->T7SetOrigin(address);
}

int32_t SwitchableBus::T7SetStrobe()
{
    return m_driver->T7SetStrobe();
}

int32_t SwitchableBus::T7SetSleep()
{
    return m_driver->T7SetSleep();
}

int32_t SwitchableBus::T7SetWakeup()
{
    return m_driver->T7SetWakeup();
}

int32_t SwitchableBus::QC4GetMode(int32_t address, int32_t &mode)
{
    return m_driver->QC4GetMode(address, mode);
}

int32_t SwitchableBus::QC4SetMode(int32_t address, int32_t mode)
{
    return m_driver->QC4SetMode(address, mode);
}

int32_t SwitchableBus::QC4GetResolution(int32_t address, int32_t port, int32_t &resolution)
{
    return m_driver->QC4GetResolution(address, port, resolution);
}

int32_t SwitchableBus::QC4GetPosition(int32_t address, int32_t port, int32_t &position)
{
    return m_driver->QC4GetPosition(address, port, position);
}

int32_t SwitchableBus::QC4GetCMR(int32_t address, int32_t port, int32_t &cmr)
{
    return m_driver->QC4GetCMR(address, port, cmr);
}

int32_t SwitchableBus::QC4SetResolution(int32_t address, int32_t port, int32_t resolution)
{
    return m_driver->QC4SetResolution(address, port, resolution);
}

int32_t SwitchableBus::QC4SetPosition(int32_t address, int32_t port, int32_t position)
{
    return m_driver->QC4SetPosition(address, port, position);
}

int32_t SwitchableBus::QC4SetCMR(int32_t address, int32_t port, int32_t cmr)
{
    return m_driver->QC4SetCMR(address, port, cmr);
}

int32_t SwitchableBus::QC4Reset(int32_t address, int32_t port)
{
    return m_driver->QC4Reset(address, port);
}

int32_t SwitchableBus::VL3GetMode(int32_t address, int32_t &mode)
{
    return m_driver->VL3GetMode(address, mode);
}

int32_t SwitchableBus::VL3SetMode(int32_t address, int32_t mode)
{
    return m_driver->VL3SetMode(address, mode);
}

int32_t SwitchableBus::VL3GetResolution(int32_t address, int32_t &resolution)
{
    return m_driver->VL3GetResolution(address, resolution);
}

int32_t SwitchableBus::VL3SetResolution(int32_t address, int32_t resolution)
{
    return m_driver->VL3SetResolution(address, resolution);
}

int32_t SwitchableBus::VL3GetPosition1(int32_t address, float &position)
{
    return m_driver->VL3GetPosition1(address, position);
}

int32_t SwitchableBus::VL3GetPosition2(int32_t address, float &position)
{
    return m_driver->VL3GetPosition2(address, position);
}

int32_t SwitchableBus::VL3SetPosition1(int32_t address, float position)
{
    return m_driver->VL3SetPosition1(address, position);
}

int32_t SwitchableBus::VL3SetPosition2(int32_t address, float position)
{
    return m_driver->VL3SetPosition2(address, position);
}

int32_t SwitchableBus::VL3SetOrigin(int32_t address)
{
    return m_driver->VL3SetOrigin(address);
}

int32_t SwitchableBus::VL3GetInput(int32_t address, int32_t &inputs)
{
    return m_driver->VL3GetInput(address, inputs);
}

int32_t SwitchableBus::VL3SetOutput(int32_t address, int32_t outputs)
{
    return m_driver->VL3SetOutput(address, outputs);
}

int32_t SwitchableBus::W6GetInput(int32_t address, int32_t &inputs)
{
    return m_driver->W6GetInput(address, inputs);
}

int32_t SwitchableBus::W6SetOutput(int32_t address, int32_t outputs)
{
    return m_driver->W6SetOutput(address, outputs);
}

int32_t SwitchableBus::W6SetMotors(int32_t address, int32_t motors)
{
    return m_driver->W6SetMotors(address, motors);
}

} // namespace zlt
