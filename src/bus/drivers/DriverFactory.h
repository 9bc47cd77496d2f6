#pragma once

#include "bus/BusDriver.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zlt {

inline constexpr const char *kDefaultSerialPort = "/dev/ttyUSB0";

// The serial-port driver for `--port DEVICE [--baud N]`. Nothing is opened
// until InitializeZLT; a port that cannot be opened then fails with
// ZLT_ERR_PORT_OPEN and the text "Port cannot be opened: DEVICE: <reason>".
std::unique_ptr<BusDriver> makeSerialBus(const std::string &port = kDefaultSerialPort, int32_t baudRate = 9600);

// The driver in a shared library for `--driver PATH`; nullptr and `error`
// (the loader's text, or the missing function names) when it cannot be used.
std::unique_ptr<BusDriver> loadLibraryDriver(const std::string &path, std::string &error);

} // namespace zlt
