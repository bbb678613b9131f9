/*
 * Builds the byte-wise lookup table for the frame CRC from the same bit-by-bit rule that
 * crc16StepBitwise applies.
 */
#include "protocol/crc16.h"

#include <array>

namespace qel {

std::uint16_t crc16StepBitwise(std::uint16_t crc, std::uint8_t byte)
{
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

namespace {
constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t crc = static_cast<std::uint16_t>(n);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        // t[n] is register value n shifted through eight bits, so crc16Step needs one lookup per
        // byte.
        t[n] = crc;
    }
    return t;
}
}  // namespace

constinit const std::array<std::uint16_t, 256> kCrc16Table = makeTable();

}  // namespace qel
