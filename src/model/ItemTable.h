#pragma once

#include "bus/BusDriver.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zlt::items {

// How an item's value is written and read.
enum class Form {
    Integer,     // a signed 32-bit number
    Decimal,     // a single-precision number (the VL3's positions)
    Byte,        // 0..255, shown in hexadecimal
    Resolution,  // counts per turn, 2..65536; the T7 and VL3 registers hold 65536 as 0
    None,        // an action without a value (origin)
};

// The value of an item: `integer` for every form but Decimal.
struct Value {
    int32_t integer = 0;
    float decimal = 0;
};

// Where an item is read or written: the device's address and serial number
// (a new address is set by serial number) and the port, 0-based.
struct Target {
    int32_t address = 0;
    int32_t serial = 0;
    int32_t port = 0;
};

using Getter = int32_t (*)(BusDriver &, const Target &, Value &);
using Setter = int32_t (*)(BusDriver &, const Target &, const Value &);

// One item of one model. `name` is stable: command lines, MQTT topics and
// settings files use it.
struct Item {
    std::string_view name;
    int32_t model = 0;       // a DeviceTypeCode; 0: every model
    int32_t ports = 0;       // 0: the device as a whole; N: ports 1..N
    Form form = Form::Integer;
    int64_t low = 0;         // the range a set accepts (Integer, Byte, Resolution)
    int64_t high = 0;
    bool kept = false;       // a setting the device keeps across a power cycle
    Getter get = nullptr;    // nullptr: the item cannot be read
    Setter set = nullptr;    // nullptr: the item cannot be written
};

// Every item of every model, in the order a settings file lists them.
const std::vector<Item> &all();

// The item `name` of `model`, or nullptr when that model has no such item.
const Item *find(std::string_view name, int32_t model);

// Whether any model has an item `name` that can be written (`set`) or read.
bool known(std::string_view name, bool set);

// The position channels of a model: 1 for a T7, 2 for a VL3, 4 for a QC4, 0
// for a model without a position.
int32_t positionChannels(int32_t model);

} // namespace zlt::items
