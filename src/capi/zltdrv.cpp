#include "zltdrv.h"

#include "bus/drivers/SerialBus.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::unique_ptr<zlt::SerialBus> g_bus;
std::string g_port;

std::string environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The bus for the port ZLT_PORT names now; a new one when the variable changed.
zlt::SerialBus &bus()
{
    const std::string port = environment("ZLT_PORT", "/dev/ttyUSB0");
    if (!g_bus || port != g_port) {
        const int32_t baud = int32_t(std::atoi(environment("ZLT_BAUD", "9600").c_str()));
        g_bus = std::make_unique<zlt::SerialBus>(port, baud);
        g_port = port;
    }
    return *g_bus;
}

template <class Call>
int32_t locked(Call call)
{
    std::lock_guard lock(g_mutex);
    return call(bus());
}

} // namespace

extern "C" {

int32_t InitializeZLT(int32_t port, int32_t flags)
{
    return locked([&](zlt::SerialBus &b) { return b.InitializeZLT(port, flags); });
}

int32_t GetNumberOfDevices(void)
{
    return locked([&](zlt::SerialBus &b) { return b.GetNumberOfDevices(); });
}

int32_t GetDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address)
{
    return locked([&](zlt::SerialBus &b) { return b.GetDeviceInfo(index, *type, *serial, *version, *address); });
}

int32_t GetAllDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address,
                         int32_t *month, int32_t *day, int32_t *year, int32_t *configuration)
{
    return locked([&](zlt::SerialBus &b) {
        return b.GetAllDeviceInfo(index, *type, *serial, *version, *address, *month, *day, *year, *configuration);
    });
}

int32_t SetDeviceAddress(int32_t serial, int32_t newAddress)
{
    return locked([&](zlt::SerialBus &b) { return b.SetDeviceAddress(serial, newAddress); });
}

int32_t SetBaudRate(int32_t baudRate)
{
    return locked([&](zlt::SerialBus &b) { return b.SetBaudRate(baudRate); });
}

int32_t ResetZLT(void)
{
    return locked([&](zlt::SerialBus &b) { return b.ResetZLT(); });
}

int32_t CloseZLT(void)
{
    return locked([&](zlt::SerialBus &b) { return b.CloseZLT(); });
}

int32_t GetLastErrorText(char *buffer)
{
    return locked([&](zlt::SerialBus &b) { return b.GetLastErrorText(buffer); });
}

int32_t IsInitialized(void)
{
    return locked([&](zlt::SerialBus &b) { return b.IsInitialized(); });
}

int32_t GetCommPort(int32_t *port)
{
    return locked([&](zlt::SerialBus &b) { return b.GetCommPort(*port); });
}

int32_t IsAnalog(int32_t address, int32_t *analog)
{
    return locked([&](zlt::SerialBus &b) { return b.IsAnalog(address, *analog); });
}

int32_t GetBusyStatus(int32_t *busy)
{
    return locked([&](zlt::SerialBus &b) { return b.GetBusyStatus(*busy); });
}

int32_t QC4GetAllPositions(int32_t address, int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4GetAllPositions(address, *p1, *p2, *p3, *p4); });
}

int32_t W6SetInitialOutput(int32_t address, int32_t outputs)
{
    return locked([&](zlt::SerialBus &b) { return b.W6SetInitialOutput(address, outputs); });
}

int32_t W6SetInitialMotors(int32_t address, int32_t motors)
{
    return locked([&](zlt::SerialBus &b) { return b.W6SetInitialMotors(address, motors); });
}

int32_t T7GetMode(int32_t address, int32_t *mode)
{
    return locked([&](zlt::SerialBus &b) { return b.T7GetMode(address, *mode); });
}

int32_t T7SetMode(int32_t address, int32_t mode)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetMode(address, mode); });
}

int32_t T7GetResolution(int32_t address, int32_t *resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.T7GetResolution(address, *resolution); });
}

int32_t T7SetResolution(int32_t address, int32_t resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetResolution(address, resolution); });
}

int32_t T7GetPosition(int32_t address, int32_t *position)
{
    return locked([&](zlt::SerialBus &b) { return b.T7GetPosition(address, *position); });
}

int32_t T7SetPosition(int32_t address, int32_t position)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetPosition(address, position); });
}

int32_t T7SetOrigin(int32_t address)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetOrigin(address); });
}

int32_t T7SetStrobe(void)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetStrobe(); });
}

int32_t T7SetSleep(void)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetSleep(); });
}

int32_t T7SetWakeup(void)
{
    return locked([&](zlt::SerialBus &b) { return b.T7SetWakeup(); });
}

int32_t QC4GetMode(int32_t address, int32_t *mode)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4GetMode(address, *mode); });
}

int32_t QC4SetMode(int32_t address, int32_t mode)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4SetMode(address, mode); });
}

int32_t QC4GetResolution(int32_t address, int32_t port, int32_t *resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4GetResolution(address, port, *resolution); });
}

int32_t QC4GetPosition(int32_t address, int32_t port, int32_t *position)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4GetPosition(address, port, *position); });
}

int32_t QC4GetCMR(int32_t address, int32_t port, int32_t *cmr)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4GetCMR(address, port, *cmr); });
}

int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4SetResolution(address, port, resolution); });
}

int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4SetPosition(address, port, position); });
}

int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4SetCMR(address, port, cmr); });
}

int32_t QC4Reset(int32_t address, int32_t port)
{
    return locked([&](zlt::SerialBus &b) { return b.QC4Reset(address, port); });
}

int32_t VL3GetMode(int32_t address, int32_t *mode)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3GetMode(address, *mode); });
}

int32_t VL3SetMode(int32_t address, int32_t mode)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetMode(address, mode); });
}

int32_t VL3GetResolution(int32_t address, int32_t *resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3GetResolution(address, *resolution); });
}

int32_t VL3SetResolution(int32_t address, int32_t resolution)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetResolution(address, resolution); });
}

int32_t VL3GetPosition1(int32_t address, float *position)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3GetPosition1(address, *position); });
}

int32_t VL3GetPosition2(int32_t address, float *position)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3GetPosition2(address, *position); });
}

int32_t VL3SetPosition1(int32_t address, float position)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetPosition1(address, position); });
}

int32_t VL3SetPosition2(int32_t address, float position)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetPosition2(address, position); });
}

int32_t VL3SetOrigin(int32_t address)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetOrigin(address); });
}

int32_t VL3GetInput(int32_t address, int32_t *inputs)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3GetInput(address, *inputs); });
}

int32_t VL3SetOutput(int32_t address, int32_t outputs)
{
    return locked([&](zlt::SerialBus &b) { return b.VL3SetOutput(address, outputs); });
}

int32_t W6GetInput(int32_t address, int32_t *inputs)
{
    return locked([&](zlt::SerialBus &b) { return b.W6GetInput(address, *inputs); });
}

int32_t W6SetOutput(int32_t address, int32_t outputs)
{
    return locked([&](zlt::SerialBus &b) { return b.W6SetOutput(address, outputs); });
}

int32_t W6SetMotors(int32_t address, int32_t motors)
{
    return locked([&](zlt::SerialBus &b) { return b.W6SetMotors(address, motors); });
}

} // extern "C"
