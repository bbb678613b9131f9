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
            w.AddEvent({.tabNum = tab,
                        .fabNum = static_cast<std::uint64_t>(1000 + i),
                        .eventCode = 0x3404,
                        .nsp1 = 1,
                        .nsp2 = 2,
                        .station = i % 3,
                        .section = 1,
                        .brigade = 2,
                        .wtbNum = 3});
            w.AddAccCH({.tabNum = tab,
                        .fabNum = static_cast<std::uint64_t>(1000 + i),
                        .chargeCount = 100 + i,
                        .batteryType = 2,
                        .station = 1,
                        .section = 2,
                        .brigade = 3,
                        .fzar = 4,
                        .voltage = 5,
                        .current = 6,
                        .v2z = 7,
                        .i2z = 8,
                        .batteryNumber = 9,
                        .chargedCapacity = 10});
            w.ChargeSummary({.tabNum = tab,
                             .chargeCount = 100 + i,
                             .batteryType = 2,
                             .chargedCapacity = 10,
                             .station = 1,
                             .section = 2,
                             .brigade = 3,
                             .batteryNumber = 9});
            w.AddChDis({.tabNum = tab,
                        .fabNum = static_cast<std::uint64_t>(1000 + i),
                        .dischargeCurrent = 900,
                        .dischargeTime = 60 + i,
                        .cetBase = 200,
                        .batteryType = 3,
                        .station = 1,
                        .section = 2,
                        .brigade = 3,
                        .fraz = 4,
                        .voltage = 5,
                        .current = 6,
                        .batteryNumber = 7});
            w.DischargeSummary({.tabNum = tab,
                                .dischargeCurrent = 900,
                                .dischargeTime = 60 + i,
                                .cetBase = 200,
                                .batteryType = 3,
                                .station = 1,
                                .section = 2,
                                .brigade = 3,
                                .batteryNumber = 7});
        }
        w.AddEvent({.tabNum = "o'd\"d\\x",
                    .fabNum = 1,
                    .eventCode = 2,
                    .nsp1 = 3,
                    .nsp2 = 4,
                    .fl = 5,
                    .station = 6,
                    .section = 7,
                    .brigade = 8,
                    .wtbNum = 9});  // every quote escaped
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
    w.AddEvent({.tabNum = "001aaa", .fabNum = 1, .eventCode = 1});
    ASSERT_TRUE(recorder->waitIdle(10000));
    // Every connection of the test user but this one: the recorder's.
    for (const auto& row : raw.query("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                                     "AND USER = CURRENT_USER()"))
        raw.exec("KILL CONNECTION " + row[0]);
    for (int i = 2; i <= 5; ++i)
        w.AddEvent({.tabNum = "001aaa", .fabNum = static_cast<std::uint64_t>(i), .eventCode = i});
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
    w.AddEvent({.tabNum = std::string("a\"b\\c'\0", 7), .fabNum = 1, .eventCode = 1});
    const bool idle = recorder->waitIdle(10000);
    asRoot("SET GLOBAL sql_mode = REPLACE(@@GLOBAL.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
    ASSERT_TRUE(idle);
    EXPECT_EQ(raw.scalar("SELECT HEX(TabNum) FROM event"), "6122625C632700");
}

// A spool filled to its limit while the database was away takes new statements again as
// soon as the database, back, has written enough of the backlog, not only once all of it.
TEST_F(RecorderDbTest, AFullSpoolTakesStatementsAgainAsSoonAsTheBacklogIsBelowItsLimit)
{
    // The statements the writers make for events 1..9 of one cell, all of one length.
    struct KeptJobs : JobSink {
        void submit(DbJob job) override { jobs.push_back(std::move(job)); }
        std::vector<DbJob> jobs;
    } made;
    {
        RecordWriters w(made, clock);
        for (int fab = 1; fab <= 9; ++fab)
            w.AddEvent({.age = -1, .tabNum = "001aaa", .fabNum = static_cast<std::uint64_t>(fab), .eventCode = 1});
    }
    ASSERT_EQ(made.jobs.size(), 9u);
    const std::size_t one = EncodeSpoolRecord(0, made.jobs[0]).size();

    RecorderOptions o;
    o.spoolPath = dir.file("qel-spool.bin");
    o.spoolLimit = kSpoolHeaderSize + 6 * one;
    o.batchRecords = 2;
    Recorder recorder(MakeMariaDbLink(), o);
    std::string notice, error;
    ASSERT_TRUE(recorder.open(notice, error)) << error;
    const test::DevDbEnv& env = test::devDbEnv();
    // Away: nothing listens at this address.
    recorder.configure(DbTarget{"127.0.0.2", env.user, env.password});
    EXPECT_EQ(recorder.step(), Recorder::Step::kAway);
    for (int i = 0; i < 7; ++i)
        recorder.submit(made.jobs[i]);  // events 1..6 taken, 7 refused
    EXPECT_EQ(recorder.stats().refused, 1u);
    EXPECT_EQ(recorder.stats().waiting, 6u);

    // Back: one transaction of two; the next statement is taken at once.
    recorder.configure(DbTarget{env.host, env.user, env.password});
    ASSERT_EQ(recorder.step(), Recorder::Step::kWorked);
    EXPECT_EQ(recorder.stats().waiting, 4u);
    recorder.takeEvents();
    recorder.submit(made.jobs[7]);
    recorder.submit(made.jobs[8]);
    EXPECT_EQ(recorder.stats().refused, 1u);
    std::vector<RecorderEvent::Kind> kinds;
    for (const RecorderEvent& e : recorder.takeEvents())
        kinds.push_back(e.kind);
    EXPECT_EQ(kinds, std::vector<RecorderEvent::Kind>{RecorderEvent::kSpoolAccepts});

    for (int i = 0; i < 10 && recorder.step() == Recorder::Step::kWorked; ++i) {
    }
    EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"8"}, {"9"}}));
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
        w.AddEvent({.tabNum = "001aaa", .fabNum = 1, .eventCode = 1});
        w.AddEvent({.tabNum = c.tab, .fabNum = 2, .eventCode = c.ksob});
        w.AddEvent({.tabNum = "001aaa", .fabNum = 3, .eventCode = 1});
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
