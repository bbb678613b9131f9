// The batteries' history read back from the real private MariaDB in chunks.
#include <gtest/gtest.h>

#include "common/record_time.h"
#include "db/battery_history.h"
#include "db/mariadb_connection.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

// Eight rows fall inside the span: four discharges, since the 2025 row is before the start and a
// NULL date passes no comparison, and four charges, since the 2026-03-07 row and the 08:00:01 row
// are not before the end. Three of these cannot be read, so five rows come back, discharges first.
TEST(BatteryHistoryDb, ReadsBothTablesInChunksAndLeavesOutWhatCannotBeRead)
{
    ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
    test::resetTables();
    test::RawDb raw;
    raw.exec("INSERT INTO accumdis (Date, Time, TabNum, NUMBATT, Proc, TDIS, Cet) VALUES "
             "('2025-01-01', '10:00:00', 'old001', 1, 99, 600, 900), "  // before the day asked for
             "('2026-03-01', '06:30:00', '000101', 4, 97, 660, 900), "
             "('2026-03-02', '06:31:05', '000101', 4, 95, 650, 905), "
             "(NULL, '06:00:00', '000102', 1, 90, 600, 900), "                     // no date: never matches the day
             "('2026-03-03', '06:00:00', '000102', 1, NULL, 600, 900), "           // no capacity
             "('2026-03-04', '23:59:59', _binary 0x313233C0C1C2, 2, 80, -5, 0)");  // read; judged later
    raw.exec("INSERT INTO accumch (Date, Time, TabNum, NUMBATT) VALUES "
             "('2026-03-01', '20:00:00', '000101', 4), ('2026-03-02', '-01:00:00', '000101', 4), "
             "('2026-03-05', '07:00:00', '000102', NULL), ('2026-03-06', '08:00:00', '000103', 9), "
             "('2026-03-06', '08:00:01', '000104', 1), ('2026-03-07', '00:00:00', '000105', 1)");  // from until on
    test::RecordingErrors errors;
    auto db = test::connectToDevDb(errors);

    // The arguments are the start, the end and the number of rows per chunk. That chunk size shows
    // up as LIMIT 2 in the statement checked at the end.
    BatteryHistoryRead read(LocalTime{2026, 1, 1}, LocalTime{2026, 3, 6, 8, 0, 1}, 2);
    std::vector<BatteryHistoryRow> all, chunk;
    int reads = 0;
    while (!read.done()) {
        // Each call must replace what chunk holds rather than add to it; otherwise the rows
        // gathered in all would repeat and the count of five would not hold.
        ASSERT_EQ(read.next(*db, chunk), 0);
        ASSERT_LE(chunk.size(), 2u);
        all.insert(all.end(), chunk.begin(), chunk.end());
        // Eight rows in chunks of two need at least four calls; the cap of twenty stops the test
        // if done() never turns true.
        ASSERT_LT(++reads, 20);
    }
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(read.rowsRead(), 8u);    // neither the old row nor the one without a date
    EXPECT_EQ(read.unreadable(), 3u);  // no capacity, no time of day, no battery number
    ASSERT_EQ(all.size(), 5u);
    EXPECT_TRUE(all[0].discharge);
    EXPECT_EQ(all[0].tabNum, "000101");
    EXPECT_EQ(all[0].batteryNumber, 4);
    EXPECT_EQ(all[0].at, RecordSeconds(LocalTime{2026, 3, 1, 6, 30, 0}));
    EXPECT_EQ(all[0].percent, 97);
    EXPECT_EQ(all[0].minutes, 660);
    // The stored Cet of 900 is expected here as 90, and the Cet of 0 on the third row as 0.
    EXPECT_EQ(all[0].ratedBase, 90);
    EXPECT_EQ(all[1].at, RecordSeconds(LocalTime{2026, 3, 2, 6, 31, 5}));
    EXPECT_EQ(all[2].tabNum, "123\xC0\xC1\xC2");  // the bytes as stored
    EXPECT_EQ(all[2].minutes, -5);
    EXPECT_EQ(all[2].ratedBase, 0);
    EXPECT_FALSE(all[3].discharge);
    EXPECT_EQ(all[3].tabNum, "000101");
    EXPECT_EQ(all[3].at, RecordSeconds(LocalTime{2026, 3, 1, 20, 0, 0}));
    EXPECT_EQ(all[4].tabNum, "000103");
    EXPECT_EQ(all[4].batteryNumber, 9);
    // The end bound is strict to the second: 2026-03-06 08:00:00 is before it and is kept,
    // 08:00:01 equals it and is left out. The start bound compares only the date.
    EXPECT_EQ(read.statement(), "SELECT id, Date, Time, TabNum, NUMBATT FROM accumch WHERE id > 0 AND Date >= "
                                "'2026-01-01' AND (Date < '2026-03-06' OR (Date = '2026-03-06' AND Time < '08:00:01')) "
                                "ORDER BY id LIMIT 2");
}

// Three discharges are read two at a time. The first chunk succeeds and the second is tried while
// the table is renamed away. Once the table is back, the read must give only the third row,
// without skipping it and without repeating the first two.
TEST(BatteryHistoryDb, AFailedReadIsToldAndGoesOnWhereItStopped)
{
    ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
    test::resetTables();
    test::RawDb raw;
    raw.exec("INSERT INTO accumdis (Date, Time, TabNum, NUMBATT, Proc, TDIS, Cet) VALUES "
             "('2026-03-01', '06:30:00', 'a', 1, 97, 660, 900), ('2026-03-02', '06:30:00', 'b', 1, 96, 660, 900), "
             "('2026-03-03', '06:30:00', 'c', 1, 95, 660, 900)");
    test::RecordingErrors errors;
    auto db = test::connectToDevDb(errors);
    BatteryHistoryRead read(LocalTime{2026, 1, 1}, LocalTime{2027, 1, 1}, 2);
    std::vector<BatteryHistoryRow> chunk;
    ASSERT_EQ(read.next(*db, chunk), 0);
    ASSERT_EQ(chunk.size(), 2u);

    {
        // The table away for one read; back even when an expectation fails.
        struct Away {
            test::RawDb& raw;
            // Renaming in the constructor and back in the destructor restores the table even when
            // an ASSERT below leaves the block early, so later steps and tests still find
            // accumdis.
            explicit Away(test::RawDb& r) : raw(r) { raw.exec("RENAME TABLE accumdis TO accumdis_away"); }
            ~Away() { raw.exec("RENAME TABLE accumdis_away TO accumdis"); }
        } away(raw);
        EXPECT_NE(read.next(*db, chunk), 0);
        EXPECT_TRUE(chunk.empty());
        ASSERT_EQ(errors.reports.size(), 1u);
        EXPECT_EQ(errors.reports[0].label, BatteryHistoryRead::kLabel);
    }

    // Getting the single row 'c' shows that the failed call left the position where the successful
    // first call had put it.
    ASSERT_EQ(read.next(*db, chunk), 0);
    ASSERT_EQ(chunk.size(), 1u);
    EXPECT_EQ(chunk[0].tabNum, "c");
}

}  // namespace
}  // namespace qel
