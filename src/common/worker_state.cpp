/*
 * Allocates the 6000 worker state records once on the heap; each reset and the state-1 count walk
 * the whole array, so every record is touched whatever the directory holds.
 */
#include "common/worker_state.h"

namespace qel {

// Each record starts from its member initialisers: last event 0xFFFF, minima and maxima at their
// start values, counters 0.
WorkerStates::WorkerStates() : rows_(new WorkerState[kSize]) {}

void WorkerStates::resetStatistics()
{
    for (int i = 0; i < kSize; ++i) {
        WorkerState& w = rows_[static_cast<std::size_t>(i)];
        w.awaitingReply = 0;
        w.missed1 = 0;
        w.GR = 0;
        w.resetAccumulators();  // also clears missed2
    }
}

void WorkerStates::resetForServiceWindow()
{
    for (int i = 0; i < kSize; ++i) {
        WorkerState& w = rows_[static_cast<std::size_t>(i)];
        w.lastEvent = WorkerState::kNoEvent;
        w.silence = 0;
    }
}

int WorkerStates::state1NonZero() const
{
    int n = 0;
    for (int i = 0; i < kSize; ++i)
        if (rows_[static_cast<std::size_t>(i)].state1Count != 0)
            ++n;
    return n;
}

}  // namespace qel
