#pragma once

#include <cstddef>
#include <cstdint>

namespace zlt::protocol {

// CRC-16/DNP: polynomial 0x3D65 (bit-reflected 0xA6BC), initial value 0,
// reflected input and output, final XOR 0xFFFF. "123456789" gives 0xEA82.
uint16_t crc16(const uint8_t *data, size_t size);

} // namespace zlt::protocol
