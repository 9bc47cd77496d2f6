/*
 * Builds the bus driver the options ask for: a simulated bus with the default devices or those of
 * a description file, a driver from a library, or a serial bus on options.port at options.baud. A
 * description or library that fails yields null with error set from its message.
 */
#include "DriverChoice.h"

#include "bus/drivers/DriverFactory.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

namespace zlt {

std::unique_ptr<BusDriver> makeDriver(const Options &options, QString &error)
{
    std::string message;
    switch (options.bus) {
    case Options::Bus::Simulate: {
        if (options.busFile.isEmpty())
            return std::make_unique<sim::SimulatedBus>();
        const auto description = sim::BusDescription::load(options.busFile.toStdString(), message);
        if (!description) {
            error = QString::fromStdString(message);
            return nullptr;
        }
        return std::make_unique<sim::SimulatedBus>(*description);
    }
    case Options::Bus::Library: {
        auto driver = loadLibraryDriver(options.libraryPath.toStdString(), message);
        if (!driver)
            error = QString::fromStdString(message);
        return driver;
    }
    // Both port choices leave the switch and share the serial bus at the end.
    case Options::Bus::DefaultPort:
    case Options::Bus::Port:
        break;
    }
    return makeSerialBus(options.port.toStdString(), options.baud);
}

} // namespace zlt
