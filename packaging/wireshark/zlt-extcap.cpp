// zlt-extcap: ZLT bus lines as Wireshark capture interfaces (Wireshark's
// extcap interface). Each serial port a search would try, and each network
// line ZLT_EXTCAP_LINES names, is one interface "ZLT bus on PORT"; its options
// are the rate and whether to poll the devices or only listen. A capture runs
// zltctl (capture, or sniff to listen) with its pcapng going to Wireshark's fifo.

#include "bus/drivers/PortSearch.h"
#include "bus/drivers/transports/BytePipe.h"
#include "bus/protocol/Commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLinkType = 147;   // LINKTYPE_USER0: docs/capture.md

struct Line {
    std::string value;   // the interface's name (interfaceName())
    std::string port;
};

// "zlt_" and the port in lower case, every other character than a letter or a
// digit made '_': Wireshark names the interface's options after it that way
// (extcap.zlt__dev_ttyusb0.rate), so the two read the same.
std::string interfaceName(const std::string &port)
{
    std::string name = "zlt_";
    for (char c : port)
        name += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c))) : '_';
    return name;
}

// The serial ports a search would try (ZLT_PORT_SEARCH, or USB adapters
// first), then the network lines ZLT_EXTCAP_LINES names (separated by spaces
// or commas), each once.
std::vector<Line> lines()
{
    std::vector<Line> found;
    auto add = [&found](const std::string &port) {
        for (const Line &line : found)
            if (line.port == port)
                return;
        found.push_back(Line{interfaceName(port), port});
    };
    for (const zlt::PortInfo &port : zlt::findPorts(zlt::searchPatternsFromEnvironment(), false))
        if (::access(port.path.c_str(), F_OK) == 0)
            add(port.path);
    if (const char *network = std::getenv("ZLT_EXTCAP_LINES")) {
        std::string word;
        for (const char *p = network;; ++p) {
            if (*p && *p != ' ' && *p != ',') {
                word += *p;
                continue;
            }
            if (!word.empty())
                add(word);
            word.clear();
            if (!*p)
                break;
        }
    }
    return found;
}

// The interface's value in extcap's {key=value} text: braces and backslashes escaped.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '{' || c == '}' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void listInterfaces()
{
    std::printf("extcap {version=%s}{display=ZLT bus}\n", ZLT_VERSION);
    for (const Line &line : lines())
        std::printf("interface {value=%s}{display=ZLT bus on %s}\n", escaped(line.value).c_str(),
                    escaped(line.port).c_str());
}

void listDlts()
{
    std::printf("dlt {number=%d}{name=USER0}{display=ZLT bus frames}\n", kLinkType);
}

void listConfig(const Line &line)
{
    const bool network = zlt::isNetworkPort(line.port);
    std::printf("arg {number=0}{call=--rate}{display=Rate}{type=selector}"
                "{tooltip=The rate of the line; auto finds it}\n");
    for (const int32_t rate : zlt::protocol::kBaudRates)
        std::printf("value {arg=0}{value=%d}{display=%d baud}{default=%s}\n", rate, rate,
                    rate == 9600 ? "true" : "false");
    std::printf("value {arg=0}{value=auto}{display=find it}{default=false}\n");
    std::printf("arg {number=1}{call=--mode}{display=Mode}{type=radio}"
                "{tooltip=Poll the devices as the bus master, or listen to another master without a word}\n");
    std::printf("value {arg=1}{value=poll}{display=Poll the devices (this program is the master)}{default=true}\n");
    if (!network)
        std::printf("value {arg=1}{value=listen}{display=Listen only (another master drives the line)}"
                    "{default=false}\n");
}

// Replaces this process with zltctl capturing `line` into `fifo`.
int capture(const Line &line, const std::string &fifo, const std::string &rate, const std::string &mode)
{
    const char *env = std::getenv("ZLT_ZLTCTL");
    const std::string zltctl = env && *env ? env : "zltctl";
    std::vector<std::string> words{zltctl};
    if (mode == "listen") {
        // Quiet: Wireshark takes whatever an extcap program says on stderr for an error.
        words.insert(words.end(),
                     {"sniff", "--quiet", "--port", line.port, "--baud", rate.empty() ? "9600" : rate, fifo});
    } else {
        words.insert(words.end(), {"--port", line.port});
        if (rate != "auto")   // the scan tries the other rates by itself
            words.insert(words.end(), {"--baud", rate.empty() ? "9600" : rate});
        words.insert(words.end(), {"capture", fifo});
    }
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "zlt-extcap: cannot run %s: %s\n", zltctl.c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0)
            continue;
        std::string value;
        if (const size_t equals = word.find('='); equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
        } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            value = argv[++i];
        }
        options[word] = value;
    }
    if (options.count("--extcap-interfaces")) {
        listInterfaces();
        return 0;
    }
    const std::string name = options["--extcap-interface"];
    const Line *chosen = nullptr;
    const std::vector<Line> known = lines();
    for (const Line &line : known)
        if (line.value == name)
            chosen = &line;
    if (!chosen) {
        std::fprintf(stderr, "zlt-extcap: no ZLT line is called '%s' (zlt-extcap --extcap-interfaces lists them)\n",
                     name.c_str());
        return 2;
    }
    if (options.count("--extcap-dlts")) {
        listDlts();
        return 0;
    }
    if (options.count("--extcap-config")) {
        listConfig(*chosen);
        return 0;
    }
    if (options.count("--capture")) {
        if (options["--fifo"].empty()) {
            std::fprintf(stderr, "zlt-extcap: --capture needs --fifo PATH\n");
            return 2;
        }
        const std::string rate = options["--rate"];
        if (!rate.empty() && rate != "auto" && !zlt::protocol::isBaudRate(std::atoi(rate.c_str()))) {
            std::fprintf(stderr, "zlt-extcap: --rate is one of %s or auto, not '%s'\n",
                         zlt::protocol::baudRateList(" ").c_str(), rate.c_str());
            return 2;
        }
        const std::string mode = options["--mode"];
        if (!mode.empty() && mode != "poll" && mode != "listen") {
            std::fprintf(stderr, "zlt-extcap: --mode is poll or listen, not '%s'\n", mode.c_str());
            return 2;
        }
        return capture(*chosen, options["--fifo"], rate, mode);
    }
    std::fprintf(stderr, "zlt-extcap: give --extcap-interfaces, --extcap-dlts, --extcap-config or --capture\n");
    return 2;
}
