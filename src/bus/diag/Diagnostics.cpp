#include "Diagnostics.h"

#include "bus/BusDriver.h"

namespace zlt::diag {

Diagnostics *diagnosticsOf(BusDriver *driver)
{
    return dynamic_cast<Diagnostics *>(driver);
}

} // namespace zlt::diag
