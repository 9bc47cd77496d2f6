/*
 * Forwards diagnostics and port-search queries to whichever driver is held now. Both the
 * constructor and replace() end by pointing the base's observation at the held driver's monitor,
 * so calls are timed and counted against the current driver. Link info, the monitor and search
 * queries go to the held driver when it provides them. Otherwise they fall back to a fixed serial
 * description, a local idle monitor, or empty and no-op answers.
 */
#include "SwitchableBus.h"

namespace zlt {

SwitchableBus::SwitchableBus(std::unique_ptr<BusDriver> driver, std::string connection)
    : m_driver(std::move(driver)), m_connection(std::move(connection))
{
    // Observation must be set up here, or calls made before any replace() would not be counted
    // against the first driver's monitor.
    observeHeld();
}

void SwitchableBus::observeHeld()
{
    diag::Diagnostics *held = m_driver->diagnostics();
    // A driver without diagnostics leaves the bus counting with no monitor, as the header
    // describes.
    observeWith(held ? &held->monitor() : nullptr);
}

SwitchableBus::~SwitchableBus() = default;

std::unique_ptr<BusDriver> SwitchableBus::replace(std::unique_ptr<BusDriver> driver, std::string connection)
{
    // The outgoing driver is closed before the swap, so the caller always gets back a closed
    // driver.
    m_driver->CloseZLT();
    std::swap(m_driver, driver);
    m_connection = std::move(connection);
    // Without re-pointing here, counting would go on against the replaced driver's monitor.
    observeHeld();
    return driver;
}

diag::LinkInfo SwitchableBus::linkInfo() const
{
    if (const diag::Diagnostics *held = m_driver->diagnostics())
        return held->linkInfo();
    return diag::LinkInfo{diag::LineKind::Serial, m_connection, 0, 0, false, -1, false};
}

diag::LinkMonitor &SwitchableBus::monitor()
{
    if (diag::Diagnostics *held = m_driver->diagnostics())
        return held->monitor();
    return m_idleMonitor;
}

std::vector<PortTry> SwitchableBus::lastSearch() const
{
    // The cast finds out whether the held driver reports port searches; drivers that do not give
    // an empty list, ignore preferences and never count as searching.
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
