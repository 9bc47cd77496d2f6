#include "LibraryDriver.h"

#include "bus/status/ZltStatus.h"
#include "bus/transaction/CFunctions.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace zlt {

namespace {

// What a library's GetLastErrorText may write without harm: far more than the limit.
constexpr size_t kGuardedTextSize = 64 * 1024;

// The most devices a caller's table takes (the sixteen slots of a scan's table).
constexpr int32_t kMostDevices = 16;

} // namespace

std::unique_ptr<LibraryDriver> LibraryDriver::load(const std::string &path, std::string &error)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        error = text ? text : path + ": cannot be loaded";
        return nullptr;
    }
    Functions functions{};
    std::string missing;
    for (const OperationInfo &info : kOperations) {
        functions[size_t(info.op)] = dlsym(handle, info.name);
        if (!functions[size_t(info.op)])
            missing += (missing.empty() ? "" : ", ") + std::string(info.name);
    }
    if (!missing.empty()) {
        error = path + " lacks " + missing;
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<LibraryDriver>(new LibraryDriver(handle, path, functions));
}

LibraryDriver::LibraryDriver(void *handle, std::string path, Functions functions)
    : m_handle(handle), m_path(std::move(path)), m_functions(functions)
{
    m_monitor.setCallLevel(true);
    observeWith(&m_monitor);
}

LibraryDriver::~LibraryDriver()
{
    if (IsInitialized())
        CloseZLT();
    dlclose(m_handle);
}

diag::LinkInfo LibraryDriver::linkInfo() const
{
    const int64_t since = m_monitor.sinceOpenUs();
    return diag::LinkInfo{diag::LineKind::Library, "Driver library " + m_path, 0, 0, since >= 0, since, false};
}

void LibraryDriver::carry(Transaction &transaction)
{
    void *function = m_functions[size_t(transaction.op)];
    const CInvoker invoke = kCInvokers[size_t(transaction.op)];
    if (transaction.op == Op::GetLastErrorText) {
        // Room for a library that writes past the limit; the text is then cut to it.
        char *buffer = transaction.text;
        std::vector<char> room(kGuardedTextSize, '\0');
        transaction.text = room.data();
        transaction.status = invoke(function, transaction);
        transaction.text = buffer;
        const size_t length = strnlen(room.data(), kErrorTextSize - 1);
        std::memcpy(buffer, room.data(), length);
        buffer[length] = '\0';
        return;
    }
    transaction.status = invoke(function, transaction);
    // What a library gives back is held to what a caller can take.
    if (transaction.op == Op::GetNumberOfDevices)
        transaction.status = std::clamp(transaction.status, int32_t(0), kMostDevices);
}

} // namespace zlt
