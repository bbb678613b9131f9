/*
 * Tests the SQL text helpers. Dates and times are formatted from a LocalTime or a clock.
 * appendQuotedEscaped wraps a value in double quotes and backslash-escapes quotes, backslash, NUL,
 * newline, carriage return and 0x1a. ReadDecimalColumn parses a leading decimal number like %d and
 * clamps it to the int range.
 */
#include "db/sql_text.h"

#include <climits>

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace qel {
namespace {

TEST(SqlText, DateAndTimeForms)
{
    struct Case {
        LocalTime t;
        const char* date;
        const char* time;
    };
    // Dates pad month and day to two digits but not the year; times pad minutes and seconds but
    // not the hour.
    const Case cases[] = {
        {{2026, 12, 6, 9, 5, 7}, "2026-12-06", "9:05:07"},
        {{2024, 1, 31, 23, 59, 59}, "2024-01-31", "23:59:59"},
        {{2000, 10, 10, 0, 0, 0}, "2000-10-10", "0:00:00"},
        {{999, 1, 1, 12, 30, 5}, "999-01-01", "12:30:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SqlDateText(c.t), c.date);
        EXPECT_EQ(SqlTimeText(c.t), c.time);
    }
    // SqlDate and SqlTime read the clock's current local time and format it the same way.
    test::FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    EXPECT_EQ(SqlDate(clock), "2026-12-06");
    EXPECT_EQ(SqlTime(clock), "9:05:07");
}

TEST(SqlText, QuotedTextEscapesEveryByteThatCouldEndOrBendTheValue)
{
    struct Case {
        std::string in, out;
    };
    // High bytes and percent signs pass through unchanged, so only the listed bytes are escaped.
    const Case cases[] = {
        {"123456", "\"123456\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a'b", "\"a\\'b\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\n\r\x1a", "\"\\n\\r\\Z\""},
        {"\"); DROP TABLE event; --", "\"\\\"); DROP TABLE event; --\""},
        {"\xC0\xFF\x80\x98", "\"\xC0\xFF\x80\x98\""},
        {"%d%s", "\"%d%s\""},
    };
    for (const Case& c : cases) {
        // appendQuotedEscaped appends to existing text rather than returning a new string.
        std::string statement = "X=";
        appendQuotedEscaped(statement, c.in);
        EXPECT_EQ(statement, "X=" + c.out);
    }
}

TEST(DecimalColumn, ReadsLikePercentD)
{
    struct Case {
        const char* text;
        int value;
    };
    // Leading whitespace and one sign are accepted, parsing stops at the first non-digit, no
    // digits gives 0, and values out of range clamp to INT_MAX or INT_MIN.
    const Case cases[] = {
        {"", 0},
        {"12ab", 12},
        {" -5", -5},
        {"\t\n 42", 42},
        {"+7", 7},
        {"abc", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"-99999999999999999999", INT_MIN},
        {"007", 7},
        {"3.9", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimalColumn(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace qel
