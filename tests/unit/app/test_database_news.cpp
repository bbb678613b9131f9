// The database link as the status document tells it, from the start-up's attempts.
#include <gtest/gtest.h>

#include "app/database_news.h"
#include "db/mariadb_connection.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;

DbAnswer refused(int number, std::string text)
{
    DbAnswer a;
    a.number = number;
    a.text = std::move(text);
    return a;
}

TEST(DatabaseNews, TheOutageBeginsAtTheFirstRefusedAttemptAndItsReasonIsTheLastOnes)
{
    TempDir dir;
    FakeClock clock;
    clock.ms = 1000;
    clock.set(2026, 12, 6, 9, 0, 0);
    Views views;
    ErrorReports errors;
    FileEventLog log(clock, dir.file("svreport.txt"));
    DbPingFigures pings(views, log);
    Recorder recorder(Recorder::LinkFactory(MakeMariaDbLink), RecorderOptions{});  // never started
    DatabaseNews news({recorder, errors, views, log, pings, clock, 1u << 20}, {[] {}, [](std::uint64_t) {}, [] {}});

    DatabaseFacts f = news.facts();
    EXPECT_FALSE(f.tried);
    EXPECT_FALSE(f.lastOutage);

    clock.ms += 2700;
    clock.set(2026, 12, 6, 9, 0, 3);
    news.connectAnswered(refused(1045, "Access denied"), false);
    clock.ms += 15300;
    clock.set(2026, 12, 6, 9, 0, 18);
    news.connectAnswered(refused(2003, "Can't connect"), false);
    f = news.facts();
    EXPECT_TRUE(f.tried);
    EXPECT_FALSE(f.connected);
    ASSERT_TRUE(f.lastOutage);
    EXPECT_EQ(f.lastOutage->second, 3);            // the first refusal's
    EXPECT_EQ(f.lastError, "2003 Can't connect");  // the last one's words
    EXPECT_EQ(f.disconnectedSeconds, 18);          // since the server began

    DbAnswer ok;
    ok.connected = true;
    news.connectAnswered(ok, false);
    EXPECT_EQ(news.facts().lastError, "");
}

}  // namespace
}  // namespace qel
