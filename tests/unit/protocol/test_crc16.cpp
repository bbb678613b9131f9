/*
 * Checks the CRC-16 routines against each other and against fixed values. The table step is
 * compared with a bit-by-bit step, and the sliced form with the table update for every length from
 * zero and several starting values. The whole-buffer crc16 is checked against a check value and
 * for its zero result once its own CRC is appended.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/crc16.h"
#include "protocol/crc16_sliced.h"

using namespace qel;

TEST(Crc16, CheckValueOfNineDigits)
{
    const char* s = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)), 0x4B37);
}

TEST(Crc16, TableMatchesBitwiseStepForEveryByteAndSeveralStates)
{
    // Five starting states times all 256 bytes give 1280 single-step comparisons; ASSERT stops at
    // the first mismatch, so one wrong entry doesn't flood the output.
    for (unsigned crc : {0x0000u, 0xFFFFu, 0x1234u, 0xA001u, 0x8000u})
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(crc16Step(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)),
                      crc16StepBitwise(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)));
}

TEST(Crc16, DataFollowedByItsCrcLowByteFirstChecksToZero)
{
    std::uint8_t buf[64];
    // n stays below 60, so buf[n + 1] is at most buf[60], inside the 64-byte buffer; n = 0 also
    // covers the CRC of empty input.
    for (int n = 0; n < 60; ++n) {
        for (int i = 0; i < n; ++i)
            buf[i] = static_cast<std::uint8_t>(i * 37 + n);
        const std::uint16_t crc = crc16(buf, static_cast<std::size_t>(n));
        buf[n] = static_cast<std::uint8_t>(crc & 0xFF);
        buf[n + 1] = static_cast<std::uint8_t>(crc >> 8);
        ASSERT_EQ(crc16(buf, static_cast<std::size_t>(n) + 2), 0) << n;
    }
}

TEST(Crc16, SlicedFormEqualsTheTableStepForEveryLengthAndStart)
{
    std::uint8_t buf[300];
    for (std::size_t i = 0; i < sizeof buf; ++i)
        buf[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (unsigned start : {0xFFFFu, 0x0000u, 0x4B37u, 0x8001u}) {
        // Offsets 1 and 3 start the input off a word boundary, and n runs up to the end of the
        // buffer from each offset.
        for (std::size_t offset : {0u, 1u, 3u}) {
            for (std::size_t n = 0; offset + n <= sizeof buf; ++n) {
                ASSERT_EQ(crc16Sliced(static_cast<std::uint16_t>(start), buf + offset, n),
                          crc16Update(static_cast<std::uint16_t>(start), buf + offset, n))
                    << "n=" << n << " offset=" << offset;
            }
        }
    }
    const char* s = "123456789";
    EXPECT_EQ(crc16Sliced(0xFFFF, reinterpret_cast<const std::uint8_t*>(s), 9), 0x4B37);
}
