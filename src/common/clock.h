#pragma once
// Time as the server sees it: local calendar time for texts and records, a steady
// millisecond count for measuring. Injected everywhere so tests can set it.
#include <cstdint>

namespace qel {

struct LocalTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() const = 0;          // local date and time
    virtual std::int64_t steadyMs() const = 0;  // monotonic milliseconds, arbitrary origin
    virtual double steadyMsPrecise() const { return static_cast<double>(steadyMs()); }
};

// The machine's clock.
class SystemClock final : public Clock {
public:
    LocalTime now() const override;
    std::int64_t steadyMs() const override;
    double steadyMsPrecise() const override;
};

// Whole seconds since 1899-12-30 00:00 of the given local civil time (fractions dropped).
std::int64_t serialSeconds(const LocalTime& t);
// The local civil time that lies the given number of seconds after 1899-12-30 00:00.
LocalTime fromSerialSeconds(std::int64_t seconds);
// Days from 1970-01-01 for a proleptic Gregorian date (negative before).
std::int64_t daysFromCivil(int year, int month, int day);

}  // namespace qel
