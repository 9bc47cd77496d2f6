#pragma once

#include "bus/BusDriver.h"
#include "bus/diag/Diagnostics.h"
#include "bus/drivers/PortSearch.h"

#include <memory>
#include <string>

namespace zlt {

// The driver the program runs on, which Connect can replace while it runs:
// every operation goes to the driver it holds now, carried there without being
// executed again: the call is timed and counted here, once, by the monitor the
// held driver gives. Its diagnostics and port search report are the held
// driver's, or empty ones when that has none.
class SwitchableBus : public BusDriver, public diag::Diagnostics, public PortSearchReport {
public:
    // `connection` names the line as the user gave it ("/dev/ttyUSB0", "auto", "simulate:FILE").
    SwitchableBus(std::unique_ptr<BusDriver> driver, std::string connection);
    ~SwitchableBus() override;

    BusDriver &current() { return *m_driver; }
    const std::string &connection() const { return m_connection; }
    // Puts `driver` in place of the one held, which is closed and given back.
    std::unique_ptr<BusDriver> replace(std::unique_ptr<BusDriver> driver, std::string connection);

    diag::Diagnostics *diagnostics() override { return this; }
    // diag::Diagnostics
    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override;
    // PortSearchReport
    std::vector<PortTry> lastSearch() const override;
    void setPreferredPorts(const std::vector<std::string> &ports) override;
    bool searches() const override;

protected:
    void carry(Transaction &transaction) override { forward(*m_driver, transaction); }

private:
    // Counts with the held driver's monitor, or with none where it keeps none.
    void observeHeld();

    std::unique_ptr<BusDriver> m_driver;
    std::string m_connection;
    diag::LinkMonitor m_idleMonitor;
};

} // namespace zlt
