#include "zltdrv.h"

#include "CallGuard.h"
#include "bus/drivers/SerialBus.h"
#include "bus/protocol/Commands.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

using zlt::capi::CallGuard;

std::mutex g_mutex;
std::unique_ptr<zlt::SerialBus> g_bus;
std::string g_port;
std::string g_baud;
CallGuard g_guard;

std::string environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// ZLT_BAUD's text as a rate: exactly one of the five, in plain digits; 0 otherwise.
int32_t rateOf(const std::string &text)
{
    for (const int32_t rate : zlt::protocol::kBaudRates)
        if (text == std::to_string(rate))
            return rate;
    return 0;
}

// ZLT_MARGIN's text as milliseconds: plain digits, 0 to 60000; -1 otherwise.
int marginOf(const std::string &text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int ms = std::stoi(text);
    return ms <= 60000 ? ms : -1;
}

// The bus for the port and rate ZLT_PORT and ZLT_BAUD name now: a new one when
// either changed. Read when the bus is opened, not on every call. A rate that
// is not one of the five leaves the bus unable to start, with a text naming
// the variable and its value.
zlt::SerialBus &configuredBus()
{
    std::string port = environment("ZLT_PORT", "/dev/ttyUSB0");
    std::string baudText = environment("ZLT_BAUD", "9600");
    if (!g_bus || port != g_port || baudText != g_baud) {
        const int32_t baud = rateOf(baudText);
        g_bus = std::make_unique<zlt::SerialBus>(port, baud);
        if (baud == 0)
            g_bus->setStartRateProblem("ZLT_BAUD '" + baudText
                                       + "' is not a rate; use one of " + zlt::protocol::baudRateList(", "));
        g_port = std::move(port);
        g_baud = std::move(baudText);
    }
    return *g_bus;
}

// Applies ZLT_MARGIN to the bus; the refusal's text when it is not a margin.
std::string configureMargin(zlt::SerialBus &bus)
{
    const std::string text = environment("ZLT_MARGIN", "20");
    const int ms = marginOf(text);
    if (ms < 0)
        return "ZLT_MARGIN '" + text + "' is not a whole number of ms from 0 to 60000";
    zlt::SerialBus::Timing timing = bus.timing();
    timing.marginMs = ms;
    bus.setTiming(timing);
    return {};
}

zlt::SerialBus &bus()
{
    return g_bus ? *g_bus : configuredBus();
}

// Every C function runs its work through here, one call at a time: `outs` are
// its out-pointers, and no exception gets past (see CallGuard).
template <class Work, class... Out>
int32_t guarded(const char *operation, CallGuard::Answer answer, Work work, const Out *...outs) noexcept
{
    try {
        std::lock_guard lock(g_mutex);
        return g_guard.run(operation, answer, work, outs...);
    } catch (...) {
        return answer == CallGuard::Answer::Status ? zlt::ZLT_ERR_INTERNAL : 0;  // the lock itself failed
    }
}

template <class Work, class... Out>
int32_t guarded(const char *operation, Work work, const Out *...outs) noexcept
{
    return guarded(operation, CallGuard::Answer::Status, work, outs...);
}

} // namespace

extern "C" {

int32_t InitializeZLT(int32_t port, int32_t flags)
{
    return guarded(__func__, [&] {
        zlt::SerialBus &bus = configuredBus();
        if (const std::string problem = configureMargin(bus); !problem.empty())
            return g_guard.refuse(zlt::ZLT_ERR_INVALID_ARGUMENT, "InitializeZLT", problem);
        const int32_t status = bus.InitializeZLT(port, flags);
        if (status == zlt::ZLT_OK)
            g_guard.forget();  // a new start clears every error
        return status;
    });
}

int32_t GetNumberOfDevices(void)
{
    return guarded(__func__, CallGuard::Answer::Value, [&] { return bus().GetNumberOfDevices(); });
}

int32_t GetDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address)
{
    return guarded(
        __func__, [&] { return bus().GetDeviceInfo(index, *type, *serial, *version, *address); }, type, serial,
        version, address);
}

int32_t GetAllDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address,
                         int32_t *month, int32_t *day, int32_t *year, int32_t *configuration)
{
    return guarded(
        __func__,
        [&] {
            return bus().GetAllDeviceInfo(index, *type, *serial, *version, *address, *month, *day, *year,
                                          *configuration);
        },
        type, serial, version, address, month, day, year, configuration);
}

int32_t SetDeviceAddress(int32_t serial, int32_t newAddress)
{
    return guarded(__func__, [&] { return bus().SetDeviceAddress(serial, newAddress); });
}

int32_t SetBaudRate(int32_t baudRate)
{
    return guarded(__func__, [&] { return bus().SetBaudRate(baudRate); });
}

int32_t ResetZLT(void)
{
    return guarded(__func__, [&] { return bus().ResetZLT(); });
}

int32_t CloseZLT(void)
{
    return guarded(__func__, [&] { return bus().CloseZLT(); });
}

int32_t GetLastErrorText(char *buffer)
{
    return guarded(
        __func__,
        [&] {
            if (!g_guard.hasLatestError())
                return bus().GetLastErrorText(buffer);
            g_guard.error().copyTo(buffer);
            return int32_t(zlt::ZLT_OK);
        },
        buffer);
}

int32_t IsInitialized(void)
{
    return guarded(__func__, CallGuard::Answer::Value, [&] { return bus().IsInitialized(); });
}

int32_t GetCommPort(int32_t *port)
{
    return guarded(__func__, [&] { return bus().GetCommPort(*port); }, port);
}

int32_t IsAnalog(int32_t address, int32_t *analog)
{
    return guarded(__func__, [&] { return bus().IsAnalog(address, *analog); }, analog);
}

int32_t GetBusyStatus(int32_t *busy)
{
    return guarded(__func__, [&] { return bus().GetBusyStatus(*busy); }, busy);
}

int32_t QC4GetAllPositions(int32_t address, int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4)
{
    return guarded(
        __func__, [&] { return bus().QC4GetAllPositions(address, *p1, *p2, *p3, *p4); }, p1, p2, p3, p4);
}

int32_t W6SetInitialOutput(int32_t address, int32_t outputs)
{
    return guarded(__func__, [&] { return bus().W6SetInitialOutput(address, outputs); });
}

int32_t W6SetInitialMotors(int32_t address, int32_t motors)
{
    return guarded(__func__, [&] { return bus().W6SetInitialMotors(address, motors); });
}

int32_t T7GetMode(int32_t address, int32_t *mode)
{
    return guarded(__func__, [&] { return bus().T7GetMode(address, *mode); }, mode);
}

int32_t T7SetMode(int32_t address, int32_t mode)
{
    return guarded(__func__, [&] { return bus().T7SetMode(address, mode); });
}

int32_t T7GetResolution(int32_t address, int32_t *resolution)
{
    return guarded(__func__, [&] { return bus().T7GetResolution(address, *resolution); }, resolution);
}

int32_t T7SetResolution(int32_t address, int32_t resolution)
{
    return guarded(__func__, [&] { return bus().T7SetResolution(address, resolution); });
}

int32_t T7GetPosition(int32_t address, int32_t *position)
{
    return guarded(__func__, [&] { return bus().T7GetPosition(address, *position); }, position);
}

int32_t T7SetPosition(int32_t address, int32_t position)
{
    return guarded(__func__, [&] { return bus().T7SetPosition(address, position); });
}

int32_t T7SetOrigin(int32_t address)
{
    return guarded(__func__, [&] { return bus().T7SetOrigin(address); });
}

int32_t T7SetStrobe(void)
{
    return guarded(__func__, [&] { return bus().T7SetStrobe(); });
}

int32_t T7SetSleep(void)
{
    return guarded(__func__, [&] { return bus().T7SetSleep(); });
}

int32_t T7SetWakeup(void)
{
    return guarded(__func__, [&] { return bus().T7SetWakeup(); });
}

int32_t QC4GetMode(int32_t address, int32_t *mode)
{
    return guarded(__func__, [&] { return bus().QC4GetMode(address, *mode); }, mode);
}

int32_t QC4SetMode(int32_t address, int32_t mode)
{
    return guarded(__func__, [&] { return bus().QC4SetMode(address, mode); });
}

int32_t QC4GetResolution(int32_t address, int32_t port, int32_t *resolution)
{
    return guarded(__func__, [&] { return bus().QC4GetResolution(address, port, *resolution); }, resolution);
}

int32_t QC4GetPosition(int32_t address, int32_t port, int32_t *position)
{
    return guarded(__func__, [&] { return bus().QC4GetPosition(address, port, *position); }, position);
}

int32_t QC4GetCMR(int32_t address, int32_t port, int32_t *cmr)
{
    return guarded(__func__, [&] { return bus().QC4GetCMR(address, port, *cmr); }, cmr);
}

int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution)
{
    return guarded(__func__, [&] { return bus().QC4SetResolution(address, port, resolution); });
}

int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position)
{
    return guarded(__func__, [&] { return bus().QC4SetPosition(address, port, position); });
}

int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr)
{
    return guarded(__func__, [&] { return bus().QC4SetCMR(address, port, cmr); });
}

int32_t QC4Reset(int32_t address, int32_t port)
{
    return guarded(__func__, [&] { return bus().QC4Reset(address, port); });
}

int32_t VL3GetMode(int32_t address, int32_t *mode)
{
    return guarded(__func__, [&] { return bus().VL3GetMode(address, *mode); }, mode);
}

int32_t VL3SetMode(int32_t address, int32_t mode)
{
    return guarded(__func__, [&] { return bus().VL3SetMode(address, mode); });
}

int32_t VL3GetResolution(int32_t address, int32_t *resolution)
{
    return guarded(__func__, [&] { return bus().VL3GetResolution(address, *resolution); }, resolution);
}

int32_t VL3SetResolution(int32_t address, int32_t resolution)
{
    return guarded(__func__, [&] { return bus().VL3SetResolution(address, resolution); });
}

int32_t VL3GetPosition1(int32_t address, float *position)
{
    return guarded(__func__, [&] { return bus().VL3GetPosition1(address, *position); }, position);
}

int32_t VL3GetPosition2(int32_t address, float *position)
{
    return guarded(__func__, [&] { return bus().VL3GetPosition2(address, *position); }, position);
}

int32_t VL3SetPosition1(int32_t address, float position)
{
    return guarded(__func__, [&] { return bus().VL3SetPosition1(address, position); });
}

int32_t VL3SetPosition2(int32_t address, float position)
{
    return guarded(__func__, [&] { return bus().VL3SetPosition2(address, position); });
}

int32_t VL3SetOrigin(int32_t address)
{
    return guarded(__func__, [&] { return bus().VL3SetOrigin(address); });
}

int32_t VL3GetInput(int32_t address, int32_t *inputs)
{
    return guarded(__func__, [&] { return bus().VL3GetInput(address, *inputs); }, inputs);
}

int32_t VL3SetOutput(int32_t address, int32_t outputs)
{
    return guarded(__func__, [&] { return bus().VL3SetOutput(address, outputs); });
}

int32_t W6GetInput(int32_t address, int32_t *inputs)
{
    return guarded(__func__, [&] { return bus().W6GetInput(address, *inputs); }, inputs);
}

int32_t W6SetOutput(int32_t address, int32_t outputs)
{
    return guarded(__func__, [&] { return bus().W6SetOutput(address, outputs); });
}

int32_t W6SetMotors(int32_t address, int32_t motors)
{
    return guarded(__func__, [&] { return bus().W6SetMotors(address, motors); });
}

} // extern "C"
