/*
 * Formats a link for display, with the baud rate only for serial or network lines that report one,
 * and looks up a driver's diagnostics without failing on a null driver.
 */
#include "Diagnostics.h"

#include "bus/BusDriver.h"

namespace zlt::diag {

std::string LinkInfo::describe() const
{
    const bool ownRate = kind == LineKind::Serial || kind == LineKind::Network;
    return ownRate && baudRate > 0 ? port + ", " + std::to_string(baudRate) + " baud" : port;
}

Diagnostics *diagnosticsOf(BusDriver *driver)
{
    return driver ? driver->diagnostics() : nullptr;
}

} // namespace zlt::diag
