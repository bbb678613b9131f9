// The record writers and the worker directory against the real private MariaDB, rows read back.
#include <gtest/gtest.h>

#include <climits>

#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

using test::RawDb;
using test::RecordingErrors;
using Rows = std::vector<std::vector<std::string>>;

// Before each test the tables are reset and a fresh connection is opened, with its reports going
// to errors. The clock is fixed at 09:05:07, and the writers are built on that connection and that
// clock. A fatal failure in SetUp stops gtest from running the test body.
class WritersDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
        test::resetTables();
        db = test::connectToDevDb(errors);
        ASSERT_TRUE(db->isConnected());
        // Set before the writers exist; tests that need another moment move it before the call
        // that stamps a row.
        clock.set(2026, 12, 6, 9, 5, 7);
        writers = std::make_unique<RecordWriters>(*db, clock);
    }

    // Declared before db, so the sink handed to connectToDevDb is destroyed after the connection
    // that reports into it.
    RecordingErrors errors;
    test::FakeClock clock;
    std::unique_ptr<MariaDbConnection> db;
    // Declared after db and clock, so it is destroyed before the connection and clock it was built
    // on.
    std::unique_ptr<RecordWriters> writers;
    // A second connection, used for setup statements and for reading rows back independently of
    // the writers.
    RawDb raw;
};

// Renames a table away for one test and always puts it back.
class TableAway {
public:
    // Renaming keeps the table's rows, and statements aimed at the old name fail with "no such
    // table" for as long as the object lives.
    TableAway(RawDb& raw, std::string table) : raw_(raw), table_(std::move(table))
    {
        raw_.exec("RENAME TABLE `" + table_ + "` TO `" + table_ + "_away`");
    }
    // Runs when the scope ends, including when an ASSERT returns early, so later tests see the
    // table under its own name.
    ~TableAway() { raw_.exec("RENAME TABLE `" + table_ + "_away` TO `" + table_ + "`"); }

private:
    RawDb& raw_;
    std::string table_;
};

// Every field reaches its own column. Event code 0x3404 reads back as 13316. The -1, -2 and -7
// keep their signs, INT_MIN and INT_MAX survive at the limits of UCH and BRIG, and WTBNUM, left
// unset, reads 0.
TEST_F(WritersDbTest, EventRowHoldsEveryValueFullFabNumAndNegativeNumbers)
{
    writers->AddEvent({.age = 30000,
                       .tabNum = "001aaa",
                       .fabNum = UINT64_MAX,
                       .eventCode = 0x3404,
                       .nsp1 = -1,
                       .nsp2 = 65535,
                       .state = -2,
                       .parameter1 = -1,
                       .parameter2 = 65530,
                       .parameter3 = 3,
                       .parameter4 = 4,
                       .parameter5 = 5,
                       .fl = -7,
                       .station = 100,
                       .section = INT_MIN,
                       .brigade = INT_MAX});
    EXPECT_TRUE(errors.reports.empty());
    const Rows rows = raw.query("SELECT Date, Time, TabNum, FabNum, KSOB, NSP1, NSP2, PSTAT, PARM1, PARM2, PARM3, "
                                "PARM4, PARM5, FL, ST, UCH, BRIG, WTBNUM FROM event");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2026-12-06", "09:05:07", "001aaa", "18446744073709551615", "13316",
                                                 "-1", "65535", "-2", "-1", "65530", "3", "4", "5", "-7", "100",
                                                 "-2147483648", "2147483647", "0"}));
}

// Age 0 gives a moment two seconds before the clock, and age 29999 gives one days earlier. Each
// row's date follows its own moment back across the month boundary instead of taking the clock's
// date. With no age set, the row gets the clock's moment exactly, as age 30000 does in the test
// above.
TEST_F(WritersDbTest, EventOfAnOldAgeKeepsTheDateOfItsOwnMoment)
{
    clock.set(2026, 3, 1, 0, 0, 1);
    writers->AddEvent({.age = 29999, .tabNum = "001aaa", .fabNum = 1, .eventCode = 1});
    writers->AddEvent({.age = 0, .tabNum = "001aaa", .fabNum = 2, .eventCode = 1});
    clock.set(2026, 12, 31, 23, 59, 58);
    writers->AddEvent({.tabNum = "001aaa", .fabNum = 3, .eventCode = 1});
    EXPECT_EQ(
        raw.query("SELECT FabNum, Date, Time FROM event ORDER BY FabNum"),
        (Rows{{"1", "2026-02-25", "12:40:18"}, {"2", "2026-02-28", "23:59:59"}, {"3", "2026-12-31", "23:59:58"}}));
}

TEST_F(WritersDbTest, StatisticsRow)
{
    // The personnel number is given with its two trailing blanks, and HEX shows they are stored.
    // grMin 400 above grMax -400 is kept as given. The maxima left unset read 0, and missedReplies
    // lands in FLN.
    writers->AddStat({.indNum = "123aaa  ",
                      .fabNum = 21845,
                      .upw = 1,
                      .uzr = 2,
                      .u5v = 3,
                      .gr = -4,
                      .upwMin = 60000,
                      .uzrMin = 60000,
                      .u5vMin = 50000,
                      .grMin = 400,
                      .grMax = -400,
                      .missedReplies = 9});
    EXPECT_EQ(raw.query("SELECT Date, Time, HEX(IndNum), FabNum, UPW, UZR, U5V, GR, UPWMIN, UPWMAX, UZRMIN, UZRMAX, "
                        "U5VMIN, U5VMAX, GRMIN, GRMAX, FLN FROM statcell"),
              (Rows{{"2026-12-06", "09:05:07", "3132336161612020", "21845", "1", "2", "3", "-4", "60000", "0", "60000",
                     "0", "50000", "0", "400", "-400", "9"}}));
}

// Each AddAccCH appends a row to accumch, while battchrep keeps only the latest. After two calls
// accumch has both rows, and battchrep's single row carries the second call's time, KZR 121 and
// CNAK -1. KZRB is never set and reads 0.
TEST_F(WritersDbTest, ChargeResultAppendsAndReplacesItsLatestRow)
{
    writers->AddAccCH({.tabNum = "001aaa",
                       .fabNum = 5,
                       .chargeCount = 120,
                       .batteryType = 3,
                       .station = 7,
                       .section = 11,
                       .brigade = 12,
                       .fzar = 90,
                       .voltage = 2700,
                       .current = 300,
                       .v2z = 2800,
                       .i2z = 450,
                       .batteryNumber = 4,
                       .chargedCapacity = 77});
    // Moving the clock between the calls lets the Time column tell which call's row battchrep
    // kept.
    clock.set(2026, 12, 6, 10, 0, 0);
    writers->AddAccCH({.tabNum = "001aaa",
                       .fabNum = 5,
                       .chargeCount = 121,
                       .batteryType = 3,
                       .station = 7,
                       .section = 11,
                       .brigade = 12,
                       .fzar = 90,
                       .voltage = 2700,
                       .current = 300,
                       .v2z = 2800,
                       .i2z = 450,
                       .batteryNumber = 4,
                       .chargedCapacity = -1});
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(raw.query("SELECT Time, TabNum, FabNum, KZR, KZRB, Tip, ST, UCH, BRIG, FZAR, VREAL, IREAL, V2Z, I2Z, "
                        "NUMBATT, CNAK FROM accumch ORDER BY id"),
              (Rows{{"09:05:07", "001aaa", "5", "120", "0", "3", "7", "11", "12", "90", "2700", "300", "2800", "450",
                     "4", "77"},
                    {"10:00:00", "001aaa", "5", "121", "0", "3", "7", "11", "12", "90", "2700", "300", "2800", "450",
                     "4", "-1"}}));
    EXPECT_EQ(raw.query("SELECT Time, KZR, CNAK FROM battchrep"), (Rows{{"10:00:00", "121", "-1"}}));
}

// The derived columns follow from the inputs: 1000 for 90 gives Cacc 1500, which is 1000 × 90 /
// 60. cetBase 200 gives Cet 2000, and Proc 75 is 1500 as a percentage of 2000.
TEST_F(WritersDbTest, DischargeResultWithItsArithmetic)
{
    writers->AddChDis({.tabNum = "001aaa",
                       .fabNum = 6,
                       .dischargeCurrent = 1000,
                       .dischargeTime = 90,
                       .cetBase = 200,
                       .batteryType = 5,
                       .station = 7,
                       .section = 11,
                       .brigade = 12,
                       .fraz = 33,
                       .voltage = 2600,
                       .current = 250,
                       .batteryNumber = 6});
    // A negative current with no cetBase: -7 × 10 / 60 is -1.17, stored as -1, and Cet 0 goes with
    // Proc 0.
    writers->AddChDis({.tabNum = "002bbb",
                       .fabNum = 6,
                       .dischargeCurrent = -7,
                       .dischargeTime = 10,
                       .batteryType = 5,
                       .station = 7,
                       .section = 11,
                       .brigade = 12,
                       .fraz = 33,
                       .voltage = 2600,
                       .current = 250,
                       .batteryNumber = 6});
    const char* q = "SELECT TabNum, IDIS, TDIS, Cacc, Cet, Proc, Tip, ST, UCH, BRIG, FRAZ, VREAL, IREAL, NUMBATT FROM ";
    const Rows expected{{"001aaa", "1000", "90", "1500", "2000", "75", "5", "7", "11", "12", "33", "2600", "250", "6"},
                        {"002bbb", "-7", "10", "-1", "0", "0", "5", "7", "11", "12", "33", "2600", "250", "6"}};
    EXPECT_EQ(raw.query(std::string(q) + "accumdis ORDER BY id"), expected);
    // The report table must hold the same values as accumdis; with two different personnel
    // numbers, ordering by TabNum gives the same order as by id.
    EXPECT_EQ(raw.query(std::string(q) + "battdisrep ORDER BY TabNum"), expected);
    EXPECT_TRUE(errors.reports.empty());
}

// GetCOUNT counts a worker's BATTALL rows. AddCHALL creates the row, then UpdDISSALL and UpdCHALL
// rewrite it in place, so the count stays 1. The final row takes its time, TIP, CNAK, ST, UCH,
// BRIG and NUMBATT from the later UpdCHALL, which overwrites the discharge's 5, 7, 11, 12 and 6.
// It keeps IDIS, TDIS, CACC 1500, CET 2000 and PROC 75 from the discharge.
TEST_F(WritersDbTest, OneSummaryRowPerWorkerFilledByChargeAndDischarge)
{
    EXPECT_EQ(GetCOUNT(*db, "001aaa"), 0);
    writers->AddCHALL({.tabNum = "001aaa",
                       .chargeCount = 120,
                       .batteryType = 3,
                       .chargedCapacity = 77,
                       .station = 7,
                       .section = 11,
                       .brigade = 12,
                       .batteryNumber = 4});
    EXPECT_EQ(GetCOUNT(*db, "001aaa"), 1);
    EXPECT_EQ(GetCOUNT(*db, "002bbb"), 0);

    clock.set(2026, 12, 7, 8, 0, 1);
    writers->UpdDISSALL({.tabNum = "001aaa",
                         .dischargeCurrent = 1000,
                         .dischargeTime = 90,
                         .cetBase = 200,
                         .batteryType = 5,
                         .station = 7,
                         .section = 11,
                         .brigade = 12,
                         .batteryNumber = 6});
    clock.set(2026, 12, 7, 8, 30, 0);
    writers->UpdCHALL({.tabNum = "001aaa",
                       .chargeCount = 130,
                       .batteryType = 2,
                       .chargedCapacity = -1,
                       .station = 8,
                       .section = 21,
                       .brigade = 22,
                       .batteryNumber = 5});
    EXPECT_EQ(GetCOUNT(*db, "001aaa"), 1);
    EXPECT_EQ(raw.query("SELECT Date, Time, TabNum, KZR, KZRB, TIP, CNAK, IDIS, TDIS, CACC, CET, PROC, ST, UCH, BRIG, "
                        "NUMBATT FROM BATTALL"),
              (Rows{{"2026-12-07", "08:30:00", "001aaa", "130", "0", "2", "-1", "1000", "90", "1500", "2000", "75", "8",
                     "21", "22", "5"}}));

    // AddDISSALL for a worker with no row inserts one. Its charge columns stay NULL, and 60 for 60
    // gives CACC 60 with CET and PROC 0.
    writers->AddDISSALL({.tabNum = "002bbb",
                         .dischargeCurrent = 60,
                         .dischargeTime = 60,
                         .batteryType = 1,
                         .station = 2,
                         .section = 3,
                         .brigade = 4,
                         .batteryNumber = 5});
    EXPECT_EQ(raw.query("SELECT TabNum, KZR, IDIS, CACC, CET, PROC, TIP, NUMBATT FROM BATTALL WHERE TabNum='002bbb'"),
              (Rows{{"002bbb", "NULL", "60", "60", "0", "0", "1", "5"}}));
    EXPECT_TRUE(errors.reports.empty());
}

// A result that writes two tables still sends its second statement when the first fails. With
// accumch gone there is one report, error 1146 under the label AddAccCH and naming the table,
// while battchrep still gets KZR 120.
TEST_F(WritersDbTest, BothStatementsOfAResultAreSentWhenTheFirstFails)
{
    {
        TableAway away(raw, "accumch");
        writers->AddAccCH({.tabNum = "001aaa",
                           .fabNum = 5,
                           .chargeCount = 120,
                           .batteryType = 3,
                           .station = 7,
                           .section = 11,
                           .brigade = 12,
                           .fzar = 90,
                           .voltage = 2700,
                           .current = 300,
                           .v2z = 2800,
                           .i2z = 450,
                           .batteryNumber = 4,
                           .chargedCapacity = 77});
    }
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].number, 1146);  // no such table
    EXPECT_EQ(errors.reports[0].label, "AddAccCH");
    EXPECT_NE(errors.reports[0].text.find("accumch"), std::string::npos);
    // shown moves with each report here: 1 after the first failure, then 3 after the two AddChDis
    // failures.
    EXPECT_EQ(errors.shown, 1);
    // Once the table is back it is empty, so the failed insert left nothing behind.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM accumch"), "0");
    EXPECT_EQ(raw.scalar("SELECT KZR FROM battchrep"), "120");

    // Both tables gone: two reports, each under its own label.
    {
        TableAway a(raw, "accumdis");
        TableAway b(raw, "battdisrep");
        writers->AddChDis({.tabNum = "001aaa",
                           .fabNum = 6,
                           .dischargeCurrent = 1000,
                           .dischargeTime = 90,
                           .cetBase = 200,
                           .batteryType = 5,
                           .station = 7,
                           .section = 11,
                           .brigade = 12,
                           .fraz = 33,
                           .voltage = 2600,
                           .current = 250,
                           .batteryNumber = 6});
    }
    ASSERT_EQ(errors.reports.size(), 3u);
    EXPECT_EQ(errors.reports[1].label, "AddChDis");
    EXPECT_EQ(errors.reports[2].label, "AddChDis Rep");
    EXPECT_EQ(errors.shown, 3);

    // A failed count reads as 0, so the caller inserts.
    {
        // BATTALL missing makes the count fail, and the failure is reported under the label
        // GetCOUNT.
        TableAway away(raw, "BATTALL");
        EXPECT_EQ(GetCOUNT(*db, "001aaa"), 0);
    }
    EXPECT_EQ(errors.reports.back().label, "GetCOUNT");
}

TEST_F(WritersDbTest, PersonnelNumberBytesAreStoredAsTheyCame)
{
    // Eight bytes given with an explicit length, so the embedded NUL and everything after it are
    // part of the value. Quotes, backslash, a non-ASCII byte and a semicolon all have to survive
    // the statement.
    const std::string nasty("a\"b\\'\0\xC0;", 8);
    writers->AddCHALL({.tabNum = nasty, .chargeCount = 1});
    EXPECT_TRUE(errors.reports.empty());
    // HEX shows all eight bytes stored unaltered, as a single distinct value.
    EXPECT_EQ(raw.query("SELECT HEX(TabNum), COUNT(*) FROM BATTALL GROUP BY TabNum"),
              (Rows{{"6122625C2700C03B", "1"}}));
    EXPECT_EQ(GetCOUNT(*db, nasty), 1);
    // The five bytes before the NUL match nothing, so the lookup compares the whole value rather
    // than stopping at the NUL.
    EXPECT_EQ(GetCOUNT(*db, "a\"b\\'"), 0);
}

TEST_F(WritersDbTest, WorkerDirectoryReadsTheRealTable)
{
    // The rows cover NULL, empty, non-numeric and partly numeric fields, an over-long personnel
    // number, a NULL one, and '001aaa' twice.
    raw.exec(
        "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
        "('001aaa', '7', '11', '12', '13'), ('12345', NULL, '', '12ab', ' -5'), ('abcdefghij', 'x', '2', '3', '4'),"
        "(NULL, '9', NULL, NULL, NULL), ('001aaa', '8', '0', '0', '0')");
    WorkerDirectory dir;
    dir.ClearWorkerDirectory();
    // All five rows are loaded, the duplicate included.
    EXPECT_EQ(dir.GetWorkTABAL(*db), 5);
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(dir.count(), 5);
    EXPECT_STREQ(dir.entry(0).TABNUM, "001aaa");
    EXPECT_EQ(dir.entry(0).WTBNUM, 13);
    // NULL and '' read as 0, '12ab' as 12 from its leading digits, and ' -5' as -5 past the
    // leading blank.
    EXPECT_EQ(dir.entry(1).ST, 0);
    EXPECT_EQ(dir.entry(1).UCH, 0);
    EXPECT_EQ(dir.entry(1).BRIG, 12);
    EXPECT_EQ(dir.entry(1).WTBNUM, -5);
    // The ten-character personnel number is kept as its first seven characters, and a NULL one
    // becomes an empty string.
    EXPECT_STREQ(dir.entry(2).TABNUM, "abcdefg");
    EXPECT_EQ(dir.entry(2).ST, 0);
    EXPECT_STREQ(dir.entry(3).TABNUM, "");
    EXPECT_EQ(dir.entry(3).ST, 9);
    // With '001aaa' present twice, the lookup gives the first entry, 0. FindWorkerBySt(8, 0)
    // reaches the second one, entry 4.
    EXPECT_EQ(dir.FindWorkerByTabNum(reinterpret_cast<const std::uint8_t*>("001aaa")), 0);
    EXPECT_EQ(dir.FindWorkerByTabNum(reinterpret_cast<const std::uint8_t*>("12345\0")), 1);
    EXPECT_EQ(dir.FindWorkerBySt(8, 0), 4);

    {
        TableAway away(raw, "WORKER");
        dir.ClearWorkerDirectory();
        // With WORKER gone, the load returns 0 and reports under its own label; the directory was
        // cleared just before.
        EXPECT_EQ(dir.GetWorkTABAL(*db), 0);
    }
    EXPECT_EQ(dir.count(), 0);
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].label, "GetWorkTABAL");
}

}  // namespace
}  // namespace qel
