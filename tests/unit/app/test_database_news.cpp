// The database link as the status document tells it, from the start-up's attempts.
#include <gtest/gtest.h>

#include "app/database_news.h"
#include "db/mariadb_connection.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;

// Builds a failed connect answer with the server's error number and text.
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
    // The recorder is never opened; connectAnswered alone drives the facts here.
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
    // After two refusals the outage starts at the first one, 09:00:03. lastError joins the second
    // one's number and text. The 18 seconds disconnected are the counter's 1000 + 2700 + 15300 =
    // 19000 ms less the 1000 it started at.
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
    // A successful connect clears the last error.
    EXPECT_EQ(news.facts().lastError, "");
}

// A database that answers everything, at any host; it remembers where it was reached.
class AnsweringLink final : public RecorderLink {
public:
    explicit AnsweringLink(std::string& reached) : reached_(reached) {}
    int connect(const DbTarget& t, std::string&) override
    {
        // Records the host it was asked for, in DbHostText form, so the test can see which host
        // was used.
        reached_ = DbHostText(DbHost{t.host, t.port});
        connected_ = true;
        return 0;
    }
    void close() override { connected_ = false; }
    bool isConnected() const override { return connected_; }
    // Every statement succeeds with an empty result.
    int run(std::string_view, std::string&, std::string* first) override
    {
        if (first)
            first->clear();
        return 0;
    }
    int query(std::string_view, std::string&, std::vector<std::vector<std::string>>& rows) override
    {
        rows.clear();
        return 0;
    }
    int ping() override { return 0; }
    void interrupt() override {}

private:
    std::string& reached_;
    bool connected_ = false;
};

TEST(DatabaseNews, WithAHostListTheHostTheRecordsGoToIsSaid)
{
    TempDir dir;
    FakeClock clock;
    clock.set(2026, 12, 14, 6, 0, 0);
    RecordingLines serviceList;
    Views views;
    views.serviceList = &serviceList;
    ErrorReports errors;
    FileEventLog log(clock, dir.file("svreport.txt"));
    DbPingFigures pings(views, log);
    std::string reached;
    RecorderOptions o;
    o.spoolPath = dir.file("qel-spool.bin");
    // The factory hands each new link the same string, so reached holds the host of the latest
    // connect.
    Recorder recorder([&reached] { return std::make_unique<AnsweringLink>(reached); }, o);
    std::string notice, error;
    ASSERT_TRUE(recorder.open(notice, error)) << error;
    DatabaseNews news({recorder, errors, views, log, pings, clock, 1u << 20}, {[] {}, [](std::uint64_t) {}, [] {}});

    // The configured host db2:3307 heads a two-host list, so the connect goes there first and the
    // service list names it.
    DbTarget target{"db2", "qel", ""};
    target.port = 3307;
    target.hosts = {{"db2", 3307}, {"db3", 0}};
    recorder.configure(target);
    // After one step and deliver, the link has been reached at db2:3307, and both the facts and
    // the service list name that host.
    EXPECT_EQ(recorder.step(), Recorder::Step::kIdle);
    news.deliver();
    EXPECT_EQ(reached, "db2:3307");
    EXPECT_EQ(serviceList.lines, std::vector<std::string>{"MySQL-server: records go to db2:3307"});
    EXPECT_EQ(news.facts().host, "db2:3307");
    EXPECT_TRUE(recorder.hostListed());
}

}  // namespace
}  // namespace qel
