/*
 * Builds the two kinds of bus driver: a serial-port driver, or one loaded from a shared library
 * through LibraryDriver::load.
 */
#include "DriverFactory.h"

#include "LibraryDriver.h"
#include "SerialBus.h"

namespace zlt {

std::unique_ptr<BusDriver> makeSerialBus(const std::string &port, int32_t baudRate)
{
    return std::make_unique<SerialBus>(port, baudRate);
}

std::unique_ptr<BusDriver> loadLibraryDriver(const std::string &path, std::string &error)
{
    return LibraryDriver::load(path, error);
}

} // namespace zlt
