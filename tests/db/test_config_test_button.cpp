// The configuration dialog's "Тест" button against the private database.
#include "app/config_store.h"

#include <gtest/gtest.h>

#include "db/mariadb_connection.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

TEST(ConfigTestButton, ConnectsWithTheTextsNowInTheDialog)
{
    const auto& env = test::devDbEnv();
    ASSERT_TRUE(env.found);
    test::FakeClock clock;
    FileEventLog log(clock, "/nonexistent-dir/svreport.txt");
    LiveSettings settings;
    ConfigStore store("/nonexistent-dir", settings, log);
    test::RecordingErrors errors;
    MariaDbConnection db(errors);

    settings.dbHost = env.host;
    settings.dbUser = env.user;
    settings.dbPassword = env.password;
    EXPECT_EQ(store.onTest(db), 0);
    EXPECT_EQ(store.statusField, "Подключено");
    EXPECT_TRUE(db.isConnected());
    EXPECT_TRUE(errors.reports.empty());

    // Edited, not saved: the next press uses the new text and replaces the connection.
    settings.dbPassword = "неверный";
    EXPECT_EQ(store.onTest(db), 1);
    EXPECT_EQ(store.statusField, "Ошибка");
    EXPECT_FALSE(db.isConnected());
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].text, "connect ERR");
    EXPECT_EQ(errors.shownAt300, 1);
}

TEST(ConfigTestButton, StockSettingsReachThePrivateServerThroughTheSocket)
{
    // localhost / root / m618 with port 0: the library takes MYSQL_UNIX_PORT.
    const auto& env = test::devDbEnv();
    ASSERT_TRUE(env.found);
    LiveSettings settings;
    test::RecordingErrors errors;
    MariaDbConnection db(errors);
    EXPECT_EQ(ConnectDbConfigured(db, settings), 0);
    std::vector<SqlRow> rows;
    ASSERT_EQ(db.RunSqlRows("SELECT CURRENT_USER();", "t", rows), 0);
    EXPECT_EQ(rows, (std::vector<SqlRow>{{"root@localhost"}}));
}

} // namespace
} // namespace qel
