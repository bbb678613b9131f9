#pragma once
// CRC-16 of the station frames: reflected polynomial 0x8005 (0xA001), start 0xFFFF,
// no final XOR. Sent low byte first, so a frame followed by its CRC checks to 0.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

extern const std::array<std::uint16_t, 256> kCrc16Table;

// One step: the running CRC and one byte give the new CRC.
inline std::uint16_t crc16Step(std::uint16_t crc, std::uint8_t byte)
{
    return static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ byte) & 0xFF]);
}

// Continues a running CRC over a buffer.
inline std::uint16_t crc16Update(std::uint16_t crc, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        crc = crc16Step(crc, data[i]);
    return crc;
}

// Whole-buffer form: starts from 0xFFFF.
inline std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    return crc16Update(0xFFFF, data, length);
}

// The bit-by-bit step the table is made from; kept for the tests.
std::uint16_t crc16StepBitwise(std::uint16_t crc, std::uint8_t byte);

}  // namespace qel
