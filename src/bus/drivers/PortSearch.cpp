/*
 * Finds the serial ports to try and explains why some are skipped. Patterns come from
 * ZLT_PORT_SEARCH or the defaults and are glob-expanded. Each path is resolved to its device, so a
 * link and its /dev name count once. sysfs supplies USB details and lets empty on-board UARTs be
 * dropped. terminalUse() gathers consoles and the processes' controlling terminals once per
 * search, and reasonFor() uses it to mark ports left alone. Only the remaining ports are opened,
 * by portProblem(), and only when probing.
 */
#include "PortSearch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace zlt {

namespace {

constexpr const char *kByIdDirectory = "/dev/serial/by-id/";

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasGlob(const std::string &pattern)
{
    return pattern.find_first_of("*?[") != std::string::npos;
}

std::vector<std::string> expand(const std::string &pattern)
{
    // A plain path is returned as it is, even if it does not exist, so a named port can still be
    // reported. A pattern yields only existing matches, or nothing.
    if (!hasGlob(pattern))
        return {pattern};
    std::vector<std::string> paths;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            if (baseName(found.gl_pathv[i]) != "ptmx")  // opening it makes a new terminal
                paths.emplace_back(found.gl_pathv[i]);
    globfree(&found);
    // Sorted so that ports are listed and tried in a stable name order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    // Falls back to the path as given when it cannot be resolved, for example a dangling link.
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The first line of a small sysfs file, or empty.
std::string firstLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// An on-board port the kernel lists without a UART behind it (type 0).
bool isEmptyUart(const std::string &device, const std::string &root)
{
    const std::string name = baseName(device);
    if (name.rfind("ttyS", 0) != 0)
        return false;
    // A ttyS port whose sysfs type reads 0 is skipped. A missing type file gives empty text, so
    // the port is kept.
    const std::string type = firstLine(root + "/sys/class/tty/" + name + "/type");
    return type == "0";
}

// The directory of the USB device above the terminal `device`, or empty.
std::string usbDeviceDirectory(const std::string &device, const std::string &sysRoot)
{
    const std::string root = resolved(sysRoot);
    std::string dir = resolved(sysRoot + "/class/tty/" + baseName(device) + "/device");
    // Walks up at most six levels from the tty's device directory, stopping before it would leave
    // the sysfs root. Returns the first directory that has a readable idVendor file.
    for (int level = 0; level < 6 && dir.size() > root.size() && dir.rfind(root, 0) == 0; ++level) {
        if (access((dir + "/idVendor").c_str(), R_OK) == 0)
            return dir;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return {};
}

// Vendor, product and serial number from the USB device above the terminal.
void readUsbDetails(PortInfo &info, const std::string &root)
{
    // Ports with no USB device above them keep all USB fields empty.
    const std::string dir = usbDeviceDirectory(info.device, root + "/sys");
    if (dir.empty())
        return;
    info.vendorId = firstLine(dir + "/idVendor");
    info.productId = firstLine(dir + "/idProduct");
    info.manufacturer = firstLine(dir + "/manufacturer");
    info.product = firstLine(dir + "/product");
    info.serialNumber = firstLine(dir + "/serial");
}

// The terminals the search leaves alone: the kernel's consoles (by name and
// by device number) and the controlling terminals of processes.
struct TerminalUse {
    std::set<std::string> consoleNames;
    std::set<dev_t> consoles;
    std::map<dev_t, std::vector<std::string>> sessions;  // terminal -> /proc/PID of the processes it controls
};

// Pseudo-terminal numbers count within one devpts mount: a container's
// pts/1 has the number of ours. Real terminals have one number in the system.
bool isPseudoTerminal(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

// Whether the process at `process` (its /proc directory) has the file `target` open.
bool hasOpen(const std::string &process, const struct stat &target)
{
    DIR *fds = opendir((process + "/fd").c_str());
    if (!fds)
        return false;
    bool found = false;
    // Compares device and inode of each descriptor's target, so the terminal matches whatever path
    // the process opened it by. Dot entries are skipped.
    while (const dirent *entry = readdir(fds)) {
        struct stat info {};
        if (entry->d_name[0] != '.' && ::stat((process + "/fd/" + entry->d_name).c_str(), &info) == 0
            && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// "4:64" as a device number; 0 when it is not one.
dev_t deviceNumber(const std::string &text)
{
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream in(text);
    // Any text not of the form N:M yields 0, which the callers treat as no number.
    return in >> major >> colon >> minor && colon == ':' ? makedev(major, minor) : 0;
}

TerminalUse terminalUse(const std::string &root)
{
    TerminalUse use;
    // "ttyS0                -W- (EC p a)    4:64": the name first, the number last.
    std::ifstream consoles(root + "/proc/consoles");
    for (std::string line; std::getline(consoles, line);) {
        std::istringstream fields(line);
        std::string name, field, last;
        if (!(fields >> name))
            continue;
        // Only the last field, the device number, is kept, whatever flags sit between it and the
        // name.
        while (fields >> field)
            last = field;
        use.consoleNames.insert(name);
        if (const dev_t number = deviceNumber(last))
            use.consoles.insert(number);
    }
    // The active list holds console names separated by spaces; each one is looked up in sysfs for
    // its device number.
    std::istringstream active(firstLine(root + "/sys/class/tty/console/active"));
    for (std::string name; active >> name;) {
        use.consoleNames.insert(name);
        if (const dev_t number = deviceNumber(firstLine(root + "/sys/class/tty/" + name + "/dev")))
            use.consoles.insert(number);
    }
    // Field 7 of /proc/PID/stat, after the command in parentheses (which may hold any character).
    if (DIR *proc = opendir((root + "/proc").c_str())) {
        while (const dirent *entry = readdir(proc)) {
            if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
                continue;
            const std::string stat = firstLine(root + "/proc/" + entry->d_name + "/stat");
            // Parsing starts after the last ')', so a command name containing spaces or
            // parentheses cannot shift the fields.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 1));
            std::string state;
            long long parent = 0, group = 0, session = 0, tty = 0;
            // After the command come state, parent, group, session and tty. Processes whose tty is
            // 0, meaning no controlling terminal, are skipped.
            if (!(fields >> state >> parent >> group >> session >> tty) || tty <= 0)
                continue;
            const auto number = static_cast<unsigned long long>(tty);
            // The packed tty number holds the major in bits 8-19, and the minor in bits 0-7 plus
            // bits 20-31; this splits them apart.
            const unsigned major = unsigned(number >> 8) & 0xfff;
            const unsigned minor = unsigned(number & 0xff) | (unsigned(number >> 12) & 0xfff00);
            use.sessions[makedev(major, minor)].push_back(root + "/proc/" + entry->d_name);
        }
        closedir(proc);
    }
    return use;
}

std::string reasonFor(const std::string &path, const TerminalUse &use)
{
    static const std::string console = "console, not searched";
    struct stat info {};
    // Only character devices are matched by device number; anything else falls through to the name
    // check.
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
        if (use.consoles.count(info.st_rdev))
            return console;
        const auto session = use.sessions.find(info.st_rdev);
        // A pseudo-terminal's number is its process's only when it has this very file open.
        if (session != use.sessions.end()
            && (!isPseudoTerminal(info.st_rdev)
                || std::any_of(session->second.begin(), session->second.end(),
                               [&info](const std::string &process) { return hasOpen(process, info); })))
            return "terminal of a session, not searched";
    }
    // The name test catches consoles whose number was not found. It compares the resolved file
    // name with the names from /proc/consoles and the active list.
    return use.consoleNames.count(baseName(resolved(path))) ? console : std::string();
}

std::string lowerFirst(std::string text)
{
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

bool isPortSearch(const std::string &port)
{
    return port == kPortSearchName;
}

std::vector<std::string> searchPatterns(const char *override)
{
    std::vector<std::string> patterns;
    if (override) {
        std::string list(override);
        size_t start = 0;
        // Splits the list on ':' and drops empty pieces, so "a::b:" gives "a" and "b". The <=
        // bound lets the last piece be read.
        while (start <= list.size()) {
            const size_t colon = std::min(list.find(':', start), list.size());
            if (colon > start)
                patterns.push_back(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // An unset override, or one with only colons, falls back to the defaults: by-id links first,
    // then USB, ACM and on-board ports.
    if (patterns.empty())
        patterns = {std::string(kByIdDirectory) + "*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"};
    return patterns;
}

std::vector<std::string> searchPatternsFromEnvironment()
{
    return searchPatterns(std::getenv("ZLT_PORT_SEARCH"));
}

std::string portProblem(const std::string &path, bool &inUse)
{
    inUse = false;
    // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return "no such file";
        if (e == EBUSY) {
            inUse = true;
            return "in use by another program";
        }
        return lowerFirst(std::strerror(e));
    }
    std::string problem;
    termios tio{};
    // The non-blocking exclusive flock fails with EWOULDBLOCK when another process holds a lock,
    // which is reported as in use. tcgetattr then tells terminals from other files.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        inUse = errno == EWOULDBLOCK;
        problem = inUse ? "in use by another program" : lowerFirst(std::strerror(errno));
    } else if (tcgetattr(fd, &tio) != 0) {
        problem = errno == ENOTTY ? "not a serial port" : lowerFirst(std::strerror(errno));
    }
    ::close(fd);  // the lock goes with it
    return problem;
}

std::string usbSerialOf(const std::string &device, const std::string &sysRoot)
{
    // The path is resolved first, so a by-id link finds its sysfs entry under the terminal's real
    // name.
    const std::string dir = usbDeviceDirectory(resolved(device), sysRoot);
    return dir.empty() ? std::string() : firstLine(dir + "/serial");
}

std::string terminalWithUsbSerial(const std::string &serial, const std::string &sysRoot,
                                  const std::string &devDirectory)
{
    // An empty serial never matches, so ports without a serial number are not taken for one
    // another.
    if (serial.empty())
        return {};
    // USB terminals are checked before ACM ones; the first whose USB serial matches gives the
    // returned /dev path.
    for (const char *kind : {"ttyUSB*", "ttyACM*"})
        for (const std::string &entry : expand(sysRoot + "/class/tty/" + kind))
            if (usbSerialOf(entry, sysRoot) == serial)
                return devDirectory + "/" + baseName(entry);
    return {};
}

std::string byIdNameOf(const std::string &path)
{
    // A path already under by-id is its own by-id name. Otherwise the first link resolving to the
    // same device is returned, or empty text if none does.
    if (path.rfind(kByIdDirectory, 0) == 0)
        return path;
    const std::string device = resolved(path);
    for (const std::string &link : expand(std::string(kByIdDirectory) + "*"))
        if (resolved(link) == device)
            return link;
    return {};
}

std::string notSearchedReason(const std::string &path, const std::string &root)
{
    return reasonFor(path, terminalUse(root));
}

namespace {

// findPorts() with /dev/serial/by-id and /sys under `deviceRoot` as well.
std::vector<PortInfo> findPortsIn(const std::vector<std::string> &patterns, bool probe, const std::string &root,
                                  const std::string &deviceRoot)
{
    // Consoles and sessions are gathered once per search, not once per port.
    const TerminalUse use = terminalUse(root);
    // Terminal -> by-id name, for the details of ports found under their /dev name.
    std::vector<std::pair<std::string, std::string>> byId;
    for (const std::string &link : expand(deviceRoot + kByIdDirectory + "*"))
        byId.emplace_back(resolved(link), link);

    std::vector<PortInfo> ports;
    std::set<std::string> seen;
    for (const std::string &pattern : patterns) {
        for (const std::string &path : expand(pattern)) {
            PortInfo info;
            info.path = path;
            info.device = resolved(path);
            // The first path that reaches a device wins. With the default pattern order, a by-id
            // link therefore hides the /dev/ttyUSB name of the same port.
            if (!seen.insert(info.device).second || isEmptyUart(info.device, deviceRoot))
                continue;
            // If several by-id links resolve to this device, the last one is kept.
            for (const auto &[device, link] : byId)
                if (device == info.device)
                    info.byId = link;
            readUsbDetails(info, deviceRoot);
            info.problem = reasonFor(path, use);
            info.notSearched = !info.problem.empty();
            // Ports marked not searched are never opened, even when probing.
            if (probe && !info.notSearched)
                info.problem = portProblem(path, info.inUse);
            ports.push_back(std::move(info));
        }
    }
    return ports;
}

} // namespace

std::vector<PortInfo> findPorts(const std::vector<std::string> &patterns, bool probe, const std::string &root)
{
    // Consoles and processes are read under root, while by-id links and USB details come from the
    // live system.
    return findPortsIn(patterns, probe, root, "");
}

std::vector<PortInfo> listPorts(const std::string &root)
{
    std::vector<std::string> patterns;
    for (const std::string &pattern : searchPatterns(nullptr))
        patterns.push_back(root + pattern);
    return findPortsIn(patterns, false, root, root);
}

std::string describeSearch(const std::vector<PortTry> &tries)
{
    std::string text;
    for (const PortTry &attempt : tries)
        text += (text.empty() ? "" : "\n") + attempt.port + ": " + attempt.result;
    return text;
}

} // namespace zlt
