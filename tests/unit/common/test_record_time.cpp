#include <gtest/gtest.h>

#include <array>

#include "common/record_time.h"

namespace qel {
namespace {

TEST(RecordTime, CountsSecondsFromTheEpochOfTheRowsOwnClockAndBack)
{
    struct Case {
        LocalTime t;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{2000, 3, 1, 0, 0, 1}, 951868801},
        {{2024, 2, 29, 23, 59, 59}, 1709251199},
        {{1969, 12, 31, 23, 59, 59}, -1},
        {{2026, 12, 14, 6, 30, 5}, 1797229805},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordSeconds(c.t), c.seconds) << c.seconds;
        const LocalTime back = RecordTime(c.seconds);
        EXPECT_EQ((std::array{back.year, back.month, back.day, back.hour, back.minute, back.second}),
                  (std::array{c.t.year, c.t.month, c.t.day, c.t.hour, c.t.minute, c.t.second}))
            << c.seconds;
    }
}

}  // namespace
}  // namespace qel
