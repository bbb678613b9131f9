/*
 * Builds the value texts that statement texts carry and reads integer result columns back: dates
 * and times through snprintf, text values quoted and escaped by hand, decimal columns parsed with
 * a sign and clamped. SqlDate and SqlTime each read the clock, so a date and a time taken by two
 * calls can straddle midnight.
 */
#include "db/sql_text.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace qel {

std::string SqlDateText(const LocalTime& t)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%2.2d-%2.2d", t.year, t.month, t.day);
    return buf;
}

std::string SqlTimeText(const LocalTime& t)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d:%2.2d:%2.2d", t.hour, t.minute, t.second);
    return buf;
}

std::string SqlDate(const Clock& c)
{
    return SqlDateText(c.now());
}

std::string SqlTime(const Clock& c)
{
    return SqlTimeText(c.now());
}

void appendQuotedEscaped(std::string& statement, std::string_view text)
{
    statement.push_back('"');
    for (const char ch : text) {
        switch (ch) {
        case '\\':
            statement += "\\\\";
            break;
        case '"':
            statement += "\\\"";
            break;
        case '\'':
            statement += "\\'";
            break;
        case '\0':
            statement += "\\0";
            break;
        case '\n':
            statement += "\\n";
            break;
        case '\r':
            statement += "\\r";
            break;
        case '\x1a':
            statement += "\\Z";
            break;
        default:
            statement.push_back(ch);
            break;
        }
    }
    statement.push_back('"');
}

int ReadDecimalColumn(std::string_view text)
{
    std::size_t i = 0;
    // Skips blank and the control characters tab through carriage return, the white space of the C
    // locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // v stays well inside 64 bits because digits are only added while it is at most 2147483648;
    // "-2147483648" reaches exactly that, negates to INT_MIN and is returned unclamped, while
    // "99999999999" stops growing and clamps to INT_MAX.
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v <= std::int64_t{INT_MAX} + 1)  // stop growing once past the range
            v = v * 10 + (text[i] - '0');
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace qel
