/*
 * An SqlConnection that records statements instead of sending them. RunSql stores each statement
 * with its label, then consults the failure list; RunSqlRows builds on RunSql and fills rows from
 * the first script whose prefix matches. The connected flag gates everything, including recording.
 */
#include "support/statement_recorder.h"

#include "db/mariadb_connection.h"
#include "db/sql_text.h"

namespace qel::test {

void StatementRecorder::failLabel(std::string label, int number, std::string text, int times)
{
    failures_.push_back({std::move(label), number, std::move(text), times});
}

void StatementRecorder::scriptRows(std::string prefix, std::vector<SqlRow> rows)
{
    scripts_.push_back({std::move(prefix), std::move(rows)});
}

std::vector<std::string> StatementRecorder::texts() const
{
    std::vector<std::string> out;
    for (const auto& s : statements)
        out.push_back(s.text);
    return out;
}

std::vector<std::string> StatementRecorder::labels() const
{
    std::vector<std::string> out;
    for (const auto& s : statements)
        out.push_back(s.label);
    return out;
}

int StatementRecorder::RunSql(std::string_view statement, std::string_view label)
{
    // While disconnected, a statement is not even recorded.
    if (!connected)
        return 0;
    statements.push_back({std::string(statement), std::string(label)});
    // The first failure with this label and tries left wins. A times of -1 is never decremented,
    // so that failure never runs out; 0 means it is used up.
    for (auto& f : failures_) {
        if (f.label != label || f.times == 0)
            continue;
        if (f.times > 0)
            --f.times;
        // Reported as a real failure is: the error window shown, then the report added.
        if (errors)
            ReportSqlError(*errors, f.number, f.text, label);
        return f.number;
    }
    return 0;
}

int StatementRecorder::RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows)
{
    rows.clear();
    const int rc = RunSql(statement, label);
    // A failed statement leaves rows empty, because they were cleared above.
    if (rc != 0 || !connected)
        return rc;
    for (const auto& s : scripts_) {
        // With no matching prefix, a query succeeds with no rows.
        if (statement.substr(0, s.prefix.size()) == s.prefix) {
            rows = s.rows;
            break;
        }
    }
    return 0;
}

PingResult StatementRecorder::PingDb()
{
    if (!connected)
        return PingResult{0, 1};
    return ping;
}

void StatementRecorder::SqlQuote(std::string& statement, std::string_view text) const
{
    // What the real connection writes for a single-byte code page.
    appendQuotedEscaped(statement, text);
}

}  // namespace qel::test
