/*
 * Tests the monitor tool in both directions: buildCommandRecord lays a Command out as a fixed-size
 * little-endian record, and formatNotification turns received notification bytes into one text
 * line. The line's form is chosen from the byte length together with the leading code, and
 * anything that matches no known pair is marked unknown. Local put32 and get32 build and read
 * words, so expectations do not rest on the code under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel-monitor/monitor_records.h"

using namespace qel::mon;

namespace {

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// p[3] is widened before the 24-bit shift so a byte of 0x80 or more cannot reach the sign bit of
// int.
std::uint32_t get32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The record starts with its own fixed code 0xA5B7, while the command code 0xB09F goes to offset
// 28.
TEST(MonitorRecords, CommandRecordLayout)
{
    Command c;
    c.code = 0xB09F;
    c.tab = "123aaa";
    c.fab = 0x1122334455667788ULL;
    c.selector = 5;
    c.p1 = 0x77;
    c.p2 = -1;
    c.p3 = 3;
    c.data[0] = 0x00011234;
    c.data[23] = 0x5678;
    std::uint8_t r[kCommandRecordSize];
    // Prefills with 0xEE so any byte the builder does not write shows up in the zero checks.
    std::memset(r, 0xEE, sizeof r);
    buildCommandRecord(c, r);

    EXPECT_EQ(r[0], 0xB7);
    EXPECT_EQ(r[1], 0xA5);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[3], 0x00);
    EXPECT_EQ(std::memcmp(r + 4, "123aaa", 6), 0);
    // The FabNum is split low word first: 12 holds the low half and 16 the high half.
    EXPECT_EQ(get32(r + 12), 0x55667788u);
    EXPECT_EQ(get32(r + 16), 0x11223344u);
    EXPECT_EQ(get32(r + 20), 5u);
    EXPECT_EQ(get32(r + 28), 0xB09Fu);
    EXPECT_EQ(get32(r + 32), 0x77u);
    // p2 = -1 is stored as its two's complement word.
    EXPECT_EQ(get32(r + 36), 0xFFFFFFFFu);
    EXPECT_EQ(get32(r + 40), 3u);
    EXPECT_EQ(get32(r + 68), 0x00011234u);
    // data[k] sits at 68 + 4k, so data[23] ends at 163 and the record is zero from 164 on.
    EXPECT_EQ(get32(r + 68 + 23 * 4), 0x5678u);
    // Everything the record does not define is zero.
    for (std::size_t i : {10u, 11u, 24u, 27u, 44u, 67u, 164u, 203u})
        EXPECT_EQ(r[i], 0) << i;
}

// Offsets 32 to 104 print as a1 to a4, then a6 to a16, with no a5; values are decimal, so 0x3404
// prints as 13316 and 0x13 as 19; st comes from offset 24.
TEST(MonitorRecords, StatusNotificationLine)
{
    std::uint8_t n[kNotificationSize] = {};
    put32(n, 0xA5B6);
    std::memcpy(n + 4, "001aaa", 6);
    put32(n + 28, 3155889600u);
    const int offsets[] = {32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 92, 96, 100, 104};
    // -12 at 104 must print signed.
    const std::int32_t values[] = {1, 2, 3, 0, 0x3404, 0x13, 3900, 19, 21, 23, 25, 12100, 4150, 4990, -12};
    for (int i = 0; i < 15; ++i)
        put32(n + offsets[i], static_cast<std::uint32_t>(values[i]));
    EXPECT_EQ(formatNotification(n, sizeof n),
              "A5B6 tab=001aaa ts=3155889600 st=0 a1=1 a2=2 a3=3 a4=0 a6=13316 a7=19 a8=3900 a9=19 "
              "a10=21 a11=23 a12=25 a13=12100 a14=4150 a15=4990 a16=-12");
}

TEST(MonitorRecords, AliveReplyAndBlockLines)
{
    std::uint8_t n[kNotificationSize] = {};
    put32(n, 0xA5CC);
    std::memcpy(n + 4, "003002", 6);
    put32(n + 28, 7);
    put32(n + 32, 4095);
    // Alive lines print only a1 to a4, a6 and a7, with a6 read from 52 and a7 from 48.
    put32(n + 48, 77);  // a7 comes before a6 in the alive record
    put32(n + 52, 66);
    EXPECT_EQ(formatNotification(n, sizeof n), "A5CC tab=003002 ts=7 a1=4095 a2=0 a3=0 a4=0 a6=66 a7=77");

    std::memset(n, 0, sizeof n);
    put32(n, 0xA511);
    std::memcpy(n + 4, "003001", 6);
    // Exceeds 32 bits, so the expected line proves both halves are joined into one decimal FabNum.
    const std::uint64_t fab = 7000030001ULL;
    put32(n + 12, static_cast<std::uint32_t>(fab));
    put32(n + 16, static_cast<std::uint32_t>(fab >> 32));
    put32(n + 24, 3);
    put32(n + 28, 9);
    put32(n + 76, 0x02);
    put32(n + 80, 0x7A);
    put32(n + 84, 5);
    put32(n + 88, 6);
    // cls prints in hex from offset 80, code from 76, st from 24, and w5 and w7 from 84 and 88.
    EXPECT_EQ(formatNotification(n, sizeof n), "A511 tab=003001 ts=9 cls=7A code=2 fab=7000030001 st=3 w5=5 w7=6");

    std::uint8_t b[kBlockNotificationSize] = {};
    put32(b, 0xA5CB);
    b[4] = '0';
    // Bytes outside ASCII print as \xHH and the TabNum stops at the first zero byte.
    b[5] = 0xC0;  // a byte beyond ASCII, then the end of the text
    for (int i = 0; i < 16; ++i)
        b[28 + i] = static_cast<std::uint8_t>(i);
    // val comes from offset 20; data is all 64 bytes from 28 as 128 hex digits, here 16 set bytes
    // and 48 zeros.
    EXPECT_EQ(formatNotification(b, sizeof b),
              "A5CB tab=0\\xC0 val=0 data=000102030405060708090A0B0C0D0E0F" + std::string(96, '0'));
}

// A status code is known only at 220 bytes and a block code only at 92; below four bytes no code
// is printed at all.
TEST(MonitorRecords, AnythingElseIsMarkedUnknown)
{
    std::uint8_t n[kNotificationSize] = {};
    put32(n, 0xA5B6);
    EXPECT_EQ(formatNotification(n, 100), "? len=100 code=A5B6");
    EXPECT_EQ(formatNotification(n, 2), "? len=2");
    EXPECT_EQ(formatNotification(n, kBlockNotificationSize), "? len=92 code=A5B6");
    put32(n, 0xA5BB);
    EXPECT_EQ(formatNotification(n, kNotificationSize), "? len=220 code=A5BB");
}
