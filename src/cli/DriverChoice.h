#pragma once

#include "bus/BusDriver.h"
#include "cli/CommandLine.h"

#include <functional>
#include <memory>

namespace zlt {

// The driver the command line asks for, or nothing with a one-line error (a bad
// bus description names its file and line). `stopped`, when given, ends the
// reading of a bus description that waits for more (a FIFO's writer).
std::unique_ptr<BusDriver> makeDriver(const Options &options, QString &error,
                                      const std::function<bool()> &stopped = {});

} // namespace zlt
