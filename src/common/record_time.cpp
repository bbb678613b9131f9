/*
 * Converts calendar fields to a count of seconds and back using year-of-era arithmetic on 400-year
 * eras of 146097 days, and formats a LocalTime as fixed-width text.
 */
#include "common/record_time.h"

#include <algorithm>
#include <cstdio>

namespace qel {

namespace {

std::int64_t DaysFromCivil(int y, int m, int d)
{
    // Counting years from March puts the leap day last, so no leap test is needed; for 1970-01-01,
    // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - static_cast<int>(era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // Rounds toward negative infinity: -1 second gives day -1 and second 86399, not day 0 with a
    // negative remainder.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

std::int64_t RecordSeconds(const LocalTime& t)
{
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalTime RecordTime(std::int64_t seconds)
{
    const std::int64_t days = FloorDiv(seconds, 86400);
    const int second = static_cast<int>(seconds - days * 86400);
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    LocalTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(era * 400 + yoe + (t.month <= 2 ? 1 : 0));
    t.hour = second / 3600;
    t.minute = second / 60 % 60;
    t.second = second % 60;
    return t;
}

TimeText::TimeText(const LocalTime& t)
{
    // Years outside four digits go through snprintf, which may add a sign or digits; length_ is
    // clamped to the 40-byte buffer.
    if (t.year < 0 || t.year > 9999) {
        const int n = std::snprintf(text_, sizeof text_, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                                    t.hour, t.minute, t.second);
        length_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text_ - 1);
        return;
    }
    const auto two = [this](std::size_t at, int v) {
        // Negative fields print 00 and larger ones keep their last two digits, so this path always
        // yields 19 characters; year 1999 writes 19, then 99.
        v = v < 0 ? 0 : v % 100;
        text_[at] = static_cast<char>('0' + v / 10);
        text_[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, t.year / 100);
    two(2, t.year % 100);
    text_[4] = '-';
    two(5, t.month);
    text_[7] = '-';
    two(8, t.day);
    text_[10] = ' ';
    two(11, t.hour);
    text_[13] = ':';
    two(14, t.minute);
    text_[16] = ':';
    two(17, t.second);
    length_ = 19;
}

}  // namespace qel
