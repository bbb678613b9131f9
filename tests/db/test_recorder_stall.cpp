// Another session holds a lock the recorder's transaction needs: the server says so once
// the transaction has waited too long (error window, log, service list, metrics), and
// says so again when it moves. The whole server object against the private MariaDB, its
// clock set by the test and its tick called.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;

int count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(RecorderStall, ALockHeldByAnotherSessionIsToldAfterTwentySecondsAndSoIsTheEndOfTheWait)
{
    struct Case {
        const char* what;
        std::vector<const char*> take;
        const char* release;
    } cases[] = {
        // The recorder's insert waits for a row lock, times out after seconds and runs again.
        {"a transaction holding the table's rows", {"START TRANSACTION", "SELECT * FROM event FOR UPDATE"}, "ROLLBACK"},
        // The recorder's insert waits for the table.
        {"the table locked", {"LOCK TABLES event WRITE"}, "UNLOCK TABLES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        TempDir dir;
        FakeClock clock;
        clock.set(2026, 12, 6, 9, 5, 7);
        ScriptedBoxes boxes;
        RecordingLines lines;
        ServerOptions o = testServerOptions(dir);
        o.metricsFile = dir.file("qel.prom");
        auto server = std::make_unique<Server>(o, clock, boxes, lines);
        server->terminate = [](int) {};
        server->log().logSwitch = 1;
        useDevDb(server->settings());
        server->testConnection();
        ASSERT_TRUE(server->flushRecords());
        ASSERT_TRUE(server->databaseConnected());

        RawDb locker, watcher;
        for (const char* statement : c.take)
            locker.exec(statement);
        server->writers().AddEvent({.tabNum = "stall01", .fabNum = 77, .eventCode = 1});
        ASSERT_TRUE(waitsInTheDatabase(watcher, "INSERT INTO event"));

        const auto tickAt = [&](std::int64_t ms) {
            clock.ms = ms;
            server->intervalTick();
            server->deliverRecords();
        };
        const std::string stalled =
            "MySQL-server STALLED, a transaction has waited 21 s, statements are kept in the spool";
        tickAt(1000);
        tickAt(21000);  // twenty seconds: not yet
        EXPECT_EQ(count(lines.lines, stalled), 0);
        EXPECT_TRUE(server->errors().lines().empty());
        tickAt(22000);
        tickAt(23000);  // said once
        EXPECT_EQ(count(lines.lines, stalled), 1);
        EXPECT_EQ(server->errors().lines(),
                  (std::vector<std::string>{"Error kod= 0 (0)", "a transaction has waited 21 s for the database",
                                            "MySQL-server STALLED"}));
        EXPECT_TRUE(server->errors().visible());
        EXPECT_NE(readFileBytes(dir.file("svreport.txt")).find(stalled + " \r\n"), std::string::npos);
        const std::string metrics = readFileBytes(dir.file("qel.prom"));
        EXPECT_NE(metrics.find("\nqel_recorder_stalled 1\n"), std::string::npos) << metrics;
        EXPECT_NE(metrics.find("\nqel_recorder_transaction_wait_seconds 21\n"), std::string::npos) << metrics;

        locker.exec(c.release);
        ASSERT_TRUE(server->flushRecords());
        tickAt(35000);
        const std::string moves = "MySQL-server MOVES AGAIN, the transaction waited 34 s";
        EXPECT_EQ(count(lines.lines, moves), 1);
        EXPECT_NE(readFileBytes(dir.file("svreport.txt")).find(moves + " \r\n"), std::string::npos);
        EXPECT_NE(readFileBytes(dir.file("qel.prom")).find("\nqel_recorder_stalled 0\n"), std::string::npos);
        EXPECT_EQ(server->errors().lines().size(), 3u);  // the end of the wait is no error

        RawDb raw;
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE TabNum='stall01'"), "1");
    }
}

}  // namespace
}  // namespace qel
