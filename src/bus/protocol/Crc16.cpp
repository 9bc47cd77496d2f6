/*
 * Reflected table-driven CRC-16: a 256-entry table built at compile time, then one lookup per byte
 * and a final complement.
 */
#include "Crc16.h"

#include <array>

namespace zlt::protocol {

namespace {

constexpr std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA6BC) : uint16_t(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

uint16_t crc16(const uint8_t *data, size_t size)
{
    uint16_t crc = 0;
    // The low byte of the CRC XOR the data byte picks the entry, and the high byte shifts down.
    for (size_t i = 0; i < size; ++i)
        crc = uint16_t((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return uint16_t(~crc);
}

} // namespace zlt::protocol
