// The database ping counters: what the service window shows and what goes to the log.
#include <gtest/gtest.h>

#include "common/views.h"
#include "network/db_ping_figures.h"
#include "support/fakes.h"

using namespace qel;
using namespace qel::test;

namespace {

struct PingRig {
    Views views;
    RecordingLog log;
    DbPingFigures pings{views, log};
};

constexpr PingResult kAnswered{0, 0};
constexpr PingResult kNoConnection{0, 1};
constexpr PingResult kGoneAway{2006, 0};

}  // namespace

TEST(DbPingFigures, TenMinutePingsCountAndTheFirstHourlyEntryCarriesSix)
{
    PingRig rig;
    for (int i = 1; i <= 5; ++i) {
        rig.pings.onTimerPing(kAnswered);
        EXPECT_EQ(rig.views.service.lastPingText, "0 0  " + std::to_string(i));
    }
    EXPECT_TRUE(rig.log.entries.empty());
    rig.pings.onTimerPing(kAnswered);
    EXPECT_EQ(rig.log.entries, std::vector<std::string>{"kPING=6"});
    EXPECT_EQ(rig.pings.hourCounter, 0);

    // A failed ping counts nothing but still counts towards the hour; shown as it is, in hex.
    rig.pings.onTimerPing(kGoneAway);
    EXPECT_EQ(rig.views.service.lastPingText, "7D6 0  6");
    for (int i = 0; i < 4; ++i)
        rig.pings.onTimerPing(kNoConnection);
    EXPECT_EQ(rig.views.service.lastPingText, "0 1  6");
    rig.pings.onTimerPing(kAnswered);
    EXPECT_EQ(rig.log.entries, (std::vector<std::string>{"kPING=6", "kPING=7"}));
}

TEST(DbPingFigures, ManualPingShowsItsOwnCountUntilTheNextTimerPing)
{
    PingRig rig;
    rig.pings.onTimerPing(kAnswered);
    rig.pings.onTimerPing(kAnswered);
    rig.pings.onManualPing(kAnswered);
    EXPECT_EQ(rig.views.service.lastPingText, "0 0  1");
    rig.pings.onManualPing(kNoConnection);
    EXPECT_EQ(rig.views.service.lastPingText, "0 1  1");
    rig.pings.onTimerPing(kAnswered);
    EXPECT_EQ(rig.views.service.lastPingText, "0 0  3");
    EXPECT_EQ(rig.pings.manualPings, 1);
    EXPECT_EQ(rig.pings.hourCounter, 3);  // manual pings are not timer events
    EXPECT_TRUE(rig.log.entries.empty());
}
