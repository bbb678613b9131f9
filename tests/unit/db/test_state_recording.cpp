// The scheduled state recording against the statement recorder: when it fires, what it
// writes for each kind of worker, and what it resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/live_settings.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/state_recording.h"
#include "db/worker_directory.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"

using namespace qel;
using namespace qel::test;

namespace {

// Every expected event row below is this head, the quoted date and time, then sixteen values in
// this column order, ending with ");".
const std::string kEventHead =
    "INSERT INTO event (Date , Time , TabNum , FabNum ,  KSOB   , NSP1 , NSP2 ,PSTAT,    PARM1,PARM2, PARM3,PARM4, "
    "PARM5,    FL ,  ST,UCH, BRIG,  WTBNUM) VALUES (";
// Every expected statistics row is this head, the quoted date and time, then fifteen values in
// this column order.
const std::string kStatHead =
    "INSERT INTO statcell (Date , Time , IndNum , FabNum ,  UPW   , UZR , U5V ,GR,    UPWMIN, UPWMAX,  UZRMIN , "
    "UZRMAX, U5VMIN, U5VMAX, GRMIN, GRMAX, FLN) VALUES (";

// Members are built in declaration order, so each is declared after everything its initializer
// takes: errors before db, db and clock before writers, and settings, directory, states and
// writers before recording.
struct RecordingRig {
    FakeClock clock;
    RecordingErrors errors;
    StatementRecorder db{&errors};
    LiveSettings settings;
    WorkerDirectory directory;
    WorkerStates states;
    RecordWriters writers{db, clock};
    StateRecording recording{settings, clock, directory, states, writers};

    // Workers in directory order: {TABNUM, ST}; UCH 10, BRIG 20, WTBNUM = position + 1.
    void loadWorkers(const std::vector<std::pair<std::string, int>>& workers)
    {
        std::vector<SqlRow> rows;
        int id = 1;
        for (const auto& [tab, st] : workers) {
            // Columns come in the directory query's order: DATA_ID, TABNUM, ST, UCH, BRIG, WTBNUM.
            // id fills both DATA_ID and WTBNUM, so the third worker gets WTBNUM 3.
            rows.push_back({std::to_string(id), tab, std::to_string(st), "10", "20", std::to_string(id)});
            ++id;
        }
        // Scripted under the start of the directory query, the statement GetWorkTABAL sends.
        db.scriptRows("SELECT DATA_ID", rows);
        directory.ClearWorkerDirectory();
        directory.GetWorkTABAL(db);
        // The directory SELECT is dropped so later texts and labels hold only what the recording
        // sends.
        db.clear();
    }

    // A tick at hh:mm:ss of 4 May 2026 (day 5 for the next day); returns the labels it sent.
    std::vector<std::string> tickAt(int h, int m, int s, int day = 4)
    {
        // set takes year, month, day, hour, minute, second.
        clock.set(2026, 5, day, h, m, s);
        // Dropping the previous tick's statements makes each call return only its own labels.
        db.clear();
        recording.tick();
        return db.labels();
    }
};

// times(2, "AddEvent") gives two "AddEvent" entries: one row per worker for a two-worker
// directory.
std::vector<std::string> times(int n, const char* label)
{
    return std::vector<std::string>(static_cast<std::size_t>(n), label);
}

}  // namespace

TEST(StateRecording, FiresOnceAtTheFirstTickOfItsMinuteWritesStatisticsTenSecondsLaterAndReArms)
{
    RecordingRig rig;
    rig.loadWorkers({{"001aaa", 1}, {"002aaa", 1}});
    const auto events = times(2, "AddEvent");
    const auto stats = times(2, "AddStat");
    const std::vector<std::string> none;
    // Ticks come 10 s apart. At 07:00:04, the first tick inside the minute, one event per worker
    // is sent and trigger[1] becomes 3. The next tick sends the statistics. The rest of the minute
    // sends nothing while trigger[1] stays 3, so there is no second firing. The first tick of
    // 07:01 sets it back to 0, and the next day fires again.
    struct Step {
        int h, m, s, day;
        std::vector<std::string> sent;
        int trigger;  // of the field holding "07:00"
    } steps[] = {
        {6, 59, 54, 4, none, 0}, {7, 0, 4, 4, events, 3}, {7, 0, 14, 4, stats, 3}, {7, 0, 24, 4, none, 3},
        {7, 0, 34, 4, none, 3},  {7, 0, 44, 4, none, 3},  {7, 0, 54, 4, none, 3},  {7, 1, 4, 4, none, 0},
        {7, 1, 14, 4, none, 0},  {6, 59, 58, 5, none, 0}, {7, 0, 8, 5, events, 3}, {7, 0, 18, 5, stats, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.day << " " << step.h << ":" << step.m << ":" << step.s);
        EXPECT_EQ(rig.tickAt(step.h, step.m, step.s, step.day), step.sent);
        EXPECT_EQ(rig.recording.trigger[1], step.trigger);
        EXPECT_EQ(rig.recording.trigger[0], 0);
    }
}

TEST(StateRecording, StateEventsAndStatisticsRowsCarryTheWorkersValues)
{
    RecordingRig rig;
    rig.loadWorkers({{"123aaa", 7}, {"busy01", 8}, {"quiet1", 9}, {"tab7chr", 9}});
    // Answering, last state 0.
    WorkerState& idle = rig.states[0];
    // A value above the range of a 32-bit number; the event and statistics rows must carry it
    // whole.
    idle.fabNum = 7000000000000001ull;
    idle.lastState = 0;
    // lastNSP1 0x11 and lastNSP2 0x22 show in the expected event row as 17 and 34.
    idle.lastNSP1 = 0x11;
    idle.lastNSP2 = 0x22;
    idle.lastMode = 3000;
    idle.lastReading = 1234;
    // At silence 2 the worker still gets a statistics row; at 3, as for quiet below, it gets only
    // the event row.
    idle.silence = 2;
    idle.UPW = 1;
    idle.UZR = 2;
    idle.U5V = 3;
    idle.GR = -4;
    idle.UPWmin = 10;
    idle.UPWmax = 11;
    idle.UZRmin = 12;
    idle.UZRmax = 13;
    idle.U5Vmin = 14;
    idle.U5Vmax = 15;
    idle.GRmin = -16;
    idle.GRmax = 17;
    // missed2 goes into FLN and is reset after the statistics; missed1 is neither written nor
    // reset.
    idle.missed2 = 5;
    idle.missed1 = 6;
    // Answering, another state.
    rig.states[1].lastState = 0x0102;
    rig.states[1].fabNum = 42;
    // Silent for three visits: a state event saying so, no statistics row.
    WorkerState& quiet = rig.states[2];
    quiet.silence = 3;
    quiet.fabNum = 99;
    quiet.lastState = 5;
    quiet.lastNSP1 = 1;
    quiet.GRmin = -100;
    quiet.missed2 = 8;
    // Seven characters: one blank.
    rig.states[3].silence = 0;

    // 13:00:09 is the first tick the rig sees in 13:00, so it fires; the rows follow directory
    // order.
    rig.tickAt(13, 0, 9);
    const std::string at = "\"2026-05-04\", \"13:00:09\", ";
    // KSOB is 20480 for the two workers answering in state 0, 20481 for the one in another state
    // (258 is its lastState 0x0102), and 20482 for the silent one. The silent one's row shows
    // FabNum 0 and 32768, not its fabNum 99.
    EXPECT_EQ(rig.db.texts(),
              (std::vector<std::string>{
                  kEventHead + at +
                      "\"123aaa  \", 7000000000000001, 20480, 0, 17, 0, 3000, 1234, 0, 0, 0, 34, 7, 10, 20, 1);",
                  kEventHead + at + "\"busy01  \", 42, 20481, 0, 0, 258, 0, 0, 0, 0, 0, 0, 8, 10, 20, 2);",
                  kEventHead + at + "\"quiet1  \", 0, 20482, 0, 32768, 0, 0, 0, 0, 0, 0, 0, 9, 10, 20, 3);",
                  kEventHead + at + "\"tab7chr \", 0, 20480, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 20, 4);",
              }));

    // Ten seconds later come the statistics rows, one per worker that is not silent; quiet1 has
    // none.
    rig.tickAt(13, 0, 19);
    const std::string later = "\"2026-05-04\", \"13:00:19\", ";
    // These are the accumulator start values: minima 60000, 60000, 50000, 400 and maxima 0, 0, 0,
    // -400, with 0 missed replies. Untouched workers already hold them, so busy01 and tab7chr
    // write exactly these.
    const std::string fresh = "60000, 0, 60000, 0, 50000, 0, 400, -400, 0);";
    EXPECT_EQ(
        rig.db.texts(),
        (std::vector<std::string>{
            kStatHead + later + "\"123aaa  \", 7000000000000001, 1, 2, 3, -4, 10, 11, 12, 13, 14, 15, -16, 17, 5);",
            kStatHead + later + "\"busy01  \", 42, 0, 0, 0, 0, " + fresh,
            kStatHead + later + "\"tab7chr \", 0, 0, 0, 0, 0, " + fresh,
        }));

    // The answering workers' accumulators start afresh, the current values stay; the silent one keeps its own.
    EXPECT_EQ(idle.UPWmin, 60000);
    EXPECT_EQ(idle.UPWmax, 0);
    EXPECT_EQ(idle.UZRmin, 60000);
    EXPECT_EQ(idle.UZRmax, 0);
    EXPECT_EQ(idle.U5Vmin, 50000);
    EXPECT_EQ(idle.U5Vmax, 0);
    EXPECT_EQ(idle.GRmin, 400);
    EXPECT_EQ(idle.GRmax, -400);
    EXPECT_EQ(idle.missed2, 0);
    EXPECT_EQ(idle.missed1, 6);
    EXPECT_EQ(idle.UPW, 1);
    EXPECT_EQ(idle.GR, -4);
    EXPECT_EQ(quiet.GRmin, -100);
    EXPECT_EQ(quiet.missed2, 8);

    // No status in between: the next recording writes the start values.
    rig.tickAt(19, 0, 0);
    rig.tickAt(19, 0, 10);
    EXPECT_EQ(rig.db.texts()[0],
              kStatHead + "\"2026-05-04\", \"19:00:10\", \"123aaa  \", 7000000000000001, 1, 2, 3, -4, " + fresh);
}

TEST(StateRecording, AServerStartedInsideTheMinuteFiresAtItsFirstTick)
{
    RecordingRig rig;
    rig.loadWorkers({{"001aaa", 1}});
    // Nothing ticked before 07:00:30, so the first tick that sees the minute fires, however late
    // in it; the statistics follow on the next tick.
    EXPECT_EQ(rig.tickAt(7, 0, 30), times(1, "AddEvent"));
    EXPECT_EQ(rig.tickAt(7, 0, 40), times(1, "AddStat"));
}

TEST(StateRecording, TwoFieldsWithTheSameTimeMakeOneRecording)
{
    RecordingRig rig;
    rig.loadWorkers({{"001aaa", 1}, {"002aaa", 1}});
    rig.settings.stateTime = {"07:00", "07:00", "13:00", "07:00"};
    EXPECT_EQ(rig.tickAt(7, 0, 1), times(2, "AddEvent"));
    // Every field holding 07:00 is marked 3 at once, so the minute gives one recording of two
    // events, not three.
    EXPECT_EQ(rig.recording.trigger, (std::array<int, 4>{3, 3, 0, 3}));
    EXPECT_EQ(rig.tickAt(7, 0, 11), times(2, "AddStat"));
}

TEST(StateRecording, AnEditedTimeTakesEffectAtTheNextTickSavedOrNot)
{
    RecordingRig rig;
    rig.loadWorkers({{"001aaa", 1}});
    // No field holds 08:15 yet, so this tick sends nothing.
    EXPECT_TRUE(rig.tickAt(8, 15, 3).empty());
    // Only the live settings change, with no save; the next tick in the same minute reads the
    // field and fires.
    rig.settings.stateTime[2] = "08:15";
    EXPECT_EQ(rig.tickAt(8, 15, 13), times(1, "AddEvent"));
}

TEST(StateRecording, ATextThatIsNoClockTimeNeverFires)
{
    RecordingRig rig;
    rig.loadWorkers({{"001aaa", 1}});
    // None of these is a zero-padded HH:MM from 00:00 to 23:59: missing digits, wrong separators,
    // hour 24, minute 60, spaces around, appended seconds, or a trailing NUL kept by the explicit
    // length.
    const std::vector<std::string> texts = {
        "",      "  :  ", "__:__", "24:00", "7:00", "07:00 ",         " 07:00",
        "07.00", "07:60", "0700",  "Семь",  "07:0", "07:00:00.00000", std::string("07:00\0", 6),
    };
    // Each round fills the four fields with four texts, so 14 texts make rounds at 0, 4, 8 and 12,
    // and the last two fields get "". The inner loop covers 8640 ticks; t = 3610 gives 01:00:10.
    for (std::size_t i = 0; i < texts.size(); i += 4) {
        for (std::size_t k = 0; k < 4; ++k)
            rig.settings.stateTime[k] = i + k < texts.size() ? texts[i + k] : "";
        // A whole day of 10 s ticks.
        for (int t = 0; t < 24 * 3600; t += 10)
            EXPECT_TRUE(rig.tickAt(t / 3600, t / 60 % 60, t % 60).empty()) << t;
        // statisticsPending stays 0, so no statistics were armed either.
        EXPECT_EQ(rig.recording.statisticsPending, 0);
    }
}

TEST(StateRecording, WithTheDatabaseGoneOrFailingTheRecordingGoesOnAndTheAccumulatorsAreReset)
{
    // The first pass runs with no connection, the second connected with every event and statistics
    // statement failing.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "statements fail" : "no connection");
        RecordingRig rig;
        rig.loadWorkers({{"001aaa", 1}, {"002aaa", 1}});
        rig.db.connected = connected;
        // Both writers' statements fail, each with the given error number and message.
        rig.db.failLabel("AddEvent", 1146, "Table 'qelbase.event' doesn't exist");
        rig.db.failLabel("AddStat", 2006, "MySQL server has gone away");
        rig.states[0].GRmin = -7;
        rig.states[1].UPWmax = 900;
        rig.states[1].missed2 = 4;

        // These ticks record only because 01:00 is among the default times.
        rig.tickAt(1, 0, 5);
        rig.tickAt(1, 0, 15);
        // Every statement was tried, each failure reported on its own.
        EXPECT_EQ(rig.errors.reports.size(), connected ? 4u : 0u);
        // The accumulators go back to their start values even though no statistics row reached the
        // database.
        EXPECT_EQ(rig.states[0].GRmin, 400);
        EXPECT_EQ(rig.states[1].UPWmax, 0);
        EXPECT_EQ(rig.states[1].missed2, 0);
    }
}

TEST(StateRecording, AnEmptyDirectoryWritesNothingButTheTriggersStillAdvance)
{
    RecordingRig rig;
    // With no workers nothing is sent, yet the 19:00 field is still marked and the statistics are
    // armed.
    EXPECT_TRUE(rig.tickAt(19, 0, 2).empty());
    EXPECT_EQ(rig.recording.trigger[3], 3);
    EXPECT_EQ(rig.recording.statisticsPending, 1);
    // The statistics tick clears the pending flag with nothing to write; the first tick of 19:01
    // unmarks the field.
    EXPECT_TRUE(rig.tickAt(19, 0, 12).empty());
    EXPECT_EQ(rig.recording.statisticsPending, 0);
    EXPECT_TRUE(rig.tickAt(19, 1, 2).empty());
    EXPECT_EQ(rig.recording.trigger[3], 0);
}

TEST(StateRecording, PersonnelNumbersArePaddedToEightCharactersAndClockTextsHaveTwoDigits)
{
    // Blanks pad to eight: six characters get two, the empty text eight.
    EXPECT_EQ(PaddedTabNum("123aaa"), "123aaa  ");
    EXPECT_EQ(PaddedTabNum(""), "        ");
    // Length counts bytes, so three cp1251 bytes get five blanks.
    EXPECT_EQ(PaddedTabNum("\xC0\xC1\xC2"), "\xC0\xC1\xC2     ");  // cp1251 bytes are one character each
    // Both hour and minute are zero-padded to two digits, the form a stateTime text needs to fire.
    EXPECT_EQ(ClockText(0, 0), "00:00");
    EXPECT_EQ(ClockText(7, 5), "07:05");
    EXPECT_EQ(ClockText(23, 59), "23:59");
}
