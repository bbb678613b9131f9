// The end of the server does not lose the answers to its last sweep: the exit stops the
// polls, reads what the stations already answered, records it, and only then the exit
// event. The whole server object against the simulated stations and the private database.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

TEST(ExitDrain, TheAnswersToTheLastSweepAreRecordedBeforeTheExitEvent)
{
    const DevDbEnv& env = devDbEnv();
    ASSERT_TRUE(env.found);
    resetTables();
    RawDb raw;
    // One station with one cell: every sweep is one poll and one answer.
    raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ('010001', 1, 1, 1, 1)");
    TempDir dir;
    const int stationPort = freeUdpPort("127.0.0.71");
    writeFileBytes(dir.file("hostab.txt"), "1  127.0.0.71  " + std::to_string(stationPort) + "\r\n");
    // Every answer changes a cell's NSP bits, so every answer is a status change to record.
    ChildProcess stations;
    ASSERT_TRUE(stations.start(stationsCommand(env, {"--hostab", dir.file("hostab.txt"), "--nsp-change", "1", "--seed",
                                                     "5", "--quiet", "--ledger", dir.file("ledger.txt")}),
                               dir.path(), dir.file("stations.out")));
    ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));

    FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    ScriptedBoxes boxes;
    RecordingLines lines;
    ServerOptions o = testServerOptions(dir);
    o.stationPort = static_cast<std::uint16_t>(freeUdpPort("127.0.0.1"));
    auto server = std::make_unique<Server>(o, clock, boxes, lines);
    std::vector<int> exits;
    server->terminate = [&](int code) { exits.push_back(code); };
    useDevDb(server->settings());
    server->testConnection();
    server->refreshDirectory();  // the worker directory and the host file
    ASSERT_TRUE(server->flushRecords());
    ASSERT_EQ(server->directory().count(), 1);
    ASSERT_EQ(server->console().openStationSocket(), 0);

    // Sweeps until one of them polls the cell (a cycle visits it once); how many went out.
    const auto polls = [&] { return server->console().linkRows().at(0).polls; };
    const auto sweepUntilAPoll = [&] {
        const std::uint64_t sent = polls();
        for (int sweep = 0; sweep < 200 && polls() == sent; ++sweep) {
            server->pollCycleRequest() = 1;
            server->pollTick();
        }
        return polls() == sent + 1;
    };
    // A few polls, each answered and read.
    for (int n = 0; n < 6; ++n) {
        const int before = server->receivedMessages();
        ASSERT_TRUE(sweepUntilAPoll());
        ASSERT_TRUE(waitFor(
            [&] {
                server->receiveTick();
                return server->receivedMessages() > before;
            },
            5s));
    }
    // The last one: the exit comes before its answer was read.
    const int before = server->receivedMessages();
    ASSERT_TRUE(sweepUntilAPoll());
    server->exitConfirmed();
    pollfd p{server->endpoints().stationSocket().fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the answer is in the socket
    const std::uint64_t pollsAtExit = polls();
    for (int sweep = 0; sweep < 100; ++sweep) {  // no poll goes out once the exit is confirmed
        server->pollCycleRequest() = 1;
        server->pollTick();
    }
    EXPECT_EQ(polls(), pollsAtExit);
    server->closingTick();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(server->receivedMessages(), before + 1);
    ASSERT_TRUE(server->flushRecords());
    stations.kill(SIGTERM);
    stations.wait(10s);

    // Every status change the stations sent is in the table, in order, and the exit event last.
    const StationsLedger ledger = readStationsLedger(dir.file("ledger.txt"));
    const std::size_t changes = expectStatusesRecorded(ledger, [&](const std::string& sql) { return raw.query(sql); });
    EXPECT_GE(changes, 5u);
    EXPECT_EQ(raw.scalar("SELECT TabNum FROM event ORDER BY id DESC LIMIT 1"), "TARNEX");
    EXPECT_EQ(raw.scalar("SELECT KSOB FROM event ORDER BY id DESC LIMIT 1"), "16384");
}

}  // namespace
}  // namespace qel
