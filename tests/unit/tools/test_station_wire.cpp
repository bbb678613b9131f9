/*
 * Checks the station simulator's wire code against a reference server status poll. It parses that
 * poll, rebuilds it byte for byte, picks the good frames out of a datagram that also holds garbage
 * and damaged frames, and refuses truncated input. It also checks that status, charge and
 * discharge fields land at fixed payload offsets. As the tests read it, the poll is two FF prefix
 * bytes, the FF F7 sync word, the selector with the server's direction bit 0x80, the class, an
 * eight-byte FabNum, the TabNum and further header bytes, a length byte counting payload plus CRC,
 * the payload, two CRC bytes and one trailing FF.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/crc16.h"
#include "qel-stations/station_wire.h"

using namespace qel::sim;

namespace {

// The status poll for "001aaa" with P2 = 0xFFFF, selector 1, FabNum 0, as the server sends it.
const std::vector<std::uint8_t> kServerPoll = {0xFF, 0xFF, 0xFF, 0xF7, 0x81, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x30, 0x30, 0x31, 0x61, 0x61, 0x61, 0x00, 0x00, 0x00, 0x00,
                                               0x09, 0x00, 0x92, 0x80, 0x07, 0x00, 0x00, 0xFF, 0xFF, 0xB6, 0x92, 0xFF};

// Reads the little-endian 16-bit word at byte k of p, the order the payload builders store words
// in: bytes 0x2C 0x03 give 812.
std::uint16_t word(const std::uint8_t* p, std::size_t k)
{
    return static_cast<std::uint16_t>(p[k] | (p[k + 1] << 8));
}

}  // namespace

TEST(StationWire, ParsesTheServersStatusPoll)
{
    ParsedDatagram d;
    parseServerDatagram(kServerPoll.data(), kServerPoll.size(), d);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.bad, 0);
    const ServerFrame& f = d.frames[0];
    EXPECT_EQ(f.selector, 1);
    EXPECT_EQ(f.cls, 0xC1);
    EXPECT_EQ(f.fab, 0u);
    EXPECT_STREQ(f.tab, "001aaa");
    // payloadLength is the length byte 9 less the two CRC bytes, declared is payload byte 2, and
    // p1 and p2 are the payload words at bytes 3 and 5.
    EXPECT_EQ(f.payloadLength, 7u);
    EXPECT_EQ(f.code, 0x92);
    EXPECT_EQ(f.declared, 7);
    EXPECT_EQ(f.p1, 0);
    EXPECT_EQ(f.p2, 0xFFFF);
}

TEST(StationWire, BuildsServerFramesByteForByte)
{
    const std::uint8_t payload[] = {0x92, 0x80, 0x07, 0x00, 0x00, 0xFF, 0xFF};
    std::uint8_t out[256];
    // The same selector, class, FabNum, TabNum and payload must give back the whole reference
    // poll, prefix, CRC and trailing FF included.
    const std::size_t n = buildServerFrame(out, 1, 0xC1, 0, "001aaa", payload, sizeof payload);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), kServerPoll);
}

TEST(StationWire, FindsEveryGoodFrameAndCountsTheBadOnes)
{
    std::vector<std::uint8_t> stream = {0x00, 0xFF, 0xF7, 0x01, 0x55};  // garbage, station direction
    std::uint8_t out[256];
    const std::uint8_t ack[] = {0xA1, 0x80, 0x07, 0x02, 0x00, 0x02, 0x01};
    std::size_t n = buildServerFrame(out, 5, 0x79, 0x0102030405060708ULL, "12", ack, sizeof ack);
    stream.insert(stream.end(), out, out + n);
    // A frame with a broken CRC, then a frame with length byte 201.
    n = buildServerFrame(out, 1, 0xC1, 0, "001aaa", ack, sizeof ack);
    // out ends with the CRC and the trailing FF, so n - 2 is the second CRC byte; flipping one bit
    // of it must make the frame bad.
    out[n - 2] ^= 0x01;
    stream.insert(stream.end(), out, out + n);
    n = buildServerFrame(out, 1, 0xC1, 0, "001aaa", ack, sizeof ack);
    // Byte 24 is the length byte: two prefix bytes, the sync word, then 20 header bytes.
    out[4 + 20] = 201;
    stream.insert(stream.end(), out, out + n);
    stream.insert(stream.end(), kServerPoll.begin(), kServerPoll.end());

    ParsedDatagram d;
    parseServerDatagram(stream.data(), stream.size(), d);
    // The two damaged frames count as bad, the leading garbage does not, and the poll after them
    // is still found.
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.bad, 2);
    EXPECT_EQ(d.frames[0].selector, 5);
    EXPECT_EQ(d.frames[0].cls, 0x79);
    EXPECT_EQ(d.frames[0].fab, 0x0102030405060708ULL);
    // Seven bytes are compared, so the NUL padding after "12" is checked too.
    EXPECT_EQ(std::memcmp(d.frames[0].tab, "12\0\0\0\0", 7), 0);
    // From the ack payload A1 80 07 02 00 02 01, p1 is bytes 3-4 (2) and p2 is bytes 5-6 (0x0102).
    EXPECT_EQ(d.frames[0].p1, 2);
    EXPECT_EQ(d.frames[0].p2, 0x0102);
    EXPECT_STREQ(d.frames[1].tab, "001aaa");
}

TEST(StationWire, CutShortFrameIsBadNotRead)
{
    // cut runs up to size - 2, so each cut frame lacks at least its second CRC byte and the
    // trailing FF, and none may be read.
    for (std::size_t cut = 1; cut < kServerPoll.size() - 1; ++cut) {
        ParsedDatagram d;
        parseServerDatagram(kServerPoll.data(), cut, d);
        EXPECT_EQ(d.count, 0) << cut;
    }
}

TEST(StationWire, StatusFrameChecksAndCarriesTheWordsAtTheirOffsets)
{
    StatusFields s;
    s.mode = 0x0013;
    s.readingA = 3900;
    s.readingB = 812;
    s.state = 0x0001;
    s.nsp1 = 0x0001;
    s.nsp2 = 0x0010;
    s.event = 0x3404;
    s.extra[0] = 19;
    s.extra[1] = 21;
    s.extra[2] = 23;
    s.extra[3] = 25;
    s.upw = 12100;
    s.uzr = 4150;
    s.u5v = 4990;
    s.gr = -12;
    s.age = 7;
    s.parm1 = 65531;
    s.parm2 = 2000;
    std::uint8_t payload[kMaxPayload];
    const std::size_t n = buildStatusPayload(payload, s);
    // The payload's own length is stored in its byte 2, checked below as p[2].
    ASSERT_EQ(n, 43u);
    std::uint8_t frame[kMaxStationFrame];
    const std::size_t len = buildStationFrame(frame, kClassPoll, 7000010001ULL, "001aaa", payload, n);

    // Two sync bytes, 22 header bytes ending just past the length byte, the payload and the CRC;
    // unlike a server frame there is no prefix or trailer.
    ASSERT_EQ(len, 2 + 22 + 43 + 2u);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0xF7);
    EXPECT_EQ(frame[2] & 0x80, 0);  // the station's direction
    EXPECT_EQ(frame[3], 0xC1);
    std::uint64_t fab = 0;
    // FabNum is stored low byte first at bytes 4-11, so it is rebuilt starting from byte 11.
    for (int i = 7; i >= 0; --i)
        fab = (fab << 8) | frame[4 + i];
    EXPECT_EQ(fab, 7000010001ULL);
    EXPECT_EQ(std::memcmp(frame + 12, "001aaa", 6), 0);
    EXPECT_EQ(frame[2 + 20], 45);  // payload plus CRC
    // Running the CRC over everything after the sync word, stored CRC included, gives 0 for an
    // intact frame.
    EXPECT_EQ(qel::crc16(frame + 2, len - 2), 0);

    const std::uint8_t* p = frame + 24;
    EXPECT_EQ(p[0], 0x92);
    EXPECT_EQ(p[2], 43);
    const struct {
        std::size_t offset;
        std::uint16_t value;
    } expected[] = {{5, 0x0013},  {7, 3900},  {9, 812},     {11, 1},  {13, 1},     {15, 0x10},
                    {17, 0x3404}, {19, 19},   {21, 21},     {23, 23}, {25, 25},    {29, 12100},
                    {31, 4150},   {33, 4990}, {35, 0xFFF4}, {37, 7},  {39, 65531}, {41, 2000}};
    for (const auto& e : expected)
        EXPECT_EQ(word(p, e.offset), e.value) << "word " << e.offset;
    EXPECT_EQ(static_cast<std::int16_t>(word(p, 35)), -12);

    // Without the parameters the words at 39 and 41 are dropped, and byte 2 carries the shorter
    // length.
    s.withParms = false;
    EXPECT_EQ(buildStatusPayload(payload, s), 39u);
    EXPECT_EQ(payload[2], 39);
}

TEST(StationWire, RecordsCarryTheirFieldsAtTheirOffsets)
{
    std::uint8_t p[kMaxPayload];
    ChargeRecord c;
    c.tip = 2;
    c.fzar = 1;
    c.kzr = 77;
    c.i2z = 150;
    c.vreal = 4160;
    c.ireal = 790;
    c.v2z = 4200;
    c.numbatt = 301;
    c.cnak = 0x0812;
    ASSERT_EQ(buildChargePayload(p, c), 43u);
    EXPECT_EQ(p[0], 0x94);
    EXPECT_EQ(p[2], 43);
    EXPECT_EQ(word(p, 5), 0x0120);  // Tip in bits 4-6, FZAR in bits 8-15
    EXPECT_EQ(word(p, 7), 77);
    EXPECT_EQ(word(p, 11), 150);
    EXPECT_EQ(word(p, 13), 4160);
    EXPECT_EQ(word(p, 15), 790);
    EXPECT_EQ(word(p, 17), 4200);
    EXPECT_EQ(word(p, 21), 301);
    EXPECT_EQ(p[24], 5);
    EXPECT_EQ(word(p, 25), 0x0812);

    DischargeRecord d;
    d.tip = 3;
    d.fraz = 2;
    d.idis = 300;
    d.tdis = 480;
    d.cetBase = 95;
    d.vreal = 3620;
    d.ireal = 295;
    d.numbatt = 302;
    ASSERT_EQ(buildDischargePayload(p, d), 43u);
    EXPECT_EQ(p[0], 0x93);
    // Tip 3 in bits 4-6 and FRAZ 2 in bits 8-15 give 0x0230, packed the same way as in the charge
    // record.
    EXPECT_EQ(word(p, 5), 0x0230);
    EXPECT_EQ(word(p, 7), 300);
    EXPECT_EQ(word(p, 9), 480);
    EXPECT_EQ(word(p, 11), 95);
    EXPECT_EQ(word(p, 13), 3620);
    EXPECT_EQ(word(p, 15), 295);
    EXPECT_EQ(word(p, 21), 302);
}
