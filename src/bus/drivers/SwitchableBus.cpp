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

} // namespace zlt
