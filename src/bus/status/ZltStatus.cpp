#include "ZltStatus.h"

#include <algorithm>
#include <cstring>

namespace zlt {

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
    case ZLT_ERR_INVALID_ARGUMENT: return "Invalid argument";
    case ZLT_ERR_PORT_OPEN: return "Port cannot be opened";
    case ZLT_ERR_PORT_CONFIG: return "Port cannot be configured";
    case ZLT_ERR_PORT_IO: return "Port read or write failed";
    case ZLT_ERR_PORT_LOST: return "Port lost";
    case ZLT_ERR_LIBRARY: return "Driver library error";
    case ZLT_ERR_INTERNAL: return "Internal driver error";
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

namespace {

// Shortest piece a long word keeps at each end when its middle is cut out.
constexpr size_t kWordEnd = 24;
const std::string kCut = "...";

bool continuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Removes about `count` bytes from the middle of text[first, last) and puts
// kCut in their place, never splitting a UTF-8 character.
void cutMiddle(std::string &text, size_t first, size_t last, size_t count)
{
    size_t from = first + (last - first - count) / 2;
    size_t to = from + count;
    while (from > first && continuationByte(text[from]))
        --from;
    while (to < last && continuationByte(text[to]))
        ++to;
    text.replace(from, to - from, kCut);
}

// Shortens a text to at most `limit` bytes so that what it says about the
// cause stays in: long words (paths, as a rule) lose their middles first, the
// longest first; only then is the middle of the whole text cut out.
void fit(std::string &text, size_t limit)
{
    while (text.size() > limit) {
        size_t first = 0, last = 0;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find(' ', at), text.size());
            if (end - at > last - first) {
                first = at;
                last = end;
            }
            at = end + 1;
        }
        const size_t spare = last - first;
        if (spare <= 2 * kWordEnd + kCut.size())
            break;
        const size_t count = std::min(text.size() - limit + kCut.size(), spare - 2 * kWordEnd);
        cutMiddle(text, first, last, count);
    }
    if (text.size() > limit)
        cutMiddle(text, 0, text.size(), text.size() - limit + kCut.size());
}

} // namespace

int32_t LastError::set(int32_t status, const std::string &detail)
{
    m_status = status;
    m_text = statusName(status);
    if (!detail.empty())
        m_text += ": " + detail;
    fit(m_text, size_t(kErrorTextSize - 1));
    return status;
}

void LastError::clear()
{
    m_status = ZLT_OK;
    m_text = statusName(ZLT_OK);
}

void LastError::copyTo(char *buffer) const
{
    if (!buffer)
        return;
    const size_t n = std::min(m_text.size(), size_t(kErrorTextSize - 1));
    std::memcpy(buffer, m_text.data(), n);
    buffer[n] = '\0';
}

} // namespace zlt
