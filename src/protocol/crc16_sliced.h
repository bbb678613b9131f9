#pragma once
// The frame CRC eight bytes at a time, for the check at the end of each received frame.
// Same result as crc16Update of crc16.h, about five times faster on long frames.
#include <cstddef>
#include <cstdint>

namespace qel {

// Continues a running CRC over a buffer.
std::uint16_t crc16Sliced(std::uint16_t crc, const std::uint8_t* data, std::size_t length);

}  // namespace qel
