// The battery watch against the real private MariaDB: the history read on its own
// connection, the live records on top of it, and a read that fails and is tried again.
#include <gtest/gtest.h>

#include "app/battery_watch.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

DbTarget DevDbTarget(const std::string& password = "")
{
    const test::DevDbEnv& env = test::devDbEnv();
    return {env.host, env.user, password.empty() ? env.password : password};
}

// Five discharges of worker 000101's battery 3 at 70 %, one of 000102's at 95 %, and
// charges; all in the days before the watch begins, one after it (written by the live
// run, which the history must not count again).
void WriteHistory(test::RawDb& raw)
{
    raw.exec("INSERT INTO accumdis (Date, Time, TabNum, NUMBATT, IDIS, TDIS, Cacc, Cet, Proc) VALUES "
             "('2026-03-01', '06:00:00', '000101', 3, 538, 560, 5021, 7000, 71), "
             "('2026-03-02', '06:00:00', '000101', 3, 538, 560, 5021, 7000, 70), "
             "('2026-03-03', '06:00:00', '000101', 3, 538, 560, 5021, 7000, 70), "
             "('2026-03-04', '06:00:00', '000101', 3, 538, 560, 5021, 7000, 69), "
             "('2026-03-05', '06:00:00', '000101', 3, 538, 560, 5021, 7000, 70), "
             "('2026-03-05', '06:00:00', '000102', 1, 538, 760, 6814, 7000, 95), "
             "('2026-03-10', '12:00:01', '000102', 1, 538, 760, 6814, 7000, 95)");
    raw.exec("INSERT INTO accumch (Date, Time, TabNum, NUMBATT) VALUES "
             "('2026-03-05', '10:00:00', '000101', 3), ('2026-03-09', '22:00:00', '000102', 1)");
}

// The private database holding that history, and the clock where the watch begins.
class BatteryWatchDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
        test::resetTables();
        test::RawDb raw;
        WriteHistory(raw);
        clock.set(2026, 3, 10, 12, 0, 0);
    }

    test::FakeClock clock;
    WorkerDirectory directory;
};

TEST_F(BatteryWatchDb, ReadsTheHistoryThenKeepsUpWithEachRecord)
{
    BatteryWatchOptions options;
    options.chunkRows = 2;
    BatteryWatch watch(clock, directory, options);
    EXPECT_EQ(watch.tick(DevDbTarget(), false), "");  // the database is not up yet
    EXPECT_EQ(watch.status().history, BatteryWatch::History::NotRead);

    EXPECT_EQ(watch.tick(DevDbTarget(), true), "");  // the first read starts
    ASSERT_TRUE(watch.waitForRead(20000));
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Read);
    EXPECT_EQ(watch.status().rowsRead, 8u);  // not the one written after the watch began
    EXPECT_EQ(watch.tick(DevDbTarget(), true).rfind("Battery history read: 8 records in ", 0), 0u);
    EXPECT_EQ(watch.tick(DevDbTarget(), true), "");  // told once

    const std::vector<BatteryWorker> workers = {{"000101", 1}, {"000102", 2}, {"000103", 2}};
    BatteryReport report = watch.report(workers);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].tabNum, "000101");
    EXPECT_EQ(report.rows[0].health.verdict, Verdict::Replace);
    EXPECT_EQ(report.rows[0].cycles, 1);
    EXPECT_EQ(report.rows[1].health.verdict, Verdict::Unknown);  // one discharge
    // 000103 never charged; 000101 charged five days ago; 000102 fourteen hours ago.
    ASSERT_EQ(report.notCharged.size(), 2u);
    EXPECT_EQ(report.notCharged[0].tabNum, "000103");
    EXPECT_EQ(report.notCharged[1].tabNum, "000101");

    // Live records, through the sink the dispatcher writes to: a new battery for 000101
    // and two more discharges of 000102's.
    struct CountingSink final : RecordSink {
        int charges = 0, discharges = 0;
        void AddEvent(const EventRow&) override {}
        void AddRecord(const RecordSource&, const StationRecord& r) override
        {
            ++(std::holds_alternative<ChargeRecord>(r) ? charges : discharges);
        }
    } writers;
    BatteryRecordTee tee(writers, watch);
    clock.set(2026, 3, 11, 6, 0, 0);
    const auto discharge = [&](const char* tab, int minutes, int battery) {
        tee.AddRecord({.tabNum = tab},
                      DischargeRecord{
                          .dischargeCurrent = 538, .dischargeTime = minutes, .cetBase = 700, .batteryNumber = battery});
    };
    discharge("000101", 780, 4);
    discharge("000102", 760, 1);
    clock.set(2026, 3, 12, 6, 0, 0);
    discharge("000102", 750, 1);
    tee.AddRecord({.tabNum = "000101"}, ChargeRecord{.batteryNumber = 4});
    EXPECT_EQ(writers.discharges, 3);
    EXPECT_EQ(writers.charges, 1);
    report = watch.report(workers);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].tabNum, "000101");
    EXPECT_EQ(report.rows[0].batteryNumber, 4);
    EXPECT_EQ(report.rows[0].health.verdict, Verdict::Unknown);
    EXPECT_EQ(report.rows[0].capacityHistory, std::vector<int>{99});  // 538 * 780 / 60 * 10 / 700
    EXPECT_EQ(report.rows[1].health.verdict, Verdict::Good);
    EXPECT_EQ(report.rows[1].health.discharges, 3);
}

TEST_F(BatteryWatchDb, AReadThatFailsIsToldAndTriedAgain)
{
    BatteryWatch watch(clock, directory, {});
    watch.readHistory(DevDbTarget("not the password"));
    ASSERT_TRUE(watch.waitForRead(20000));
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Failed);
    EXPECT_EQ(watch.tick(DevDbTarget(), true).rfind("Battery history not read: ", 0), 0u);
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Failed);  // not yet again

    clock.ms += BatteryWatch::kRetryMs;
    EXPECT_EQ(watch.tick(DevDbTarget(), false), "");  // not while the database is away
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Failed);
    EXPECT_EQ(watch.tick(DevDbTarget(), true), "");
    ASSERT_TRUE(watch.waitForRead(20000));
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Read);
    EXPECT_EQ(watch.tick(DevDbTarget(), true).rfind("Battery history read: 8 records", 0), 0u);
    EXPECT_EQ(watch.report({{"000101", 1}}).rows.at(0).health.verdict, Verdict::Replace);
}

// With a host list, the read goes to the first host that answers (the one the records go
// to is put first by the server): a dead host before it is passed over.
TEST_F(BatteryWatchDb, TheReadGoesOnAtTheNextHost)
{
    BatteryWatch watch(clock, directory, {});
    DbTarget target = DevDbTarget();
    target.hosts = {{"127.0.0.1", 1}, {"127.0.0.1", static_cast<unsigned>(test::devDbEnv().port)}};  // 1: nothing there
    watch.readHistory(AtHost(target, target.hosts.front()));
    ASSERT_TRUE(watch.waitForRead(20000));
    EXPECT_EQ(watch.status().history, BatteryWatch::History::Read);
    EXPECT_EQ(watch.status().rowsRead, 8u);
}

}  // namespace
}  // namespace qel
