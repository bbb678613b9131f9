#pragma once
// How long statements wait between their hand-over to the recorder and the commit that
// writes them. One statement is timed at a time: the first one handed over after the last
// timed one committed. The spool is first in, first out, so that is the oldest statement of
// the transaction that commits it, the one that waited longest. Kept as a histogram.
#include <array>
#include <cstdint>

namespace qel {

struct CommitDelayHistogram {
    // Upper bounds of the buckets, in seconds; one more bucket holds what is above them all.
    static constexpr std::array<double, 13> kBounds{0.01, 0.025, 0.05, 0.075, 0.1, 0.15, 0.25, 0.5, 1, 2.5, 5, 10, 30};
    std::array<std::uint64_t, kBounds.size() + 1> counts{};  // per bucket, not cumulative
    double sumSeconds = 0;
    std::uint64_t count = 0;

    void add(double seconds);
};

// The steady clock in microseconds, as the recorder times its commits.
std::int64_t SteadyMicroseconds();

// Both calls under the recorder's one mutex.
class CommitDelay {
public:
    // Main thread: a statement went into the spool; every statement up to the ordinal-th one
    // counted since start (committed ones and waiting ones) must commit before it has.
    void handedOver(std::uint64_t ordinal, std::int64_t nowUs);
    // Recorder thread: committedTotal statements have committed since start.
    void committedThrough(std::uint64_t committedTotal, std::int64_t nowUs);
    const CommitDelayHistogram& histogram() const { return histogram_; }

private:
    std::uint64_t timed_ = 0;  // the ordinal of the statement being timed; 0: none
    std::int64_t sinceUs_ = 0;
    CommitDelayHistogram histogram_;
};

}  // namespace qel
