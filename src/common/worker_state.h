#pragma once
// The live state of every worker's charging cell, one record per worker index (the
// position in the worker directory). The dispatcher keeps it up to date from the status
// messages; the poll scheduler, the loss list, the service window and the state
// recording read it and own some of its fields. Kept for the life of the process.
#include <cstdint>
#include <memory>

namespace qel {

struct WorkerState {
    // Start values of the statistics accumulators; the state recording puts them back
    // after every statistics row.
    static constexpr std::int32_t kUPWminStart = 60000, kUPWmaxStart = 0;
    static constexpr std::int32_t kUZRminStart = 60000, kUZRmaxStart = 0;
    static constexpr std::int32_t kU5VminStart = 50000, kU5VmaxStart = 0;
    static constexpr std::int32_t kGRminStart = 400, kGRmaxStart = -400;
    static constexpr std::int32_t kNoEvent = 0xFFFF;  // last event code before the first status
    static constexpr std::int32_t kAwaiting = 21;     // awaiting-reply marker of a polled worker

    std::int32_t lastEvent = kNoEvent;  // "zSOB": sent as P2 of every status poll
    std::int32_t lastNSP1 = 0;
    std::int32_t lastNSP2 = 0;
    std::int32_t pendingRequest = 0;  // 0, or the request code of the record kind wanted (0x93, 0x94)
    std::int32_t awaitingReply = 0;   // 0, or kAwaiting from the poll until the status reply
    std::int32_t missed1 = 0;         // "nnLOSS": unanswered polls, cleared by cLoss
    std::int32_t missed2 = 0;         // unanswered polls since the last statistics row (FLN)

    std::int32_t UPW = 0, UZR = 0, U5V = 0, GR = 0;  // current values of the last status
    std::int32_t UPWmin = kUPWminStart, UPWmax = kUPWmaxStart;
    std::int32_t UZRmin = kUZRminStart, UZRmax = kUZRmaxStart;
    std::int32_t U5Vmin = kU5VminStart, U5Vmax = kU5VmaxStart;
    std::int32_t GRmin = kGRminStart, GRmax = kGRmaxStart;  // GR is signed

    std::uint64_t fabNum = 0;      // factory number of the last status
    std::int32_t lastState = 0;    // word 11 of the last status (PSTAT)
    std::int32_t state1Count = 0;  // statuses with state 1 since the scheduler last cleared it
    std::int32_t lastMode = 0;     // mode word of the last status
    std::int32_t lastReading = 0;  // reading A or B of the last status, by its state
    std::int32_t silence = 0;      // "kZAPR": poll visits since the worker last spoke

    // The accumulators start afresh: minima and maxima to their start values and the
    // second missed-reply counter to 0. The current values stay.
    void resetAccumulators()
    {
        UPWmin = kUPWminStart;
        UPWmax = kUPWmaxStart;
        UZRmin = kUZRminStart;
        UZRmax = kUZRmaxStart;
        U5Vmin = kU5VminStart;
        U5Vmax = kU5VmaxStart;
        GRmin = kGRminStart;
        GRmax = kGRmaxStart;
        missed2 = 0;
    }
};

// The 6000 worker state records, indexed like the worker directory. Preallocated once
// (on the heap, so that the owner may live anywhere) and never resized.
class WorkerStates {
public:
    static constexpr int kSize = 6000;

    WorkerStates();

    // i must be a worker index 0..5999; -1 from a failed lookup is never an index.
    WorkerState& operator[](int i) { return rows_[static_cast<std::size_t>(i)]; }
    const WorkerState& operator[](int i) const { return rows_[static_cast<std::size_t>(i)]; }

    // Start-up reset of the worker-row statistics: awaiting-reply marker and both missed
    // counters 0, GR 0, minima and maxima to their start values. UPW, UZR and U5V stay.
    void resetStatistics();
    // When the service window is created: last event code 0xFFFF and silence count 0.
    void resetForServiceWindow();
    // Rows (of all 6000) whose state-1 count is not 0: the main window's "Подкл.".
    int state1NonZero() const;

private:
    std::unique_ptr<WorkerState[]> rows_;
};

}  // namespace qel
