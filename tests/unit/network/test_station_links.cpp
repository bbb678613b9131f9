// The loss-list lines and the station link table.
#include <gtest/gtest.h>

#include "common/views.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "protocol/dispatcher.h"
#include "support/fakes.h"
#include "unit/network/scheduler_rig.h"
#include "unit/protocol/protocol_test_util.h"

using namespace qel;
using namespace qel::test;

TEST(StationLinks, LossListLines)
{
    EXPECT_EQ(kLossListHeader, "ST IndNum kZAPR  nnLOSS");
    EXPECT_EQ(LossListLine(7, "123aaa  ", 2, 15), "07   123aaa    2  15");
    EXPECT_EQ(LossListLine(100, "1234567 ", 0, 0), "100   1234567   0  0");  // two digits are a minimum only
    EXPECT_EQ(LossListLine(0, "        ", 0, 2147483647), "00             0  2147483647");
}

TEST(StationLinks, CountsPerSlotLossOverTheLastCycleAndSinceStart)
{
    FakeClock clock;
    StationLinks links(clock);
    EXPECT_LT(links.lossLastCycle(0), 0);  // nothing judged yet
    EXPECT_LT(links.secondsSinceLastFrame(0), 0);

    clock.ms = 1000;
    for (int i = 0; i < 3; ++i)
        links.requestSent(0);
    links.frameReceived(0);
    links.frameReceived(1);
    links.pollAnswered(0);
    links.pollAnswered(0);
    links.pollAnswered(0);
    links.pollUnanswered(0);
    links.requestSent(100);  // outside the table: ignored
    links.frameReceived(-1);
    EXPECT_LT(links.lossLastCycle(0), 0);  // the first cycle is not complete yet
    EXPECT_DOUBLE_EQ(links.lossSinceStart(0), 0.25);

    links.cycleEnded();
    links.pollUnanswered(0);
    links.pollUnanswered(0);
    EXPECT_DOUBLE_EQ(links.lossLastCycle(0), 0.25);
    EXPECT_DOUBLE_EQ(links.lossSinceStart(0), 0.5);
    links.cycleEnded();
    EXPECT_DOUBLE_EQ(links.lossLastCycle(0), 1.0);

    clock.ms = 3500;
    EXPECT_DOUBLE_EQ(links.secondsSinceLastFrame(0), 2.5);
    EXPECT_EQ(links.slot(0).requests, 3u);
    EXPECT_EQ(links.slot(0).frames, 1u);
    EXPECT_EQ(links.slot(0).unanswered, 3u);
    EXPECT_EQ(links.framesTotal(), 2u);
}

TEST(StationLinks, ListingHasAHeaderAndOneLinePerStationEntry)
{
    FakeClock clock;
    Views views;
    StationLinks links(clock);
    StationTable table("/nonexistent", views);
    table.setCount(2);
    table.entry(0) = StationEntry{7, "127.0.0.17", 4002, 0};
    table.entry(1) = StationEntry{100, "bad\"host\x01\xC0", 65535, 0};
    clock.ms = 10000;
    links.requestSent(0);
    links.frameReceived(0);
    links.pollAnswered(0);
    links.pollUnanswered(0);
    links.cycleEnded();
    clock.ms = 22345;

    const auto lines = links.listing(table);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "SLOT  ST  HOST:PORT                  REQ     RECV    UNANS   LAST,s  LOSS%CYC  LOSS%ALL");
    EXPECT_EQ(lines[1], "   0   7  127.0.0.17:4002              1        1        1     12.3      50.0      50.0");
    EXPECT_EQ(lines[2], "   1 100  bad\"host??:65535             0        0        0        -         -         -");
}

namespace {

// The scheduler's parts with the real framers and dispatcher behind them, so that a
// station's answer takes the whole receive path.
struct AnsweringRig : SchedulerRig {
    int received = 0;
    Dispatcher dispatcher{directory, states, writers, notifier, stations, views, flags, received};
    Framers framers{&dispatcher};

    AnsweringRig()
    {
        framers.setLinks(&links);
        dispatcher.setLinks(&links);
    }

    // The status answer of a worker as its station sends it, fed to the station's slot.
    void answer(const SentFrame& poll, bool goodCrc)
    {
        Bytes payload(43, 0);
        payload[0] = 0x92;
        payload[2] = 43;
        Bytes frame = stationFrame(0xC1, poll.tabNum.c_str(), payload);
        if (!goodCrc)
            frame.back() ^= 0x55;
        framers.feed(stations.FindSlotByStation(poll.station), frame.data(), frame.size());
    }
};

}  // namespace

TEST(StationLinks, EachStationsLinkIsCountedAlongTheWholePath)
{
    AnsweringRig rig;
    rig.listStations({1, 2, 3});
    // Station 1 answers every poll, station 2 only for "st2-aa", station 3 with a broken CRC.
    rig.loadWorkers({{"st1-aa", 1}, {"st1-bb", 1}, {"st2-aa", 2}, {"st2-bb", 2}, {"st3-aa", 3}, {"st3-bb", 3}});
    for (int cycle = 0; cycle < 2; ++cycle) {
        rig.pollCycleRequest = 1;
        do {
            rig.clock.ms += 96;
            for (const SentFrame& poll : rig.ticks()) {
                if (poll.station == 1 || poll.tabNum == "st2-aa")
                    rig.answer(poll, true);
                else if (poll.station == 3)
                    rig.answer(poll, false);
            }
        } while (rig.scheduler.CycleTick != 0);
    }
    rig.clock.ms += 1500;

    const StationLinks& l = rig.links;
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(l.slot(slot).requests, 4u) << slot;
    EXPECT_EQ(l.slot(0).frames, 4u);
    EXPECT_EQ(l.slot(1).frames, 2u);
    EXPECT_EQ(l.slot(2).frames, 0u);  // broken frames are not frames
    EXPECT_EQ(l.framesTotal(), 6u);

    // Station 2's unanswered poll of the first cycle shows at the second cycle's visit.
    EXPECT_DOUBLE_EQ(l.lossLastCycle(0), 0.0);
    EXPECT_DOUBLE_EQ(l.lossLastCycle(1), 0.5);
    EXPECT_DOUBLE_EQ(l.lossSinceStart(1), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(l.lossLastCycle(2), 1.0);
    EXPECT_EQ(l.slot(2).unanswered, 2u);
    EXPECT_DOUBLE_EQ(l.secondsSinceLastFrame(0), 1.5 + 96 * 54 / 1000.0);  // its last answer came at sweep 2 of 56
    EXPECT_LT(l.secondsSinceLastFrame(2), 0);
}
