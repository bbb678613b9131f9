// Refused statements told once per label and minute, the repeats counted.
#include <gtest/gtest.h>

#include <vector>

#include "app/refusal_digest.h"

namespace qel {
namespace {

TEST(RefusalDigest, TheFirstOfALabelIsToldAtOnceAndItsRepeatsOnceTheMinuteIsOver)
{
    RefusalDigest digest;
    std::vector<RefusalDigest::Repeats> told;
    const auto end = [&](std::int64_t now) {
        digest.endMinutes(now, [&](const RefusalDigest::Repeats& r) { told.push_back(r); });
    };
    EXPECT_TRUE(digest.refused("AddEvent", 1146, "no table", 1000));
    EXPECT_TRUE(digest.refused("AddAccCH", 1146, "no table", 1500));  // another label: its own minute
    for (int i = 0; i < 1150; ++i)
        EXPECT_FALSE(digest.refused("AddEvent", 1146, "no table " + std::to_string(i), 2000 + 50 * i));
    end(60999);
    EXPECT_TRUE(told.empty());
    end(61000);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].label, "AddEvent");
    EXPECT_EQ(told[0].count, 1150);
    EXPECT_EQ(told[0].text, "no table 1149");
    end(61500);  // AddAccCH had no repeats: nothing to tell
    EXPECT_EQ(told.size(), 1u);

    // The next refusal after the minute is told at once again.
    EXPECT_TRUE(digest.refused("AddEvent", 1146, "no table", 61001));
    EXPECT_FALSE(digest.refused("AddEvent", 1146, "no table", 61002));
    end(200000);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].count, 1);
}

}  // namespace
}  // namespace qel
