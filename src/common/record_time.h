#pragma once
// The time of a recorded row (its Date and Time columns, the local time of the server
// that wrote it) as a plain count of seconds, and back. The count is taken as it stands,
// without a time zone: two rows' times compare and subtract as the rows' clock shows them.
#include <cstdint>
#include <string_view>

#include "common/clock.h"

namespace qel {

// Seconds since 1970-01-01 00:00:00 of the same clock (proleptic Gregorian calendar).
std::int64_t RecordSeconds(const LocalTime& t);
// The date and time of such a count (milliseconds 0).
LocalTime RecordTime(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS", as the documents and reports show a time; thousands of them go
// into one document, so no printf.
class TimeText {
public:
    explicit TimeText(const LocalTime& t);
    explicit TimeText(std::int64_t recordSeconds) : TimeText(RecordTime(recordSeconds)) {}
    std::string_view view() const { return {text_, length_}; }

private:
    char text_[40];
    std::size_t length_ = 0;
};

}  // namespace qel
