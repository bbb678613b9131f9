// Exact statement texts of the record writers, against the statement recorder.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "db/record_writers.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"

using namespace qel;
using qel::test::FakeClock;
using qel::test::RecordingErrors;
using qel::test::StatementRecorder;

namespace {

// One table-driven case: a call on the writers, and every statement it must send, text and label,
// in sending order.
struct WriterCase {
    const char* name;
    std::function<void(RecordWriters&)> call;
    std::vector<StatementRecorder::Statement> expected;
};

// Members are built in declaration order, so errors exists before db takes its address, and db and
// clock exist before writers takes both. The fixed clock reading is written as "2026-12-06" and
// "9:05:07", the hour without a leading zero.
class WritersTest : public ::testing::Test {
protected:
    WritersTest() { clock.set(2026, 12, 6, 9, 5, 7); }
    RecordingErrors errors;
    StatementRecorder db{&errors};
    FakeClock clock;
    RecordWriters writers{db, clock};
};

// Shared start of every event statement, up to the first value after Date and Time; its irregular
// spacing belongs to the exact text compared.
const std::string kEvent =
    "INSERT INTO event (Date , Time , TabNum , FabNum ,  KSOB   , NSP1 , NSP2 ,PSTAT,    PARM1,PARM2, PARM3,PARM4, "
    "PARM5,    FL ,  ST,UCH, BRIG,  WTBNUM) VALUES (\"2026-12-06\", \"9:05:07\", ";
const std::string kAccCh =
    "INSERT INTO accumch (Date , Time , TabNum , FabNum ,  KZR   , KZRB  , Tip, ST, UCH, BRIG , FZAR, VREAL, IREAL, "
    "V2Z, I2Z, NUMBATT, CNAK) VALUES (\"2026-12-06\", \"9:05:07\", ";
// The result writers follow their INSERT with a REPLACE of the same values into a second table,
// sent under the first label plus " Rep".
const std::string kAccChRep =
    "REPLACE INTO battchrep (Date , Time , TabNum , FabNum ,  KZR   , KZRB  , Tip , ST, UCH, BRIG, FZAR, VREAL, IREAL, "
    "V2Z, I2Z, NUMBATT, CNAK) VALUES (\"2026-12-06\", \"9:05:07\", ";
const std::string kChDis =
    "INSERT INTO accumdis (Date , Time , TabNum , FabNum ,  IDIS   , TDIS , Cacc ,  Cet , Proc, Tip, ST, UCH, BRIG, "
    "FRAZ , VREAL, IREAL, NUMBATT) VALUES (\"2026-12-06\", \"9:05:07\", ";
const std::string kChDisRep = "REPLACE INTO battdisrep (Date , Time , TabNum , FabNum ,  IDIS   , TDIS , Cacc ,  Cet , "
                              "Proc, Tip , ST, UCH, BRIG, "
                              "FRAZ,  VREAL, IREAL, NUMBATT) VALUES (\"2026-12-06\", \"9:05:07\", ";

}  // namespace

TEST_F(WritersTest, EveryWriterSendsItsExactStatementUnderItsLabel)
{
    const std::vector<WriterCase> cases = {
        {"start event TARNEX",
         [](RecordWriters& w) {
             // Fields not given go out as 0. Here eventCode fills KSOB and parameter1 fills PARM1,
             // with NSP1, NSP2 and PSTAT zero between them.
             w.AddEvent({.tabNum = "TARNEX", .fabNum = 21845, .eventCode = 16385, .parameter1 = -1});
         },
         {{kEvent + "\"TARNEX\", 21845, 16385, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0);", "AddEvent"}}},
        {"event columns in table order, FabNum in full",
         [](RecordWriters& w) {
             // age 30000 leaves the moment at now, as the age test shows. The expected row puts
             // state in PSTAT ahead of the five parameters, and fl, station, section, brigade and
             // wtbNum after them.
             w.AddEvent({.age = 30000,
                         .tabNum = "001aaa",
                         .fabNum = UINT64_MAX,
                         .eventCode = 1,
                         .nsp1 = 2,
                         .nsp2 = 3,
                         .state = 9,
                         .parameter1 = 10,
                         .parameter2 = 11,
                         .parameter3 = 12,
                         .parameter4 = 13,
                         .parameter5 = 14,
                         .fl = 4,
                         .station = 5,
                         .section = 6,
                         .brigade = 7,
                         .wtbNum = 8});
         },
         {{kEvent + "\"001aaa\", 18446744073709551615, 1, 2, 3, 9, 10, 11, 12, 13, 14, 4, 5, 6, 7, 8);", "AddEvent"}}},
        {"statistics row",
         [](RecordWriters& w) {
             // The trailing spaces of indNum stay inside its quotes, grMin and grMax keep their
             // signs, and missedReplies fills FLN last.
             w.AddStat({.indNum = "123aaa  ",
                        .fabNum = 5,
                        .upw = 1,
                        .uzr = 2,
                        .u5v = 3,
                        .gr = -4,
                        .upwMin = 5,
                        .upwMax = 6,
                        .uzrMin = 7,
                        .uzrMax = 8,
                        .u5vMin = 9,
                        .u5vMax = 10,
                        .grMin = 400,
                        .grMax = -400,
                        .missedReplies = 13});
         },
         {{"INSERT INTO statcell (Date , Time , IndNum , FabNum ,  UPW   , UZR , U5V ,GR,    UPWMIN, UPWMAX,  UZRMIN , "
           "UZRMAX, U5VMIN, U5VMAX, GRMIN, GRMAX, FLN) VALUES (\"2026-12-06\", \"9:05:07\", \"123aaa  \", 5, 1, 2, 3, "
           "-4, 5, 6, 7, 8, 9, 10, 400, -400, 13);",
           "AddStat"}}},
        {"charge result: INSERT then REPLACE",
         [](RecordWriters& w) {
             // chargeCount fills KZR, KZRB is written as 0, and chargedCapacity goes last as CNAK.
             w.AddAccCH({.tabNum = "001aaa",
                         .fabNum = 77,
                         .chargeCount = 1,
                         .batteryType = 3,
                         .station = 4,
                         .section = 5,
                         .brigade = 6,
                         .fzar = 7,
                         .voltage = 8,
                         .current = 9,
                         .v2z = 10,
                         .i2z = 11,
                         .batteryNumber = 12,
                         .chargedCapacity = -1});
         },
         {{kAccCh + "\"001aaa\", 77, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1);", "AddAccCH"},
          {kAccChRep + "\"001aaa\", 77, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1);", "AddAccCH Rep"}}},
        {"discharge result 1000 x 90 min on base 200",
         [](RecordWriters& w) {
             // The derived columns are Cacc = 1000 x 90 / 60 = 1500, Cet = 200 x 10 = 2000 and
             // Proc = 1500 x 100 / 2000 = 75. The 0 before 1000 is the unset FabNum.
             w.AddChDis({.tabNum = "001aaa",
                         .dischargeCurrent = 1000,
                         .dischargeTime = 90,
                         .cetBase = 200,
                         .batteryType = 3,
                         .station = 4,
                         .section = 5,
                         .brigade = 6,
                         .fraz = 7,
                         .voltage = 8,
                         .current = 9,
                         .batteryNumber = 10});
         },
         {{kChDis + "\"001aaa\", 0, 1000, 90, 1500, 2000, 75, 3, 4, 5, 6, 7, 8, 9, 10);", "AddChDis"},
          {kChDisRep + "\"001aaa\", 0, 1000, 90, 1500, 2000, 75, 3, 4, 5, 6, 7, 8, 9, 10);", "AddChDis Rep"}}},
        {"discharge on base 0 divides by nothing",
         [](RecordWriters& w) { w.AddChDis({.tabNum = "001aaa", .dischargeCurrent = 1000, .dischargeTime = 90}); },
         {{kChDis + "\"001aaa\", 0, 1000, 90, 1500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);", "AddChDis"},
          {kChDisRep + "\"001aaa\", 0, 1000, 90, 1500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);", "AddChDis Rep"}}},
        {"negative discharge truncates toward zero",
         [](RecordWriters& w) {
             // -7 x 10 = -70, and -70 / 60 truncates to -1, not -2; Cet is 3 x 10 = 30, and Proc =
             // -1 x 100 / 30 = -3.
             w.AddChDis({.tabNum = "001aaa", .dischargeCurrent = -7, .dischargeTime = 10, .cetBase = 3});
         },
         {{kChDis + "\"001aaa\", 0, -7, 10, -1, 30, -3, 0, 0, 0, 0, 0, 0, 0, 0);", "AddChDis"},
          {kChDisRep + "\"001aaa\", 0, -7, 10, -1, 30, -3, 0, 0, 0, 0, 0, 0, 0, 0);", "AddChDis Rep"}}},
        {"summary row, charge columns (tab before ST)",
         [](RecordWriters& w) {
             // BATTALL has no FabNum column. After TabNum come KZR, a KZRB of 0, TIP and CNAK,
             // then the place columns and NUMBATT.
             w.AddCHALL({.tabNum = "001aaa",
                         .chargeCount = 1,
                         .batteryType = 3,
                         .chargedCapacity = -1,
                         .station = 5,
                         .section = 6,
                         .brigade = 7,
                         .batteryNumber = 8});
         },
         {{"INSERT INTO BATTALL (Date ,  Time , TabNum,      KZR, KZRB, TIP, CNAK,\t ST, UCH, BRIG, NUMBATT) VALUES "
           "(\"2026-12-06\", \"9:05:07\", \"001aaa\", 1, 0, 3, -1, 5, 6, 7, 8);",
           "AddCHALL"}}},
        {"summary update, charge columns",
         [](RecordWriters& w) {
             // Sets the same columns as AddCHALL with the current date and time, on the row keyed
             // by TABNUM instead of adding a row.
             w.UpdCHALL({.tabNum = "001aaa",
                         .chargeCount = 1,
                         .batteryType = 3,
                         .chargedCapacity = -1,
                         .station = 5,
                         .section = 6,
                         .brigade = 7,
                         .batteryNumber = 8});
         },
         {{"UPDATE BATTALL SET DATE=\"2026-12-06\",TIME=\"9:05:07\",KZR=1, KZRB=0, TIP=3, CNAK=-1, ST=5, UCH=6, "
           "BRIG=7, NUMBATT=8 WHERE TABNUM=\"001aaa\";",
           "UpdCHALL"}}},
        {"summary row, discharge columns (tab before ST)",
         [](RecordWriters& w) {
             w.AddDISSALL({.tabNum = "001aaa",
                           .dischargeCurrent = 1000,
                           .dischargeTime = 90,
                           .cetBase = 200,
                           .batteryType = 3,
                           .station = 5,
                           .section = 6,
                           .brigade = 7,
                           .batteryNumber = 8});
         },
         {{"INSERT INTO BATTALL (Date ,  Time , TabNum,      IDIS, TDIS, CACC,  CET, PROC,TIP,\t ST, UCH, BRIG, "
           "NUMBATT) VALUES (\"2026-12-06\", \"9:05:07\", \"001aaa\", 1000, 90, 1500, 2000, 75, 3, 5, 6, 7, 8);",
           "AddDISSALL"}}},
        {"summary update, discharge columns",
         [](RecordWriters& w) {
             // Sets the same discharge figures as AddDISSALL, 1500, 2000 and 75, on the row keyed
             // by TABNUM.
             w.UpdDISSALL({.tabNum = "001aaa",
                           .dischargeCurrent = 1000,
                           .dischargeTime = 90,
                           .cetBase = 200,
                           .batteryType = 3,
                           .station = 5,
                           .section = 6,
                           .brigade = 7,
                           .batteryNumber = 8});
         },
         {{"UPDATE BATTALL SET DATE=\"2026-12-06\",TIME=\"9:05:07\",IDIS=1000, TDIS=90, CACC=1500, CET=2000, "
           "PROC=75, TIP=3, ST=5, UCH=6, BRIG=7, NUMBATT=8 WHERE TABNUM=\"001aaa\";",
           "UpdDISSALL"}}},
        {"summary step: the count, then the insert when the battery has no row",
         [](RecordWriters& w) {
             // With no rows scripted the count reads 0, so GetCOUNT is followed by the insert; a
             // later test scripts a count of 1 and gets the update.
             w.DischargeSummary({.tabNum = "001aaa",
                                 .dischargeCurrent = 1000,
                                 .dischargeTime = 90,
                                 .cetBase = 200,
                                 .batteryType = 3,
                                 .station = 5,
                                 .section = 6,
                                 .brigade = 7,
                                 .batteryNumber = 8});
         },
         {{"SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= \"001aaa\";", "GetCOUNT"},
          {"INSERT INTO BATTALL (Date ,  Time , TabNum,      IDIS, TDIS, CACC,  CET, PROC,TIP,\t ST, UCH, BRIG, "
           "NUMBATT) VALUES (\"2026-12-06\", \"9:05:07\", \"001aaa\", 1000, 90, 1500, 2000, 75, 3, 5, 6, 7, 8);",
           "AddDISSALL"}}},
        {"a personnel number cannot leave its quotes",
         [](RecordWriters& w) { w.AddCHALL({.tabNum = std::string_view("a\"b\\c'\0x", 8)}); },
         {{"INSERT INTO BATTALL (Date ,  Time , TabNum,      KZR, KZRB, TIP, CNAK,\t ST, UCH, BRIG, NUMBATT) VALUES "
           "(\"2026-12-06\", \"9:05:07\", \"a\\\"b\\\\c\\'\\0x\", 0, 0, 0, 0, 0, 0, 0, 0);",
           "AddCHALL"}}},
    };
    // In the last case, tabNum is eight bytes with an embedded NUL. Each double quote, backslash,
    // single quote and NUL comes out backslash-escaped, the NUL as backslash-zero, so the value
    // cannot close its quotes early.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is cleared for each case, while writers and clock carry over from case to
        // case.
        db.clear();
        c.call(writers);
        ASSERT_EQ(db.statements.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(db.statements[i].text, c.expected[i].text);
            EXPECT_EQ(db.statements[i].label, c.expected[i].label);
        }
    }
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(WritersTest, EventMomentFollowsTheAgeAcrossMidnightAndMonthEnd)
{
    struct AgeCase {
        int age;
        const char* date;
        const char* time;
    };
    // now: 1 March 2026, 00:00:01 (February has 28 days)
    clock.set(2026, 3, 1, 0, 0, 1);
    // From 00:00:01, age 0 puts the moment two seconds back, age 1 three seconds and age 6
    // fifty-three seconds, crossing midnight into 28 February. Ages 30000, 65535 and -1 all keep
    // the moment at now.
    const AgeCase cases[] = {
        {30000, "2026-03-01", "0:00:01"},  {65535, "2026-03-01", "0:00:01"}, {-1, "2026-03-01", "0:00:01"},
        {0, "2026-02-28", "23:59:59"},     {1, "2026-02-28", "23:59:58"},    {6, "2026-02-28", "23:59:08"},
        {29999, "2026-02-25", "12:40:18"},  // 299983 s, about 83 hours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        db.clear();
        writers.AddEvent({.age = c.age, .tabNum = "001aaa"});
        ASSERT_EQ(db.statements.size(), 1u);
        // Only the date, time and first value are matched, so the other columns play no part here.
        const std::string expected = std::string("VALUES (\"") + c.date + "\", \"" + c.time + "\", \"001aaa\"";
        EXPECT_NE(db.statements[0].text.find(expected), std::string::npos) << db.statements[0].text;
    }

    // Just before midnight: the moment 2 s earlier stays on the same day.
    clock.set(2026, 12, 31, 23, 59, 58);
    db.clear();
    // Age 0 is again two seconds back, 23:59:58 to 23:59:56, this time without a change of day.
    writers.AddEvent({.age = 0, .tabNum = "001aaa"});
    EXPECT_NE(db.statements[0].text.find("VALUES (\"2026-12-31\", \"23:59:56\""), std::string::npos);
}

namespace {
// A clock that moves on by one second at every reading.
class SteppingClock final : public Clock {
public:
    // Starts one second before midnight, so a second reading within one statement would change the
    // date.
    mutable std::int64_t serial = serialSeconds(LocalTime{2026, 12, 6, 23, 59, 59, 0});
    // now() is const, so serial is mutable; each reading returns the current second and then moves
    // serial on by one.
    LocalTime now() const override { return fromSerialSeconds(serial++); }
    std::int64_t steadyMs() const override { return 0; }
};
}  // namespace

TEST(WritersClock, DateAndTimeOfAStatementComeFromOneReadingEachStatementItsOwn)
{
    StatementRecorder db;
    SteppingClock clock;
    RecordWriters writers(db, clock);
    // 23:59:59 on one reading; a second reading would give the next day.
    writers.AddAccCH({.tabNum = "001aaa"});
    // AddAccCH reads the clock once per statement. The INSERT takes 23:59:59 and the REPLACE takes
    // the next reading, 0:00:00 on the 7th. Date and time from separate readings would pair
    // 2026-12-06 with 0:00:00.
    ASSERT_EQ(db.statements.size(), 2u);
    EXPECT_NE(db.statements[0].text.find("VALUES (\"2026-12-06\", \"23:59:59\""), std::string::npos);
    EXPECT_NE(db.statements[1].text.find("VALUES (\"2026-12-07\", \"0:00:00\""), std::string::npos);

    db.clear();
    // Rewinds to 23:59:59 so the single UPDATE shows DATE and TIME taken from one reading.
    clock.serial = serialSeconds(LocalTime{2026, 12, 6, 23, 59, 59, 0});
    writers.UpdCHALL({.tabNum = "001aaa"});
    EXPECT_EQ(db.statements[0].text.rfind("UPDATE BATTALL SET DATE=\"2026-12-06\",TIME=\"23:59:59\",", 0), 0u);
}

TEST_F(WritersTest, BothStatementsOfAResultGoOutEvenWhenTheFirstFails)
{
    // Only the INSERT fails, yet the REPLACE is still sent, and the one failure gives exactly one
    // report.
    db.failLabel("AddAccCH", 1146, "Table 'qelbase.accumch' doesn't exist");
    writers.AddAccCH({.tabNum = "001aaa"});
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddAccCH", "AddAccCH Rep"}));
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].label, "AddAccCH");

    // Both fail: two reports, each under its own label, the window shown for each.
    db.clear();
    errors.reports.clear();
    // shown counts the error windows shown; it is reset so the next check counts only this call's.
    errors.shown = 0;
    db.failLabel("AddChDis", 1146, "no accumdis");
    db.failLabel("AddChDis Rep", 1146, "no battdisrep");
    writers.AddChDis({.tabNum = "001aaa", .dischargeCurrent = 1, .dischargeTime = 1, .cetBase = 1});
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddChDis", "AddChDis Rep"}));
    ASSERT_EQ(errors.reports.size(), 2u);
    EXPECT_EQ(errors.reports[0].number, 1146);
    EXPECT_EQ(errors.reports[0].text, "no accumdis");
    EXPECT_EQ(errors.reports[0].label, "AddChDis");
    EXPECT_EQ(errors.reports[1].text, "no battdisrep");
    EXPECT_EQ(errors.reports[1].label, "AddChDis Rep");
    EXPECT_EQ(errors.shown, 2);
}

TEST_F(WritersTest, CountTakesTheLastRowWhenSeveralComeBack)
{
    // Two rows come back for the count, and the expected 2 shows that the last row wins.
    db.scriptRows("SELECT COUNT(*)", {{"1"}, {"2"}});
    EXPECT_EQ(GetCOUNT(db, "001aaa"), 2);
}

TEST_F(WritersTest, SummaryStepUpdatesWhenTheBatteryHasARow)
{
    db.scriptRows("SELECT COUNT(*)", {{"1"}});
    writers.ChargeSummary({.tabNum = "001aaa",
                           .chargeCount = 5,
                           .batteryType = 2,
                           .chargedCapacity = 7,
                           .station = 1,
                           .section = 2,
                           .brigade = 3,
                           .batteryNumber = 4});
    ASSERT_EQ(db.statements.size(), 2u);
    EXPECT_EQ(db.statements[1].label, "UpdCHALL");
    EXPECT_EQ(db.statements[1].text, "UPDATE BATTALL SET DATE=\"2026-12-06\",TIME=\"9:05:07\",KZR=5, KZRB=0, TIP=2, "
                                     "CNAK=7, ST=1, UCH=2, BRIG=3, NUMBATT=4 WHERE TABNUM=\"001aaa\";");
}

TEST_F(WritersTest, CountReadsTheFirstColumnAndFallsBackToZero)
{
    // Nothing is scripted, so no row comes back and the count is 0.
    EXPECT_EQ(GetCOUNT(db, "001aaa"), 0);  // no row came back

    db.scriptRows("SELECT COUNT(*)", {{"1"}});
    EXPECT_EQ(GetCOUNT(db, "001aaa"), 1);

    // A failed count gives 0 and is reported once.
    db.failLabel("GetCOUNT", 1146, "Table 'qelbase.BATTALL' doesn't exist", 1);
    EXPECT_EQ(GetCOUNT(db, "001aaa"), 0);
    EXPECT_EQ(errors.reports.size(), 1u);

    // Without a connection nothing is sent, not even the count, and the result is 0.
    db.connected = false;
    db.clear();
    EXPECT_EQ(GetCOUNT(db, "001aaa"), 0);
    EXPECT_TRUE(db.statements.empty());
}

TEST_F(WritersTest, WithoutConnectionNothingIsSentOrReported)
{
    db.connected = false;
    // The scripted failure cannot fire, since no statement goes out while unconnected, so neither
    // a report nor a window follows.
    db.failLabel("AddEvent", 2006, "gone");
    writers.AddEvent({.tabNum = "001aaa"});
    writers.AddStat({.indNum = "001aaa"});
    writers.AddAccCH({.tabNum = "001aaa"});
    writers.AddChDis({.tabNum = "001aaa"});
    writers.AddCHALL({.tabNum = "001aaa"});
    writers.UpdCHALL({.tabNum = "001aaa"});
    writers.AddDISSALL({.tabNum = "001aaa"});
    writers.UpdDISSALL({.tabNum = "001aaa"});
    EXPECT_TRUE(db.statements.empty());
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(errors.shown, 0);
}

TEST(DischargeFigures, WrapInThirtyTwoBitsAndNeverTrap)
{
    struct Case {
        std::int32_t idis, tdis, cetBase, Cacc, Cet, Proc;
    };
    // The expected figures fit Cacc = idis x tdis / 60 and Cet = cetBase x 10, both wrapping in 32
    // bits and truncating toward zero, and Proc = Cacc x 100 / Cet, or 0 when Cet is 0. With
    // INT_MIN, Cacc and Cet both wrap to 0, so Proc is 0 with no division by zero.
    const Case cases[] = {
        {1000, 90, 200, 1500, 2000, 75},
        {1000, 90, 0, 1500, 0, 0},
        {-7, 10, 3, -1, 30, -3},
        {59, 1, 7, 0, 70, 0},
        // 65535 * 65535 wraps to -131071 in 32 bits
        {65535, 65535, 1, -2184, 10, -21840},
        {65535, 65535, 65535, -2184, 655350, 0},
        {1000, 90, -1, 1500, -10, -15000},
        {INT_MAX, 2, -1, 0, -10, 0},  // product wraps to -2, /60 gives 0
        {INT_MIN, INT_MIN, INT_MIN, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idis << " " << c.tdis << " " << c.cetBase);
        const DischargeFigures f = ComputeDischarge(c.idis, c.tdis, c.cetBase);
        EXPECT_EQ(f.Cacc, c.Cacc);
        EXPECT_EQ(f.Cet, c.Cet);
        EXPECT_EQ(f.Proc, c.Proc);
    }
}
