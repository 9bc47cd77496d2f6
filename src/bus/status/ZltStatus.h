#pragma once

#include <cstdint>
#include <string>

namespace zlt {

// Size of the buffer that GetLastErrorText fills.
inline constexpr int kErrorTextSize = 512;

// Driver status codes. 0 is success; the others come in bands so a caller can
// tell the kind of failure from the number alone:
//   1..99    argument or state: the caller asked for something the bus cannot do
//   100..199 port or operating system: the serial line, a library, the OS
//   200..299 link or protocol: nothing or garbage came back over the wire
//   300..399 device status: the device answered and refused
// The numbers are stable; new codes are added, never renumbered.
enum ZltStatus : int32_t {
    ZLT_OK = 0,

    ZLT_ERR_NOT_INITIALIZED = 1,  // no bus open
    ZLT_ERR_BAD_INDEX = 2,        // device table index outside 0..count-1
    ZLT_ERR_BAD_ADDRESS = 3,      // bus address outside 0..14
    ZLT_ERR_BAD_PORT = 4,         // QC4 port outside 0..3
    ZLT_ERR_OUT_OF_RANGE = 5,     // value out of range for the register
    ZLT_ERR_BAD_BAUD_RATE = 6,    // not one of the five rates
    ZLT_ERR_NO_SUCH_SERIAL = 7,   // no device with that serial number
    ZLT_ERR_ADDRESS_IN_USE = 8,   // another device already has the address
    ZLT_ERR_WRONG_MODEL = 9,      // the device at the address is another model
    ZLT_ERR_NO_DEVICE = 10,       // no device known at the address
    ZLT_ERR_INVALID_ARGUMENT = 11, // an argument no call accepts, such as a NULL out-pointer

    ZLT_ERR_PORT_OPEN = 100,      // the port cannot be opened
    ZLT_ERR_PORT_CONFIG = 101,    // the port refuses the line settings
    ZLT_ERR_PORT_IO = 102,        // a read or write on the port failed
    ZLT_ERR_PORT_LOST = 103,      // the port went away (unplugged, hung up)
    ZLT_ERR_LIBRARY = 110,        // a driver library cannot be loaded or lacks a function
    ZLT_ERR_INTERNAL = 111,       // the driver failed inside (out of memory, an unexpected error)

    ZLT_ERR_NO_ANSWER = 200,      // the device did not answer in time
    ZLT_ERR_BAD_CRC = 201,        // the answer failed its CRC check
    ZLT_ERR_BAD_FRAME = 202,      // the answer was malformed or truncated
    ZLT_ERR_NO_DEVICES = 203,     // nothing answered during the scan
    ZLT_ERR_NOT_CONFIRMED = 204,  // a change could not be confirmed by reading it back

    ZLT_ERR_DEVICE_REFUSED = 300, // the device refused the value
    ZLT_ERR_DEVICE_BUSY = 301,    // the device is busy
    ZLT_ERR_DEVICE_COMMAND = 302, // the device does not know the command
    ZLT_ERR_DEVICE_FAULT = 303,   // the device reports an internal fault
};

// Short English name of a status, used as the start of every error text.
const char *statusName(int32_t status);

// The last error a driver saw: its code and a text made where it happened,
// naming the operation, address, value or port involved.
class LastError {
public:
    // Records the failure and returns its code, so a driver can write
    // `return m_error.set(ZLT_ERR_NO_ANSWER, "...")`.
    int32_t set(int32_t status, const std::string &detail);
    void clear();

    int32_t status() const { return m_status; }
    const std::string &text() const { return m_text; }

    // Copies the text, NUL-terminated, into a buffer of kErrorTextSize bytes.
    void copyTo(char *buffer) const;

private:
    int32_t m_status = ZLT_OK;
    std::string m_text = "No error";
};

} // namespace zlt
