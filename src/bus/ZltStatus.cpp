/*
 * Maps status codes to fixed texts. LastError holds the latest status and its text, and copyTo
 * writes that text, NUL-terminated, into a caller's buffer.
 */
#include "ZltStatus.h"

#include "BusDriver.h"

#include <algorithm>
#include <cstring>

namespace zlt {

// Every code outside the known set reads as "Unknown error", so any int32 gets a text.
const char *statusName(int32_t status)
{
    switch (status) {
    case ZLT_OK: return "No error";
    case ZLT_ERR_NOT_INITIALIZED: return "Bus not initialised";
    case ZLT_ERR_BAD_INDEX: return "No such device index";
    case ZLT_ERR_BAD_ADDRESS: return "Invalid bus address";
    case ZLT_ERR_BAD_PORT: return "Invalid port number";
    case ZLT_ERR_OUT_OF_RANGE: return "Value out of range";
    case ZLT_ERR_BAD_BAUD_RATE: return "Invalid baud rate";
    case ZLT_ERR_NO_SUCH_SERIAL: return "No device with that serial number";
    case ZLT_ERR_ADDRESS_IN_USE: return "Address in use";
    case ZLT_ERR_WRONG_MODEL: return "Wrong device model";
    case ZLT_ERR_NO_DEVICE: return "No device at that address";
    case ZLT_ERR_PORT_OPEN: return "Port cannot be opened";
    case ZLT_ERR_PORT_CONFIG: return "Port cannot be configured";
    case ZLT_ERR_PORT_IO: return "Port read or write failed";
    case ZLT_ERR_PORT_LOST: return "Port lost";
    case ZLT_ERR_LIBRARY: return "Driver library error";
    case ZLT_ERR_NO_ANSWER: return "No answer";
    case ZLT_ERR_BAD_CRC: return "Bad CRC";
    case ZLT_ERR_BAD_FRAME: return "Bad reply";
    case ZLT_ERR_NO_DEVICES: return "No devices found";
    case ZLT_ERR_NOT_CONFIRMED: return "Change not confirmed";
    case ZLT_ERR_DEVICE_REFUSED: return "Device refused the value";
    case ZLT_ERR_DEVICE_BUSY: return "Device busy";
    case ZLT_ERR_DEVICE_COMMAND: return "Command not supported by the device";
    case ZLT_ERR_DEVICE_FAULT: return "Device fault";
    default: return "Unknown error";
    }
}

// The text is the status name, followed by ": detail" only when the detail is not empty. The
// status is returned so a caller can record and return it in one step.
int32_t LastError::set(int32_t status, const std::string &detail)
{
    m_status = status;
    m_text = statusName(status);
    if (!detail.empty())
        m_text += ": " + detail;
    return status;
}

void LastError::clear()
{
    m_status = ZLT_OK;
    m_text = statusName(ZLT_OK);
}

// A null buffer gets nothing.
void LastError::copyTo(char *buffer) const
{
    if (!buffer)
        return;
    // At most kErrorTextSize - 1 characters are copied, so the NUL always lands inside the buffer.
    // A longer text keeps only its head.
    const size_t n = std::min(m_text.size(), size_t(kErrorTextSize - 1));
    std::memcpy(buffer, m_text.data(), n);
    buffer[n] = '\0';
}

} // namespace zlt
