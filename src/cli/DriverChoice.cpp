#include "DriverChoice.h"

#include "bus/drivers/DriverFactory.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QFile>

namespace zlt {

std::unique_ptr<BusDriver> makeDriver(const Options &options, QString &error, const std::function<bool()> &stopped)
{
    std::string message;
    switch (options.bus) {
    case Options::Bus::Simulate: {
        std::unique_ptr<sim::SimulatedBus> bus;
        if (options.busFile.isEmpty()) {
            bus = std::make_unique<sim::SimulatedBus>();
        } else {
            const auto description = sim::BusDescription::load(QFile::encodeName(options.busFile).toStdString(), message, stopped);
            if (!description) {
                error = QString::fromStdString(message);
                return nullptr;
            }
            bus = std::make_unique<sim::SimulatedBus>(*description);
        }
        // Each call takes the time its bytes would take on the line, so the
        // program runs at the pace of a real bus instead of spinning.
        bus->setWirePacing(true);
        // The call log is for tests; a long run keeps only the latest calls.
        bus->setCallLogLimit(1000);
        return bus;
    }
    case Options::Bus::Library: {
        auto driver = loadLibraryDriver(options.libraryPath.toStdString(), message);
        if (!driver)
            error = QString::fromStdString(message);
        return driver;
    }
    case Options::Bus::DefaultPort:
    case Options::Bus::Port:
        break;
    }
    return makeSerialBus(options.port.toStdString(), options.baud);
}

} // namespace zlt
