/*
 * Implements the shared fuzz checks. Fail reports a broken rule on standard error and aborts.
 * IsUtf8 backs the service-line check. The fake database validates each statement and, when asked,
 * the personnel number it carries, and it answers queries with scripted rows. The fake monitor
 * socket checks where each notification goes, its kind and length, and the NUL after its personnel
 * number.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>

#include <cstdarg>

#include "db/sql_text.h"
#include "protocol/notifier.h"
#include "support/statement_check.h"

namespace qel::fuzz {

// Never returns: the message is written in full before abort, so the reason reaches standard error
// even though nothing unwinds.
void Fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// Lead bytes 0xC2..0xDF take one continuation byte, 0xE0..0xEF two and 0xF0..0xF4 three. A bare
// continuation byte, 0xC0, 0xC1 or 0xF5..0xFF is refused. For example, "\xC3\xA9" gives follow 1,
// s[1] & 0xC0 is 0x80, and i becomes 2, so the result is true.
bool IsUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0)
            return false;
        int follow = 0;
        if (c < 0x80)
            follow = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            follow = 3;
        else
            return false;
        // A sequence cut off by the end of the string is refused before its continuation bytes are
        // read. For example, "\xE2\x82" has size 2 and i + 2 >= 2, so the result is false.
        if (i + static_cast<std::size_t>(follow) >= s.size() && follow > 0)
            return false;
        for (int k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
                return false;
        i += static_cast<std::size_t>(follow) + 1;
    }
    return true;
}

void CheckingLines::addLine(std::string_view line)
{
    if (!IsUtf8(line))
        Fail("service line is not UTF-8: %.*s", static_cast<int>(line.size()), line.data());
    if (keep)
        lines.emplace_back(line);
}

int CheckingDatabase::RunSql(std::string_view statement, std::string_view label)
{
    ++statements;
    const std::string why = test::CheckStatementWellFormed(statement);
    if (!why.empty())
        Fail("%.*s: statement not well formed (%s): %.*s", static_cast<int>(label.size()), label.data(), why.c_str(),
             static_cast<int>(statement.size()), statement.data());
    if (checkTabNum) {
        const std::vector<std::string> values = test::QuotedValues(statement);
        // INSERT, REPLACE and UPDATE: date, time, personnel number; the count: the number alone.
        const bool count = statement.substr(0, 7) == "SELECT ";
        // The personnel number is the third quoted value of a write and the first of a count, so a
        // statement with too few quoted values fails as well.
        const std::size_t at = count ? 0 : 2;
        if (values.size() <= at || values[at] != expectedTabNum)
            Fail("%.*s: the personnel number is not the frame's: %.*s", static_cast<int>(label.size()), label.data(),
                 static_cast<int>(statement.size()), statement.data());
    }
    return 0;
}

int CheckingDatabase::RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows)
{
    rows.clear();
    // The worker-table load is answered with workerRows and is neither counted nor checked, so the
    // directory loads before checkTabNum is set.
    if (statement.substr(0, 15) == "SELECT DATA_ID,") {
        rows = workerRows;
        return 0;
    }
    const int rc = RunSql(statement, label);
    // Each other query is checked as a statement and answers one row, alternating "0", "1", "0"
    // across calls.
    rows.push_back({(counts_++ & 1) ? "1" : "0"});
    return rc;
}

void CheckingDatabase::SqlQuote(std::string& statement, std::string_view text) const
{
    appendQuotedEscaped(statement, text);
}

void CheckingMonitorSocket::sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
                                   std::size_t length)
{
    ++sent;
    // The address arrives in network byte order, hence the comparison with htonl of the loopback
    // address.
    if (address != htonl(INADDR_LOOPBACK) || port != port_)
        Fail("notification not sent to 127.0.0.1 at the monitor port");
    // The kind is the first four bytes read little-endian; a length that does not match the kind's
    // record size fails.
    const std::uint32_t code = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    const bool big = code == kNotifyStatus || code == kNotifyAlive || code == kNotifyReply;
    const bool block = code == kNotifyDataBlock || code == kNotifyDischargeBlock || code == kNotifyChargeBlock;
    if (!(big && length == kNotifyRecordSize) && !(block && length == kBlockRecordSize))
        Fail("notification %X of %zu bytes", code, length);
    if (data[10] != 0)
        Fail("notification %X: personnel number not ended by a NUL", code);
}

}  // namespace qel::fuzz
