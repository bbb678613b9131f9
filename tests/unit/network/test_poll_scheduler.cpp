/*
 * Exercises PollScheduler through SchedulerRig, where each tick runs one sweep that sends at most
 * one frame per listed station, addressed to that station's next worker in directory order, and
 * the rig records the frames and the per-worker states. A cycle runs at least 56 sweeps and ends
 * once pollCycleRequest is set and the busiest station has had each of its workers visited;
 * CycleTick then returns to 0. Many tests call NextRow.fill(0) before a tick so the sweep starts
 * each station from its first worker again, turning every tick into a fresh visit of the same
 * worker. The helpers filter frames by station, find a worker's directory index for rig.states,
 * and read little-endian integers out of monitor notification bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "protocol/message_kinds.h"
#include "unit/network/scheduler_rig.h"

using namespace qel;
using namespace qel::test;

namespace {

// Keeps the send order, so the result lists one station's personnel numbers exactly as the sweeps
// reached them; frames to other stations are dropped.
std::vector<std::string> tabsTo(const std::vector<SentFrame>& frames, int station)
{
    std::vector<std::string> tabs;
    for (const auto& f : frames)
        if (f.station == station)
            tabs.push_back(f.tabNum);
    return tabs;
}

// The directory looks workers up by raw bytes, so the text goes in as a byte pointer; the index
// returned is the one rig.states uses for that worker.
int worker(const SchedulerRig& rig, const char* tab)
{
    return rig.directory.FindWorkerByTabNum(reinterpret_cast<const std::uint8_t*>(tab));
}

// Assembles four bytes lowest first; the top byte is widened to unsigned before the shift by 24 so
// a byte of 0x80 or more does not shift into the sign of an int. Bytes B6 A5 00 00 give 0xA5B6.
std::int32_t readInt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Directory with station 3's workers at indices 5, 9 and 20 among others.
void loadThreeAtFiveNineTwenty(SchedulerRig& rig)
{
    // Twenty-one workers on station 1, named w100 to w120, of which three are then moved to
    // station 3, so station 3's workers sit far apart with station 1 rows between them.
    std::vector<std::pair<std::string, int>> w;
    for (int i = 0; i < 21; ++i)
        w.push_back({"w" + std::to_string(100 + i), 1});
    w[5] = {"st3aaa", 3};
    w[9] = {"st3bbb", 3};
    w[20] = {"st3ccc", 3};
    rig.loadWorkers(w);
}

}  // namespace

TEST(PollScheduler, EachSweepTakesTheNextWorkerOfEveryStationUntilTheCycleRestarts)
{
    SchedulerRig rig;
    rig.listStations({1, 3});
    loadThreeAtFiveNineTwenty(rig);

    // Each tick moves station 3 on to its next worker, skipping the station 1 rows between, so
    // three ticks give its three workers in directory order and the next ten give none.
    EXPECT_EQ(tabsTo(rig.ticks(), 3), std::vector<std::string>{"st3aaa"});
    EXPECT_EQ(tabsTo(rig.ticks(), 3), std::vector<std::string>{"st3bbb"});
    EXPECT_EQ(tabsTo(rig.ticks(), 3), std::vector<std::string>{"st3ccc"});
    EXPECT_TRUE(tabsTo(rig.ticks(10), 3).empty());
    // The ten empty ticks leave station 3's row pointer at 6001, so a finished station stays
    // finished for the rest of the cycle.
    EXPECT_EQ(rig.scheduler.NextRow[3], 6001);

    // The poll-cycle request ends the cycle once 56 sweeps have run.
    rig.ticks(56 - 13 - 1);
    // The 13 sweeps above plus 42 make 55; with the request raised before the 56th sweep, that
    // sweep ends the cycle and the scheduler clears the request as it restarts.
    rig.pollCycleRequest = 1;
    rig.ticks(1);
    EXPECT_EQ(rig.scheduler.CycleTick, 0);
    EXPECT_EQ(rig.pollCycleRequest, 0);
    // The new cycle starts station 3 from its first worker again.
    EXPECT_EQ(tabsTo(rig.ticks(), 3), std::vector<std::string>{"st3aaa"});
}

TEST(PollScheduler, WorkersOfStationZeroOrAboveHundredAreNeverPolled)
{
    SchedulerRig rig;
    rig.listStations({0, 1, 101});
    // Stations 0 and 101 are listed and have workers, yet over five ticks only station 1's single
    // worker gets a frame.
    rig.loadWorkers({{"zero00", 0}, {"one000", 1}, {"big000", 101}});
    const auto sent = rig.ticks(5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tabNum, "one000");
    // Silence staying 0 shows these workers are skipped altogether rather than visited and left
    // unanswered, unlike a worker whose station simply has no table entry.
    EXPECT_EQ(rig.states[worker(rig, "zero00")].silence, 0);
    EXPECT_EQ(rig.states[worker(rig, "big000")].silence, 0);
}

TEST(PollScheduler, StatusPollCarriesTheLastEventCodeStartingAtFFFF)
{
    SchedulerRig rig;
    rig.listStations({7});
    rig.loadWorkers({{"001aaa", 7}});
    auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte0, 0x81);
    EXPECT_EQ(sent[0].cls, 0xC1);
    EXPECT_EQ(sent[0].code, 0x92);
    EXPECT_EQ(sent[0].p1, 0);
    EXPECT_EQ(sent[0].p2, 0xFFFF);
    // Sending the status poll arms the reply wait at 21; missed-reply counting relies on finding
    // it still set at the next visit.
    EXPECT_EQ(rig.states[0].awaitingReply, 21);

    // Whatever lastEvent holds goes out in p2 in place of FFFF; clearing NextRow makes the next
    // tick visit this same worker again.
    rig.states[0].lastEvent = 0x3404;
    rig.scheduler.NextRow.fill(0);
    sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].p2, 0x3404);
}

TEST(PollScheduler, MissedRepliesAreCountedAtTheNextVisit)
{
    SchedulerRig rig;
    rig.listStations({1});
    rig.loadWorkers({{"answer", 1}, {"silent", 1}});
    const int a = worker(rig, "answer"), s = worker(rig, "silent");

    // Three rounds visit both workers three times; only "silent" still has awaitingReply set from
    // its previous poll, and the miss is counted when a visit finds that, so three visits give two
    // misses.
    for (int cycle = 0; cycle < 3; ++cycle) {
        rig.scheduler.NextRow.fill(0);
        rig.ticks(2);
        rig.states[a].awaitingReply = 0;  // its status reply came in
    }
    EXPECT_EQ(rig.states[a].missed1, 0);
    EXPECT_EQ(rig.states[a].missed2, 0);
    EXPECT_EQ(rig.states[s].missed1, 2);  // the first unanswered poll shows at the second visit
    EXPECT_EQ(rig.states[s].missed2, 2);
}

TEST(PollScheduler, PendingRecordRequestReplacesTheStatusPollAtEveryVisit)
{
    SchedulerRig rig;
    rig.listStations({2});
    rig.loadWorkers({{"chg000", 2}});
    // Each request code goes out at both visits, so sending does not clear the pending request;
    // awaitingReply staying 0 shows a record request, unlike the status poll, does not arm the
    // reply wait.
    for (const int request : {0x94, 0x93}) {
        rig.states[0].pendingRequest = request;
        rig.states[0].awaitingReply = 0;
        for (int visit = 0; visit < 2; ++visit) {
            rig.scheduler.NextRow.fill(0);
            const auto sent = rig.ticks();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].cls, 0xC1);
            EXPECT_EQ(sent[0].code, request);
            EXPECT_EQ(sent[0].p2, 0);
        }
        EXPECT_EQ(rig.states[0].awaitingReply, 0);
    }
}

TEST(PollScheduler, EveryRecordKindIsAskedForWithItsRequestCode)
{
    SchedulerRig rig;
    rig.listStations({2});
    rig.loadWorkers({{"chg000", 2}});
    // Walks the whole message-kind table and tries each kind handled as a record, so class and
    // code must come from its table entry while both parameters stay 0.
    for (const MessageKind& kind : MessageKinds()) {
        if (kind.handling != MessageHandling::Record)
            continue;
        SCOPED_TRACE(std::string(kind.name));
        rig.states[0].pendingRequest = kind.code;
        rig.scheduler.NextRow.fill(0);
        const auto sent = rig.ticks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cls, kind.cls);
        EXPECT_EQ(sent[0].code, kind.code);
        EXPECT_EQ(sent[0].p1, 0);
        EXPECT_EQ(sent[0].p2, 0);
    }
}

TEST(PollScheduler, SilentWorkerIsReportedOnceAtTheFourthVisitAndAgainAfterItSpoke)
{
    SchedulerRig rig;
    rig.listStations({4});
    rig.loadWorkers({{"quiet1", 4}});
    rig.clock.set(2026, 3, 1, 10, 0, 0);

    // Each call clears NextRow and runs one sweep through pollTick, so with a single worker every
    // call is one visit; the frames are not collected here.
    const auto visits = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rig.scheduler.NextRow.fill(0);
            rig.scheduler.pollTick();
        }
    };
    // Three unanswered visits report nothing, neither to the monitor nor to the database.
    visits(3);
    EXPECT_TRUE(rig.monitorOut.sent.empty());
    EXPECT_TRUE(rig.db.statements.empty());
    visits(1);
    ASSERT_EQ(rig.monitorOut.sent.size(), 1u);
    const auto& n = rig.monitorOut.sent[0].bytes;
    // The notification holds a little-endian code first, the personnel number as a NUL-terminated
    // string from byte 4, and further integers at bytes 32, 36, 40 and 48.
    EXPECT_EQ(readInt(n, 0), 0xA5B6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&n[4])), "quiet1");
    EXPECT_EQ(readInt(n, 32), 0xFFF);
    EXPECT_EQ(readInt(n, 36), 0);
    EXPECT_EQ(readInt(n, 40), 0x8000);
    EXPECT_EQ(readInt(n, 48), 0x1040);
    ASSERT_EQ(rig.db.statements.size(), 1u);
    EXPECT_EQ(rig.db.statements[0].label, "AddEvent");
    // Age 0: two seconds before now; FabNum 0, KSOB 4160, NSP2 0x8000, PARM1/2 -1, ST 4, UCH 1, BRIG 2, WTBNUM 3.
    EXPECT_NE(rig.db.statements[0].text.find("VALUES (\"2026-03-01\", \"9:59:58\", \"quiet1\", 0, 4160, 0, 32768, 0, "
                                             "-1, -1, 0, 0, 0, 0, 4, 1, 2, 3);"),
              std::string::npos)
        << rig.db.statements[0].text;

    visits(3);  // 5, 6, 7: no repeat
    EXPECT_EQ(rig.monitorOut.sent.size(), 1u);
    EXPECT_EQ(rig.db.statements.size(), 1u);

    rig.states[0].silence = 0;  // a frame named the worker
    // With silence back at 0 the count starts over, and four more visits reach the fourth visit
    // again, giving a second notification and a second event row.
    visits(4);
    EXPECT_EQ(rig.monitorOut.sent.size(), 2u);
    EXPECT_EQ(rig.db.statements.size(), 2u);
}

TEST(PollScheduler, StationWithoutEntryIsVisitedButSentNothing)
{
    SchedulerRig rig;
    rig.listStations({1});
    rig.loadWorkers({{"nohost", 9}});
    // Station 9 has no table entry, so nothing goes out, yet the worker is still visited: missed1
    // reaches 3 after four visits, silence reaches 4, and the silent-worker event is written once.
    for (int i = 0; i < 4; ++i) {
        rig.scheduler.NextRow.fill(0);
        EXPECT_TRUE(rig.ticks().empty());
    }
    EXPECT_EQ(rig.states[0].missed1, 3);
    EXPECT_EQ(rig.states[0].silence, 4);
    EXPECT_EQ(rig.db.statements.size(), 1u);  // the silent-worker event
}

TEST(PollScheduler, AutomaticChargeStartsOncePerRepeatHold)
{
    SchedulerRig rig;
    rig.listStations({5});
    rig.loadWorkers({{"auto00", 5}});
    rig.settings.autoCharge = true;
    // The repeat hold is given in minutes as text; "2" becomes a hold of 120 in repeatChargeHold,
    // which each repeatChargeTick counts down by one.
    rig.settings.repeatChargeMin = "2";  // 120 s

    const auto visit = [&] {
        rig.scheduler.NextRow.fill(0);
        const auto sent = rig.ticks();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? SentFrame{} : sent[0];
    };

    rig.states[0].state1Count = 2;
    EXPECT_EQ(visit().cls, 0xC1);  // not above 2 yet

    // A state1Count of 3, above 2, turns the visit into a charge start instead of the status poll;
    // the count resets to 0 and the hold starts.
    rig.states[0].state1Count = 3;
    SentFrame f = visit();
    EXPECT_EQ(f.cls, 0x79);
    EXPECT_EQ(f.code, 0xA1);
    EXPECT_EQ(f.p1, 0);
    EXPECT_EQ(f.p2, 0x0101);
    EXPECT_EQ(f.byte0, 0x81);
    EXPECT_EQ(rig.states[0].state1Count, 0);
    EXPECT_EQ(rig.scheduler.repeatChargeHold[0], 120);
    EXPECT_EQ(rig.states[0].awaitingReply, 0);  // no status poll went out

    const int missedBefore = rig.states[0].missed1;  // the first status poll went unanswered
    rig.states[0].state1Count = 5;
    EXPECT_EQ(visit().cls, 0xC1);                    // held
    EXPECT_EQ(rig.states[0].missed1, missedBefore);  // the charge start is not an unanswered poll
    EXPECT_EQ(rig.states[0].missed2, missedBefore);
    // 119 ticks leave 1 on the hold, so the visit is still a status poll; the 120th brings it to 0
    // and the next visit starts the charge again.
    for (int s = 0; s < 119; ++s)
        rig.scheduler.repeatChargeTick();
    EXPECT_EQ(visit().cls, 0xC1);
    rig.scheduler.repeatChargeTick();
    EXPECT_EQ(rig.scheduler.repeatChargeHold[0], 0);
    EXPECT_EQ(visit().cls, 0x79);

    rig.settings.autoCharge = false;  // read at the moment of use
    // Clearing the hold as well leaves the setting as the only thing that can stop the charge
    // start.
    rig.scheduler.repeatChargeHold[0] = 0;
    rig.states[0].state1Count = 9;
    EXPECT_EQ(visit().cls, 0xC1);
}

TEST(PollScheduler, EndOfSweepActionsAndTheCycleRestart)
{
    // Each case raises the request before a given sweep, so the cycle ends at that sweep or at
    // sweep 56, whichever is later. The two flags say, per the table, whether the monitor-silence
    // counter moved and whether a "----" mark was traced: only cycles longer than 56 sweeps
    // counted a silent monitor, and only the 61-sweep one wrote the mark.
    struct Case {
        const char* name;
        int requestBeforeSweep;  // the sweep before which the poll-cycle request is raised
        bool monitorCheckRuns;
        bool markRuns;
    } cases[] = {
        {"request raised before the first sweep", 1, false, false},
        {"request already set at sweep 56", 56, false, false},
        {"request at sweep 57", 57, true, false},
        {"request at sweep 58", 58, true, false},
        {"request at sweep 61", 61, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        rig.listStations({1});
        rig.loadWorkers({{"only01", 1}});
        rig.views.checks.tracePolls = true;
        int sweeps = 0;
        // The 70-sweep bound keeps a cycle that never ends from looping forever; the loop stops at
        // the sweep that brings CycleTick back to 0.
        for (int sweep = 1; sweep <= 70; ++sweep) {
            if (sweep == c.requestBeforeSweep)
                rig.pollCycleRequest = 1;
            rig.scheduler.pollTick();
            sweeps = sweep;
            if (rig.scheduler.CycleTick == 0)
                break;
            // The alive notification must not appear before the 56th sweep; after the loop exactly
            // one must have gone out.
            if (sweep < 56) {
                EXPECT_TRUE(rig.monitorOut.sent.empty()) << "alive notification after " << sweep << " sweeps";
            }
        }
        EXPECT_EQ(rig.scheduler.CycleTick, 0);
        EXPECT_EQ(sweeps, std::max(56, c.requestBeforeSweep));  // a cycle never has fewer than 56 sweeps
        EXPECT_EQ(rig.monitorOut.sent.size(), 1u);              // the alive notification
        if (!rig.monitorOut.sent.empty()) {
            const auto& n = rig.monitorOut.sent[0].bytes;
            EXPECT_EQ(readInt(n, 0), 0xA5CC);
            EXPECT_EQ(readInt(n, 32), 0xFFF);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&n[4])), "only01");
        }
        EXPECT_EQ(rig.endpoints.MonSilence, c.monitorCheckRuns ? 1 : 0);
        EXPECT_EQ(std::count(rig.lines.lines.begin(), rig.lines.lines.end(), "----"), c.markRuns ? 1 : 0);
    }
}

TEST(PollScheduler, CycleTickStopsAtSixtyWithoutARequest)
{
    SchedulerRig rig;
    rig.listStations({1});
    // Without a request CycleTick counts up to 60 and holds there: 80 ticks neither wrap it nor
    // end the cycle.
    rig.ticks(80);
    EXPECT_EQ(rig.scheduler.CycleTick, 60);
}

TEST(PollScheduler, SilentMonitorClientGetsItsSocketRecreatedAfterFourCycles)
{
    SchedulerRig rig;
    rig.listStations({1});
    // Each round runs 58 sweeps, the last with the request so it ends the cycle; no monitor reply
    // ever arrives, so MonSilence rises by one per cycle.
    for (int cycle = 1; cycle <= 4; ++cycle) {
        rig.ticks(57);
        rig.pollCycleRequest = 1;
        rig.ticks(1);
        EXPECT_EQ(rig.scheduler.CycleTick, 0);
        if (cycle < 4) {
            EXPECT_EQ(rig.endpoints.MonSilence, cycle);
        }
    }
    // At the fourth silent cycle the counter resets, the monitor socket is created again and one
    // log line records it.
    EXPECT_EQ(rig.endpoints.MonSilence, 0);
    EXPECT_EQ(rig.log.entries, std::vector<std::string>{"Init UDP-MON"});
    EXPECT_TRUE(rig.endpoints.monitorSocket().isOpen());
}

TEST(PollScheduler, OprosOffOrPausedSendsNoPollsButStillMonitorAndServiceCommands)
{
    SchedulerRig rig;
    rig.listStations({1, 2});
    rig.loadWorkers({{"aaa001", 1}, {"bbb002", 2}});
    // With polling switched off no sweep sends anything to either station.
    rig.views.checks.pollingOn = false;
    EXPECT_TRUE(rig.ticks(3).empty());

    // A pending monitor command still goes out, to both stations, carrying the command's own
    // personnel number instead of a worker's.
    rig.sender.monitor().pending = 4;
    setTabNumText(rig.sender.monitor().tabNum, "123aaa");
    auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& f : sent) {
        EXPECT_EQ(f.cls, 0x79);
        EXPECT_EQ(f.code, 0xA1);
        EXPECT_EQ(f.p1, 2);
        EXPECT_EQ(f.p2, 0x0102);
        EXPECT_EQ(f.tabNum, "123aaa");
    }

    // The service trigger is taken in the next tick and cleared once sent; its frames also go to
    // both stations.
    rig.sender.service().trigger = true;
    sent = rig.ticks();
    ASSERT_EQ(sent.size(), 2u);  // to the current target: all stations after the monitor command
    EXPECT_EQ(sent[0].cls, 0xC2);
    EXPECT_FALSE(rig.sender.service().trigger);

    rig.views.checks.pollingOn = true;
    // A nonzero pollPause holds polls back even with polling on; once it is 0 the sweep sends one
    // frame per station again.
    rig.endpoints.pollPause = 60;
    EXPECT_TRUE(rig.ticks(3).empty());
    rig.endpoints.pollPause = 0;
    EXPECT_EQ(rig.ticks().size(), 2u);
}

TEST(PollScheduler, MonitorCommandTakesTheWholeTickAndTheSweepGoesOnAfterIt)
{
    SchedulerRig rig;
    rig.listStations({1});
    rig.loadWorkers({{"first1", 1}, {"second", 1}});
    EXPECT_EQ(tabsTo(rig.ticks(), 1), std::vector<std::string>{"first1"});

    // The monitor command uses up the whole tick, so CycleTick stays at 1, and the next tick
    // resumes the sweep with the second worker instead of restarting it.
    rig.sender.monitor().pending = 2;
    setTabNumText(rig.sender.monitor().tabNum, "123aaa");
    auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cls, 0x79);
    EXPECT_EQ(rig.scheduler.CycleTick, 1);  // no sweep ran in that tick

    sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tabNum, "second");
    EXPECT_EQ(sent[0].cls, 0xC1);
}

TEST(PollScheduler, PollTraceLinesWithAndWithoutTheHostText)
{
    SchedulerRig rig;
    rig.listStations({3});
    rig.loadWorkers({{"003001", 3}, {"003002", 3}});
    rig.views.checks.tracePolls = true;
    rig.ticks();
    // The first tick traced the first worker without host text; now the second worker's line
    // carries the station's host in brackets after its number, and its p2 shows its lastEvent.
    rig.views.checks.traceHostText = true;
    rig.states[1].lastEvent = 0x3404;
    rig.ticks();
    EXPECT_EQ(rig.lines.lines, (std::vector<std::string>{"3  '003001'  k92 txP=C1 zSOB=FFFF",
                                                         "3[127.0.0.3]  '003002'  k92 txP=C1 zSOB=3404"}));
    // Putting the host into the trace leaves the writer's lastHost empty.
    EXPECT_TRUE(rig.writer.target().lastHost.empty());
}

// A steady clock that advances by the next step at every reading.
class SteppingClock final : public Clock {
public:
    std::vector<double> steps;
    mutable std::size_t at = 0;
    mutable double ms = 0;
    LocalTime now() const override { return {}; }
    std::int64_t steadyMs() const override { return static_cast<std::int64_t>(steadyMsPrecise()); }
    double steadyMsPrecise() const override
    {
        ms += at < steps.size() ? steps[at++] : 0;
        return ms;
    }
};

TEST(PollScheduler, LongestTickIsMeasuredOnlyWhileTheServiceWindowIsVisible)
{
    SchedulerRig rig;
    SteppingClock clock;
    // Built from the rig's parts but with the stepping clock instead of rig.clock, so each tick's
    // start and end readings are known in advance.
    PollScheduler scheduler(PollSchedulerParts{rig.sender, rig.notifier, rig.directory, rig.states, rig.stations,
                                               rig.links, rig.writers, rig.endpoints, rig.log, rig.settings, rig.views,
                                               clock, rig.pollCycleRequest});
    // Readings: start and end of each tick. Ticks of 5, 40 (hidden), 3.456 and 12.346 ms.
    clock.steps = {0, 5, 0, 40, 0, 3.456, 0, 12.346};
    // Tick starts read 0, 5, 45 and 48.456 ms and ends 5, 45, 48.456 and 60.802, giving ticks of
    // 5, 40, 3.456 and 12.346 ms; the window shows two decimals, so 12.346 appears as "12.35".
    rig.views.service.visible = true;
    scheduler.pollTick();
    EXPECT_EQ(rig.views.service.longestTickMs, "5.00");
    rig.views.service.visible = false;
    scheduler.pollTick();
    // tZAPR keeps 5 because the 40 ms tick ran while the window was hidden.
    EXPECT_EQ(scheduler.tZAPR, 5);  // not measured while hidden
    rig.views.service.visible = true;
    scheduler.pollTick();
    EXPECT_EQ(rig.views.service.longestTickMs, "5.00");  // the longest stays
    scheduler.pollTick();
    EXPECT_EQ(rig.views.service.longestTickMs, "12.35");
    // Resetting zeroes only the visible-window figure; longestTickMs still holds the hidden 40 ms
    // tick, and the starts 0, 5, 45 and 48.456 are 5, 40 and 3.456 ms apart, so the longest gap is
    // 40 too.
    scheduler.resetLongestTick();
    EXPECT_EQ(scheduler.tZAPR, 0);
    EXPECT_EQ(scheduler.longestTickMs, 40);            // the metrics file's figure counts every tick
    EXPECT_DOUBLE_EQ(scheduler.longestTickGapMs, 40);  // from the start of one tick to the next
}

TEST(PollScheduler, PollTraceShowsCp1251PersonnelNumbersAsUtf8)
{
    SchedulerRig rig;
    rig.listStations({2});
    // The literal is split because a hex escape takes every following hex digit, so "\xC1" written
    // straight before "0001" would become one escape; the two bytes must show in the trace as the
    // letters of the expected line.
    rig.loadWorkers({{"\xC0\xC1"
                      "0001",
                      2}});
    rig.views.checks.tracePolls = true;
    rig.ticks();
    EXPECT_EQ(rig.lines.lines, std::vector<std::string>{"2  'АБ0001'  k92 txP=C1 zSOB=FFFF"});
}

TEST(PollScheduler, ACycleLastsUntilTheStationWithTheMostWorkersHasHadEachVisited)
{
    // Station 1 gets the given number of workers and station 2 two, placed first and last in the
    // directory; a cycle takes the larger of 56 and station 1's worker count, so 3 gives 56 and 57
    // gives 57.
    struct Case {
        int workers;  // on station 1; station 2 has two
        int sweepsPerCycle;
    } cases[] = {{3, 56}, {56, 56}, {57, 57}, {60, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        SchedulerRig rig;
        rig.listStations({1, 2});
        std::vector<std::pair<std::string, int>> w{{"st2-01", 2}};
        for (int i = 0; i < c.workers; ++i)
            w.push_back({"w" + std::to_string(1000 + i), 1});
        w.push_back({"st2-02", 2});
        rig.loadWorkers(w);
        EXPECT_EQ(rig.directory.busiestStation(), 1);
        EXPECT_EQ(rig.directory.busiestStationWorkers(), c.workers);

        std::map<std::string, int> visits;
        for (int cycle = 1; cycle <= 2; ++cycle) {
            rig.pollCycleRequest = 1;  // the poll period is long over: only the sweeps hold the cycle
            int sweeps = 0;
            // Runs sweeps until CycleTick returns to 0; the cap of 100 keeps a cycle that never
            // ends from hanging the test.
            do {
                rig.monitorOut.sent.clear();
                for (const SentFrame& f : rig.ticks())
                    ++visits[f.tabNum];
                ++sweeps;
                // The alive notification still goes out at sweep 56.
                EXPECT_EQ(rig.monitorOut.sent.size(), sweeps == 56 ? 1u : 0u) << sweeps;
            } while (rig.scheduler.CycleTick != 0 && sweeps < 100);
            EXPECT_EQ(sweeps, c.sweepsPerCycle);
            EXPECT_EQ(rig.scheduler.lastCycleSweeps, c.sweepsPerCycle);
            // Each cycle visits every worker once: station 1's workers plus station 2's two.
            EXPECT_EQ(rig.scheduler.lastCycleVisits, c.workers + 2);
            EXPECT_EQ(rig.scheduler.completedCycles, cycle);
        }
        // Every worker visited once per cycle, none twice.
        EXPECT_EQ(visits.size(), static_cast<std::size_t>(c.workers + 2));
        for (const auto& [tab, n] : visits)
            EXPECT_EQ(n, 2) << tab;
    }
}
