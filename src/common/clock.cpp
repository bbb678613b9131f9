/*
 * Reads the system clock as local calendar time and as a monotonic millisecond count, and converts
 * local civil times to and from whole seconds counted from 1899-12-30. Both conversions go through
 * day numbers relative to 1970-01-01, computed with 400-year era arithmetic, so serialSeconds and
 * fromSerialSeconds undo each other for whole seconds.
 */
#include "common/clock.h"

#include <chrono>
#include <ctime>

namespace qel {

LocalTime SystemClock::now() const
{
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(tp);
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, and the assignments below undo both offsets.
    localtime_r(&secs, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // The milliseconds come from the same time point tp as the seconds, so they belong to the
    // second just read.
    t.millisecond = static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
    return t;
}

std::int64_t SystemClock::steadyMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::steadyMsPrecise() const
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t daysFromCivil(int y, int m, int d)
{
    // Howard Hinnant's days_from_civil.
    y -= m <= 2;
    // Years are counted from March so that the leap day falls at the end of a year, and an era is
    // 400 years or 146097 days. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097 + 135080 - 719468 = 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {
constexpr std::int64_t kDays1899To1970 = 25569;  // 1899-12-30 .. 1970-01-01

void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}
}  // namespace

std::int64_t serialSeconds(const LocalTime& t)
{
    // Example: 1970-01-01 00:00:00 gives 25569 days, and 25569 * 86400 = 2209161600 seconds.
    const std::int64_t days = daysFromCivil(t.year, t.month, t.day) + kDays1899To1970;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalTime fromSerialSeconds(std::int64_t s)
{
    // This is floor division. For s = -1 it gives days -1 and rem 86399, that is 1899-12-29
    // 23:59:59. Plain truncation would give day 0 and a negative remainder.
    std::int64_t days = s / 86400;
    std::int64_t rem = s % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    LocalTime t;
    civilFromDays(days - kDays1899To1970, t.year, t.month, t.day);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    return t;
}

}  // namespace qel
