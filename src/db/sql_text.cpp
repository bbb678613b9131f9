#include "db/sql_text.h"

#include <array>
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
        case '\\': statement += "\\\\"; break;
        case '"': statement += "\\\""; break;
        case '\'': statement += "\\'"; break;
        case '\0': statement += "\\0"; break;
        case '\n': statement += "\\n"; break;
        case '\r': statement += "\\r"; break;
        case '\x1a': statement += "\\Z"; break;
        default: statement.push_back(ch); break;
        }
    }
    statement.push_back('"');
}

} // namespace qel
