#pragma once

#include "bus/BusDriver.h"
#include "cli/CommandLine.h"

#include <memory>

namespace zlt {

// The driver the command line asks for, or nothing with a one-line error (a bad
// bus description names its file and line).
std::unique_ptr<BusDriver> makeDriver(const Options &options, QString &error);

} // namespace zlt
