/*
 * Checks byte for byte the records the Notifier sends through a recording sender: 220-byte status,
 * alive and reply records, and 92-byte block records. Each expected record starts as zeros, and
 * Record writes little-endian words, text and raw bytes at fixed offsets; the result is compared
 * as hex with the last datagram sent. The notifier keeps its 220-byte record between calls, and
 * each kind of notification rewrites only some fields, so several tests depend on the order of
 * calls and expect fields left from an earlier notification. The fixture clock is fixed, so the
 * time stamp at offset 28 is known.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/inet.h"
#include "protocol/notifier.h"
#include "protocol_test_util.h"
#include "support/fakes.h"

using namespace qel;
using namespace qel::test;

namespace {

// An expected record, filled field by field.
struct Record {
    // Zero until a field is written, so every byte a test leaves unset asserts that the sent
    // record holds zero there.
    Bytes b;
    explicit Record(std::size_t n) : b(n, 0) {}
    // Writes v low byte first, so 0xA5B6 at offset 0 becomes B6 A5 00 00; off + 4 must not exceed
    // the size given to the constructor.
    Record& u32(std::size_t off, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    // Copies strlen(s) bytes without the terminator; the rest of the field stays zero from
    // construction.
    Record& text(std::size_t off, const char* s)
    {
        std::memcpy(b.data() + off, s, std::strlen(s));
        return *this;
    }
    // Copies all of v, so the caller must keep off + v.size() within the record.
    Record& bytes(std::size_t off, const Bytes& v)
    {
        std::memcpy(b.data() + off, v.data(), v.size());
        return *this;
    }
};

// The stamp the fixture clock yields, and the first case of the time stamp test below.
constexpr std::uint32_t kNoon2000 = 3155889600u;  // 2000-01-01 12:00:00

class NotifierTest : public ::testing::Test {
protected:
    FakeClock clock;
    RecordingSender socket;
    // Declared after clock and socket, which it takes by reference, so both are constructed before
    // it.
    Notifier notifier{socket, clock};

    // Every test starts with stamp kNoon2000 unless it sets the clock again.
    NotifierTest() { clock.set(2000, 1, 1, 12, 0, 0); }

    // Bytes of the most recent datagram; tests call it only after something has been sent.
    const Bytes& last() const { return socket.sent.back().bytes; }
};

// Returns first, first + 1, ... truncated to a byte, so counting(48, 0x10) gives 0x10 through
// 0x3F.
Bytes counting(std::size_t n, std::uint8_t first)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

}  // namespace

// Field fourth is not given, so offset 44 is zero; offsets 76 to 91 are untouched by a status and
// stay zero.
TEST_F(NotifierTest, StatusRecordIsByteExactAndGoesToTheMonitorPortOnLoopback)
{
    notifier.NotifyStatus({.tabNum = "001aaa",
                           .state = 0x0102,
                           .nsp1 = 3,
                           .nsp2 = 4,
                           .eventCode = 0x3404,
                           .mode = 0x55,
                           .reading = 1234,
                           .further19 = 19,
                           .further21 = 21,
                           .further23 = 23,
                           .further25 = 25,
                           .upw = 60000,
                           .uzr = 59000,
                           .u5v = 5000,
                           .gr = -12});
    ASSERT_EQ(socket.sent.size(), 1u);
    // The address is compared in network byte order.
    EXPECT_EQ(socket.sent[0].address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(socket.sent[0].port, 4011);

    Record r(220);
    r.u32(0, 0xA5B6).text(4, "001aaa").u32(28, kNoon2000);
    r.u32(32, 0x0102).u32(36, 3).u32(40, 4).u32(44, 0);
    r.u32(48, 0x3404).u32(52, 0x55).u32(56, 1234).u32(60, 19);
    r.u32(64, 21).u32(68, 23).u32(72, 25);
    // gr = -12 travels as its two's complement word 0xFFFFFFF4.
    r.u32(92, 60000).u32(96, 59000).u32(100, 5000).u32(104, static_cast<std::uint32_t>(-12));
    EXPECT_EQ(hex(last()), hex(r.b));
    // Checks the wire order directly, independent of Record::u32.
    EXPECT_EQ(hex(last().data(), 4), "B6 A5 00 00");
    // record220() exposes the notifier's kept record, which must equal what was just sent.
    EXPECT_EQ(std::memcmp(notifier.record220(), last().data(), 220), 0);
}

// The alive record writes its first argument at 32, its last argument at 48 and the one before it
// at 52, the reverse of a status; it zeroes 56 and 60 and keeps 64 to 72 and 92 to 104.
TEST_F(NotifierTest, AliveRecordSwapsA6AndA7AndClearsTheNextTwo)
{
    notifier.NotifyStatus({.tabNum = "999999",
                           .state = 1,
                           .nsp1 = 2,
                           .nsp2 = 3,
                           .fourth = 4,
                           .eventCode = 6,
                           .mode = 7,
                           .reading = 8,
                           .further19 = 9,
                           .further21 = 10,
                           .further23 = 11,
                           .further25 = 12,
                           .upw = 13,
                           .uzr = 14,
                           .u5v = 15,
                           .gr = 16});
    notifier.NotifyAlive(4095, 0, 0, 0, "123aaa", 0x66, 0x77);

    Record r(220);
    r.u32(0, 0xA5CC).text(4, "123aaa").u32(28, kNoon2000);
    // 0x77 (the last argument) lands at 48 and 0x66 at 52; 56 and 60, which held 8 and 9, come out
    // zero.
    r.u32(32, 4095).u32(48, 0x77).u32(52, 0x66);
    // Left as the status notification before it left them.
    r.u32(64, 10).u32(68, 11).u32(72, 12).u32(92, 13).u32(96, 14).u32(100, 15).u32(104, 16);
    EXPECT_EQ(hex(last()), hex(r.b));
}

TEST_F(NotifierTest, RepliesOfClass7AAnd79AndTheFieldsTheyLeaveAsTheyWere)
{
    notifier.NotifyStatus({.tabNum = "000001",
                           .state = 1,
                           .nsp1 = 2,
                           .nsp2 = 3,
                           .fourth = 4,
                           .eventCode = 6,
                           .mode = 7,
                           .reading = 8,
                           .further19 = 9,
                           .further21 = 10,
                           .further23 = 11,
                           .further25 = 12,
                           .upw = 13,
                           .uzr = 14,
                           .u5v = 15,
                           .gr = 16});
    // The 64-bit FabNum goes little-endian to 12..19 (0x11 first), 42 goes to 24, the code to 76,
    // the class to 80 and the two last words to 84 and 88; the status values at 32..60 are
    // cleared.
    notifier.NotifyReply(0x7A, 0x83, "000002", 0x8877665544332211ull, 42, 0xBEEF, 0x1234);

    Record r7a(220);
    r7a.u32(0, 0xA511).text(4, "000002").bytes(12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    r7a.u32(24, 42).u32(28, kNoon2000);
    r7a.u32(64, 10).u32(68, 11).u32(72, 12);  // status values 64..72 are not the reply's
    r7a.u32(76, 0x83).u32(80, 0x7A).u32(84, 0xBEEF).u32(88, 0x1234);
    r7a.u32(92, 13).u32(96, 14).u32(100, 15).u32(104, 16);
    EXPECT_EQ(hex(last()), hex(r7a.b));

    // Ten seconds later, so the following records carry kNoon2000 + 10.
    clock.set(2000, 1, 1, 12, 0, 10);
    // Fills 32..63 with new values only for the 0x79 reply to clear them again.
    notifier.NotifyStatus({.tabNum = "000009",
                           .state = 101,
                           .nsp1 = 102,
                           .nsp2 = 103,
                           .fourth = 104,
                           .eventCode = 106,
                           .mode = 107,
                           .reading = 108,
                           .further19 = 109,
                           .further21 = 10,
                           .further23 = 11,
                           .further25 = 12,
                           .upw = 13,
                           .uzr = 14,
                           .u5v = 15,
                           .gr = 16});
    // Called with class, code and TabNum only; r79 starts as a copy of r7a because the FabNum and
    // the words at 84 and 88 stay as the 0x7A reply left them.
    notifier.NotifyReply(0x79, 0xA1, "000003");
    Record r79 = r7a;
    r79.u32(0, 0xA511).text(4, "000003").u32(28, kNoon2000 + 10).u32(76, 0xA1).u32(80, 0x79);
    r79.u32(24, 0);  // the status notification between them set the station number to 0
    // Bytes 32..63 cleared again although a status had filled them; FabNum and words 5
    // and 7 stay from the 0x7A reply.
    EXPECT_EQ(hex(last()), hex(r79.b));

    // A status notification after them zeroes the station number but keeps the reply fields.
    notifier.NotifyStatus({.tabNum = "000004"});
    // Every other status field defaults to zero, so 32..72 and 92..104 become zero, while 12..19
    // and 76..88 keep the reply values.
    Record rs(220);
    rs.u32(0, 0xA5B6).text(4, "000004").bytes(12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    rs.u32(28, kNoon2000 + 10).u32(76, 0xA1).u32(80, 0x79).u32(84, 0xBEEF).u32(88, 0x1234);
    EXPECT_EQ(hex(last()), hex(rs.b));
}

// Block records put TabNum at 4, the value at 20 and data from 28 to 91; each kind writes a
// different part of that area.
TEST_F(NotifierTest, BlockRecordsOfTheThreeKinds)
{
    const Bytes data = counting(48, 0x10);

    // 48 bytes fill 28..75; 76..91 stay zero.
    notifier.NotifyBlock(0xA5BB, 0, "001aaa", data.data());
    Record bb(92);
    bb.u32(0, 0xA5BB).text(4, "001aaa").bytes(28, data);
    EXPECT_EQ(hex(last()), hex(bb.b));
    EXPECT_EQ(hex(last().data(), 4), "BB A5 00 00");

    // 0xA5CB: 16 bytes, then 32 zeros over what the data block left there.
    const Bytes other = counting(32, 0x80);
    // The value 7 lands at 20; only the first 16 data bytes are copied and 44..75, still holding
    // the earlier block's data, are zeroed.
    notifier.NotifyBlock(0xA5CB, 7, "002bbb", other.data());
    Record cb(92);
    cb.u32(0, 0xA5CB).text(4, "002bbb").u32(20, 7).bytes(28, Bytes(other.begin(), other.begin() + 16));
    EXPECT_EQ(hex(last()), hex(cb.b));

    // 0xA5DB: the whole data area cleared, then 32 bytes.
    notifier.NotifyBlock(0xA5DB, 0, "003ccc", other.data());
    // With 28..91 cleared first, only the 32 new bytes at 28..59 remain.
    Record db(92);
    db.u32(0, 0xA5DB).text(4, "003ccc").bytes(28, other);
    EXPECT_EQ(hex(last()), hex(db.b));

    ASSERT_EQ(socket.sent.size(), 3u);
    for (const auto& d : socket.sent) {
        EXPECT_EQ(d.bytes.size(), 92u);
        EXPECT_EQ(d.port, 4011);
    }
    // record92() is a buffer kept apart from the 220-byte record and matches the last block sent.
    EXPECT_EQ(std::memcmp(notifier.record92(), last().data(), 92), 0);
}

// The TabNum field spans 4..11: at most six characters are copied, the rest is zeroed and a null
// pointer acts as an empty string.
TEST_F(NotifierTest, TabNumIsCutAtSixCharactersOrItsNul)
{
    const struct {
        const char* tab;
        Bytes bytes;
    } cases[] = {
        {"1234567", {'1', '2', '3', '4', '5', '6', 0}},
        {"12", {'1', '2', 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0, 0, 0, 0}},
    };
    // Fills the field with six characters first, so each case shows that old characters are
    // cleared rather than left.
    notifier.NotifyReply(0x79, 1, "abcdef");
    for (const auto& c : cases) {
        notifier.NotifyReply(0x79, 1, c.tab);
        // Appending one zero makes the expected six characters plus terminator match the
        // eight-byte field.
        EXPECT_EQ(Bytes(last().begin() + 4, last().begin() + 12), c.bytes + Bytes{0}) << (c.tab ? c.tab : "null");
        // A null data pointer is passed; only the TabNum is checked here.
        notifier.NotifyBlock(0xA5BB, 0, c.tab, nullptr);
        EXPECT_EQ(Bytes(last().begin() + 4, last().begin() + 12), c.bytes + Bytes{0});
    }
}

// The stamp counts seconds from the second case's moment, modulo 2^32: one second after 0xFFFFFFFF
// it wraps to 0, and the last case is 4418150400 - 4294967296 = 123183104.
TEST_F(NotifierTest, TimeStampIsSerialSecondsModulo2To32)
{
    const struct {
        int y, mo, d, h, mi, s;
        std::uint32_t stamp;
    } cases[] = {
        {2000, 1, 1, 12, 0, 0, 3155889600u},  {1899, 12, 30, 0, 0, 0, 0u},
        {2036, 2, 5, 6, 28, 15, 0xFFFFFFFFu}, {2036, 2, 5, 6, 28, 16, 0u},  // wraps
        {2040, 1, 1, 0, 0, 0, 123183104u},                                  // 4418150400 - 2^32
    };
    for (const auto& c : cases) {
        clock.set(c.y, c.mo, c.d, c.h, c.mi, c.s);
        notifier.NotifyAlive(0, 0, 0, 0, "x", 0, 0);
        std::uint32_t stamp;
        std::memcpy(&stamp, last().data() + 28, 4);
        EXPECT_EQ(stamp, c.stamp) << c.y << '-' << c.mo << '-' << c.d;
    }
}

// The third constructor argument sets the port; setMonitorPort changes it only for later sends.
TEST_F(NotifierTest, MonitorPortCanBeChanged)
{
    Notifier other(socket, clock, 5011);
    other.NotifyAlive(4095, 0, 0, 0, "", 0, 0);
    other.setMonitorPort(6011);
    other.NotifyBlock(0xA5BB, 0, "", nullptr);
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_EQ(socket.sent[0].port, 5011);
    EXPECT_EQ(socket.sent[1].port, 6011);
}
