/*
 * Tests UdpEndpoints, which reads station datagrams and monitor datagrams from two real loopback
 * UDP sockets. Station bytes are passed to a StationBytes sink under the table slot whose address
 * matches the sender. Monitor datagrams go to a MonitorDatagramHandler. The tests call receiveTick
 * and watchdogTick by hand. Two watchdogTick calls count as one second. Each socket has a watchdog
 * that counts down on every odd call and reopens the socket when it reaches 1. The fixture builds
 * a station table from a temporary host file, so each test starts from the same three slots.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/inet.h"
#include "common/posix_io.h"
#include "common/sinks.h"
#include "common/views.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "network/udp_socket.h"
#include "support/fakes.h"

using namespace qel;

namespace {

// Returns the address in network byte order, the same form that UdpSocket::open, sendTo and the
// table entries' address field use, so results compare directly.
std::uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

using Bytes = std::vector<std::uint8_t>;

// Keeps each feed call, with its slot and a copy of its bytes, in arrival order, so tests can
// check both routing and content.
class RecordingFramers final : public StationBytes {
public:
    struct Fed {
        int slot;
        Bytes bytes;
    };
    std::vector<Fed> fed;
    void feed(int slot, const std::uint8_t* data, std::size_t length) override
    {
        fed.push_back({slot, Bytes(data, data + length)});
    }
};

// Copies the datagram at call time, because the data pointer refers to the endpoints' receive
// buffer and is only good for the duration of the call.
class RecordingMonitorHandler final : public MonitorDatagramHandler {
public:
    struct Call {
        int length;
        Bytes bytes;
        std::string address;
        int port;
    };
    std::vector<Call> calls;
    void handleMonitorDatagram(int length, const std::uint8_t* data, const std::string& senderAddress,
                               int senderPort) override
    {
        calls.push_back({length, Bytes(data, data + length), senderAddress, senderPort});
    }
};

// Both endpoints on loopback ports chosen by the system, a station table read from a
// temporary hostab.txt, and sender sockets on addresses of their own in 127.0.0.0/8.
class Endpoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qel-udp-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; a failed
        // ASSERT here stops the test before it runs.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        views.serviceList = &serviceLines;
        views.boxes = &boxes;
        // The temporary stream is flushed and closed at the end of this statement, before
        // ReadHostTable opens the file.
        std::ofstream(std::filesystem::path(dir) / "hostab.txt", std::ios::binary)
            << "1 127.0.0.2 4001\n2 127.0.0.3 4001\n3 127.0.0.3 4002\n";
        table.setDirectory(dir);
        ASSERT_EQ(table.ReadHostTable(), 0);
        endpoints.setMonitorHandler(&monitorHandler);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Port 0 lets the system pick free ports, so tests never clash with the default ports 4001 and
    // 4010 or with each other.
    static EndpointConfig loopbackConfig()
    {
        EndpointConfig c;
        c.stationBindAddress = ip("127.0.0.1");
        c.stationPort = 0;
        c.monitorPort = 0;
        return c;
    }

    void openBoth()
    {
        ASSERT_EQ(endpoints.OpenMonitorSocket(), 0);
        ASSERT_EQ(endpoints.OpenStationSocket(), 0);
    }

    // A socket that sends from the given loopback address.
    static void openSender(UdpSocket& s, const char* from) { ASSERT_TRUE(s.open(ip(from), 0)); }

    void toStation(UdpSocket& from, const Bytes& bytes)
    {
        from.sendTo(ip("127.0.0.1"), endpoints.stationSocket().boundPort(), bytes.data(), bytes.size());
    }
    void toMonitor(UdpSocket& from, const Bytes& bytes)
    {
        from.sendTo(ip("127.0.0.1"), endpoints.monitorSocket().boundPort(), bytes.data(), bytes.size());
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            endpoints.watchdogTick();
    }

    std::string dir;
    Views views;
    TraceFlags flags;
    test::RecordingLines serviceLines;
    test::ScriptedBoxes boxes;
    StationTable table{"", views};
    RecordingFramers framers;
    RecordingMonitorHandler monitorHandler;
    // Declared last so that it is constructed after the table, framers, views and flags it is
    // given, because members are initialised in declaration order.
    UdpEndpoints endpoints{table, framers, views, flags, loopbackConfig()};
};

}  // namespace

TEST(EndpointConfig, DefaultsAreTheServerPorts)
{
    const EndpointConfig c;
    EXPECT_EQ(c.stationBindAddress, 0u);
    EXPECT_EQ(c.stationPort, 4001);
    EXPECT_EQ(c.monitorBindAddress, ip("127.0.0.1"));
    EXPECT_EQ(c.monitorPort, 4010);
}

// A successful open adds no service line and sets both watchdogs to their full value of 20.
TEST_F(Endpoints, OpeningBothSocketsShowsSokAndArmsTheWatchdogs)
{
    openBoth();
    EXPECT_EQ(views.service.stationSocketState, "SOK");
    EXPECT_TRUE(serviceLines.lines.empty());
    EXPECT_EQ(endpoints.stationWatchdog, 20);
    EXPECT_EQ(endpoints.monitorWatchdog, 20);
    EXPECT_TRUE(endpoints.stationSocket().isOpen());
    EXPECT_TRUE(endpoints.monitorSocket().isOpen());
}

// Neither socket is open here: receiveTick touches nothing, so MonSilence keeps its value and
// nothing is fed.
TEST_F(Endpoints, ClosedSocketsAreSkipped)
{
    endpoints.MonSilence = 3;
    endpoints.receiveTick();
    EXPECT_EQ(endpoints.MonSilence, 3);
    EXPECT_TRUE(framers.fed.empty());
}

TEST_F(Endpoints, StationIsRecognisedOnlyAfterSomethingWasSentToIt)
{
    openBoth();
    UdpSocket station;
    openSender(station, "127.0.0.2");
    toStation(station, {0xFF, 0xF7, 0x01});
    endpoints.receiveTick();
    EXPECT_TRUE(framers.fed.empty());

    table.entry(0).address = ip(table.entry(0).host);  // what the frame writer does at a send
    toStation(station, {0xFF, 0xF7, 0x02});
    endpoints.receiveTick();
    ASSERT_EQ(framers.fed.size(), 1u);
    EXPECT_EQ(framers.fed[0].slot, 0);
    EXPECT_EQ(framers.fed[0].bytes, Bytes({0xFF, 0xF7, 0x02}));
}

// All three queued station datagrams are drained in one tick. Each goes to the slot whose address
// equals its source, in queue order.
TEST_F(Endpoints, ThreeStationDatagramsAreReadInOneTick)
{
    openBoth();
    table.entry(0).address = ip("127.0.0.2");
    table.entry(1).address = ip("127.0.0.3");
    UdpSocket a, b;
    openSender(a, "127.0.0.2");
    openSender(b, "127.0.0.3");
    toStation(a, {1});
    toStation(b, {2, 2});
    toStation(a, {3, 3, 3});
    endpoints.receiveTick();
    ASSERT_EQ(framers.fed.size(), 3u);
    EXPECT_EQ(framers.fed[0].slot, 0);
    EXPECT_EQ(framers.fed[1].slot, 1);
    EXPECT_EQ(framers.fed[1].bytes, Bytes({2, 2}));
    EXPECT_EQ(framers.fed[2].slot, 0);
    EXPECT_EQ(framers.fed[2].bytes, Bytes({3, 3, 3}));
}

// Both senders use system-picked ports that match neither table port (4001, 4002). Both datagrams
// still go to slot 1, the first slot with that address.
TEST_F(Endpoints, SameHostOnTwoSlotsGoesToTheLowerWhateverTheSourcePort)
{
    openBoth();
    table.entry(1).address = ip("127.0.0.3");
    table.entry(2).address = ip("127.0.0.3");
    UdpSocket a, b;
    openSender(a, "127.0.0.3");
    openSender(b, "127.0.0.3");
    toStation(a, {1});
    toStation(b, {2});
    endpoints.receiveTick();
    ASSERT_EQ(framers.fed.size(), 2u);
    EXPECT_EQ(framers.fed[0].slot, 1);
    EXPECT_EQ(framers.fed[1].slot, 1);
}

// A datagram from an address in no slot is dropped, but it still sets the station watchdog to 15,
// the same as a matched datagram.
TEST_F(Endpoints, UnknownSenderIsDroppedButFeedsTheWatchdog)
{
    openBoth();
    table.entry(0).address = ip("127.0.0.2");
    endpoints.stationWatchdog = 4;
    UdpSocket stranger;
    openSender(stranger, "127.0.0.9");
    toStation(stranger, {0xFF, 0xF7, 0x00});
    endpoints.receiveTick();
    EXPECT_TRUE(framers.fed.empty());
    EXPECT_EQ(endpoints.stationWatchdog, 15);
}

// Sent in this order: 1 byte, empty, 3000 bytes, 1 byte. The 3000-byte datagram arrives cut to
// 2000 bytes and its tail is lost. The 7 set below is raised to 15 by the reads.
TEST_F(Endpoints, EmptyAndOversizedStationDatagrams)
{
    openBoth();
    table.entry(0).address = ip("127.0.0.2");
    UdpSocket station;
    openSender(station, "127.0.0.2");
    const Bytes big(3000, 0x42);
    toStation(station, {1});
    toStation(station, {});
    toStation(station, big);
    toStation(station, {4});

    // The empty datagram is taken off the queue and dropped; what waits behind it is
    // read in the same tick.
    endpoints.stationWatchdog = 7;
    endpoints.receiveTick();
    ASSERT_EQ(framers.fed.size(), 3u);
    EXPECT_EQ(framers.fed[0].bytes, Bytes({1}));
    EXPECT_EQ(framers.fed[1].bytes, Bytes(2000, 0x42));  // cut to the receive buffer
    EXPECT_EQ(framers.fed[2].bytes, Bytes({4}));
    EXPECT_EQ(endpoints.stationWatchdog, 15);
    EXPECT_EQ(endpoints.emptyDatagrams, 1u);
    endpoints.receiveTick();
    EXPECT_EQ(framers.fed.size(), 3u);
}

// 150 datagrams are queued, 50 each of empty, foreign and station. One tick drains them all and
// feeds all 50 station datagrams. The dropped ones are only counted.
TEST_F(Endpoints, AFloodOfEmptyAndForeignDatagramsCrowdsOutNoStationAndIsToldOnceAMinute)
{
    openBoth();
    table.entry(0).address = ip("127.0.0.2");
    UdpSocket station, stranger;
    openSender(station, "127.0.0.2");
    openSender(stranger, "127.0.0.9");
    for (int i = 0; i < 50; ++i) {
        toStation(stranger, {});
        toStation(stranger, {0xFF});
        toStation(station, {static_cast<std::uint8_t>(i)});
    }
    endpoints.receiveTick();
    ASSERT_EQ(framers.fed.size(), 50u);
    EXPECT_EQ(framers.fed[49].bytes, Bytes({49}));
    EXPECT_EQ(endpoints.emptyDatagrams, 50u);
    EXPECT_EQ(endpoints.foreignDatagrams, 50u);

    // Two watchdog calls make a second: the line comes once the minute is full, and not
    // again for a minute with nothing dropped.
    serviceLines.lines.clear();
    // 2 * kStrangerReportSeconds - 2 calls stop one second short of the period. The next two calls
    // complete it and emit the report.
    for (int call = 0; call < 2 * UdpEndpoints::kStrangerReportSeconds - 2; ++call)
        endpoints.watchdogTick();
    EXPECT_TRUE(serviceLines.lines.empty());
    endpoints.watchdogTick();
    endpoints.watchdogTick();
    ASSERT_EQ(serviceLines.lines.size(), 1u);
    const std::string& line = serviceLines.lines[0];
    // The sender's port is chosen by the system, so only the text before it and the ending with
    // the empty count are compared.
    const std::string start = "Порт станций: за минуту пропущено 50 датаграмм не от станций таблицы (последняя от "
                              "127.0.0.9:";
    EXPECT_EQ(line.substr(0, start.size()), start) << line;
    EXPECT_EQ(line.substr(line.size() - std::string(") и 50 пустых").size()), ") и 50 пустых") << line;
    // A second full period with both counters back at zero gives no new line.
    for (int call = 0; call < 2 * UdpEndpoints::kStrangerReportSeconds; ++call)
        endpoints.watchdogTick();
    EXPECT_EQ(serviceLines.lines.size(), 1u);
}

// Unlike the station socket, the monitor socket yields one datagram per tick. Each datagram resets
// MonSilence to 0 and records its length as text. A tick with an empty queue leaves MonSilence at
// 5.
TEST_F(Endpoints, OneMonitorDatagramPerTick)
{
    openBoth();
    UdpSocket client;
    openSender(client, "127.0.0.1");
    toMonitor(client, Bytes(204, 0xA5));
    toMonitor(client, Bytes(100, 1));
    toMonitor(client, Bytes(7, 2));

    const std::vector<int> lengths = {204, 100, 7};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        endpoints.MonSilence = 5;
        endpoints.receiveTick();
        ASSERT_EQ(monitorHandler.calls.size(), i + 1);
        EXPECT_EQ(monitorHandler.calls[i].length, lengths[i]);
        EXPECT_EQ(monitorHandler.calls[i].bytes.size(), static_cast<std::size_t>(lengths[i]));
        EXPECT_EQ(monitorHandler.calls[i].address, "127.0.0.1");
        EXPECT_EQ(monitorHandler.calls[i].port, client.boundPort());
        EXPECT_EQ(endpoints.MonSilence, 0);
        EXPECT_EQ(views.service.lastMonitorLength, std::to_string(lengths[i]));
    }
    endpoints.MonSilence = 5;
    endpoints.receiveTick();
    EXPECT_EQ(monitorHandler.calls.size(), 3u);
    EXPECT_EQ(endpoints.MonSilence, 5);
}

// The empty datagram uses up the first tick. It calls no handler and leaves MonSilence and
// lastMonitorLength as they were. The two-byte datagram waits for the next tick.
TEST_F(Endpoints, EmptyMonitorDatagramIsConsumedAndDoesNotBlockTheNext)
{
    openBoth();
    UdpSocket client;
    openSender(client, "127.0.0.1");
    toMonitor(client, {});
    toMonitor(client, {9, 9});
    endpoints.MonSilence = 2;
    endpoints.receiveTick();
    EXPECT_TRUE(monitorHandler.calls.empty());
    EXPECT_EQ(endpoints.MonSilence, 2);
    EXPECT_EQ(views.service.lastMonitorLength, "");
    endpoints.receiveTick();
    ASSERT_EQ(monitorHandler.calls.size(), 1u);
    EXPECT_EQ(views.service.lastMonitorLength, "2");
}

// With a null handler the datagram is still read and still resets MonSilence and the shown length.
TEST_F(Endpoints, MonitorDatagramWithoutAHandlerStillCounts)
{
    endpoints.setMonitorHandler(nullptr);
    openBoth();
    UdpSocket client;
    openSender(client, "127.0.0.1");
    toMonitor(client, Bytes(100, 0));
    endpoints.MonSilence = 4;
    endpoints.receiveTick();
    EXPECT_EQ(endpoints.MonSilence, 0);
    EXPECT_EQ(views.service.lastMonitorLength, "100");
}

// holder occupies the port first, so the bind fails. OpenStationSocket returns 1, the state shows
// ERR, and one "Mox ERR" line is written.
TEST_F(Endpoints, StationPortInUseIsReportedAndRetriedEvery19Seconds)
{
    UdpSocket holder;
    ASSERT_TRUE(holder.open(ip("127.0.0.1"), 0));
    EndpointConfig c = loopbackConfig();
    c.stationPort = holder.boundPort();
    UdpEndpoints busy(table, framers, views, flags, c);

    EXPECT_EQ(busy.OpenStationSocket(), 1);
    EXPECT_EQ(views.service.stationSocketState, "ERR");
    EXPECT_EQ(serviceLines.lines, std::vector<std::string>({"Mox ERR"}));
    EXPECT_FALSE(busy.stationSocket().isOpen());
    busy.receiveTick();  // a closed socket is skipped

    // After the failed open the watchdog is 20. 36 calls hold 18 odd calls, so it falls to 20 - 18
    // = 2.
    for (int i = 0; i < 36; ++i)
        busy.watchdogTick();
    EXPECT_EQ(busy.stationWatchdog, 2);
    EXPECT_EQ(serviceLines.lines.size(), 1u);
    busy.watchdogTick();  // 18.5 s: the watchdog reaches 1 and the open is retried
    EXPECT_EQ(serviceLines.lines.size(), 2u);
    EXPECT_EQ(busy.stationWatchdog, 20);
    EXPECT_EQ(views.service.stationWatchdog, "20");

    holder.close();
    // These are global calls 38 to 75. Their 19 odd calls take the watchdog from 20 to 1 on the
    // last one. That reopen now succeeds, so it writes no line.
    for (int i = 0; i < 38; ++i)
        busy.watchdogTick();
    EXPECT_EQ(serviceLines.lines.size(), 2u);
    EXPECT_EQ(views.service.stationSocketState, "SOK");
    EXPECT_TRUE(busy.stationSocket().isOpen());
}

// A failed monitor open also sets stationSocketState to ERR; this test and the station-port test
// both expect ERR in that field. It writes "Mon ERR" instead of "Mox ERR".
TEST_F(Endpoints, MonitorPortInUseIsReportedAndRetried)
{
    UdpSocket holder;
    ASSERT_TRUE(holder.open(ip("127.0.0.1"), 0));
    EndpointConfig c = loopbackConfig();
    c.monitorPort = holder.boundPort();
    UdpEndpoints busy(table, framers, views, flags, c);

    EXPECT_EQ(busy.OpenMonitorSocket(), 1);
    EXPECT_EQ(views.service.stationSocketState, "ERR");
    EXPECT_EQ(serviceLines.lines, std::vector<std::string>({"Mon ERR"}));
    for (int i = 0; i < 36; ++i)
        busy.watchdogTick();
    EXPECT_EQ(busy.monitorWatchdog, 2);
    EXPECT_EQ(views.service.monitorWatchdog, "2");
    // With the port freed, the 37th call takes the watchdog to 1 and the reopen succeeds. It shows
    // 20 again, and no further line is written.
    holder.close();
    busy.watchdogTick();
    EXPECT_EQ(views.service.monitorWatchdog, "1");  // shown before the socket is recreated
    EXPECT_EQ(busy.monitorWatchdog, 20);
    EXPECT_TRUE(busy.monitorSocket().isOpen());
    EXPECT_EQ(serviceLines.lines.size(), 1u);
}

// Ten calls take 20 to 15. A datagram sets 15, which is unchanged here. Calls 11 to 36 hold 13 odd
// calls, giving 2. Call 37 reaches 1 and recreates the socket, 14 decrements after the datagram.
TEST_F(Endpoints, SilentStationSocketIsRecreated14SecondsAfterItsLastDatagram)
{
    openBoth();
    UdpSocket stranger;
    openSender(stranger, "127.0.0.9");
    ticks(10);
    EXPECT_EQ(endpoints.stationWatchdog, 15);
    toStation(stranger, {1});
    endpoints.receiveTick();
    EXPECT_EQ(endpoints.stationWatchdog, 15);

    ticks(26);
    EXPECT_EQ(endpoints.stationWatchdog, 2);
    ticks(1);
    EXPECT_EQ(endpoints.stationWatchdog, 20);
    EXPECT_TRUE(endpoints.stationSocket().isOpen());
    EXPECT_EQ(views.service.stationSocketState, "SOK");

    // The recreated socket still receives on its port.
    toStation(stranger, {2});
    endpoints.receiveTick();
    EXPECT_EQ(endpoints.stationWatchdog, 15);
}

// Each case uses fresh endpoints, so the first call is odd. An odd call brings a pause above 600
// or below 0 back to 600, then counts a positive pause down by one. Even calls leave it alone, and
// 0 stays 0.
TEST_F(Endpoints, PollPauseIsCappedAt600AndCountedDownOncePerSecond)
{
    struct Case {
        int start;
        std::vector<int> after;
    };
    const std::vector<Case> cases = {
        {700, {599, 599, 598, 598, 597}}, {-5, {599, 599, 598}}, {600, {599, 599, 598}}, {1, {0, 0, 0}}, {0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        UdpEndpoints e(table, framers, views, flags, loopbackConfig());
        e.pollPause = c.start;
        for (int expected : c.after) {
            e.watchdogTick();
            EXPECT_EQ(e.pollPause, expected);
        }
    }
}

// The flags are copied from the check boxes on odd and even calls alike. Other watchdog work runs
// only on odd calls.
TEST_F(Endpoints, TraceFlagsFollowTheCheckBoxesOnEveryCall)
{
    endpoints.watchdogTick();  // an odd call
    EXPECT_EQ(flags.traceStatus, 0);
    views.checks.traceStatus = true;
    endpoints.watchdogTick();  // an even call copies them too
    EXPECT_EQ(flags.traceStatus, 1);
    EXPECT_EQ(flags.traceOther, 0);
    views.checks.traceStatus = false;
    views.checks.traceOther = true;
    endpoints.watchdogTick();
    EXPECT_EQ(flags.traceStatus, 0);
    EXPECT_EQ(flags.traceOther, 1);
}
