/*
 * Checks how FrameWriter turns a class byte and a payload into one datagram, and which
 * station-table entries it goes to. A frame is FF FF FF F7 and then a 22-byte header, the payload,
 * two CRC bytes and a closing FF. In the header, byte 0 is 0x80 plus the selector nibble, byte 1
 * the class, bytes 2-9 fabNum, bytes 10-15 tabNum, and byte 20 the payload length plus 2. Most
 * tests send into RecordingSender and read back the address, port and bytes; one test uses two
 * real loopback sockets. SetSelectorNibble holds for the next SendFrame only, whether or not
 * anything is sent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/views.h"
#include "network/station_table.h"
#include "protocol/crc16.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol_test_util.h"
#include "support/fakes.h"

using namespace qel;
using namespace qel::test;

namespace {

// A plain POSIX UDP socket on 127.0.0.1, port chosen by the system: the receiving end
// of the loopback test and the sending end handed to the frame writer.
class LoopbackUdp final : public DatagramSender {
public:
    // Binds to port 0 so the system picks a free port, then reads that port back with getsockname.
    // If socket or bind fails, port_ stays 0, which each test asserts against before use.
    LoopbackUdp()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackUdp() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

    // The address is used as it stands, already in network byte order like StationEntry::address
    // and ipv4(). Only the port is converted with htons.
    void sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t length) override
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = htons(port);
        ::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // One datagram, waiting at most two seconds for it (loopback delivers at once).
    Bytes receive()
    {
        // A timeout gives an empty result, so a lost datagram fails the comparison instead of
        // hanging the test.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return {};
        std::uint8_t buf[2048];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

void setEntry(StationTable& table, int slot, int station, const char* host, int port)
{
    StationEntry& e = table.entry(slot);
    e.station = station;
    // snprintf cuts the host to the size of the field and always ends it with a NUL. A test that
    // needs an unterminated field writes the field itself.
    std::snprintf(e.host, sizeof e.host, "%s", host);
    e.port = port;
}

std::uint32_t ipv4(const char* text)
{
    in_addr a{};
    // On text that is not a dotted IPv4 address, inet_pton leaves `a` zeroed, so the result is 0.
    // The value is in network byte order.
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

const Bytes kStatusPoll{0x92, 0x80, 0x07, 0x00, 0x00, 0xFF, 0xFF};

class FrameWriterTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so table and socket exist before writer takes
    // references to them.
    Views views;
    StationTable table{"", views};
    RecordingSender socket;
    FrameWriter writer{table, socket};

    void send(const Bytes& payload, int cls = 0xC1)
    {
        writer.SendFrame(cls, payload.data(), static_cast<int>(payload.size()));
    }
};

}  // namespace

TEST(FrameWriterLoopback, StatusPollArrivesAsThe36ByteDatagramOnARealSocket)
{
    LoopbackUdp station;
    LoopbackUdp server;
    ASSERT_NE(station.port(), 0);
    ASSERT_NE(server.port(), 0);

    Views views;
    StationTable table("", views);
    setEntry(table, 0, 1, "127.0.0.1", station.port());
    table.setCount(1);

    FrameWriter writer(table, server);
    writer.target().station = 1;
    setTabNumText(writer.target().tabNum, "001aaa");
    writer.SetSelectorNibble(1);
    writer.SendFrame(0xC1, kStatusPoll.data(), static_cast<int>(kStatusPoll.size()));

    // 36 bytes: 4 preamble bytes, then 22 header bytes (81 is the selector with nibble 1, C1 the
    // class, eight zero fabNum bytes, the tab text, and 09 = 7 payload bytes + 2), then 7 payload
    // bytes, 2 CRC bytes and the closing FF.
    EXPECT_EQ(hex(station.receive()), "FF FF FF F7 81 C1 00 00 00 00 00 00 00 00 30 30 31 61 61 61 00 00 00 00 09 00 "
                                      "92 80 07 00 00 FF FF B6 92 FF");
    EXPECT_EQ(table.entry(0).address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(writer.target().lastHost, "127.0.0.1");
}

TEST_F(FrameWriterTest, SelectorNibbleServesOneFrameThenFallsBackTo1)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);

    send(kStatusPoll);  // the start value 3
    writer.SetSelectorNibble(5);
    send(kStatusPoll);
    send(kStatusPoll);
    writer.SetSelectorNibble(0x1C);  // only the low nibble reaches the wire
    send(kStatusPoll);

    ASSERT_EQ(socket.sent.size(), 4u);
    // Byte 4 is header byte 0, 0x80 plus the nibble: 3 at start, then 5, then 1 because the nibble
    // lapsed after one frame, then C.
    EXPECT_EQ(socket.sent[0].bytes[4], 0x83);
    EXPECT_EQ(socket.sent[1].bytes[4], 0x85);
    EXPECT_EQ(socket.sent[2].bytes[4], 0x81);
    EXPECT_EQ(socket.sent[3].bytes[4], 0x8C);
    EXPECT_EQ(writer.target().selector, 1);
}

TEST_F(FrameWriterTest, Target1000ReachesEveryListedStation1To100InOrder)
{
    // Slots in no particular order, with stations 0, 101, 1000 and a second entry for 1.
    const struct {
        int station;
        const char* host;
        int port;
    } entries[] = {
        {100, "10.0.0.100", 4100}, {5, "10.0.0.5", 4005},   {101, "10.0.0.101", 4101}, {1, "10.0.0.1", 4001},
        {0, "10.0.0.250", 4000},   {1, "10.0.0.201", 4201}, {50, "10.0.0.50", 4050},   {1000, "10.0.0.99", 4999},
    };
    for (int i = 0; i < 8; ++i)
        setEntry(table, i, entries[i].station, entries[i].host, entries[i].port);
    table.setCount(8);
    writer.target().station = kAllStations;
    writer.target().lastHost = "before";
    writer.SetSelectorNibble(4);
    send(kStatusPoll, 0x79);

    const struct {
        const char* host;
        std::uint16_t port;
    } expected[] = {{"10.0.0.1", 4001}, {"10.0.0.5", 4005}, {"10.0.0.50", 4050}, {"10.0.0.100", 4100}};
    // Stations 0, 101 and 1000 and the second entry for station 1 are left out. The rest go in
    // station order 1, 5, 50, 100, not slot order. Every copy has the same bytes, nibble 4 serves
    // the whole round before falling back, and lastHost is not touched.
    ASSERT_EQ(socket.sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(socket.sent[i].address, ipv4(expected[i].host)) << i;
        EXPECT_EQ(socket.sent[i].port, expected[i].port) << i;
        EXPECT_EQ(socket.sent[i].bytes, socket.sent[0].bytes) << i;
    }
    EXPECT_EQ(socket.sent[0].bytes[4], 0x84);
    EXPECT_EQ(socket.sent[0].bytes[5], 0x79);
    EXPECT_EQ(writer.target().selector, 1);
    EXPECT_EQ(writer.target().lastHost, "before");
    // Only the entries sent to have their numeric address.
    EXPECT_EQ(table.entry(2).address, 0u);
    EXPECT_EQ(table.entry(5).address, 0u);
    EXPECT_EQ(table.entry(3).address, ipv4("10.0.0.1"));
}

TEST_F(FrameWriterTest, TabNumGoesOutUpToItsNulAndIsPaddedWithZeros)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);
    const struct {
        char tab[7];
        const char* bytes;
    } cases[] = {
        {"12", "31 32 00 00 00 00"},
        {"001aaa", "30 30 31 61 61 61"},
        {"", "00 00 00 00 00 00"},
        {{'1', '2', 0, 'x', 'y', 'z', 0}, "31 32 00 00 00 00"},  // left over after the NUL
        {{0, '9', 'x', 0, 0, 0, 0}, "00 39 78 00 00 00"},        // bytes 10 and 11 always go out
    };
    for (const auto& c : cases) {
        // All seven bytes are copied raw, so a case can place bytes after a NUL.
        std::memcpy(writer.target().tabNum, c.tab, 7);
        send(kStatusPoll);
        // Frame offset 4 + 10 is header byte 10, the first of the six tabNum bytes.
        EXPECT_EQ(hex(socket.sent.back().bytes.data() + 4 + 10, 6), c.bytes) << c.bytes;
    }
}

TEST_F(FrameWriterTest, SetTabNumTextCutsAtSixCharacters)
{
    char tab[7];
    std::memset(tab, 'x', sizeof tab);
    // Seven characters keep only six, and the seventh byte is a NUL. Shorter text and nullptr
    // leave the remaining bytes NUL-filled.
    setTabNumText(tab, "1234567");
    EXPECT_EQ(std::string(tab, 7), std::string("123456\0", 7));
    setTabNumText(tab, "ab");
    EXPECT_EQ(std::string(tab, 7), std::string("ab\0\0\0\0\0", 7));
    setTabNumText(tab, nullptr);
    EXPECT_EQ(std::string(tab, 7), std::string(7, '\0'));
}

TEST_F(FrameWriterTest, FabNumGoesIntoHeaderBytes2To9)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);
    const std::uint8_t fab[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    std::memcpy(writer.target().fabNum, fab, 8);
    send(kStatusPoll);
    ASSERT_EQ(socket.sent.size(), 1u);
    // Header bytes 2-9 sit at frame bytes 6-13 and are copied as they stand, including the high
    // bit of 0x88.
    EXPECT_EQ(hex(socket.sent[0].bytes.data() + 6, 8), "01 02 03 04 05 06 07 88");
}

TEST_F(FrameWriterTest, SingleStationSendRecordsAddressAndLastHost)
{
    setEntry(table, 0, 7, "192.168.1.107", 4001);
    setEntry(table, 1, 7, "192.168.1.207", 4002);  // the second entry of 7 is never used
    table.setCount(2);
    writer.target().station = 7;
    send(kStatusPoll);

    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(socket.sent[0].address, ipv4("192.168.1.107"));
    EXPECT_EQ(socket.sent[0].port, 4001);
    EXPECT_EQ(socket.sent[0].bytes.size(), 36u);
    // The first entry for station 7 is used, so only slot 0 gets its address parsed.
    EXPECT_EQ(table.entry(0).address, ipv4("192.168.1.107"));
    EXPECT_EQ(table.entry(1).address, 0u);
    EXPECT_EQ(writer.target().lastHost, "192.168.1.107");
}

TEST_F(FrameWriterTest, UnlistedStationGetsNothingButTheSelectorStillResets)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);
    // No entry holds these stations, so nothing is sent, yet each SendFrame still spends nibble 6.
    for (int station : {2, 0, -1, 101}) {
        writer.target().station = station;
        writer.SetSelectorNibble(6);
        send(kStatusPoll);
        EXPECT_EQ(writer.target().selector, 1) << station;
    }
    EXPECT_TRUE(socket.sent.empty());
}

TEST_F(FrameWriterTest, HostThatIsNotAnIpv4AddressClearsTheAddressAndSendsNothing)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);
    send(kStatusPoll);
    ASSERT_EQ(table.entry(0).address, ipv4("10.0.0.1"));

    for (const char* host : {"station-1", "", "10.0.0", "10.0.0.1.2", "::1", " 10.0.0.1"}) {
        setEntry(table, 0, 1, host, 4001);
        // The address is preset to a nonzero value, so the test sees a failed parse write 0
        // instead of leaving the old value.
        table.entry(0).address = 0x01020304;
        send(kStatusPoll);
        EXPECT_EQ(table.entry(0).address, 0u) << host;
        // lastHost takes the host text even when it does not parse and nothing goes out.
        EXPECT_EQ(writer.target().lastHost, host);
    }
    // Only the first send, with a valid host, reached the socket.
    EXPECT_EQ(socket.sent.size(), 1u);

    // A host field filled to its last byte without a NUL is read as 64 characters, no further.
    StationEntry& e = table.entry(0);
    std::memset(e.host, '1', sizeof e.host);
    send(kStatusPoll);
    EXPECT_EQ(writer.target().lastHost, std::string(64, '1'));
    EXPECT_EQ(socket.sent.size(), 1u);
}

TEST_F(FrameWriterTest, PortOutsideTheUdpRangeSendsNothing)
{
    for (int port : {0, -4001, 65536, 70001}) {
        setEntry(table, 0, 1, "10.0.0.1", port);
        table.setCount(1);
        send(kStatusPoll);
        // The address is parsed before the port is rejected, so it is stored even though nothing
        // is sent.
        EXPECT_EQ(table.entry(0).address, ipv4("10.0.0.1")) << port;
    }
    EXPECT_TRUE(socket.sent.empty());
    // 65535 is the highest port that still goes out.
    setEntry(table, 0, 1, "10.0.0.1", 65535);
    send(kStatusPoll);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(socket.sent[0].port, 65535);
}

TEST_F(FrameWriterTest, PayloadsUpTo198BytesFitAndLongerOnesAreNotSent)
{
    setEntry(table, 0, 1, "10.0.0.1", 4001);
    table.setCount(1);
    Bytes payload(198, 0x42);
    send(payload);
    ASSERT_EQ(socket.sent.size(), 1u);
    const Bytes& f = socket.sent[0].bytes;
    // 227 = 4 + 22 + 198 + 2 CRC bytes + 1 closing FF, and header byte 20 holds 198 + 2 = 200.
    ASSERT_EQ(f.size(), 227u);
    EXPECT_EQ(f[4 + 20], 200);
    // The CRC taken over the header, the payload and the two CRC bytes comes out 0.
    EXPECT_EQ(crc16(f.data() + 4, f.size() - 5), 0);
    EXPECT_EQ(f.back(), 0xFF);

    payload.push_back(0x42);
    writer.SetSelectorNibble(7);
    // 199 bytes is one past the limit: nothing goes out, but nibble 7 is still spent.
    send(payload);
    EXPECT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(writer.target().selector, 1);
}
