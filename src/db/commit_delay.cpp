/*
 * Times one statement at a time from hand-over to commit and bins each wait in a histogram.
 */
#include "db/commit_delay.h"

#include <algorithm>
#include <chrono>

namespace qel {

std::int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CommitDelayHistogram::add(double seconds)
{
    // lower_bound picks the first bound not below the value: 0.025 s lands in bucket 1, and 31 s
    // in the overflow bucket, index 13.
    const auto bucket = std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin();
    ++counts[static_cast<std::size_t>(bucket)];
    sumSeconds += seconds;
    ++count;
}

void CommitDelay::handedOver(std::uint64_t ordinal, std::int64_t nowUs)
{
    if (timed_ != 0)
        return;
    timed_ = ordinal;
    sinceUs_ = nowUs;
}

void CommitDelay::committedThrough(std::uint64_t committedTotal, std::int64_t nowUs)
{
    if (timed_ == 0 || committedTotal < timed_)
        return;
    histogram_.add(static_cast<double>(std::max<std::int64_t>(nowUs - sinceUs_, 0)) / 1e6);
    timed_ = 0;
}

}  // namespace qel
