/*
 * Converts between driver status codes and the reply status byte, and packs 32-bit payload values.
 * It also derives frame sizes and line times from the command table. A status found in kStatuses
 * travels as its one-byte code; any other goes as Extended, with the status in a 4-byte payload.
 */
#include "Commands.h"

#include "bus/status/ZltStatus.h"

#include "Frame.h"

#include <algorithm>
#include <cstring>

namespace zlt::protocol {

namespace {

struct StatusPair {
    WireStatus wire;
    int32_t status;
};

constexpr StatusPair kStatuses[] = {
    {WireStatus::Ok, ZLT_OK},
    {WireStatus::OutOfRange, ZLT_ERR_OUT_OF_RANGE},
    {WireStatus::BadPort, ZLT_ERR_BAD_PORT},
    {WireStatus::WrongModel, ZLT_ERR_WRONG_MODEL},
    {WireStatus::Refused, ZLT_ERR_DEVICE_REFUSED},
    {WireStatus::Busy, ZLT_ERR_DEVICE_BUSY},
    {WireStatus::UnknownCommand, ZLT_ERR_DEVICE_COMMAND},
    {WireStatus::Fault, ZLT_ERR_DEVICE_FAULT},
    {WireStatus::BadRequest, ZLT_ERR_BAD_FRAME},
    {WireStatus::AddressInUse, ZLT_ERR_ADDRESS_IN_USE},
};

} // namespace

uint8_t wireStatusFor(int32_t status, std::vector<uint8_t> &payload)
{
    for (const StatusPair &pair : kStatuses)
        if (pair.status == status)
            return uint8_t(pair.wire);
    // The payload is replaced only for Extended: status 42 gives payload 42 0 0 0 and status byte
    // 0xFE.
    payload.clear();
    putValue(payload, status);
    return uint8_t(WireStatus::Extended);
}

int32_t statusFromWire(uint8_t code, const std::vector<uint8_t> &payload)
{
    if (code == uint8_t(WireStatus::Extended)) {
        if (payload.size() != 4)
            return -1;
        const int32_t status = getValue(payload, 0);
        // Zero and negative values are rejected, since Ok has its own byte.
        return status > 0 ? status : -1;
    }
    for (const StatusPair &pair : kStatuses)
        if (uint8_t(pair.wire) == code)
            return pair.status;
    return -1;
}

// Appends little-endian: 0x01020304 becomes 4 3 2 1.
void putValue(std::vector<uint8_t> &payload, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back(uint8_t(v >> shift));
}

// `index` counts values, not bytes; the caller must ensure 4 * index + 4 bytes exist, as nothing
// here checks it.
int32_t getValue(const std::vector<uint8_t> &payload, size_t index)
{
    const uint8_t *p = payload.data() + index * 4;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int32_t floatToBits(float value)
{
    int32_t bits;
    // memcpy copies the float's bits without breaking aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsToFloat(int32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isBaudRate(int32_t baud)
{
    return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

std::string baudRateList(const char *lastJoin)
{
    std::string text;
    for (size_t i = 0; i < kBaudRates.size(); ++i) {
        // `lastJoin` goes only before the last rate; the others are joined with a comma.
        if (i > 0)
            text += i + 1 == kBaudRates.size() ? lastJoin : ", ";
        text += std::to_string(kBaudRates[i]);
    }
    return text;
}

int64_t wireTimeUs(size_t bytes, int32_t baud)
{
    if (baud <= 0)
        return 0;
    // Rounds up: 11 bytes at 9600 baud take 110000000 / 9600 = 11458.3, so 11459 µs.
    return (int64_t(bytes) * kBitsPerByte * 1000000 + baud - 1) / baud;
}

size_t requestSize(const CommandInfo &info)
{
    return kHeaderSize + 4u * info.requestValues + kCrcSize;
}

size_t replySize(const CommandInfo &info)
{
    return kHeaderSize + 4u * info.replyValues + kCrcSize;
}

int64_t slotTimeUs(int32_t baud)
{
    // One slot is the line time of a successful IdentifyAll reply (three values) plus the quiet
    // guard between replies.
    return wireTimeUs(replySize(commandInfo(Command::IdentifyAll)), baud) + kSlotGuardUs;
}

} // namespace zlt::protocol
