#include "LibraryDriver.h"

#include "bus/DeviceTable.h"
#include "bus/ZltStatus.h"
#include "capi/zltdrv.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace zlt {

// The library's functions, typed from the public header so the two cannot drift apart.
struct LibraryDriver::Api {
    decltype(&::InitializeZLT) InitializeZLT;
    decltype(&::GetNumberOfDevices) GetNumberOfDevices;
    decltype(&::GetDeviceInfo) GetDeviceInfo;
    decltype(&::GetAllDeviceInfo) GetAllDeviceInfo;
    decltype(&::SetDeviceAddress) SetDeviceAddress;
    decltype(&::SetBaudRate) SetBaudRate;
    decltype(&::ResetZLT) ResetZLT;
    decltype(&::CloseZLT) CloseZLT;
    decltype(&::GetLastErrorText) GetLastErrorText;
    decltype(&::IsInitialized) IsInitialized;
    decltype(&::GetCommPort) GetCommPort;
    decltype(&::IsAnalog) IsAnalog;
    decltype(&::GetBusyStatus) GetBusyStatus;
    decltype(&::QC4GetAllPositions) QC4GetAllPositions;
    decltype(&::W6SetInitialOutput) W6SetInitialOutput;
    decltype(&::W6SetInitialMotors) W6SetInitialMotors;
    decltype(&::T7GetMode) T7GetMode;
    decltype(&::T7SetMode) T7SetMode;
    decltype(&::T7GetResolution) T7GetResolution;
    decltype(&::T7SetResolution) T7SetResolution;
    decltype(&::T7GetPosition) T7GetPosition;
    decltype(&::T7SetPosition) T7SetPosition;
    decltype(&::T7SetOrigin) T7SetOrigin;
    decltype(&::T7SetStrobe) T7SetStrobe;
    decltype(&::T7SetSleep) T7SetSleep;
    decltype(&::T7SetWakeup) T7SetWakeup;
    decltype(&::QC4GetMode) QC4GetMode;
    decltype(&::QC4SetMode) QC4SetMode;
    decltype(&::QC4GetResolution) QC4GetResolution;
    decltype(&::QC4GetPosition) QC4GetPosition;
    decltype(&::QC4GetCMR) QC4GetCMR;
    decltype(&::QC4SetResolution) QC4SetResolution;
    decltype(&::QC4SetPosition) QC4SetPosition;
    decltype(&::QC4SetCMR) QC4SetCMR;
    decltype(&::QC4Reset) QC4Reset;
    decltype(&::VL3GetMode) VL3GetMode;
    decltype(&::VL3SetMode) VL3SetMode;
    decltype(&::VL3GetResolution) VL3GetResolution;
    decltype(&::VL3SetResolution) VL3SetResolution;
    decltype(&::VL3GetPosition1) VL3GetPosition1;
    decltype(&::VL3GetPosition2) VL3GetPosition2;
    decltype(&::VL3SetPosition1) VL3SetPosition1;
    decltype(&::VL3SetPosition2) VL3SetPosition2;
    decltype(&::VL3SetOrigin) VL3SetOrigin;
    decltype(&::VL3GetInput) VL3GetInput;
    decltype(&::VL3SetOutput) VL3SetOutput;
    decltype(&::W6GetInput) W6GetInput;
    decltype(&::W6SetOutput) W6SetOutput;
    decltype(&::W6SetMotors) W6SetMotors;
};

namespace {

// What a library's GetLastErrorText may write without harm: far more than the limit.
constexpr size_t kGuardedTextSize = 64 * 1024;

class Resolver {
public:
    explicit Resolver(void *handle) : m_handle(handle) {}

    template <class Function>
    void operator()(Function &function, const char *name)
    {
        void *symbol = dlsym(m_handle, name);
        if (!symbol)
            m_missing += (m_missing.empty() ? "" : ", ") + std::string(name);
        static_assert(sizeof function == sizeof symbol);
        std::memcpy(&function, &symbol, sizeof function);
    }

    const std::string &missing() const { return m_missing; }

private:
    void *m_handle;
    std::string m_missing;
};


} // namespace

std::unique_ptr<LibraryDriver> LibraryDriver::load(const std::string &path, std::string &error)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        error = text ? text : path + ": cannot be loaded";
        return nullptr;
    }
    auto api = std::make_unique<Api>();
    Resolver resolve(handle);
    // One line per operation: the member and the exported name are spelled once.
#define ZLT_RESOLVE(name) resolve(api->name, #name)
    ZLT_RESOLVE(InitializeZLT);
    ZLT_RESOLVE(GetNumberOfDevices);
    ZLT_RESOLVE(GetDeviceInfo);
    ZLT_RESOLVE(GetAllDeviceInfo);
    ZLT_RESOLVE(SetDeviceAddress);
    ZLT_RESOLVE(SetBaudRate);
    ZLT_RESOLVE(ResetZLT);
    ZLT_RESOLVE(CloseZLT);
    ZLT_RESOLVE(GetLastErrorText);
    ZLT_RESOLVE(IsInitialized);
    ZLT_RESOLVE(GetCommPort);
    ZLT_RESOLVE(IsAnalog);
    ZLT_RESOLVE(GetBusyStatus);
    ZLT_RESOLVE(QC4GetAllPositions);
    ZLT_RESOLVE(W6SetInitialOutput);
    ZLT_RESOLVE(W6SetInitialMotors);
    ZLT_RESOLVE(T7GetMode);
    ZLT_RESOLVE(T7SetMode);
    ZLT_RESOLVE(T7GetResolution);
    ZLT_RESOLVE(T7SetResolution);
    ZLT_RESOLVE(T7GetPosition);
    ZLT_RESOLVE(T7SetPosition);
    ZLT_RESOLVE(T7SetOrigin);
    ZLT_RESOLVE(T7SetStrobe);
    ZLT_RESOLVE(T7SetSleep);
    ZLT_RESOLVE(T7SetWakeup);
    ZLT_RESOLVE(QC4GetMode);
    ZLT_RESOLVE(QC4SetMode);
    ZLT_RESOLVE(QC4GetResolution);
    ZLT_RESOLVE(QC4GetPosition);
    ZLT_RESOLVE(QC4GetCMR);
    ZLT_RESOLVE(QC4SetResolution);
    ZLT_RESOLVE(QC4SetPosition);
    ZLT_RESOLVE(QC4SetCMR);
    ZLT_RESOLVE(QC4Reset);
    ZLT_RESOLVE(VL3GetMode);
    ZLT_RESOLVE(VL3SetMode);
    ZLT_RESOLVE(VL3GetResolution);
    ZLT_RESOLVE(VL3SetResolution);
    ZLT_RESOLVE(VL3GetPosition1);
    ZLT_RESOLVE(VL3GetPosition2);
    ZLT_RESOLVE(VL3SetPosition1);
    ZLT_RESOLVE(VL3SetPosition2);
    ZLT_RESOLVE(VL3SetOrigin);
    ZLT_RESOLVE(VL3GetInput);
    ZLT_RESOLVE(VL3SetOutput);
    ZLT_RESOLVE(W6GetInput);
    ZLT_RESOLVE(W6SetOutput);
    ZLT_RESOLVE(W6SetMotors);
#undef ZLT_RESOLVE
    if (!resolve.missing().empty()) {
        error = path + " lacks " + resolve.missing();
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<LibraryDriver>(new LibraryDriver(handle, path, std::move(api)));
}

LibraryDriver::LibraryDriver(void *handle, std::string path, std::unique_ptr<Api> api)
    : m_handle(handle), m_path(std::move(path)), m_api(std::move(api))
{
}

LibraryDriver::~LibraryDriver()
{
    if (m_api->IsInitialized())
        m_api->CloseZLT();
    dlclose(m_handle);
}

int32_t LibraryDriver::InitializeZLT(int32_t portHint, int32_t flags)
{
    const int32_t status = m_api->InitializeZLT(portHint, flags);
    if (status == ZLT_OK)
        m_monitor.opened();
    return status;
}

diag::LinkInfo LibraryDriver::linkInfo() const
{
    const int64_t since = m_monitor.sinceOpenUs();
    return diag::LinkInfo{diag::LineKind::Library, "Driver library " + m_path, 0, 0, since >= 0, since, false};
}

int32_t LibraryDriver::GetNumberOfDevices()
{
    return std::clamp(m_api->GetNumberOfDevices(), int32_t(0), int32_t(kTableSlots));
}

int32_t LibraryDriver::GetDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                     int32_t &address)
{
    return m_api->GetDeviceInfo(index, &type, &serial, &version, &address);
}

int32_t LibraryDriver::GetAllDeviceInfo(int32_t index, int32_t &type, int32_t &serial, int32_t &version,
                                        int32_t &address, int32_t &month, int32_t &day, int32_t &year,
                                        int32_t &configuration)
{
    return m_api->GetAllDeviceInfo(index, &type, &serial, &version, &address, &month, &day, &year, &configuration);
}

int32_t LibraryDriver::SetDeviceAddress(int32_t serial, int32_t newAddress)
{
    return m_api->SetDeviceAddress(serial, newAddress);
}

int32_t LibraryDriver::SetBaudRate(int32_t baudRate) { return m_api->SetBaudRate(baudRate); }
int32_t LibraryDriver::ResetZLT() { return m_api->ResetZLT(); }
int32_t LibraryDriver::CloseZLT() { return m_api->CloseZLT(); }
int32_t LibraryDriver::GetLastErrorText(char *buffer)
{
    // Room for a library that writes past the limit; the text is then cut to it.
    std::vector<char> room(kGuardedTextSize, '\0');
    const int32_t status = m_api->GetLastErrorText(room.data());
    const size_t length = strnlen(room.data(), kErrorTextSize - 1);
    std::memcpy(buffer, room.data(), length);
    buffer[length] = '\0';
    return status;
}
int32_t LibraryDriver::IsInitialized() { return m_api->IsInitialized(); }
int32_t LibraryDriver::GetCommPort(int32_t &port) { return m_api->GetCommPort(&port); }
int32_t LibraryDriver::IsAnalog(int32_t address, int32_t &analog)
{
    return timed(address, [&] { return m_api->IsAnalog(address, &analog); });
}
int32_t LibraryDriver::GetBusyStatus(int32_t &busy) { return m_api->GetBusyStatus(&busy); }

int32_t LibraryDriver::QC4GetAllPositions(int32_t address, int32_t &p1, int32_t &p2, int32_t &p3, int32_t &p4)
{
    return timed(address, [&] { return m_api->QC4GetAllPositions(address, &p1, &p2, &p3, &p4); });
}

int32_t LibraryDriver::W6SetInitialOutput(int32_t address, int32_t outputs)
{
    return timed(address, [&] { return m_api->W6SetInitialOutput(address, outputs); });
}

int32_t LibraryDriver::W6SetInitialMotors(int32_t address, int32_t motors)
{
    return timed(address, [&] { return m_api->W6SetInitialMotors(address, motors); });
}

int32_t LibraryDriver::T7GetMode(int32_t address, int32_t &mode) { return timed(address, [&] { return m_api->T7GetMode(address, &mode); }); }
int32_t LibraryDriver::T7SetMode(int32_t address, int32_t mode) { return timed(address, [&] { return m_api->T7SetMode(address, mode); }); }

int32_t LibraryDriver::T7GetResolution(int32_t address, int32_t &resolution)
{
    return timed(address, [&] { return m_api->T7GetResolution(address, &resolution); });
}

int32_t LibraryDriver::T7SetResolution(int32_t address, int32_t resolution)
{
    return timed(address, [&] { return m_api->T7SetResolution(address, resolution); });
}

int32_t LibraryDriver::T7GetPosition(int32_t address, int32_t &position)
{
    return timed(address, [&] { return m_api->T7GetPosition(address, &position); });
}

int32_t LibraryDriver::T7SetPosition(int32_t address, int32_t position)
{
    return timed(address, [&] { return m_api->T7SetPosition(address, position); });
}

int32_t LibraryDriver::T7SetOrigin(int32_t address) { return timed(address, [&] { return m_api->T7SetOrigin(address); }); }
int32_t LibraryDriver::T7SetStrobe() { return m_api->T7SetStrobe(); }
int32_t LibraryDriver::T7SetSleep() { return m_api->T7SetSleep(); }
int32_t LibraryDriver::T7SetWakeup() { return m_api->T7SetWakeup(); }
int32_t LibraryDriver::QC4GetMode(int32_t address, int32_t &mode) { return timed(address, [&] { return m_api->QC4GetMode(address, &mode); }); }
int32_t LibraryDriver::QC4SetMode(int32_t address, int32_t mode) { return timed(address, [&] { return m_api->QC4SetMode(address, mode); }); }

int32_t LibraryDriver::QC4GetResolution(int32_t address, int32_t port, int32_t &resolution)
{
    return timed(address, [&] { return m_api->QC4GetResolution(address, port, &resolution); });
}

int32_t LibraryDriver::QC4GetPosition(int32_t address, int32_t port, int32_t &position)
{
    return timed(address, [&] { return m_api->QC4GetPosition(address, port, &position); });
}

int32_t LibraryDriver::QC4GetCMR(int32_t address, int32_t port, int32_t &cmr)
{
    return timed(address, [&] { return m_api->QC4GetCMR(address, port, &cmr); });
}

int32_t LibraryDriver::QC4SetResolution(int32_t address, int32_t port, int32_t resolution)
{
    return timed(address, [&] { return m_api->QC4SetResolution(address, port, resolution); });
}

int32_t LibraryDriver::QC4SetPosition(int32_t address, int32_t port, int32_t position)
{
    return timed(address, [&] { return m_api->QC4SetPosition(address, port, position); });
}

int32_t LibraryDriver::QC4SetCMR(int32_t address, int32_t port, int32_t cmr)
{
    return timed(address, [&] { return m_api->QC4SetCMR(address, port, cmr); });
}

int32_t LibraryDriver::QC4Reset(int32_t address, int32_t port) { return timed(address, [&] { return m_api->QC4Reset(address, port); }); }
int32_t LibraryDriver::VL3GetMode(int32_t address, int32_t &mode) { return timed(address, [&] { return m_api->VL3GetMode(address, &mode); }); }
int32_t LibraryDriver::VL3SetMode(int32_t address, int32_t mode) { return timed(address, [&] { return m_api->VL3SetMode(address, mode); }); }

int32_t LibraryDriver::VL3GetResolution(int32_t address, int32_t &resolution)
{
    return timed(address, [&] { return m_api->VL3GetResolution(address, &resolution); });
}

int32_t LibraryDriver::VL3SetResolution(int32_t address, int32_t resolution)
{
    return timed(address, [&] { return m_api->VL3SetResolution(address, resolution); });
}

int32_t LibraryDriver::VL3GetPosition1(int32_t address, float &position)
{
    return timed(address, [&] { return m_api->VL3GetPosition1(address, &position); });
}

int32_t LibraryDriver::VL3GetPosition2(int32_t address, float &position)
{
    return timed(address, [&] { return m_api->VL3GetPosition2(address, &position); });
}

int32_t LibraryDriver::VL3SetPosition1(int32_t address, float position)
{
    return timed(address, [&] { return m_api->VL3SetPosition1(address, position); });
}

int32_t LibraryDriver::VL3SetPosition2(int32_t address, float position)
{
    return timed(address, [&] { return m_api->VL3SetPosition2(address, position); });
}

int32_t LibraryDriver::VL3SetOrigin(int32_t address) { return timed(address, [&] { return m_api->VL3SetOrigin(address); }); }
int32_t LibraryDriver::VL3GetInput(int32_t address, int32_t &inputs) { return timed(address, [&] { return m_api->VL3GetInput(address, &inputs); }); }
int32_t LibraryDriver::VL3SetOutput(int32_t address, int32_t outputs) { return timed(address, [&] { return m_api->VL3SetOutput(address, outputs); }); }
int32_t LibraryDriver::W6GetInput(int32_t address, int32_t &inputs) { return timed(address, [&] { return m_api->W6GetInput(address, &inputs); }); }
int32_t LibraryDriver::W6SetOutput(int32_t address, int32_t outputs) { return timed(address, [&] { return m_api->W6SetOutput(address, outputs); }); }
int32_t LibraryDriver::W6SetMotors(int32_t address, int32_t motors) { return timed(address, [&] { return m_api->W6SetMotors(address, motors); }); }

} // namespace zlt
