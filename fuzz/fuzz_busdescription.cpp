// libFuzzer target for the bus description: any text gives either a bus or
// one error line that names the source and the line, and every bus it gives
// can be run: each device read, set and moved along the clock (wrapping
// included) without going out of range.

#include "sim/BusDescription.h"

#include <cstdlib>
#include <string>

using namespace zlt::sim;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads every channel of a device at a few clock readings, the last one past
// the clock's wrap, and sets the positions once in between.
void exercise(SimDevice device)
{
    const uint32_t times[] = {0u, 999u, 86'400'000u, 4'294'967'000u, 1000u};
    for (const uint32_t now : times) {
        switch (device.type()) {
        case kTypeT7:
            device.strobeT7(now);
            (void)device.readT7(now);
            break;
        case kTypeQC4:
            for (int port = 0; port < 4; ++port)
                (void)device.readQC4(port, now);
            break;
        case kTypeVL3:
            (void)device.readVL3(0, now);
            (void)device.readVL3(1, now);
            break;
        default:
            break;
        }
        if (now == 86'400'000u) {
            device.setT7Position(-1, now);
            device.setQC4Position(3, INT32_MIN, now);
            device.setVL3Position(1, -1e30f, now);
        }
    }
    device.powerOn(0);
    check(device.latched == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string error = "unchanged";
    const auto bus = BusDescription::parse(text, "fuzz.txt", error);
    if (!bus) {
        // One line, "fuzz.txt:N: problem", with N a line of the text.
        check(error.rfind("fuzz.txt:", 0) == 0);
        const size_t line = std::strtoul(error.c_str() + 9, nullptr, 10);
        size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        check(line >= 1 && line <= lines);
        return 0;
    }
    check(error.empty());
    for (const SimDevice &device : bus->devices) {
        check(device.identity.address >= 0 && device.identity.address <= 255);
        exercise(device);
    }
    return 0;
}
