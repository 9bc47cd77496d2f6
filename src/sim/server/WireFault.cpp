/*
 * Turns a text such as "late@5=300x1" into a WireFault: the leading name picks the kind, then each
 * '@', '=' or 'x' tag with its digits sets the address, value or count, and last the address and
 * rate are checked.
 */
#include "WireFault.h"

#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <cctype>
#include <utility>

namespace zlt::sim {

namespace {

const std::pair<const char *, WireFault::Kind> kKinds[] = {
    {"silence", WireFault::Kind::Silence},   {"flip", WireFault::Kind::FlipBit},
    {"truncate", WireFault::Kind::Truncate}, {"late", WireFault::Kind::Late},
    {"noise", WireFault::Kind::Noise},       {"wrong-address", WireFault::Kind::WrongAddress},
    {"baud", WireFault::Kind::OtherBaud},    {"hangup", WireFault::Kind::HangUp},
};

} // namespace

bool WireFault::parse(const std::string &text, WireFault &fault, std::string &error)
{
    // The name is the leading run of letters and hyphens: "wrong-address@3" gives "wrong-address".
    size_t end = 0;
    while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '-'))
        ++end;
    const std::string name = text.substr(0, end);
    bool known = false;
    for (const auto &[kindName, kind] : kKinds)
        if (name == kindName) {
            // Reset first, so address stays -1 and count and value stay 0 unless a tag sets them.
            fault = WireFault{};
            fault.kind = kind;
            known = true;
        }
    if (!known) {
        error = "unknown fault '" + name + "' in '" + text + "'";
        return false;
    }
    size_t at = end;
    while (at < text.size()) {
        const char tag = text[at++];
        size_t digits = at;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        // Each tag needs 1 to 9 digits, which keeps std::stoi within int32 range; no sign is read,
        // so numbers are never negative, and a repeated tag overwrites the earlier one.
        if (digits == at || digits - at > 9 || (tag != '@' && tag != '=' && tag != 'x')) {
            error = "cannot read '" + text.substr(at - 1) + "' in fault '" + text + "'";
            return false;
        }
        const int32_t number = std::stoi(text.substr(at, digits - at));
        if (tag == '@')
            fault.address = number;
        else if (tag == '=')
            fault.value = number;
        else
            fault.count = number;
        at = digits;
    }
    // Only the upper bound is checked, since -1 is the default and parsed numbers cannot be
    // negative.
    if (fault.address >= protocol::kAddressCount) {
        error = "address " + std::to_string(fault.address) + " is outside 0..14 in fault '" + text + "'";
        return false;
    }
    if (fault.kind == Kind::OtherBaud && fault.address < 0) {
        error = "fault '" + text + "' needs an address (baud@ADDRESS=RATE)";
        return false;
    }
    if (fault.kind == Kind::OtherBaud && !protocol::isBaudRate(fault.value)) {
        error = "fault '" + text + "' needs a rate of " + protocol::baudRateList(" or ") + " (baud@ADDRESS=RATE)";
        return false;
    }
    return true;
}

} // namespace zlt::sim
