#pragma once

#include "bus/BusDriver.h"
#include "bus/diag/Diagnostics.h"

#include <array>
#include <memory>
#include <string>

namespace zlt {

// A driver library loaded with dlopen: a shared library that exports every
// driver operation as a plain C function of the same name, as declared in
// capi/zltdrv.h (our libzltdrv.so is one). Each transaction calls its function.
// What a library gives back is held to what a caller can take: the device
// count to the table's 0..16 slots, and the error text, which the library
// writes into a buffer far larger than its limit, to the caller's buffer.
// Its diagnostics are call-level: each device call is timed and counted by the
// status it returned (the library's frames are not seen).
class LibraryDriver : public BusDriver, public diag::Diagnostics {
public:
    // Loads `path` and resolves every operation. On failure returns nullptr and
    // sets `error` to the dlopen text or to "PATH lacks NAME, NAME..." naming
    // each missing function.
    static std::unique_ptr<LibraryDriver> load(const std::string &path, std::string &error);
    ~LibraryDriver() override;  // closes the bus if the library has it open, then unloads

    LibraryDriver(const LibraryDriver &) = delete;
    LibraryDriver &operator=(const LibraryDriver &) = delete;

    const std::string &path() const { return m_path; }
    // The driver counts its own calls.
    diag::Diagnostics *diagnostics() override { return this; }

    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override { return m_monitor; }

protected:
    // Calls the library's function for the transaction's operation.
    void carry(Transaction &transaction) override;

private:
    using Functions = std::array<void *, kOperationCount>;
    LibraryDriver(void *handle, std::string path, Functions functions);

    void *m_handle;
    std::string m_path;
    Functions m_functions;   // by Op, resolved by the operations' names
    diag::LinkMonitor m_monitor;
};

} // namespace zlt
