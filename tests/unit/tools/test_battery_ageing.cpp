// The simulated batteries wear the way the battery figures expect to see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qel-stations/battery_ageing.h"
#include "qel-stations/cell_life.h"
#include "qel-stations/history_seed.h"

using namespace qel::sim;

namespace {

TEST(BatteryAgeing, ADischargeMeasuresTheTrueCapacityTheWayTheServerDerivesIt)
{
    Rng rng(7);
    BatteryLife b;
    b.capacity = 90;
    int cut = 0;
    for (int i = 0; i < 2000; ++i) {
        const MeasuredDischarge m = measureDischarge(b, rng);
        // What the record writers make of the record: Cacc = IDIS * TDIS / 60, Proc = Cacc * 10 / cetBase.
        EXPECT_EQ(m.percent, kTestCurrent * m.minutes / 60 * 10 / kRatedBase);
        if (m.cutShort) {
            ++cut;
            EXPECT_LT(m.percent, 60);
        } else {
            EXPECT_NEAR(m.percent, 90, 3);
        }
    }
    EXPECT_GT(cut, 20);  // now and then, not never
    EXPECT_LT(cut, 120);
    // A new battery lasts a 10-hour shift well; one at 80 % still just does.
    EXPECT_GT(kFullRuntimeMinutes * 0.8, 600);
}

TEST(BatteryAgeing, BatteriesWearAtRatesOfTheirOwnAndWornOnesAreReplaced)
{
    Rng rng(11);
    int slow = 0, fast = 0, drops = 0, replaced = 0;
    for (int n = 0; n < 1000; ++n) {
        BatteryLife b = newBattery(rng);
        EXPECT_NEAR(b.capacity, 100, 2);
        (b.fadePerCycle < 0.05 ? slow : fast) += 1;
        drops += b.dropAtCycle > 0;
        const double before = b.capacity;
        for (int cycle = 1; cycle <= 400; ++cycle) {
            if (chargeCycle(b, rng)) {
                ++replaced;
                break;
            }
        }
        EXPECT_LT(b.capacity, before);
    }
    EXPECT_GT(slow, 800);  // most wear slowly, a few fast, a few lose a part at once
    EXPECT_GT(fast, 50);
    EXPECT_GT(drops, 30);
    EXPECT_GT(replaced, 100);

    BatteryLife worn;
    worn.capacity = 79;
    EXPECT_STREQ(trueVerdict(worn, 1), "replace");
    worn.capacity = 85;
    worn.fadePerCycle = 0.1;  // 5 points in 50 days
    EXPECT_STREQ(trueVerdict(worn, 1), "watch");
    worn.fadePerCycle = 0.01;
    EXPECT_STREQ(trueVerdict(worn, 1), "good");
}

TEST(BatteryAgeing, ALampThatIsNotBroughtBackStaysOut)
{
    Rng rng(3);
    LifeConfig cfg;
    cfg.phaseMs = 0;
    cfg.phasePolls = 1;
    cfg.waitingPolls = 1;
    cfg.notBackShare = 1;
    Cell c;
    startLife(c, Phase::Idle, 0, 0, rng);
    startAgeing(c, cfg, rng);
    ASSERT_GE(c.chargesLeft, 1);
    int charges = 0;
    for (int step = 0; step < 200; ++step) {
        reportStatus(c, step, cfg, rng);
        const Phase before = c.phase;
        advanceLife(c, step, cfg, rng);
        charges += before != Phase::Charged && c.phase == Phase::Charged;
    }
    EXPECT_EQ(c.chargesLeft, 0);
    EXPECT_GE(charges, 1);
    EXPECT_LE(charges, 3);
    EXPECT_EQ(c.phase, Phase::Idle);
}

}  // namespace

namespace {

TEST(HistorySeed, WritesOneDischargeAndOneChargeADayAndAgesTheBatteries)
{
    Rng rng(5);
    LifeConfig cfg;
    cfg.notBackShare = 0;
    std::vector<Cell> cells(2);
    for (Cell& c : cells) {
        std::memcpy(c.tab, "000101", 6);
        c.fab = 42;
        c.station = 1;
        c.numbatt = 101;
        startLife(c, Phase::Idle, 0, 0, rng);
        startAgeing(c, cfg, rng);
    }
    cells[1].tab[5] = '\xC0';  // any byte goes in as it is
    cells[1].chargesLeft = 2;  // this lamp stops coming back
    const int kzrBefore = cells[0].kzr;
    const std::vector<std::string> statements = historyStatements(cells, 30, 20000 * 86400LL + 12 * 3600, rng, 25);
    // Cell 0: 30 days; cell 1: 27 to 29. In statements of at most 25 rows.
    std::size_t dis = 0, ch = 0;
    for (const std::string& s : statements) {
        const bool discharge = s.rfind("INSERT INTO accumdis (", 0) == 0;
        ASSERT_TRUE(discharge || s.rfind("INSERT INTO accumch (", 0) == 0) << s.substr(0, 40);
        std::size_t rows = 0;
        for (std::size_t at = s.find("('"); at != std::string::npos; at = s.find("('", at + 1))
            ++rows;
        EXPECT_LE(rows, 25u);
        (discharge ? dis : ch) += rows;
    }
    EXPECT_EQ(dis, ch);
    EXPECT_GE(dis, 30u + 27u);
    EXPECT_LE(dis, 30u + 29u);
    EXPECT_EQ(cells[0].kzr, kzrBefore + 30);
    EXPECT_LT(cells[0].battery.capacity, 102);
    EXPECT_EQ(cells[1].chargesLeft, 0);
    // Now is noon of day 20000 (2024-10-04); the first discharge is 29 days and 5 to 8 hours
    // earlier, in the morning of 2024-09-05.
    EXPECT_NE(statements.front().find("('2024-09-05','0"), std::string::npos) << statements.front().substr(0, 300);
    bool hexTab = false;
    for (const std::string& s : statements)
        hexTab = hexTab || s.find("X'3030303130C0'") != std::string::npos;
    EXPECT_TRUE(hexTab);
}

}  // namespace
