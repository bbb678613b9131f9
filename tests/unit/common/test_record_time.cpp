/*
 * Checks that RecordSeconds and RecordTime convert between the six LocalTime fields and a signed
 * count of seconds from 1970-01-01 00:00:00, each undoing the other, and that TimeText writes
 * either form as YYYY-MM-DD HH:MM:SS. The year is padded to four characters counting any sign, so
 * 205 gives 0205 and -1 gives -001, while 10000 keeps all five digits.
 */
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
    // The -1 case puts a moment one second before the epoch at a negative count, and the 2024 case
    // checks that a leap day is counted.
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
        // Comparing all six fields as arrays makes a failure show every field of the round trip at
        // once, tagged with its seconds.
        EXPECT_EQ((std::array{back.year, back.month, back.day, back.hour, back.minute, back.second}),
                  (std::array{c.t.year, c.t.month, c.t.day, c.t.hour, c.t.minute, c.t.second}))
            << c.seconds;
    }
}

TEST(RecordTime, TextIsTheDocumentsOwnFormEvenOutsideFourDigitYears)
{
    struct Case {
        LocalTime t;
        const char* text;
    };
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0}, "1970-01-01 00:00:00"},      {{2026, 12, 14, 6, 30, 5}, "2026-12-14 06:30:05"},
        {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"}, {{205, 7, 4, 9, 8, 7}, "0205-07-04 09:08:07"},
        {{10000, 1, 1, 0, 0, 0}, "10000-01-01 00:00:00"},    {{-1, 1, 1, 0, 0, 0}, "-001-01-01 00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeText(c.t).view(), c.text);
    EXPECT_EQ(TimeText(std::int64_t{1797229805}).view(), "2026-12-14 06:30:05");
}

}  // namespace
}  // namespace qel
