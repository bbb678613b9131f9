#include "protocol/crc16_sliced.h"

#include <array>

#include "protocol/crc16.h"

namespace qel {

namespace {
// kSlices[k][v]: the CRC change of byte v followed by k zero bytes, from a zero register.
using Slices = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Slices makeSlices()
{
    Slices t{};
    for (unsigned v = 0; v < 256; ++v) {
        std::uint16_t crc = static_cast<std::uint16_t>(v);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        t[0][v] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned v = 0; v < 256; ++v)
            t[k][v] = static_cast<std::uint16_t>((t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xFF]);
    return t;
}

constinit const Slices kSlices = makeSlices();
}  // namespace

std::uint16_t crc16Sliced(std::uint16_t crc, const std::uint8_t* p, std::size_t length)
{
    // The 16-bit register lines up with the first two bytes of each block of eight.
    while (length >= 8) {
        const unsigned x = crc ^ (p[0] | (static_cast<unsigned>(p[1]) << 8));
        crc =
            static_cast<std::uint16_t>(kSlices[7][x & 0xFF] ^ kSlices[6][x >> 8] ^ kSlices[5][p[2]] ^ kSlices[4][p[3]] ^
                                       kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]]);
        p += 8;
        length -= 8;
    }
    return crc16Update(crc, p, length);
}

}  // namespace qel
