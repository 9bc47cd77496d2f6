#pragma once

// The driver backends the serial tests run the same checks on: the simulated
// bus in process, the serial driver talking to the protocol server on a
// pseudo-terminal, libzltdrv loaded as a driver library over the same, and
// the serial driver reaching that pseudo-terminal through a real ser2net
// over raw TCP and over RFC 2217.

#include "bus/BusDriver.h"
#include "bus/drivers/DriverFactory.h"
#include "bus/drivers/SerialBus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "sim/server/BusServer.h"
#include "support/NetServers.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zlt::test {

// One device of each model, standing still so every read is predictable.
inline const char *const kTestBus = "T7 1234 3 fw=0x0105 res=3600 pos=100 date=2019-03-14 config=0x0100;"
                                    "QC4 1235 0 fw=0x0102 mode=0x55 res=1024 pos2=-5 cmr3=0x12;"
                                    "VL3 1236 13 fw=0x0201 pos1=1.5 in=0x05;"
                                    "W6 1237 10 in=0xA5";

enum class BackendKind { Simulated, Serial, Library, RawTcp, Rfc2217 };

inline const char *backendName(BackendKind kind)
{
    switch (kind) {
    case BackendKind::Simulated: return "simulated";
    case BackendKind::Serial: return "serial";
    case BackendKind::Library: return "library";
    case BackendKind::RawTcp: return "raw TCP";
    case BackendKind::Rfc2217: return "RFC 2217";
    }
    return "?";
}

class Backend {
public:
    // Devices from `description` at `baud`; for the wire backends a server on
    // a new pseudo-terminal. error() is empty when everything is in place.
    Backend(BackendKind kind, const char *description = kTestBus, int32_t baud = 115200)
    {
        std::string problem;
        auto bus = sim::BusDescription::parse(description, "test bus", problem);
        if (!bus) {
            m_error = problem;
            return;
        }
        m_devices = std::make_unique<sim::SimulatedBus>(*bus);
        if (kind == BackendKind::Simulated)
            return;
        sim::BusServer::Options options;
        options.turnaroundMs = 1;
        options.baudRate = baud;
        m_server = std::make_unique<sim::BusServer>(*m_devices, options);
        if (!m_server->openPseudoTerminal(problem)) {
            m_error = problem;
            return;
        }
        m_server->start();
        if (kind == BackendKind::Serial) {
            auto serial = std::make_unique<SerialBus>(m_server->path(), baud);
            m_serial = serial.get();
            m_driver = std::move(serial);
        } else if (kind == BackendKind::RawTcp || kind == BackendKind::Rfc2217) {
            m_ser2net = std::make_unique<Ser2net>();
            if (!m_ser2net->start(m_server->path(), baud, problem)) {
                m_error = problem;
                return;
            }
            auto serial = std::make_unique<SerialBus>(
                kind == BackendKind::RawTcp ? m_ser2net->rawUrl() : m_ser2net->rfcUrl(), baud);
            m_serial = serial.get();
            m_driver = std::move(serial);
        } else {
            setenv("ZLT_PORT", m_server->path().c_str(), 1);
            setenv("ZLT_BAUD", std::to_string(baud).c_str(), 1);
            unsetenv("ZLT_MARGIN");  // the library's default, unless allowForLoad() says otherwise
            m_driver = loadLibraryDriver(ZLT_LIBRARY_PATH, problem);
            if (!m_driver)
                m_error = problem;
        }
    }

    ~Backend()
    {
        m_driver.reset();  // closes the port before the servers go
        m_ser2net.reset();
        if (m_server)
            m_server->stop();
    }

    const std::string &error() const { return m_error; }

    // Scheduling slack for checks about what the driver does with a reply, not
    // about how soon it comes (see the free allowForLoad below); the library
    // reads it from ZLT_MARGIN at its next InitializeZLT.
    void allowForLoad();
    BusDriver &bus() { return m_driver ? *m_driver : *m_devices; }
    sim::SimulatedBus &devices() { return *m_devices; }
    sim::BusServer *server() { return m_server.get(); }
    SerialBus *serial() { return m_serial; }
    Ser2net *ser2net() { return m_ser2net.get(); }

private:
    std::unique_ptr<sim::SimulatedBus> m_devices;
    std::unique_ptr<sim::BusServer> m_server;
    std::unique_ptr<Ser2net> m_ser2net;
    std::unique_ptr<BusDriver> m_driver;
    SerialBus *m_serial = nullptr;
    std::string m_error;
};

inline constexpr int kLoadMarginMs = 300;

// Scheduling slack for tests about what the driver does with a reply, not
// about how soon it comes: on a loaded machine (parallel tests, a sanitizer
// build beside) the server thread can be kept from the processor for tens of
// milliseconds, and a reply that comes late by that is a different test.
inline void allowForLoad(SerialBus &bus, int marginMs = kLoadMarginMs)
{
    SerialBus::Timing timing = bus.timing();
    timing.marginMs = marginMs;
    bus.setTiming(timing);
}

inline void Backend::allowForLoad()
{
    if (m_serial)
        test::allowForLoad(*m_serial);
    else if (m_driver)
        setenv("ZLT_MARGIN", std::to_string(kLoadMarginMs).c_str(), 1);
}

// How long this thread waited for a processor while runnable, in ms since
// the last call (from the kernel's schedstat; 0 where it does not tell). A
// time bound on a call adds it, so a busy machine does not break the bound.
class ProcessorWait {
public:
    ProcessorWait() { m_last = read(); }
    int64_t sinceLastMs()
    {
        const int64_t now = read();
        const int64_t waited = now >= 0 && m_last >= 0 ? (now - m_last) / 1000000 : 0;
        m_last = now;
        return waited;
    }

private:
    static int64_t read()
    {
        FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return -1;
        unsigned long long running = 0, waiting = 0;
        const bool ok = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
        std::fclose(file);
        return ok ? int64_t(waiting) : -1;
    }
    int64_t m_last;
};

inline std::string lastError(BusDriver &bus)
{
    char text[kErrorTextSize];
    bus.GetLastErrorText(text);
    return text;
}

} // namespace zlt::test
