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

protected:
    // Every transaction goes whole to the driver held now, which counts it.
    void carry(Transaction &transaction) override { m_driver->execute(transaction); }

private:
    std::unique_ptr<BusDriver> m_driver;
    std::string m_connection;
    diag::LinkMonitor m_idleMonitor;
};

} // namespace zlt
