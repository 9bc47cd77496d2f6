#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

// The port name that asks for a search of this machine's serial ports.
inline constexpr const char *kPortSearchName = "auto";
bool isPortSearch(const std::string &port);

// What the system knows of one serial port.
struct PortInfo {
    std::string path;          // the name to open: the by-id name when there is one
    std::string device;        // the terminal it leads to ("/dev/ttyUSB0")
    std::string byId;          // its /dev/serial/by-id name, or empty
    std::string vendorId;      // USB vendor and product ids (hex, as the system gives them)
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;  // the USB serial number
    bool inUse = false;        // another program holds it
    bool notSearched = false;  // a console or a session's terminal: never opened by the search
    std::string problem;       // why it cannot be opened now ("in use by another program") or is
                               // not searched ("console, not searched"), or empty
};

// The patterns searched: the colon-separated paths or glob patterns of
// `override` (ZLT_PORT_SEARCH) when it names any, else USB adapters first
// (by-id names, ttyUSB*, ttyACM*), then on-board ports (ttyS*).
std::vector<std::string> searchPatterns(const char *override);
// searchPatterns() from the environment's ZLT_PORT_SEARCH, read now.
std::vector<std::string> searchPatternsFromEnvironment();

// The ports the patterns name, in order: each pattern's matches sorted, a
// port reached by two names listed once under its first, on-board ports
// without a UART left out, a plain path kept even when it does not exist (so
// the search can say so). `probe` also asks each port whether it can be
// opened now (a non-blocking open and lock, released at once), except a
// console or a session's terminal, which is marked notSearched and never
// opened. `root` is put before /proc and /sys (see notSearchedReason()).
std::vector<PortInfo> findPorts(const std::vector<std::string> &patterns, bool probe, const std::string &root = "");

// Every serial port of the default search, not opened: by-id names and USB
// details included. `root` is put before /dev, /sys and /proc: empty for this
// machine, a made-up tree for tests.
std::vector<PortInfo> listPorts(const std::string &root = "");

// Why the search must leave the terminal at `path` alone, or empty:
// "console, not searched" when the kernel's console writes to it (named or
// numbered in /proc/consoles or /sys/class/tty/console/active), "terminal of
// a session, not searched" when it is the controlling terminal of a process
// (/proc/PID/stat), such as a login's or a shell's; a pseudo-terminal only
// when that process also has it open (/proc/PID/fd), as a container's
// pseudo-terminals share our numbers. `root` is put before those paths: empty
// for this machine, a made-up tree for tests.
std::string notSearchedReason(const std::string &path, const std::string &root = "");

// Why `path` cannot be opened now, or empty: "no such file", "in use by
// another program", "not a serial port", "permission denied", ...
std::string portProblem(const std::string &path, bool &inUse);

// The /dev/serial/by-id name of the terminal `path` leads to, or empty.
std::string byIdNameOf(const std::string &path);

// The USB serial number of the adapter behind the terminal `device`
// ("/dev/ttyUSB0"), as the kernel's device tree under `sysRoot` gives it, or
// empty (not a USB adapter, or one without a serial number).
std::string usbSerialOf(const std::string &device, const std::string &sysRoot = "/sys");
// The ttyUSB or ttyACM terminal under `devDirectory` whose adapter has the
// USB serial number `serial`, or empty: an adapter plugged back whose by-id
// name is gone is found by it.
std::string terminalWithUsbSerial(const std::string &serial, const std::string &sysRoot = "/sys",
                                  const std::string &devDirectory = "/dev");

// One port tried by InitializeZLT and what it gave.
struct PortTry {
    std::string port;
    int32_t status = 0;    // 0: devices found
    std::string result;    // "no such file", "no device answered at any rate", "3 devices at 38400 baud"
};

// The ports an InitializeZLT tried, for a caller that wants to show them.
// A driver that searches offers this beside BusDriver.
class PortSearchReport {
public:
    virtual ~PortSearchReport() = default;
    virtual std::vector<PortTry> lastSearch() const = 0;
    // Ports tried before the search's own list (the last connection that
    // found devices), when the driver searches.
    virtual void setPreferredPorts(const std::vector<std::string> &ports) = 0;
    // True when InitializeZLT(0, ...) searches.
    virtual bool searches() const = 0;
};

// "PATH: result" lines, one per port tried.
std::string describeSearch(const std::vector<PortTry> &tries);

} // namespace zlt
