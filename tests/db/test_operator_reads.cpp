// The operator's database actions on the second day: the connection idled out by the
// database, a spool file that cannot be used. Against the private database, with the
// whole server object.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;

// SET GLOBAL needs the database's root.
void setGlobalWaitTimeout(int seconds)
{
    const DevDbEnv& env = devDbEnv();
    MYSQL* m = mysql_init(nullptr);
    ASSERT_TRUE(mysql_real_connect(m, "127.0.0.1", "root", env.rootPassword.c_str(), nullptr,
                                   static_cast<unsigned>(env.port), nullptr, 0))
        << mysql_error(m);
    const std::string sql = "SET GLOBAL wait_timeout=" + std::to_string(seconds);
    EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << mysql_error(m);
    mysql_close(m);
}

class OperatorReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        RawDb().exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
                     "('001aaa', 1, 2, 3, 4), ('002bbb', 2, 2, 3, 5), ('003ccc', 2, 2, 3, 6)");
        writeFileBytes(dir.file("hostab.txt"), "1 127.0.0.1 5001\r\n2 127.0.0.2 5001\r\n");
        clock.set(2026, 12, 6, 9, 5, 7);
    }

    void makeServer(const std::string& spoolPath = {})
    {
        ServerOptions o = testServerOptions(dir);
        o.metricsFile = dir.file("qel.prom");
        o.spoolPath = spoolPath;
        server = std::make_unique<Server>(o, clock, boxes, lines);
        server->terminate = [](int) {};
        server->log().logSwitch = 1;  // no ddport.sbp: logging would stay off
        useDevDb(server->settings());
        server->testConnection();
        ASSERT_TRUE(server->flushRecords());
        ASSERT_TRUE(server->databaseConnected());
        server->refreshDirectory();
        ASSERT_TRUE(server->flushRecords());
        ASSERT_EQ(server->directory().count(), 3);
    }

    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    std::unique_ptr<Server> server;
};

TEST_F(OperatorReads, AConnectionTheDatabaseIdledOutIsOpenedAgainOnUse)
{
    setGlobalWaitTimeout(1);  // taken by the connection made now
    makeServer();
    setGlobalWaitTimeout(28800);
    server->writers().AddEvent({.tabNum = "001aaa", .fabNum = 1, .eventCode = 0x3404, .parameter1 = -1, .station = 1});
    ASSERT_TRUE(server->flushRecords());
    // The database's own timer, not the server's: the connection is closed by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    lines.lines.clear();

    server->refreshDirectory();
    server->serverStatus();
    int counted = -1;
    ASSERT_TRUE(server->countRows({"Edit1", "001aaa"}, {}, [&](int n) { counted = n; }));
    server->manualPing();
    ASSERT_TRUE(server->flushRecords());

    EXPECT_EQ(server->directory().count(), 3);
    EXPECT_EQ(server->views().main.workerRows, "3");
    EXPECT_EQ(lines.lines.size(), 5u);  // the five status counters, nothing else
    EXPECT_EQ(counted, 0);              // no BATTALL row for it: the count's own answer
    EXPECT_EQ(server->views().service.lastPingText, "0 0  1");
    EXPECT_TRUE(server->errors().lines().empty());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(server->databaseConnected());
}

TEST_F(OperatorReads, ADirectoryReadThatFailsKeepsTheDirectoryAndSaysSo)
{
    makeServer();
    RawDb raw;
    raw.exec("RENAME TABLE WORKER TO WORKER_away");
    lines.lines.clear();
    server->refreshDirectory();
    ASSERT_TRUE(server->flushRecords());
    raw.exec("RENAME TABLE WORKER_away TO WORKER");

    EXPECT_EQ(server->directory().count(), 3);  // still polled and recorded
    EXPECT_EQ(server->views().main.workerRows, "3");
    ASSERT_EQ(server->errors().lines().size(), 3u);
    EXPECT_EQ(server->errors().lines()[2], "GetWorkTABAL");
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines[0], "Справочник не прочитан (ошибка 1146): оставлены прежние 3 ячеек");
    EXPECT_EQ(readFileBytes(dir.file("svreport.txt")).find("Справочник не прочитан"), std::string::npos);
}

TEST_F(OperatorReads, ASpoolThatCannotBeOpenedIsLoudAndRecordingGoesOn)
{
    const std::string spool = dir.file("spool-is-a-directory");
    std::filesystem::create_directory(spool);
    makeServer(spool);
    EXPECT_TRUE(server->recorder().spoolInMemory());
    for (int i = 0; i < 3; ++i)  // loadConfig says so in the service list and the error window
        server->startTick();
    EXPECT_EQ(std::count_if(lines.lines.begin(), lines.lines.end(),
                            [](const std::string& l) { return l.find("is not a regular file") != std::string::npos; }),
              1);
    EXPECT_EQ(readFileBytes(dir.file("svreport.txt")).find("is not a regular file"), std::string::npos);
    ASSERT_EQ(server->errors().lines().size(), 3u);
    EXPECT_EQ(server->errors().lines()[2], "spool");

    server->writers().AddEvent({.tabNum = "002bbb", .fabNum = 7, .eventCode = 0x3404, .parameter1 = -1, .station = 2});
    server->manualPing();
    ASSERT_TRUE(server->flushRecords());
    EXPECT_EQ(RawDb().scalar("SELECT COUNT(*) FROM event WHERE TabNum = '002bbb'"), "1");
    EXPECT_EQ(server->views().service.lastPingText, "0 0  1");
    server->metricsTick();
    const std::string metrics = readFileBytes(dir.file("qel.prom"));
    EXPECT_NE(metrics.find("\nqel_spool_in_memory 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nqel_db_connected 1\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace qel
