#pragma once
// Value text forms of statement texts: dates, times and quoted texts on the way in, the
// decimal columns of a result on the way out. Statement texts are single-byte
// Windows-1251 texts (common/cp1251.h converts the program's UTF-8 texts).
#include <string>
#include <string_view>

#include "common/clock.h"

namespace qel {

// "%d-%2.2d-%2.2d" of year, month, day: 2026-12-06.
std::string SqlDateText(const LocalTime& t);
// "%d:%2.2d:%2.2d" of hour, minute, second: 9:05:07 (the hour is not padded).
std::string SqlTimeText(const LocalTime& t);
// The date and time texts of the moment of the call (each reads the clock).
std::string SqlDate(const Clock& c);
std::string SqlTime(const Clock& c);

// Appends text as a text value between double quotes, with \, ", ', NUL, LF, CR and
// Ctrl-Z written as backslash escapes, so that no byte of it can end the value or
// change the statement. Used when there is no live connection to escape for us; for
// a single-byte code page it gives what the client library gives.
void appendQuotedEscaped(std::string& statement, std::string_view text);

// The "%d" reading of a result column: leading white space skipped, an optional sign,
// the digits up to the first other character. An empty text or one that does not begin
// with a number gives 0; a number beyond the 32-bit range is clamped to it.
int ReadDecimalColumn(std::string_view text);

}  // namespace qel
