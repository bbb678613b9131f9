#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "health/battery_book.h"
#include "health/battery_health.h"

namespace qel {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kStart = 1'700'000'000;  // the first discharge of every history below

// A history of one discharge a day: percent starts at start and fades by fadePer30Days,
// the runtime is minutes; noise (a fixed pseudo-random sequence, ±noise points) and
// single changed points are added by the cases.
std::vector<DischargePoint> Daily(int days, double start, double fadePer30Days, int minutes = 660, int noise = 0)
{
    std::vector<DischargePoint> out;
    std::uint32_t seed = 12345;
    for (int d = 0; d < days; ++d) {
        seed = seed * 1664525u + 1013904223u;
        const int jitter = noise == 0 ? 0 : static_cast<int>(seed >> 16) % (2 * noise + 1) - noise;
        out.push_back(
            {kStart + d * kDay, static_cast<int>(start - fadePer30Days * d / 30.0 + 0.5) + jitter, minutes, 90});
    }
    return out;
}

std::int64_t LastDay(const std::vector<DischargePoint>& h)
{
    return h.empty() ? kStart : h.back().at;
}

struct Case {
    const char* name;
    std::vector<DischargePoint> history;
    Verdict verdict;
    double capacity;  // expected capacity now (percent), ±capacityTolerance
    double capacityTolerance;
    double trend;  // expected points per 30 days, ±trendTolerance; NaN: no trend
    double trendTolerance;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"steady fade", Daily(60, 100, 3), Verdict::Good, 94, 1, -3, 0.2});
    cases.push_back({"fade with noise", Daily(60, 100, 3, 660, 3), Verdict::Good, 94, 3, -3, 1});
    // Crosses 80 % within 90 days: 86 now, losing 3 points a month.
    cases.push_back({"crossing soon", Daily(40, 90, 3), Verdict::Watch, 86, 1, -3, 0.2});
    {
        std::vector<DischargePoint> h = Daily(40, 100, 1.5);
        h[20].percent = 5;  // one outlier in the middle
        cases.push_back({"one outlier", h, Verdict::Good, 98, 1, -1.5, 0.2});
    }
    {
        std::vector<DischargePoint> h = Daily(40, 100, 1.5);
        h.back().percent = 30;  // the last discharge cut short
        h.back().minutes = 120;
        cases.push_back({"last discharge cut short", h, Verdict::Good, 98, 1, -1.5, 0.2});
    }
    cases.push_back({"below the threshold", Daily(30, 79, 3), Verdict::Replace, 76.5, 1, -3, 0.3});
    cases.push_back({"short runtime", Daily(30, 95, 0, 540), Verdict::Replace, 95, 0.1, 0, 0.01});
    cases.push_back({"flat", Daily(30, 97, 0), Verdict::Good, 97, 0.1, 0, 0.01});
    cases.push_back({"too few points", Daily(2, 60, 0), Verdict::Unknown, 60, 0.1, 0, 0.01});
    {
        std::vector<DischargePoint> h = Daily(3, 90, 0);
        for (DischargePoint& p : h)
            p.at = kStart;  // several discharges at one time stamp
        h[1].percent = 91;
        cases.push_back({"one time stamp", h, Verdict::Good, 90, 0.1, std::nan(""), 0});
    }
    return cases;
}

TEST(BatteryHealth, EstimatesTheTableOfHistories)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const HealthEstimate e = EstimateHealth(c.history, LastDay(c.history) + 3600);
        EXPECT_EQ(VerdictName(e.verdict), VerdictName(c.verdict));
        ASSERT_TRUE(e.capacityNow);
        EXPECT_NEAR(*e.capacityNow, c.capacity, c.capacityTolerance);
        if (std::isnan(c.trend)) {
            EXPECT_FALSE(e.trendPer30Days);
        } else {
            ASSERT_TRUE(e.trendPer30Days);
            EXPECT_NEAR(*e.trendPer30Days, c.trend, c.trendTolerance);
        }
        EXPECT_EQ(e.leftOut, 0);
    }
}

TEST(BatteryHealth, PredictsWhenTheTrendCrossesTheThreshold)
{
    // 86 % now (day 39), 3 points a month: 80 % some 60 days later.
    const std::vector<DischargePoint> fading = Daily(40, 90, 3);
    const HealthEstimate e = EstimateHealth(fading, LastDay(fading));
    ASSERT_TRUE(e.replaceAt);
    EXPECT_NEAR(static_cast<double>(*e.replaceAt - LastDay(fading)) / kDay, 60, 3);

    // A slow fade does not cross within a year; a flat one never does.
    for (const double fade : {0.5, 0.0}) {
        const std::vector<DischargePoint> slow = Daily(40, 100, fade);
        EXPECT_FALSE(EstimateHealth(slow, LastDay(slow)).replaceAt) << fade;
    }
    // Already below: due now.
    const std::vector<DischargePoint> worn = Daily(10, 70, 0);
    const HealthEstimate w = EstimateHealth(worn, LastDay(worn));
    ASSERT_TRUE(w.replaceAt);
    EXPECT_LE(*w.replaceAt, LastDay(worn));

    // The options move the threshold and the shift.
    HealthOptions strict;
    strict.replaceBelowPercent = 95;
    const std::vector<DischargePoint> flat = Daily(10, 92, 0, 600);
    EXPECT_EQ(EstimateHealth(flat, LastDay(flat)).verdict, Verdict::Good);
    EXPECT_EQ(EstimateHealth(flat, LastDay(flat), strict).verdict, Verdict::Replace);
    HealthOptions longShift;
    longShift.shiftMinutes = 660;
    EXPECT_EQ(EstimateHealth(flat, LastDay(flat), longShift).verdict, Verdict::Replace);
}

TEST(BatteryHealth, LeavesImpossibleRecordsOutAndCountsThem)
{
    std::vector<DischargePoint> h = Daily(10, 95, 0);
    const std::int64_t now = LastDay(h);
    h.push_back({now + 3600, 95, -5, 90});        // negative runtime
    h.push_back({now + 7200, 400, 600, 0});       // no rated capacity (Proc 0 by the writers, but 400 here)
    h.push_back({now + 10 * kDay, 10, 600, 90});  // dated in the future
    h.push_back({now + 7300, -3, 600, 90});       // negative capacity
    const HealthEstimate e = EstimateHealth(h, now);
    EXPECT_EQ(e.leftOut, 4);
    EXPECT_EQ(e.discharges, 10);
    EXPECT_EQ(e.verdict, Verdict::Good);
    EXPECT_NEAR(*e.capacityNow, 95, 0.1);
    EXPECT_NEAR(*e.runtimeMinutes, 660, 0.1);

    // Nothing plausible at all: no figures, verdict unknown.
    const std::vector<DischargePoint> none = {{kStart, 50, 600, 0}};
    const HealthEstimate n = EstimateHealth(none, kStart);
    EXPECT_FALSE(n.capacityNow);
    EXPECT_EQ(n.verdict, Verdict::Unknown);
    EXPECT_EQ(n.leftOut, 1);
}

TEST(BatteryBook, ANewBatteryNumberStartsANewHistory)
{
    BatteryBook book;
    const std::int64_t now = kStart + 100 * kDay;
    for (const DischargePoint& p : Daily(30, 75, 0))
        book.addDischarge("000101", 7, p, now);
    book.addCharge("000101", 7, kStart + 5 * kDay, now);
    EXPECT_EQ(book.estimate("000101", now).verdict, Verdict::Replace);

    // Battery 8 replaces it: its history starts empty, a late record of battery 7 is not
    // counted, and the lamp's last charge is the latest of both.
    book.addCharge("000101", 8, kStart + 40 * kDay, now);
    book.addDischarge("000101", 7, {kStart + 31 * kDay, 75, 660, 90}, now);
    book.addCharge("000101", 7, kStart + 39 * kDay, now);
    for (int d = 41; d < 44; ++d)
        book.addDischarge("000101", 8, {kStart + d * kDay, 100, 700, 90}, now);
    const BatteryBook::Battery* b = book.battery("000101");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->batteryNumber, 8);
    EXPECT_EQ(b->cycles, 1);
    EXPECT_EQ(b->firstSeen, kStart + 40 * kDay);
    EXPECT_EQ(b->dischargesSeen, 3);
    EXPECT_EQ(book.counts().replaced, 2u);
    EXPECT_EQ(book.estimate("000101", now).verdict, Verdict::Good);
    EXPECT_EQ(book.lastCharge("000101"), kStart + 40 * kDay);
}

TEST(BatteryBook, KeepsTheLatestDischargesInTimeOrder)
{
    BatteryBook book;
    const std::int64_t now = kStart + 1000 * kDay;
    // Twice as many as kept, in a shuffled order: the latest kTrendPoints stay, oldest first.
    std::vector<int> days;
    for (int d = 0; d < 2 * kTrendPoints; ++d)
        days.push_back((d * 37) % (2 * kTrendPoints));
    for (const int d : days)
        book.addDischarge("7", 1, {kStart + d * kDay, 100 - d / 10, 660, 90}, now);
    const BatteryBook::Battery* b = book.battery("7");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->dischargesSeen, 2 * kTrendPoints);
    ASSERT_EQ(b->discharges.size(), static_cast<std::size_t>(kTrendPoints));
    for (int i = 0; i < kTrendPoints; ++i)
        EXPECT_EQ(b->discharges[i].at, kStart + (kTrendPoints + i) * kDay) << i;
    EXPECT_EQ(b->firstSeen, kStart);
}

TEST(BatteryBook, KeepsEachEstimateUntilItsBatteryChangesOrAnHourPasses)
{
    BatteryBook book;
    const std::int64_t now = kStart + 100 * kDay;
    for (const DischargePoint& p : Daily(10, 95, 0))
        book.addDischarge("a", 1, p, now);
    for (const DischargePoint& p : Daily(10, 70, 0))
        book.addDischarge("b", 1, p, now);
    EXPECT_EQ(book.refresh(now, 1), 1);  // at most as many as asked
    EXPECT_EQ(book.refresh(now, 10), 1);
    EXPECT_EQ(book.refresh(now + 60, 10), 0);  // both kept
    EXPECT_EQ(book.estimate("a", now).verdict, Verdict::Good);

    // A new discharge changes the estimate at once; the other is kept.
    for (int d = 0; d < 5; ++d)
        book.addDischarge("a", 1, {kStart + (20 + d) * kDay, 60, 600, 90}, now);
    EXPECT_EQ(book.refresh(now + 60, 10), 1);
    EXPECT_EQ(book.estimate("a", now + 60).verdict, Verdict::Replace);
    // An hour on, both are made again.
    EXPECT_EQ(book.refresh(now + 60 + BatteryBook::kEstimateLifeSeconds, 10), 2);
}

TEST(BatteryBook, ListsLampsNotBackOnChargeWorstFirst)
{
    BatteryBook book;
    const std::int64_t now = kStart + 10 * kDay;
    book.addCharge("A", 1, now - 20 * 3600, now);  // 20 h ago
    book.addCharge("B", 1, now - 2 * 3600, now);   // 2 h ago
    book.addCharge("C", 1, now - 50 * 3600, now);  // 50 h ago
    book.addCharge("C", 1, now - 60 * 3600, now);  // an older one does not hide the last
    book.addCharge("D", 1, now + 5 * kDay, now);   // dated in the future: left out
    const std::vector<BatteryBook::NotCharged> late = book.notCharged({"A", "B", "C", "D", "E"}, now, 16);
    ASSERT_EQ(late.size(), 4u);
    EXPECT_EQ(late[0].tabNum, "D");  // never charged, as far as the history tells
    EXPECT_FALSE(late[0].lastCharge);
    EXPECT_EQ(late[1].tabNum, "E");
    EXPECT_EQ(late[2].tabNum, "C");
    EXPECT_EQ(late[2].lastCharge, now - 50 * 3600);
    EXPECT_EQ(late[3].tabNum, "A");
    EXPECT_EQ(book.counts().leftOut, 1u);
}

}  // namespace
}  // namespace qel
