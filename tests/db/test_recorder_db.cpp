#include <gtest/gtest.h>
#include <mysql.h>

#include "db/record_writers.h"
#include "db/recorder.h"
#include "support/devdb.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

using namespace qel;
using test::RawDb;

namespace {

class RecorderDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::devDbEnv();
        test::resetTables();
        clock.set(2026, 12, 6, 9, 5, 7);
    }

    std::unique_ptr<Recorder> makeRecorder()
    {
        RecorderOptions o;
        o.spoolPath = dir.file("qel-spool.bin");
        auto r = std::make_unique<Recorder>(MakeMariaDbLink(), o);
        std::string notice, error;
        EXPECT_TRUE(r->open(notice, error)) << error;
        const test::DevDbEnv& env = test::devDbEnv();
        r->configure(DbTarget{env.host, env.user, env.password});
        return r;
    }

    // A night's worth of what the dispatcher writes, in its order.
    void writeNight(RecordWriters& w)
    {
        for (int i = 0; i < 30; ++i) {
            const std::string tab = "00" + std::to_string(i % 7) + "abc";
            clock.set(2026, 12, 6, 9, 5 + i / 10, i % 60);
            w.AddEvent(tab, 1000 + i, 0x3404, 1, 2, 0, i % 3, 1, 2, 3, -1, 0, 0, 0, 0, 0, 0);
            w.AddAccCH(tab, 1000 + i, 100 + i, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
            w.ChargeSummary(tab, 100 + i, 0, 2, 10, 1, 2, 3, 9);
            w.AddChDis(tab, 1000 + i, 900, 60 + i, 200, 3, 1, 2, 3, 4, 5, 6, 7);
            w.DischargeSummary(tab, 900, 60 + i, 200, 3, 1, 2, 3, 7);
        }
        w.AddEvent("o'd\"d\\x", 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 0, 0, 0, 0, 0, 0);  // every quote escaped
    }

    std::vector<std::vector<std::vector<std::string>>> snapshot()
    {
        std::vector<std::vector<std::vector<std::string>>> out;
        for (const char* q :
             {"SELECT * FROM event ORDER BY 1", "SELECT * FROM accumch ORDER BY 1", "SELECT * FROM battchrep",
              "SELECT * FROM accumdis ORDER BY 1", "SELECT * FROM battdisrep", "SELECT * FROM BATTALL ORDER BY TABNUM"})
            out.push_back(raw.query(q));
        return out;
    }

    test::TempDir dir;
    test::FakeClock clock;
    RawDb raw;
};

// A statement as the database's root user (global settings).
void asRoot(const std::string& sql)
{
    const test::DevDbEnv& env = test::devDbEnv();
    MYSQL* m = mysql_init(nullptr);
    ASSERT_TRUE(mysql_real_connect(m, env.host.c_str(), "root", env.rootPassword.c_str(), nullptr, 0, nullptr, 0))
        << mysql_error(m);
    EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << mysql_error(m);
    mysql_close(m);
}

}  // namespace

TEST_F(RecorderDbTest, GroupCommitLeavesTheRowsOfOneStatementPerCommit)
{
    test::RecordingErrors errors;
    auto direct = test::connectToDevDb(errors);
    {
        RecordWriters w(*direct, clock);
        writeNight(w);
    }
    const auto expected = snapshot();
    ASSERT_EQ(expected[0].size(), 31u);
    ASSERT_EQ(expected[5].size(), 7u);
    test::resetTables();

    auto recorder = makeRecorder();
    RecordWriters w(*recorder, clock);
    writeNight(w);  // before the thread runs: all of it waits, then goes as one transaction
    recorder->start();
    ASSERT_TRUE(recorder->waitIdle(20000));
    EXPECT_EQ(snapshot(), expected);
    EXPECT_LE(recorder->stats().commits, 2u);
    EXPECT_TRUE(recorder->takeEvents().empty());
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(RecorderDbTest, AKilledConnectionIsReopenedAndNothingIsLostOrDoubled)
{
    auto recorder = makeRecorder();
    recorder->start();
    RecordWriters w(*recorder, clock);
    w.AddEvent("001aaa", 1, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(recorder->waitIdle(10000));
    // Every connection of the test user but this one: the recorder's.
    for (const auto& row : raw.query("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                                     "AND USER = CURRENT_USER()"))
        raw.exec("KILL CONNECTION " + row[0]);
    for (int i = 2; i <= 5; ++i)
        w.AddEvent("001aaa", i, i, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(recorder->waitIdle(10000));
    EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
    EXPECT_EQ(recorder->stats().outages, 0u);
}

TEST_F(RecorderDbTest, BackslashEscapesHoldWhateverModeTheServerRunsIn)
{
    asRoot("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    auto recorder = makeRecorder();
    recorder->start();
    RecordWriters w(*recorder, clock);
    w.AddEvent(std::string("a\"b\\c'\0", 7), 1, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    const bool idle = recorder->waitIdle(10000);
    asRoot("SET GLOBAL sql_mode = REPLACE(@@GLOBAL.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
    ASSERT_TRUE(idle);
    EXPECT_EQ(raw.scalar("SELECT HEX(TabNum) FROM event"), "6122625C632700");
}

TEST_F(RecorderDbTest, AValueTheTableCannotHoldIsRefusedWithItsLabelEvenWhereTheServerWouldCutItToFit)
{
    // A server that stores what does not fit clamped or cut, with a warning nobody reads.
    const std::string mode = raw.scalar("SELECT @@GLOBAL.sql_mode");
    asRoot("SET GLOBAL sql_mode = ''");
    struct Restore {
        std::string mode;
        ~Restore() { asRoot("SET GLOBAL sql_mode = '" + mode + "'"); }
    } restore{mode};

    struct Case {
        const char* what;
        const char* narrow;  // the column made too short for the value, and back
        const char* restore;
        std::string tab;
        int ksob;
        int number;  // the refusal
    } cases[] = {
        {"a column too short", "ALTER TABLE event MODIFY KSOB TINYINT", "ALTER TABLE event MODIFY KSOB INT", "001aaa",
         544, 1264},
        {"a personnel number longer than its column", nullptr, nullptr, "0123456789abcdefXYZ", 1, 1406},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetTables();
        if (c.narrow)
            raw.exec(c.narrow);
        auto recorder = makeRecorder();
        RecordWriters w(*recorder, clock);
        // One transaction: the refused statement between two that go in.
        w.AddEvent("001aaa", 1, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
        w.AddEvent(c.tab, 2, c.ksob, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
        w.AddEvent("001aaa", 3, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
        recorder->start();
        const bool idle = recorder->waitIdle(10000);
        const auto rows = raw.query("SELECT FabNum, KSOB FROM event ORDER BY id");
        if (c.narrow)
            raw.exec(c.restore);
        ASSERT_TRUE(idle);
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "1"}, {"3", "1"}}));
        EXPECT_EQ(recorder->stats().commits, 1u);
        const std::vector<RecorderEvent> events = recorder->takeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, RecorderEvent::kRejected);
        EXPECT_EQ(events[0].number, c.number);
        EXPECT_EQ(events[0].label, "AddEvent");
    }
}
