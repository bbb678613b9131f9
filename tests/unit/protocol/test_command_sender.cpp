/*
 * Tests CommandSender, which builds commands and hands them to a FrameWriter. The writer sends
 * through a RecordingSender, and parse takes each recorded datagram apart. The fixture's table
 * lists stations 2, 150 and 1 in slots 0 to 2. Sends to one station use the writer's target
 * station and tab number. A pending monitor command is sent to stations 1 to 100 in station order,
 * then clears, and leaves the target set to kAllStations. The service command uses the current
 * target with its own tab number.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/views.h"
#include "network/station_table.h"
#include "protocol/senders.h"
#include "protocol_test_util.h"
#include "support/fakes.h"

using namespace qel;
using namespace qel::test;

namespace {

// What a sent datagram says, taken apart.
struct Sent {
    std::uint8_t byte0;
    int cls;
    std::string tabNum;  // header bytes 10-15 up to the first NUL
    Bytes payload;
    std::uint16_t port;
};

// The header starts 4 bytes into the datagram. The tab number is at header bytes 10 to 15, and the
// payload starts at header byte 22. The payload length is header byte 20 minus 2. Datagrams
// shorter than 29 bytes give an all-zero Sent.
Sent parse(const RecordingSender::Datagram& d)
{
    const Bytes& f = d.bytes;
    Sent s{};
    if (f.size() < 29)
        return s;
    const std::uint8_t* h = f.data() + 4;
    s.byte0 = h[0];
    s.cls = h[1];
    s.tabNum.assign(reinterpret_cast<const char*>(h + 10), strnlen(reinterpret_cast<const char*>(h + 10), 6));
    s.payload.assign(h + 22, h + 22 + (h[20] - 2));
    s.port = d.port;
    return s;
}

// Slot order differs from station order on purpose, so tests can show that broadcasts follow
// station numbers and skip 150.
class CommandSenderTest : public ::testing::Test {
protected:
    Views views;
    StationTable table{"", views};
    RecordingSender socket;
    FrameWriter writer{table, socket};
    CommandSender sender{writer};

    CommandSenderTest()
    {
        const struct {
            int station;
            const char* host;
            int port;
        } entries[] = {{2, "10.0.0.2", 4002}, {150, "10.0.0.150", 4150}, {1, "10.0.0.1", 4001}};
        for (int i = 0; i < 3; ++i) {
            StationEntry& e = table.entry(i);
            e.station = entries[i].station;
            std::snprintf(e.host, sizeof e.host, "%s", entries[i].host);
            e.port = entries[i].port;
        }
        table.setCount(3);
        writer.target().station = 1;
        setTabNumText(writer.target().tabNum, "001aaa");
    }

    // Returns an empty Sent when nothing was sent, so the expectations that follow fail without
    // indexing an empty vector.
    Sent only()
    {
        EXPECT_EQ(socket.sent.size(), 1u);
        return socket.sent.empty() ? Sent{} : parse(socket.sent.back());
    }
};

}  // namespace

// With selector nibble 1, byte 0 is 0x81. The event code ends the payload low byte first, as 04
// 34. Port 4001 comes from station 1's entry in slot 2.
TEST_F(CommandSenderTest, StatusPollCarriesTheLastEventCode)
{
    writer.SetSelectorNibble(1);
    sender.SendStatusPoll(0x3404);
    const Sent s = only();
    EXPECT_EQ(s.byte0, 0x81);
    EXPECT_EQ(s.cls, 0xC1);
    EXPECT_EQ(hex(s.payload), "92 80 07 00 00 04 34");
    EXPECT_EQ(s.tabNum, "001aaa");
    EXPECT_EQ(s.port, 4001);
    EXPECT_EQ(sender.lastSentClass(), 0xC1);
}

// Parameters are written low byte first: 0x12345 gives 45 23 and -1 gives FF FF. lastSentClass
// follows each send.
TEST_F(CommandSenderTest, NamedCommandsAndTheirPayloads)
{
    const struct {
        const char* name;
        void (*send)(CommandSender&);
        int cls;
        const char* payload;
    } cases[] = {
        {"discharge record", [](CommandSender& c) { c.SendRecordRequest(kCodeDischargeRecord); }, 0xC1,
         "93 80 07 00 00 00 00"},
        {"charge record", [](CommandSender& c) { c.SendRecordRequest(kCodeChargeRecord); }, 0xC1,
         "94 80 07 00 00 00 00"},
        {"charge start", [](CommandSender& c) { c.SendChargeControl(0, 0x0101); }, 0x79, "A1 80 07 00 00 01 01"},
        {"first poll", [](CommandSender& c) { c.SendStatusPoll(0xFFFF); }, 0xC1, "92 80 07 00 00 FF FF"},
        // Parameters are the low 16 bits of what is given.
        {"short", [](CommandSender& c) { c.SendShortCommand(0xC2, 0xA1, 0x12345, -1); }, 0xC2, "A1 80 07 45 23 FF FF"},
        {"long", [](CommandSender& c) { c.SendLongCommand(0x79, 0xA3, 1, 0x0203, 0x10405); }, 0x79,
         "A3 80 09 01 00 03 02 05 04"},
        {"block",
         [](CommandSender& c) {
             const std::uint8_t d[3] = {7, 8, 9};
             c.SendBlockCommand(0x7A, 0x9C, 0x0102, 3, d);
         },
         0x7A, "9C 80 08 02 01 07 08 09"},
        {"empty block", [](CommandSender& c) { c.SendBlockCommand(0x79, 0x9F, 5, 0, nullptr); }, 0x79,
         "9F 80 05 05 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        socket.sent.clear();
        c.send(sender);
        const Sent s = only();
        EXPECT_EQ(s.cls, c.cls);
        EXPECT_EQ(hex(s.payload), c.payload);
        EXPECT_EQ(sender.lastSentClass(), c.cls);
    }
}

// A 194-byte block and a negative length are both refused. They send nothing and leave
// lastSentClass at 0xC1 from the poll. 193 bytes fit: 5 command bytes plus 193 make a 198-byte
// payload, and the datagram adds 29 bytes around it, giving 227.
TEST_F(CommandSenderTest, BlockTooLongForAFrameIsNotSent)
{
    sender.SendStatusPoll(0);
    std::uint8_t data[194] = {};
    sender.SendBlockCommand(0x79, 0x9F, 0, 194, data);
    sender.SendBlockCommand(0x79, 0x9F, 0, -1, data);
    EXPECT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(sender.lastSentClass(), 0xC1);

    sender.SendBlockCommand(0x79, 0x9F, 0, 193, data);
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_EQ(socket.sent.back().bytes.size(), 227u);
}

namespace {

// One row per pending code: byte 0 of the header, the class and the payload that the broadcast
// must carry.
struct MonitorCase {
    int pending;
    std::uint8_t byte0;  // header byte 0 of the command's frame
    int cls;
    const char* payload;
};

// The monitor has P1..P3 = 0x1111, 0x2222, 0x3333, P0 = 0x4444, selector value 5 and a
// data block counting up from 0x40.
const MonitorCase kMonitorCases[] = {
    {1, 0x81, 0x79, "A1 80 07 00 00 07 00"},
    {2, 0x81, 0x79, "A1 80 07 00 00 01 01"},
    {4, 0x81, 0x79, "A1 80 07 02 00 02 01"},
    {10, 0x81, 0x79, "A1 80 07 00 00 0A 00"},
    {20, 0x81, 0x79, "A1 80 07 00 00 14 00"},
    {30, 0x81, 0x79, "A0 80 07 01 00 02 00"},
    {0x101, 0x85, 0x7A, "01 80 07 00 00 00 00"},
    {0x102, 0x85, 0x7A, "02 80 07 11 11 22 22"},
    {0x83, 0x85, 0x7A, "83 80 07 11 11 22 22"},
    {0xA3, 0x81, 0x79, "A3 80 09 11 11 22 22 33 33"},
    {0xA6, 0x81, 0x79, "A6 80 09 11 11 22 22 33 33"},
    {0x9E, 0x81, 0x79, "9E 80 09 11 11 00 00 00 00"},
    {0x93, 0x81, 0x79, "93 80 07 00 00 00 00"},
    {0x94, 0x81, 0x79, "94 80 07 00 00 00 00"},
    {0xA09C, 0x85, 0x7A, "9C 80 15 44 44 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"},
    {0xA09F, 0x81, 0x79,
     "9F 80 35 44 44 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B "
     "5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F"},
};

}  // namespace

class MonitorCommandTest : public CommandSenderTest, public ::testing::WithParamInterface<MonitorCase> {
protected:
    // Fills every monitor parameter with a distinct value, so each payload shows which ones its
    // command uses and in what order.
    void SetUpMonitor(int pending)
    {
        MonitorCommandState& m = sender.monitor();
        m.pending = pending;
        m.P1 = 0x1111;
        m.P2 = 0x2222;
        m.P3 = 0x3333;
        m.P0 = 0x4444;
        m.selector = 5;
        for (int i = 0; i < 48; ++i)
            m.data[i] = static_cast<std::uint8_t>(0x40 + i);
        setTabNumText(m.tabNum, "123aaa");
        // The start value of the nibble is 3: the commands with nibble 1 set it themselves.
        writer.SetSelectorNibble(3);
    }
};

// RunMonitorCommand returns the code it ran and clears pending. It sends one datagram each to
// station 1 (slot 2) and station 2 (slot 0), each with the monitor's tab number.
TEST_P(MonitorCommandTest, GoesToEveryStation1To100AndClears)
{
    const MonitorCase& c = GetParam();
    SetUpMonitor(c.pending);

    EXPECT_EQ(sender.RunMonitorCommand(), c.pending);
    EXPECT_EQ(sender.monitor().pending, 0);
    EXPECT_EQ(writer.target().station, kAllStations);
    EXPECT_EQ(sender.lastSentClass(), c.cls);

    // Stations 1 and 2, in that order; station 150 is beyond the broadcast.
    ASSERT_EQ(socket.sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Sent s = parse(socket.sent[i]);
        EXPECT_EQ(s.port, i == 0 ? 4001 : 4002);
        EXPECT_EQ(s.byte0, c.byte0);
        EXPECT_EQ(s.cls, c.cls);
        EXPECT_EQ(s.tabNum, "123aaa");
        EXPECT_EQ(hex(s.payload), c.payload);
    }

    // Nothing pending: nothing sent, and the next poll goes out with nibble 1 again.
    EXPECT_EQ(sender.RunMonitorCommand(), 0);
    writer.target().station = 2;
    sender.SendStatusPoll(0);
    ASSERT_EQ(socket.sent.size(), 3u);
    EXPECT_EQ(parse(socket.sent[2]).byte0, 0x81);
}

// Tests are named after the pending code in hex, such as code_A09C, so a failing row can be told
// from its name.
INSTANTIATE_TEST_SUITE_P(Table, MonitorCommandTest, ::testing::ValuesIn(kMonitorCases),
                         [](const ::testing::TestParamInfo<MonitorCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "code_%X", info.param.pending);
                             return std::string(name);
                         });

// For these codes the call still returns the code, clears pending and sets the target to all
// stations. It sends nothing, and the monitor's tab number does not reach the target.
TEST_F(CommandSenderTest, MonitorCommand11AndUnknownCodesSendNothingButStillTakeTheTick)
{
    for (int code : {11, 0x55, 0xB09F, -1}) {
        SCOPED_TRACE(code);
        writer.target().station = 1;
        sender.monitor().pending = code;
        setTabNumText(sender.monitor().tabNum, "999zzz");
        EXPECT_EQ(sender.RunMonitorCommand(), code);
        EXPECT_EQ(sender.monitor().pending, 0);
        EXPECT_EQ(writer.target().station, kAllStations);
        EXPECT_STREQ(writer.target().tabNum, "001aaa");
    }
    EXPECT_TRUE(socket.sent.empty());
}

// With pending 0 the call returns 0 and changes neither the target station nor anything else.
TEST_F(CommandSenderTest, NothingPendingLeavesTheTargetAlone)
{
    EXPECT_EQ(sender.RunMonitorCommand(), 0);
    EXPECT_EQ(writer.target().station, 1);
    EXPECT_TRUE(socket.sent.empty());
}

// The fab number sits at datagram bytes 6 to 13. The monitor command sends it unchanged from the
// target rather than setting its own.
TEST_F(CommandSenderTest, MonitorCommandCarriesTheFabNumAlreadyInTheSendTarget)
{
    const std::uint8_t fab[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    std::memcpy(writer.target().fabNum, fab, 8);
    sender.monitor().pending = 2;
    sender.RunMonitorCommand();
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_EQ(hex(socket.sent[0].bytes.data() + 6, 8), "EF CD AB 89 67 45 23 01");
}

// The service state starts with the target's tab number. Sending copies its own tab number into
// the target, which stays there afterwards. With station 2 as target, one datagram goes to port
// 4002.
TEST_F(CommandSenderTest, ServiceCommandGoesToTheCurrentTargetWithTheServiceTabNum)
{
    ServiceCommandState& sv = sender.service();
    EXPECT_STREQ(sv.tabNum, "001aaa");
    sv.messageClass = 0xC2;
    sv.code = 0xA1;
    sv.P1 = 2;
    sv.P2 = 0x202;
    setTabNumText(sv.tabNum, "777bbb");
    writer.target().station = 2;
    writer.SetSelectorNibble(1);
    sender.SendServiceCommand();

    const Sent s = only();
    EXPECT_EQ(s.port, 4002);
    EXPECT_EQ(s.cls, 0xC2);
    EXPECT_EQ(s.tabNum, "777bbb");
    EXPECT_EQ(hex(s.payload), "A1 80 07 02 00 02 02");
    EXPECT_EQ(sender.lastSentClass(), 0xC2);
    EXPECT_STREQ(writer.target().tabNum, "777bbb");

    // After a monitor command the target is all stations: STOP reaches stations 1 and 2.
    socket.sent.clear();
    writer.target().station = kAllStations;
    sv.P1 = 0;
    sv.P2 = 0;
    sender.SendServiceCommand();
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_EQ(hex(parse(socket.sent[1]).payload), "A1 80 07 00 00 00 00");
}
