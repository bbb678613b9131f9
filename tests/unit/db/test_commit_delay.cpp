#include "db/commit_delay.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// One statement is timed at a time, from its hand-over to the commit that takes it; the
// statements handed over meanwhile are not timed.
TEST(CommitDelay, TimesOneStatementFromHandOverToTheCommitThatTakesIt)
{
    CommitDelay d;
    d.handedOver(3, 1'000'000);        // the third statement since start
    d.handedOver(4, 1'010'000);        // handed over while the third is timed
    d.committedThrough(2, 1'020'000);  // not yet
    EXPECT_EQ(d.histogram().count, 0u);
    d.committedThrough(4, 1'070'000);  // 70 ms after the third went in
    ASSERT_EQ(d.histogram().count, 1u);
    EXPECT_DOUBLE_EQ(d.histogram().sumSeconds, 0.07);
    EXPECT_EQ(d.histogram().counts[3], 1u);  // (0.05, 0.075]
    d.committedThrough(5, 1'080'000);        // nothing timed: nothing counted
    EXPECT_EQ(d.histogram().count, 1u);
    d.handedOver(6, 2'000'000);  // the next one is timed again
    d.committedThrough(6, 2'000'000);
    EXPECT_EQ(d.histogram().count, 2u);
    EXPECT_EQ(d.histogram().counts[0], 1u);
}

TEST(CommitDelay, BucketsTakeTheirUpperBoundAndAboveAllGoesLast)
{
    struct Case {
        double seconds;
        std::size_t bucket;
    };
    const Case cases[] = {{0.0, 0}, {0.01, 0}, {0.0101, 1}, {0.1, 4}, {0.1001, 5}, {30, 12}, {31, 13}, {1e9, 13}};
    for (const Case& c : cases) {
        CommitDelayHistogram h;
        h.add(c.seconds);
        EXPECT_EQ(h.counts[c.bucket], 1u) << c.seconds;
    }
}

}  // namespace
}  // namespace qel
