#include "DriverChoice.h"

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

namespace zlt {

std::unique_ptr<BusDriver> makeDriver(const Options &options, QString &error)
{
    switch (options.bus) {
    case Options::Bus::Simulate: {
        if (options.busFile.isEmpty())
            return std::make_unique<sim::SimulatedBus>();
        std::string message;
        const auto description = sim::BusDescription::load(options.busFile.toStdString(), message);
        if (!description) {
            error = QString::fromStdString(message);
            return nullptr;
        }
        return std::make_unique<sim::SimulatedBus>(*description);
    }
    case Options::Bus::DefaultPort:
    case Options::Bus::Port:
    case Options::Bus::Library:
        break;
    }
    error = QStringLiteral("this build has no serial or library driver; use --simulate or --demo");
    return nullptr;
}

} // namespace zlt
