// The worker state records the dispatcher keeps: start values and the partial resets.
#include <gtest/gtest.h>

#include "common/worker_state.h"

using namespace qel;

TEST(WorkerStates, StartValuesAndResets)
{
    WorkerStates states;
    // A new table starts every field at fixed values: lastEvent at 0xFFFF, minimums high (GR at
    // 400) and maximums low (GR at -400).
    const WorkerState& w = states[5999];
    EXPECT_EQ(w.lastEvent, 0xFFFF);
    EXPECT_EQ(w.UPWmin, 60000);
    EXPECT_EQ(w.UZRmin, 60000);
    EXPECT_EQ(w.U5Vmin, 50000);
    EXPECT_EQ(w.GRmin, 400);
    EXPECT_EQ(w.GRmax, -400);
    // ORing the six zero-start fields checks all of them in one expectation.
    EXPECT_EQ(w.UPWmax | w.UZRmax | w.U5Vmax | w.pendingRequest | w.awaitingReply | w.silence, 0);
    EXPECT_EQ(states.state1NonZero(), 0);

    // Records 0, 17 and 5999 get a non-start value in every field, so each reset below shows
    // exactly which fields it touches.
    for (int i : {0, 17, 5999}) {
        WorkerState& s = states[i];
        s = WorkerState{};
        s.lastEvent = 0x3404;
        s.pendingRequest = 0x94;
        s.awaitingReply = WorkerState::kAwaiting;
        s.missed1 = 3;
        s.missed2 = 4;
        s.UPW = 1;
        s.UZR = 2;
        s.U5V = 3;
        s.GR = -4;
        s.UPWmin = s.UPWmax = s.UZRmin = s.UZRmax = s.U5Vmin = s.U5Vmax = s.GRmin = s.GRmax = 7;
        s.state1Count = 2;
        s.silence = 9;
        s.lastNSP1 = 5;
    }
    // state1NonZero counts the records whose state1Count is not zero: the three filled above.
    EXPECT_EQ(states.state1NonZero(), 3);

    // resetStatistics clears the awaiting flag, both missed counters and GR, and returns every
    // minimum and maximum to its start value. state1Count is kept, so the count stays 3.
    states.resetStatistics();
    const WorkerState& r = states[17];
    EXPECT_EQ(r.awaitingReply, 0);
    EXPECT_EQ(r.missed1, 0);
    EXPECT_EQ(r.missed2, 0);
    EXPECT_EQ(r.GR, 0);
    EXPECT_EQ(r.UPW, 1);  // current values other than GR stay
    EXPECT_EQ(r.UZR, 2);
    EXPECT_EQ(r.U5V, 3);
    EXPECT_EQ(r.UPWmin, 60000);
    EXPECT_EQ(r.UPWmax, 0);
    EXPECT_EQ(r.UZRmin, 60000);
    EXPECT_EQ(r.UZRmax, 0);
    EXPECT_EQ(r.U5Vmin, 50000);
    EXPECT_EQ(r.U5Vmax, 0);
    EXPECT_EQ(r.GRmin, 400);
    EXPECT_EQ(r.GRmax, -400);
    EXPECT_EQ(r.lastEvent, 0x3404);  // not a statistics field
    EXPECT_EQ(r.pendingRequest, 0x94);
    EXPECT_EQ(r.silence, 9);
    EXPECT_EQ(states.state1NonZero(), 3);

    // resetForServiceWindow returns lastEvent to 0xFFFF and silence to 0, and keeps lastNSP1 and
    // pendingRequest.
    states.resetForServiceWindow();
    EXPECT_EQ(states[0].lastEvent, 0xFFFF);
    EXPECT_EQ(states[0].silence, 0);
    EXPECT_EQ(states[0].lastNSP1, 5);
    EXPECT_EQ(states[0].pendingRequest, 0x94);
}
