/*
 * A table of each readable or writable item of each device model, with the form and accepted range
 * of its value, its port count, whether the device keeps it across a power cycle, and the
 * BusDriver calls that read and write it. Callers look an item up with find by name and model,
 * then call its get or set with a Target and a Value. Entries with model 0 match any model, and
 * find returns the first match, so the order of kItems decides which entry wins. The T7 and VL3
 * resolutions are converted between counts and register values in both directions; the QC4's is
 * passed through as an Integer.
 */
#include "ItemTable.h"
#include "Resolution.h"

#include "DeviceTable.h"

#include <algorithm>

namespace zlt::items {

namespace {

// The bounds are 64-bit so that the full signed 32-bit range and the resolution's 65536 fit in the
// same low and high fields as the byte range.
constexpr int64_t kInt32Low = INT32_MIN;
constexpr int64_t kInt32High = INT32_MAX;
constexpr int64_t kResolutionLow = Resolution::kLowest;
constexpr int64_t kResolutionHigh = Resolution::kHighest;

// Turns the register value a getter left in v.integer into counts per turn and passes the driver's
// status through unchanged: a register holding 0 becomes 65536, and one holding 1000 stays 1000.
int32_t fromRegister(int32_t status, Value &v)
{
    v.integer = Resolution::fromRegister(v.integer).counts();
    return status;
}

// Lookups scan this list in order and stop at the first match, so a model's own entry must come
// before any model-0 entry of the same name; all() also returns the entries in this order.
const std::vector<Item> kItems{
    // T7 absolute encoder.
    {"position", TypeT7, 0, Form::Integer, kInt32Low, kInt32High, false,
     [](BusDriver &d, const Target &t, Value &v) { return d.T7GetPosition(t.address, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.T7SetPosition(t.address, v.integer); }},
    {"mode", TypeT7, 0, Form::Byte, 0, 255, true,
     [](BusDriver &d, const Target &t, Value &v) { return d.T7GetMode(t.address, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.T7SetMode(t.address, v.integer); }},
    {"resolution", TypeT7, 0, Form::Resolution, kResolutionLow, kResolutionHigh, true,
     [](BusDriver &d, const Target &t, Value &v) { return fromRegister(d.T7GetResolution(t.address, v.integer), v); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.T7SetResolution(t.address, Resolution(v.integer).toRegister()); }},
    {"origin", TypeT7, 0, Form::None, 0, 0, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &) { return d.T7SetOrigin(t.address); }},

    // QC4 four-port counter.
    {"position", TypeQC4, 4, Form::Integer, kInt32Low, kInt32High, false,
     [](BusDriver &d, const Target &t, Value &v) { return d.QC4GetPosition(t.address, t.port, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.QC4SetPosition(t.address, t.port, v.integer); }},
    {"mode", TypeQC4, 0, Form::Byte, 0, 255, true,
     [](BusDriver &d, const Target &t, Value &v) { return d.QC4GetMode(t.address, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.QC4SetMode(t.address, v.integer); }},
    {"resolution", TypeQC4, 4, Form::Integer, kResolutionLow, kResolutionHigh, true,
     [](BusDriver &d, const Target &t, Value &v) { return d.QC4GetResolution(t.address, t.port, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.QC4SetResolution(t.address, t.port, v.integer); }},
    {"cmr", TypeQC4, 4, Form::Byte, 0, 255, true,
     [](BusDriver &d, const Target &t, Value &v) { return d.QC4GetCMR(t.address, t.port, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.QC4SetCMR(t.address, t.port, v.integer); }},
    {"origin", TypeQC4, 4, Form::None, 0, 0, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &) { return d.QC4Reset(t.address, t.port); }},

    // VL3 dual display with digital I/O.
    {"position", TypeVL3, 2, Form::Decimal, 0, 0, false,
     [](BusDriver &d, const Target &t, Value &v) {
         // Ports are 0-based here: port 0 is the first display, and any other port is the second.
         // The entry declares two ports.
         return t.port == 0 ? d.VL3GetPosition1(t.address, v.decimal) : d.VL3GetPosition2(t.address, v.decimal);
     },
     [](BusDriver &d, const Target &t, const Value &v) {
         return t.port == 0 ? d.VL3SetPosition1(t.address, v.decimal) : d.VL3SetPosition2(t.address, v.decimal);
     }},
    {"mode", TypeVL3, 0, Form::Byte, 0, 255, true,
     [](BusDriver &d, const Target &t, Value &v) { return d.VL3GetMode(t.address, v.integer); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.VL3SetMode(t.address, v.integer); }},
    {"resolution", TypeVL3, 0, Form::Resolution, kResolutionLow, kResolutionHigh, true,
     [](BusDriver &d, const Target &t, Value &v) { return fromRegister(d.VL3GetResolution(t.address, v.integer), v); },
     [](BusDriver &d, const Target &t, const Value &v) { return d.VL3SetResolution(t.address, Resolution(v.integer).toRegister()); }},
    {"inputs", TypeVL3, 0, Form::Byte, 0, 255, false,
     [](BusDriver &d, const Target &t, Value &v) { return d.VL3GetInput(t.address, v.integer); }, nullptr},
    {"output", TypeVL3, 0, Form::Byte, 0, 255, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.VL3SetOutput(t.address, v.integer); }},
    {"origin", TypeVL3, 0, Form::None, 0, 0, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &) { return d.VL3SetOrigin(t.address); }},

    // W6 motor and I/O module.
    {"inputs", TypeW6, 0, Form::Byte, 0, 255, false,
     [](BusDriver &d, const Target &t, Value &v) { return d.W6GetInput(t.address, v.integer); }, nullptr},
    {"output", TypeW6, 0, Form::Byte, 0, 255, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.W6SetOutput(t.address, v.integer); }},
    {"motors", TypeW6, 0, Form::Byte, 0, 255, false, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.W6SetMotors(t.address, v.integer); }},
    // What the outputs and motors are after a power cycle: kept, but the
    // device cannot be asked for them.
    {"initial_output", TypeW6, 0, Form::Byte, 0, 255, true, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.W6SetInitialOutput(t.address, v.integer); }},
    {"initial_motors", TypeW6, 0, Form::Byte, 0, 255, true, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.W6SetInitialMotors(t.address, v.integer); }},

    // Every model: the bus address, set by serial number.
    {"address", 0, 0, Form::Integer, 0, kMaxAddress, true, nullptr,
     [](BusDriver &d, const Target &t, const Value &v) { return d.SetDeviceAddress(t.serial, v.integer); }},
};

} // namespace

// kItems is a const static vector, so the reference and the item pointers taken from it stay valid
// for the life of the program.
const std::vector<Item> &all()
{
    return kItems;
}

// A linear scan in which a model-0 entry matches any model. For example, find("address", TypeT7)
// returns the shared address entry, and find("position", TypeW6) returns nullptr because the W6
// has no position.
const Item *find(std::string_view name, int32_t model)
{
    const auto it = std::find_if(kItems.begin(), kItems.end(), [&](const Item &item) {
        return item.name == name && (item.model == model || item.model == 0);
    });
    return it == kItems.end() ? nullptr : &*it;
}

// The model is ignored here, and only the needed direction counts: known("inputs", true) is false
// because no inputs entry has a setter, and known("output", false) is false because no output
// entry has a getter.
bool known(std::string_view name, bool set)
{
    return std::any_of(kItems.begin(), kItems.end(),
                       [&](const Item &item) { return item.name == name && (set ? item.set != nullptr : item.get != nullptr); });
}

// Derived from the position entry. Its ports value of 0 means the device as a whole, so one
// channel (T7); otherwise it is the port count (2 for the VL3, 4 for the QC4). A model without a
// position entry, such as the W6, gets 0.
int32_t positionChannels(int32_t model)
{
    const Item *position = find("position", model);
    if (!position)
        return 0;
    return position->ports == 0 ? 1 : position->ports;
}

} // namespace zlt::items
