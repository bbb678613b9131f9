/*
 * Checks a statement in a single left-to-right pass. The pass is driven by one state: the quote
 * character of the value being read, or none. Both public functions share walk:
 * CheckStatementWellFormed only wants its reason, and QuotedValues also collects the unescaped
 * texts, keeping them only when the statement passes.
 */
#include "support/statement_check.h"

#include <cstdio>

namespace qel::test {

namespace {

std::string at(std::size_t offset, const char* why)
{
    char text[160];
    // snprintf cuts the message to fit the 160-byte buffer.
    std::snprintf(text, sizeof text, "byte %zu: %s", offset, why);
    return text;
}

bool startsWith(std::string_view s, std::string_view head)
{
    // substr clamps to the string's length, so a string shorter than head compares unequal.
    return s.substr(0, head.size()) == head;
}

// The byte an escape stands for, or -1 for an escape the writers never make.
int unescape(char c)
{
    switch (c) {
    case '0':
        return '\0';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 'Z':
        return '\x1a';
    case '\\':
        return '\\';
    case '"':
        return '"';
    case '\'':
        return '\'';
    default:
        return -1;
    }
}

// Walks the statement once; values (when given) receives the unescaped texts.
std::string walk(std::string_view s, std::vector<std::string>* values)
{
    // The prefix is checked first, so an empty statement reports this reason rather than the
    // missing ';'.
    if (!startsWith(s, "INSERT ") && !startsWith(s, "REPLACE ") && !startsWith(s, "UPDATE ") &&
        !startsWith(s, "SELECT "))
        return "does not start with INSERT, REPLACE, UPDATE or SELECT";
    if (s.empty() || s.back() != ';')
        return "does not end with ';'";

    char quote = 0;  // the quote of the value being read, 0 outside values
    std::string value;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
                value.clear();
            } else if (c == ';') {
                // A ';' is accepted only as the last byte.
                if (i + 1 != s.size())
                    return at(i, "';' before the end: a second statement");
            } else if (c == '\\') {
                return at(i, "backslash outside a value");
            } else if (c == '#' || (c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
                       (c == '/' && i + 1 < s.size() && s[i + 1] == '*')) {
                return at(i, "comment outside a value");
            } else if (c != '\t' && (u < 0x20 || u > 0x7E)) {
                return at(i, "byte outside printable ASCII outside a value");
            }
            continue;
        }
        // Only the opening quote closes the value. A doubled quote such as 'it''s' reads as the
        // value "it" closed, then a new value "s" opened.
        if (c == quote) {
            quote = 0;
            if (values)
                values->push_back(value);
        } else if (c == '\\') {
            if (i + 1 >= s.size())
                return at(i, "backslash at the end");
            const int b = unescape(s[i + 1]);
            if (b < 0)
                return at(i, "unknown escape");
            value.push_back(static_cast<char>(b));
            // Skips the escaped byte so it is not read again.
            ++i;
        } else if (c == '"' || c == '\'') {
            return at(i, "unescaped quote inside a value");
        } else if (c == '\0' || c == '\n' || c == '\r' || c == '\x1a') {
            return at(i, "unescaped control byte inside a value");
        } else {
            value.push_back(c);
        }
    }
    if (quote != 0)
        return "a value is not closed";
    return {};
}

}  // namespace

std::string CheckStatementWellFormed(std::string_view statement)
{
    return walk(statement, nullptr);
}

std::vector<std::string> QuotedValues(std::string_view statement)
{
    std::vector<std::string> values;
    // A malformed statement yields no values, even the ones collected before the fault.
    if (!walk(statement, &values).empty())
        values.clear();
    return values;
}

}  // namespace qel::test
