/*
 * Tests UdpSocket on loopback. receive does not block: it returns -1 when nothing is queued and 0
 * for an empty datagram. Each receive takes one whole datagram and cuts anything longer than the
 * buffer. A failed bind leaves the socket closed, and every call on a closed socket does nothing
 * and returns a failure value. Reopening releases the old port first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/inet.h"
#include "network/udp_socket.h"

using namespace qel;

namespace {
// htonl puts the loopback address into the network byte order that open and sendTo expect.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
}

TEST(UdpSocket, SendsAndReceivesOneDatagramAtATimeOnLoopback)
{
    UdpSocket a, b;
    ASSERT_TRUE(a.open(kLoopback, 0));
    ASSERT_TRUE(b.open(kLoopback, 0));
    ASSERT_NE(b.boundPort(), 0);

    std::uint8_t buf[16];
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    // -1 here means an empty queue, which is different from the 0 that an empty datagram returns.
    EXPECT_EQ(b.receive(buf, sizeof buf, from, port), -1);  // nothing waiting, no blocking

    const std::uint8_t first[] = {1, 2, 3};
    const std::uint8_t second[] = {9};
    a.sendTo(kLoopback, b.boundPort(), first, sizeof first);
    a.sendTo(kLoopback, b.boundPort(), second, sizeof second);
    // bytesWaiting gives the size of the first queued datagram, 3, not the 4 bytes queued in all.
    EXPECT_EQ(b.bytesWaiting(), 3);  // the next datagram

    ASSERT_EQ(b.receive(buf, sizeof buf, from, port), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 3), std::vector<std::uint8_t>({1, 2, 3}));
    EXPECT_EQ(from, kLoopback);
    EXPECT_EQ(port, a.boundPort());
    ASSERT_EQ(b.receive(buf, sizeof buf, from, port), 1);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(b.receive(buf, sizeof buf, from, port), -1);
}

// The three sends are 0, 3000 and 2 bytes. The 2000-byte buffer takes the first 2000 bytes of the
// big datagram. Its other 1000 bytes are discarded, not returned by the next receive.
TEST(UdpSocket, EmptyAndOversizedDatagrams)
{
    UdpSocket a, b;
    ASSERT_TRUE(a.open(kLoopback, 0));
    ASSERT_TRUE(b.open(kLoopback, 0));
    std::vector<std::uint8_t> big(3000, 0x5A);
    a.sendTo(kLoopback, b.boundPort(), big.data(), 0);
    a.sendTo(kLoopback, b.boundPort(), big.data(), big.size());
    a.sendTo(kLoopback, b.boundPort(), big.data(), 2);

    std::uint8_t buf[2000];
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(b.receive(buf, sizeof buf, from, port), 0);
    EXPECT_EQ(b.receive(buf, sizeof buf, from, port), 2000);  // cut; the rest is gone
    EXPECT_EQ(b.receive(buf, sizeof buf, from, port), 2);
}

// other asks for the port holder already has, so open fails. other then reports fd -1 and port 0.
TEST(UdpSocket, BindConflictLeavesTheSocketClosed)
{
    UdpSocket holder, other;
    ASSERT_TRUE(holder.open(kLoopback, 0));
    EXPECT_FALSE(other.open(kLoopback, holder.boundPort()));
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(other.fd(), -1);
    EXPECT_EQ(other.boundPort(), 0);

    // A closed socket sends nothing and receives nothing, quietly.
    std::uint8_t byte = 7;
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    other.sendTo(kLoopback, holder.boundPort(), &byte, 1);
    EXPECT_EQ(other.receive(&byte, 1, from, port), -1);
    EXPECT_EQ(other.bytesWaiting(), 0);
    EXPECT_FALSE(other.setReceiveBuffer(200000));
    EXPECT_EQ(holder.receive(&byte, 1, from, port), -1);

    holder.close();
    // Once holder releases its port, other can open and both buffer sizes can be set, which fails
    // only while it is closed.
    EXPECT_TRUE(other.open(kLoopback, 0));
    EXPECT_TRUE(other.setReceiveBuffer(200000));
    EXPECT_TRUE(other.setSendBuffer(100000));
}

TEST(UdpSocket, ReopeningClosesTheOldSocket)
{
    UdpSocket s;
    ASSERT_TRUE(s.open(kLoopback, 0));
    const std::uint16_t first = s.boundPort();
    // Binding the very port the socket holds succeeds only because open closes the previous socket
    // before binding.
    ASSERT_TRUE(s.open(kLoopback, first));  // would fail if the old socket still held the port
    EXPECT_EQ(s.boundPort(), first);
}
