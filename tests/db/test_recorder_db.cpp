/*
 * Runs the recorder against the private MariaDB. The tests cover group commit, reopening a killed
 * connection, byte-exact storage under hostile global sql_modes, spool limits, refusal of values
 * the server would clamp, and the merging of single-row INSERTs within byte and packet limits.
 * RecorderDbTest builds each Recorder on a spool file in its temp folder and points it at the
 * private database. A test then either starts the recorder's thread and waits with waitIdle, or
 * steps it by hand with drain. KeepingLink wraps a real MariaDB link and keeps every statement
 * sent, so tests can count how statements were grouped. Global settings changed as root are put
 * back before the test's checks, or by a local Restore destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/record_writers.h"
#include "db/recorder.h"
#include "support/devdb.h"
#include "support/fakes.h"
#include "support/hostile_tabnums.h"
#include "support/temp_dir.h"

using namespace qel;
using test::RawDb;

namespace {

class RecorderDbTest : public ::testing::Test {
protected:
    // Every test starts on empty tables and the same fixed clock, so the dates and times in
    // statements and rows are the same on every run.
    void SetUp() override
    {
        test::devDbEnv();
        test::resetTables();
        clock.set(2026, 12, 6, 9, 5, 7);
    }

    // The options are taken by value and spoolPath is always overwritten, so every recorder in one
    // test shares the one spool file in the temp folder; a later recorder in the same test
    // therefore reopens what an earlier one left. A failed open is only an EXPECT, so the recorder
    // is still returned and configured for the private database.
    std::unique_ptr<Recorder> makeRecorder(RecorderOptions o = {},
                                           std::unique_ptr<RecorderLink> link = MakeMariaDbLink())
    {
        o.spoolPath = dir.file("qel-spool.bin");
        auto r = std::make_unique<Recorder>(std::move(link), o);
        std::string notice, error;
        EXPECT_TRUE(r->open(notice, error)) << error;
        const test::DevDbEnv& env = test::devDbEnv();
        r->configure(DbTarget{env.host, env.user, env.password});
        return r;
    }

    // A night's worth of what the dispatcher writes, in its order.
    void writeNight(RecordWriters& w)
    {
        // Thirty rounds of the five writers; the personnel number cycles through seven cells, e.g.
        // i = 9 gives "002abc", which is why BATTALL ends with seven rows. The minute is 5 + i /
        // 10 and the second is i, so every event carries its own time.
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
        // One more event after the loop, making 31 event rows in all.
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

    // The rows of six tables in this fixed order; tests index it, [0] being event and [5] BATTALL.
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

// The recorder's connection to the private database, keeping every statement it sends.
class KeepingLink : public RecorderLink {
public:
    // Holds a reference to the caller's vector, which must outlive the link. Each statement is
    // kept before it is forwarded, so refused statements are kept as well.
    explicit KeepingLink(std::vector<std::string>& sent) : sent_(sent) {}
    int connect(const DbTarget& target, std::string& message) override { return link_->connect(target, message); }
    void close() override { link_->close(); }
    bool isConnected() const override { return link_->isConnected(); }
    int run(std::string_view statement, std::string& message, std::string* firstColumn) override
    {
        sent_.emplace_back(statement);
        return link_->run(statement, message, firstColumn);
    }
    int query(std::string_view statement, std::string& message, std::vector<std::vector<std::string>>& rows) override
    {
        sent_.emplace_back(statement);
        return link_->query(statement, message, rows);
    }
    int ping() override { return link_->ping(); }
    void interrupt() override { link_->interrupt(); }

private:
    std::unique_ptr<RecorderLink> link_ = MakeMariaDbLink();
    std::vector<std::string>& sent_;
};

// Steps the recorder (no thread) until nothing is left to write.
void drain(Recorder& r)
{
    // At most 100 steps; it stops at the first step that did not work, such as an idle recorder or
    // an unreachable database.
    for (int i = 0; i < 100 && r.step() == Recorder::Step::kWorked; ++i) {
    }
}

// Counts the statements that begin with start; a statement shorter than start is never counted,
// since its substr is the whole shorter string.
std::size_t startingWith(const std::vector<std::string>& sent, std::string_view start)
{
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const std::string& s) {
        return std::string_view(s).substr(0, start.size()) == start;
    }));
}

// Every row of every table the writers fill, in the order of its id.
std::vector<std::vector<std::vector<std::string>>> allRows(RawDb& raw)
{
    // Unlike snapshot, every table is read in id order, so two runs compare row by row in the
    // order the rows were inserted.
    std::vector<std::vector<std::vector<std::string>>> out;
    for (const char* table : {"event", "statcell", "accumch", "battchrep", "accumdis", "battdisrep", "BATTALL"})
        out.push_back(raw.query(std::string("SELECT * FROM ") + table + " ORDER BY id"));
    return out;
}

// A statement as the database's root user (global settings).
void asRoot(const std::string& sql)
{
    // Each call opens its own root connection, which SET GLOBAL requires; recorder sessions opened
    // afterwards take the new global value.
    test::RawDb(test::RawDb::Login::root).exec(sql);
}

}  // namespace

// The expected rows come from writing the same night directly, without the recorder; the tables
// are then emptied, and the recorder's version must match them exactly.
TEST_F(RecorderDbTest, GroupCommitLeavesTheRowsOfOneStatementPerCommit)
{
    test::RecordingErrors errors;
    auto direct = test::connectToDevDb(errors);
    {
        RecordWriters w(*direct, clock);
        writeNight(w);
    }
    const auto expected = snapshot();
    // 30 rounds plus the quoted event give 31 event rows; seven cells give seven BATTALL rows.
    ASSERT_EQ(expected[0].size(), 31u);
    ASSERT_EQ(expected[5].size(), 7u);
    test::resetTables();

    auto recorder = makeRecorder();
    RecordWriters w(*recorder, clock);
    writeNight(w);  // before the thread runs: all of it waits, then goes as one transaction
    recorder->start();
    ASSERT_TRUE(recorder->waitIdle(20000));
    EXPECT_EQ(snapshot(), expected);
    // The whole backlog was queued before the thread started, so at most two transactions should
    // carry it.
    EXPECT_LE(recorder->stats().commits, 2u);
    EXPECT_TRUE(recorder->takeEvents().empty());
    EXPECT_TRUE(errors.reports.empty());
}

// The first event makes the recorder connect; killing every connection of the test user except
// raw's own leaves the recorder's link dead before events 2 to 5.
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
    // Each FabNum appears once and in order: nothing was lost and nothing was written twice across
    // the reconnect.
    EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
    // Reopening a killed connection is not counted as an outage.
    EXPECT_EQ(recorder->stats().outages, 0u);
}

TEST_F(RecorderDbTest, BackslashEscapesHoldWhateverModeTheServerRunsIn)
{
    // Appended to the server's global mode; recorder sessions opened after this inherit it.
    asRoot("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    auto recorder = makeRecorder();
    recorder->start();
    RecordWriters w(*recorder, clock);
    // Seven bytes, including a trailing NUL, which the length argument keeps.
    w.AddEvent({.tabNum = std::string("a\"b\\c'\0", 7), .fabNum = 1, .eventCode = 1});
    const bool idle = recorder->waitIdle(10000);
    // The mode is restored before the ASSERT, so a failed wait still leaves the server as it was.
    asRoot("SET GLOBAL sql_mode = REPLACE(@@GLOBAL.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
    ASSERT_TRUE(idle);
    // The seven bytes in order: 'a' 61, '"' 22, 'b' 62, '\' 5C, 'c' 63, ''' 27 and NUL 00.
    EXPECT_EQ(raw.scalar("SELECT HEX(TabNum) FROM event"), "6122625C632700");
}

// The recorder's session sets its modes whole: whatever the server's own, every
// statement parses as written. Each hostile global mode in turn; the personnel numbers
// the fuzz targets use, one that is a column's own name and one with a NUL, through
// every writer; a row that was there before is left alone.
TEST_F(RecorderDbTest, EveryRowIsStoredByteForByteWhateverModeTheServerRunsIn)
{
    std::vector<std::string> tabs;
    for (const auto& worker : test::kHostileWorkers)
        tabs.emplace_back(worker[0]);
    // A personnel number equal to a column's name.
    tabs.emplace_back("TabNum");
    // Eight bytes with a NUL inside.
    tabs.emplace_back(std::string("a\0\"||\"b\\", 8));
    // BATTALL starts with the 'keep' row inserted before the recorder runs. Every personnel number
    // then adds one row with KZR 2, from the second ChargeSummary, and IDIS 900, from
    // DischargeSummary.
    std::vector<std::vector<std::string>> hex, battall{{"6B656570", "77", "0"}};
    for (const std::string& tab : tabs) {
        std::string h;
        // Upper and lower nibble of each byte, e.g. byte 0x5C becomes "5C".
        for (const unsigned char c : tab) {
            static const char digits[] = "0123456789ABCDEF";
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        hex.push_back({h});
        battall.push_back({h, "2", "900"});
    }

    const std::string serverMode = raw.scalar("SELECT @@GLOBAL.sql_mode");
    // Puts the server's mode back when the test leaves its scope, even after a failed ASSERT.
    struct Restore {
        std::string mode;
        ~Restore() { asRoot("SET GLOBAL sql_mode = '" + mode + "'"); }
    } restore{serverMode};
    // The empty mode is among them; the last combines ANSI with NO_BACKSLASH_ESCAPES.
    for (const char* mode :
         {"ANSI_QUOTES", "NO_BACKSLASH_ESCAPES", "PIPES_AS_CONCAT", "", "ANSI,NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(std::string("sql_mode '") + mode + "'");
        test::resetTables();
        raw.exec("INSERT INTO BATTALL (TabNum, KZR, IDIS) VALUES ('keep', 77, 0)");
        // Set after the 'keep' row and before the recorder is made, so only the recorder's session
        // sees the hostile mode.
        asRoot(std::string("SET GLOBAL sql_mode = '") + mode + "'");
        auto recorder = makeRecorder();
        {
            RecordWriters w(*recorder, clock);
            // Each writer call takes the next FabNum, so every row of a personnel number is
            // distinct.
            std::uint64_t fab = 1;
            for (const std::string& tab : tabs) {
                w.AddEvent({.tabNum = tab, .fabNum = fab++, .eventCode = 0x3404});
                w.AddStat({.indNum = tab, .fabNum = fab++});
                w.AddAccCH({.tabNum = tab, .fabNum = fab++, .chargeCount = 1});
                w.AddChDis({.tabNum = tab, .fabNum = fab++, .dischargeCurrent = 900});
                w.ChargeSummary({.tabNum = tab, .chargeCount = 1});  // inserts
                w.ChargeSummary({.tabNum = tab, .chargeCount = 2});  // updates its own row only
                w.DischargeSummary({.tabNum = tab, .dischargeCurrent = 900});
            }
        }
        // Everything is written while the hostile mode is still set; the mode is restored before
        // the checks.
        drain(*recorder);
        asRoot("SET GLOBAL sql_mode = '" + serverMode + "'");
        EXPECT_EQ(recorder->stats().waiting, 0u);
        EXPECT_TRUE(recorder->takeEvents().empty());
        // Every table must hold each personnel number once, byte for byte, in the order written.
        for (const char* read :
             {"SELECT HEX(TabNum) FROM event ORDER BY id", "SELECT HEX(IndNum) FROM statcell ORDER BY id",
              "SELECT HEX(TabNum) FROM accumch ORDER BY id", "SELECT HEX(TabNum) FROM battchrep ORDER BY id",
              "SELECT HEX(TabNum) FROM accumdis ORDER BY id", "SELECT HEX(TabNum) FROM battdisrep ORDER BY id"})
            EXPECT_EQ(raw.query(read), hex) << read;
        EXPECT_EQ(raw.query("SELECT HEX(TabNum), KZR, IDIS FROM BATTALL ORDER BY id"), battall);
    }
}

// A spool filled to its limit while the database was away takes new statements again as
// soon as the database, back, has written enough of the backlog, not only once all of it.
TEST_F(RecorderDbTest, AFullSpoolTakesStatementsAgainAsSoonAsTheBacklogIsBelowItsLimit)
{
    // The statements the writers make for events 1..9 of one cell, all of one length.
    test::KeptJobs made;
    {
        // KeptJobs collects the statements without a database, so their encoded sizes can be
        // measured.
        RecordWriters w(made, clock);
        for (int fab = 1; fab <= 9; ++fab)
            w.AddEvent({.age = -1, .tabNum = "001aaa", .fabNum = static_cast<std::uint64_t>(fab), .eventCode = 1});
    }
    ASSERT_EQ(made.jobs.size(), 9u);
    // FabNums 1 to 9 are all single digits, so each encoded record has the same size.
    const std::size_t one = EncodeSpoolRecord(0, made.jobs[0]).size();

    RecorderOptions o;
    o.spoolPath = dir.file("qel-spool.bin");
    // Room for the header and six records: of seven submissions, the seventh is refused.
    o.spoolLimit = kSpoolHeaderSize + 6 * one;
    // Two records per transaction, so one successful step frees room for exactly two more.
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
    // One step writes events 1 and 2, leaving four records waiting.
    ASSERT_EQ(recorder.step(), Recorder::Step::kWorked);
    EXPECT_EQ(recorder.stats().waiting, 4u);
    recorder.takeEvents();
    // Events 8 and 9 both fit in the freed room; the refused count stays at the one from event 7.
    recorder.submit(made.jobs[7]);
    recorder.submit(made.jobs[8]);
    EXPECT_EQ(recorder.stats().refused, 1u);
    std::vector<RecorderEvent::Kind> kinds;
    for (const RecorderEvent& e : recorder.takeEvents())
        kinds.push_back(e.kind);
    // The only event after the earlier ones were taken tells that the spool accepts statements
    // again.
    EXPECT_EQ(kinds, std::vector<RecorderEvent::Kind>{RecorderEvent::kSpoolAccepts});

    for (int i = 0; i < 10 && recorder.step() == Recorder::Step::kWorked; ++i) {
    }
    // Event 7 is missing, because it was refused while the spool was full.
    EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"8"}, {"9"}}));
}

TEST_F(RecorderDbTest, AValueTheTableCannotHoldIsRefusedWithItsLabelEvenWhereTheServerWouldCutItToFit)
{
    // A server that stores what does not fit clamped or cut, with a warning nobody reads.
    const std::string mode = raw.scalar("SELECT @@GLOBAL.sql_mode");
    // With an empty sql_mode the server would clamp or cut such values with only a warning; the
    // recorder must still refuse the statement.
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
    // First case: 544 does not fit a TINYINT, refused as 1264. Second case: a 19-character
    // personnel number is too long for its column, refused as 1406.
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
        // Read before the column is widened again, then the table is restored before any check can
        // fail.
        const auto rows = raw.query("SELECT FabNum, KSOB FROM event ORDER BY id");
        if (c.narrow)
            raw.exec(c.restore);
        ASSERT_TRUE(idle);
        // The rows before and after the refused statement are written in the same single commit.
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "1"}, {"3", "1"}}));
        EXPECT_EQ(recorder->stats().commits, 1u);
        const std::vector<RecorderEvent> events = recorder->takeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, RecorderEvent::kRejected);
        EXPECT_EQ(events[0].number, c.number);
        EXPECT_EQ(events[0].label, "AddEvent");
    }
}

// Texts that look like the end of a row, a quote or a key word are values like any other.
const std::string kAwkwardTexts[] = {
    "o'd\"d\\x),(VALUES", "),(", "VALUES (1),(2)", std::string("a\0b'\\", 5), "\xC0\xE1\xE2 (\")", "x';--", "",
};

// The same sequence is written twice, once with merging off (mergedInsertBytes 0) and once with
// the default limit; both runs must leave identical rows.
TEST_F(RecorderDbTest, MergedInsertsLeaveTheRowsThatOneStatementEachWould)
{
    // Runs of single-row INSERTs, broken by an UPDATE of a row just inserted, by a count
    // that must see the row before it, and by statements into other tables.
    const auto write = [&](JobSink& sink) {
        RecordWriters w(sink, clock);
        std::uint64_t fab = 1;
        for (const std::string& tab : kAwkwardTexts)
            w.AddEvent({.tabNum = tab, .fabNum = fab++, .eventCode = 0x3404, .nsp1 = -1, .wtbNum = 7});
        // A and B are inserted, then A is updated. C is inserted and ChargeSummary then raises it;
        // D comes only from ChargeSummary. BATTALL thus ends as A 3, B 2, C 5, D 6.
        w.AddCHALL({.tabNum = "A", .chargeCount = 1});
        w.AddCHALL({.tabNum = "B", .chargeCount = 2});
        w.UpdCHALL({.tabNum = "A", .chargeCount = 3});
        w.AddCHALL({.tabNum = "C", .chargeCount = 4});
        w.ChargeSummary({.tabNum = "C", .chargeCount = 5});
        w.ChargeSummary({.tabNum = "D", .chargeCount = 6});
        for (int i = 0; i < 3; ++i)
            w.AddEvent({.tabNum = "001aaa", .fabNum = fab++, .eventCode = i});
        for (const char* tab : {"A", "B"})
            w.AddAccCH({.tabNum = tab, .fabNum = fab++, .chargeCount = 7});
        for (const std::string& tab : kAwkwardTexts)
            w.AddStat({.indNum = tab, .fabNum = fab++, .upw = 4100, .grMin = -20});
        for (int i = 0; i < 2; ++i)
            w.AddEvent({.tabNum = "002bbb", .fabNum = fab++, .eventCode = i});
    };
    std::vector<std::vector<std::vector<std::string>>> rows[2];
    std::vector<std::string> sent[2];
    for (const std::size_t bytes : {std::size_t{0}, RecorderOptions{}.mergedInsertBytes}) {
        // rows[0] and sent[0] belong to the unmerged run, rows[1] and sent[1] to the merged one.
        const int k = bytes == 0 ? 0 : 1;
        SCOPED_TRACE(bytes == 0 ? "one statement each" : "merged");
        test::resetTables();
        RecorderOptions o;
        o.mergedInsertBytes = bytes;
        // Each run keeps its statements in its own vector, so the two can be counted apart.
        auto recorder = makeRecorder(o, std::make_unique<KeepingLink>(sent[k]));
        write(*recorder);
        drain(*recorder);
        EXPECT_EQ(recorder->stats().waiting, 0u);
        EXPECT_EQ(recorder->stats().commits, 1u);
        EXPECT_TRUE(recorder->takeEvents().empty());
        rows[k] = allRows(raw);
    }
    // Compared in id order, so merging must also keep the order of the inserts.
    EXPECT_EQ(rows[1], rows[0]);
    // The rows as they were written, not only alike.
    EXPECT_EQ(raw.query("SELECT TabNum, KZR FROM BATTALL ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"A", "3"}, {"B", "2"}, {"C", "5"}, {"D", "6"}}));
    std::vector<std::vector<std::string>> texts;
    for (const std::string& tab : kAwkwardTexts)
        texts.push_back({tab});
    EXPECT_EQ(raw.query("SELECT TabNum FROM event ORDER BY id LIMIT 7"), texts);
    EXPECT_EQ(raw.query("SELECT IndNum FROM statcell ORDER BY id"), texts);
    // Three runs of events, one of statistics, one of two BATTALL inserts.
    EXPECT_EQ(startingWith(sent[0], "INSERT INTO event "), 12u);
    EXPECT_EQ(startingWith(sent[1], "INSERT INTO event "), 3u);
    EXPECT_EQ(startingWith(sent[1], "INSERT INTO statcell "), 1u);
    EXPECT_EQ(startingWith(sent[1], "INSERT INTO BATTALL "), 3u);
}

// One row of a merged INSERT refused: the statements it was made of run again one by one
// in the same transaction; the refused one is reported under its own label, once, every
// other row is written once, and the transaction's watermark covers them all.
TEST_F(RecorderDbTest, ARowARunRefusesIsReportedAloneAndEveryOtherRowWrittenOnce)
{
    struct Case {
        const char* what;
        // Existing comment says MyISAM keeps the rows before a refused one; such a table gets one
        // statement each, with no merged run.
        const char* engine;   // of battchrep for the case
        std::string refused;  // the third row's TabNum value
        int number;
        const char* text;  // the server's, for the statement on its own
    } cases[] = {
        {"a value longer than its column", "InnoDB", "\"0123456789abcdefXYZ\"", 1406,
         "Data too long for column 'TabNum' at row 1"},
        {"NULL where the column takes none", "InnoDB", "NULL", 1048, "Column 'TabNum' cannot be null"},
        {"a key the table has already", "InnoDB", "\"k1\"", 1062, "Duplicate entry 'k1' for key 'battchrep_tabnum'"},
        // The rows before the refused one stay: such a table gets one statement each.
        {"a table that keeps what went before a refused row", "MyISAM", "\"0123456789abcdefXYZ\"", 1406,
         "Data too long for column 'TabNum' at row 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetTables();
        // Each case sets battchrep's engine; the Restore below puts InnoDB back when the iteration
        // ends.
        raw.exec(std::string("ALTER TABLE battchrep ENGINE=") + c.engine);
        struct Restore {
            RawDb& raw;
            ~Restore() { raw.exec("ALTER TABLE battchrep ENGINE=InnoDB"); }
        } restore{raw};
        std::vector<std::string> sent;
        std::vector<std::vector<std::string>> seq;
        {
            auto recorder = makeRecorder({}, std::make_unique<KeepingLink>(sent));
            RecordWriters w(*recorder, clock);
            w.AddEvent({.tabNum = "001aaa", .fabNum = 1});
            w.AddEvent({.tabNum = "001aaa", .fabNum = 2});
            for (int i = 1; i <= 5; ++i) {
                DbJob job;
                // For i = 2 this builds INSERT INTO battchrep (TabNum, FabNum) VALUES ("k2", 2);
                // only i = 3 uses the case's value, which in the duplicate case is "k1" again.
                job.statement = "INSERT INTO battchrep (TabNum, FabNum) VALUES (" +
                                (i == 3 ? c.refused : "\"k" + std::to_string(i) + "\"") + ", " + std::to_string(i) +
                                ");";
                job.label = "row " + std::to_string(i);
                recorder->submit(job);
            }
            w.AddEvent({.tabNum = "001aaa", .fabNum = 3});
            drain(*recorder);
            EXPECT_EQ(recorder->stats().commits, 1u);
            EXPECT_EQ(recorder->stats().rejected, 1u);
            const std::vector<RecorderEvent> events = recorder->takeEvents();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, RecorderEvent::kRejected);
            EXPECT_EQ(events[0].number, c.number);
            EXPECT_EQ(events[0].text, c.text);
            EXPECT_EQ(events[0].label, "row 3");
            // The watermark row this recorder keeps under its own identity.
            seq = raw.query("SELECT seq FROM recorder_seq WHERE server='" + recorder->identity() + "'");
        }
        // Rows 1, 2, 4 and 5 remain: row 3 alone is missing, and no row is doubled by the run
        // being written again one by one.
        EXPECT_EQ(raw.query("SELECT FabNum FROM battchrep ORDER BY id"),
                  (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"4"}, {"5"}}));
        EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"),
                  (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
        // With InnoDB the merged run, beginning at k1, is sent once before being written again row
        // by row; with MyISAM it is never sent.
        EXPECT_EQ(startingWith(sent, "INSERT INTO battchrep (TabNum, FabNum) VALUES (\"k1\", 1),"),
                  std::string(c.engine) == "InnoDB" ? 1u : 0u);

        // The watermark is the last record's: the spool, emptied, numbers on from the next.
        std::ifstream spool(dir.file("qel-spool.bin"), std::ios::binary);
        // The first 16 bytes of the spool file. Bytes 8 to 15 hold the next record number, least
        // significant byte first; e.g. byte 8 = 9 with the rest zero gives 9, so the watermark
        // expected is 8.
        unsigned char header[16] = {};
        spool.read(reinterpret_cast<char*>(header), sizeof header);
        std::uint64_t next = 0;
        for (int i = 7; i >= 0; --i)
            next = next << 8 | header[8 + i];
        EXPECT_EQ(seq, (std::vector<std::vector<std::string>>{{std::to_string(next - 1)}}));

        // Nothing is written again at the next start.
        auto again = makeRecorder();
        EXPECT_EQ(again->stats().waiting, 0u);
        drain(*again);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM battchrep"), "4");
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event"), "3");
        EXPECT_TRUE(again->takeEvents().empty());
    }
}

// A merged INSERT stays below the recorder's own limit and below the server's packet limit.
TEST_F(RecorderDbTest, ABatchLargerThanOneStatementMayBeGoesAsSeveralAndEveryRowIsWritten)
{
    struct Case {
        const char* what;
        std::size_t bytes;  // the recorder's limit
        int packet;         // the server's max_allowed_packet, 0: as it is
        std::size_t most;   // the longest a statement may be
    } cases[] = {
        {"the recorder's limit", 2000, 0, 2000},
        {"the server's packet", RecorderOptions{}.mergedInsertBytes, 8192, 8192 - 1024},
    };
    // Kept so the server's packet limit can be put back after the case.
    const std::string packet = raw.scalar("SELECT @@GLOBAL.max_allowed_packet");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetTables();
        if (c.packet != 0)
            asRoot("SET GLOBAL max_allowed_packet = " + std::to_string(c.packet));
        std::vector<std::string> sent;
        RecorderOptions o;
        o.mergedInsertBytes = c.bytes;
        auto recorder = makeRecorder(o, std::make_unique<KeepingLink>(sent));
        RecordWriters w(*recorder, clock);
        std::vector<std::vector<std::string>> expected;
        for (int i = 1; i <= 100; ++i) {
            w.AddEvent({.tabNum = "001aaa", .fabNum = static_cast<std::uint64_t>(i), .eventCode = i});
            expected.push_back({std::to_string(i)});
        }
        drain(*recorder);
        if (c.packet != 0)
            asRoot("SET GLOBAL max_allowed_packet = " + packet);
        EXPECT_EQ(raw.query("SELECT FabNum FROM event ORDER BY id"), expected);
        EXPECT_EQ(recorder->stats().commits, 1u);
        EXPECT_TRUE(recorder->takeEvents().empty());
        const std::size_t inserts = startingWith(sent, "INSERT INTO event ");
        // More than one INSERT but far fewer than 100 shows that the rows were merged and split by
        // the limit.
        EXPECT_GT(inserts, 1u);
        EXPECT_LT(inserts, 50u);
        // Every statement sent, not only the INSERTs, must stay within the case's limit.
        for (const std::string& s : sent)
            EXPECT_LE(s.size(), c.most);
    }
}
