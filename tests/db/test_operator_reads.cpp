// The operator's database actions on the second day: the connection idled out by the
// database, a spool file that cannot be used. Against the private database, with the
// whole server object.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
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
    RawDb(RawDb::Login::root).exec("SET GLOBAL wait_timeout=" + std::to_string(seconds));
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
    server->console().serverStatus();
    int counted = -1;
    ASSERT_TRUE(server->console().countRows({"Edit1", "001aaa"}, {}, [&](int n) { counted = n; }));
    server->console().manualPing();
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

// Another session holds the BATTALL row the recorder's transaction must update: the
// transaction waits for the lock (and runs again after each lock-wait timeout) for as long
// as the lock is held. Every read and ping the operator asks for meanwhile is answered while
// it waits, the wait is told once as a stall, and once the lock goes the records are in
// exactly once.
TEST_F(OperatorReads, ALockHeldByAnotherSessionKeepsNoReadOrPingWaiting)
{
    makeServer();
    server->writers().ChargeSummary({.tabNum = "001aaa", .chargeCount = 1, .station = 1});
    ASSERT_TRUE(server->flushRecords());
    RawDb locker, watcher;
    locker.exec("START TRANSACTION");
    locker.exec("SELECT * FROM BATTALL WHERE TabNum='001aaa' FOR UPDATE");
    server->writers().ChargeSummary({.tabNum = "001aaa", .chargeCount = 2, .station = 1});
    server->writers().AddEvent({.tabNum = "001aaa", .fabNum = 1, .eventCode = 0x3404, .parameter1 = -1, .station = 1});
    ASSERT_TRUE(waitsInTheDatabase(watcher, "UPDATE BATTALL"));

    // What the answers bring that was not there before: a fourth cell, a third station.
    RawDb().exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ('004ddd', 2, 2, 3, 7)");
    writeFileBytes(dir.file("hostab.txt"), "1 127.0.0.1 5001\r\n2 127.0.0.2 5001\r\n3 127.0.0.3 5001\r\n");
    lines.lines.clear();
    server->config().statusField.clear();
    const int timerPings = server->successfulPings();
    const int manualPings = server->dbPingFigures().manualPings;

    const auto asked = std::chrono::steady_clock::now();
    server->refreshDirectory();        // "Обновить", and hostab.txt after it
    server->console().serverStatus();  // kSTAT
    int counted = -1;
    ASSERT_TRUE(server->console().countRows({"Edit1", "001aaa"}, {}, [&](int n) { counted = n; }));
    server->console().manualPing();
    server->pingTick();
    server->testConnection();  // "Тест"
    const auto statusLines = [&] {
        return std::count_if(lines.lines.begin(), lines.lines.end(),
                             [](const std::string& l) { return l.rfind("Connections  ", 0) == 0; });
    };
    const auto answered = [&] {
        return server->directory().count() == 4 && server->stations().count() == 3 && statusLines() == 1 &&
               counted >= 0 && server->dbPingFigures().manualPings == manualPings + 1 &&
               server->successfulPings() == timerPings + 1 && server->config().statusField == "Подключено";
    };
    // Well within one lock-wait timeout (5 s): answered while the transaction still waits
    // for its first, not between its attempts.
    const auto until = asked + std::chrono::seconds(4);
    while (!answered() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server->deliverRecords();
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    std::cout << "answered within " << tookMs << " ms while the lock was held\n";
    EXPECT_TRUE(answered()) << "directory " << server->directory().count() << ", stations "
                            << server->stations().count() << ", status lines " << statusLines() << ", count " << counted
                            << ", test '" << server->config().statusField << "'";
    EXPECT_EQ(counted, 1);  // what has committed: the waiting update is not in yet, and that is said
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(),
                         std::string("count: 2 записей ещё ждут записи в базу данных и не сосчитаны")),
              1);
    EXPECT_EQ(server->recorder().stats().waiting, 2u);
    EXPECT_TRUE(server->errors().lines().empty());

    // The transaction keeps waiting through lock-wait timeouts: a stall, told once.
    const auto tickAt = [&](std::int64_t ms) {
        clock.ms = ms;
        server->intervalTick();
        server->deliverRecords();
    };
    tickAt(1000);
    const auto retried = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->recorder().stats().retries < 2 && std::chrono::steady_clock::now() < retried)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(server->recorder().stats().retries, 2u);
    tickAt(22000);
    tickAt(23000);
    const std::string stalled = "MySQL-server STALLED, a transaction has waited 21 s, statements are kept in the spool";
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), stalled), 1);

    locker.exec("ROLLBACK");
    ASSERT_TRUE(server->flushRecords());
    tickAt(24000);
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(),
                         std::string("MySQL-server MOVES AGAIN, the transaction waited 23 s")),
              1);
    RawDb raw;
    EXPECT_EQ(raw.query("SELECT KZR FROM BATTALL WHERE TabNum='001aaa'"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE TabNum='001aaa'"), "1");
    EXPECT_EQ(server->recorder().stats().waiting, 0u);
}

// "Тест" with another address for the same server while the transaction waits for a lock:
// answered at once, and the waiting transaction goes over to the new connection.
TEST_F(OperatorReads, AConnectionTestDuringALockWaitMovesTheWaitingTransaction)
{
    makeServer();
    server->writers().ChargeSummary({.tabNum = "002bbb", .chargeCount = 1, .station = 2});
    ASSERT_TRUE(server->flushRecords());
    RawDb locker, watcher;
    locker.exec("START TRANSACTION");
    locker.exec("SELECT * FROM BATTALL WHERE TabNum='002bbb' FOR UPDATE");
    server->writers().ChargeSummary({.tabNum = "002bbb", .chargeCount = 2, .station = 2});
    ASSERT_TRUE(waitsInTheDatabase(watcher, "UPDATE BATTALL"));
    // The database's root sees the sessions of every account (qel@localhost is another).
    RawDb root(RawDb::Login::root);
    ASSERT_TRUE(root.ok());
    const auto waitingFrom = [&] {
        return root.scalar("SELECT HOST FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE BATTALL%'");
    };
    ASSERT_NE(waitingFrom(), "localhost");

    server->config().statusField.clear();
    server->settings().dbHost = "localhost";  // the same server through its socket
    server->testConnection();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (server->config().statusField.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server->deliverRecords();
    }
    EXPECT_EQ(server->config().statusField, "Подключено");
    // At its next attempt the transaction runs on the new connection (and waits there).
    const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitingFrom() != "localhost" && std::chrono::steady_clock::now() < moved)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waitingFrom(), "localhost");

    locker.exec("ROLLBACK");
    ASSERT_TRUE(server->flushRecords());
    EXPECT_EQ(RawDb().query("SELECT KZR FROM BATTALL WHERE TabNum='002bbb'"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    EXPECT_TRUE(server->errors().lines().empty());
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
    server->console().manualPing();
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
