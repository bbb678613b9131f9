// The configuration dialog's "Тест" button against the private database.
#include <gtest/gtest.h>

#include <memory>

#include "db/mariadb_connection.h"
#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;

// The server's one login: a test that connects moves the recorder to the fields as they
// stand; one that fails leaves the recorder writing with the login it had.
TEST(ConfigTestButton, ASuccessfulTestMovesTheRecorderAndAFailedOneLeavesItAsItWas)
{
    const auto& env = devDbEnv();
    ASSERT_TRUE(env.found);
    resetTables();
    TempDir dir;
    FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    ScriptedBoxes boxes;
    RecordingLines lines;
    auto server = std::make_unique<Server>(testServerOptions(dir), clock, boxes, lines);
    LiveSettings& s = server->settings();
    useDevDb(s);

    server->testConnection();
    ASSERT_TRUE(server->flushRecords());
    EXPECT_EQ(server->config().statusField, "Подключено");
    EXPECT_TRUE(server->databaseConnected());
    EXPECT_TRUE(server->errors().lines().empty());

    // Edited, not saved: the next press uses the new text; it fails and changes nothing.
    s.dbPassword = "неверный";
    server->testConnection();
    ASSERT_TRUE(server->flushRecords());
    EXPECT_EQ(server->config().statusField, "Ошибка");
    // The window has the database's own number and words, the attempt as the label.
    const std::vector<std::string>& report = server->errors().lines();
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], "Error kod= 415 (1045)");
    EXPECT_EQ(report[1].rfind("Access denied for user ", 0), 0u) << report[1];
    EXPECT_EQ(report[2], "connect ERR");
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines.back().rfind("Тест: нет подключения (1045 ", 0), 0u) << lines.lines.back();
    EXPECT_TRUE(server->databaseConnected());
    server->writers().AddEvent({.tabNum = "TEST01", .fabNum = 1, .eventCode = 0x3404, .parameter1 = -1});
    ASSERT_TRUE(server->flushRecords());
    EXPECT_EQ(RawDb().scalar("SELECT COUNT(*) FROM event WHERE TabNum = 'TEST01'"), "1");
}

TEST(ConfigTestButton, StockSettingsReachThePrivateServerThroughTheSocket)
{
    // localhost / root / m618 with port 0: the library takes MYSQL_UNIX_PORT.
    const auto& env = devDbEnv();
    ASSERT_TRUE(env.found);
    LiveSettings settings;
    RecordingErrors errors;
    MariaDbConnection db(errors);
    EXPECT_EQ(ConnectDbConfigured(db, settings), 0);
    std::vector<SqlRow> rows;
    ASSERT_EQ(db.RunSqlRows("SELECT CURRENT_USER();", "t", rows), 0);
    EXPECT_EQ(rows, (std::vector<SqlRow>{{"root@localhost"}}));
}

}  // namespace
}  // namespace qel
