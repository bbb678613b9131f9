#pragma once
// A database connection that sends nothing: it records every statement with its label,
// fails the statements of chosen labels the way the server would (reported through the
// error sink like a real failure) and answers queries with scripted rows.
#include <string>
#include <string_view>
#include <vector>

#include "common/sinks.h"
#include "db/sql_connection.h"

namespace qel::test {

class StatementRecorder final : public SqlConnection {
public:
    struct Statement {
        std::string text, label;
    };

    explicit StatementRecorder(ErrorSink* errors = nullptr) : errors(errors) {}

    std::vector<Statement> statements;  // every statement sent, in order
    bool connected = true;              // false: nothing is sent, nothing reported, no rows
    ErrorSink* errors = nullptr;        // where failures are reported (none: not reported)
    PingResult ping;                    // answer of PingDb while connected

    // Every statement under this label fails with number and text, `times` times
    // (-1: always).
    void failLabel(std::string label, int number, std::string text, int times = -1);
    // Queries whose text starts with prefix answer these rows (the first matching script wins).
    void scriptRows(std::string prefix, std::vector<SqlRow> rows);
    void clearScripts() { scripts_.clear(); }

    std::vector<std::string> texts() const;
    std::vector<std::string> labels() const;
    void clear() { statements.clear(); }

    bool isConnected() const override { return connected; }
    int RunSql(std::string_view statement, std::string_view label) override;
    int RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows) override;
    PingResult PingDb() override;
    void SqlQuote(std::string& statement, std::string_view text) const override;

private:
    struct Failure {
        std::string label;
        int number;
        std::string text;
        int times;
    };
    struct Script {
        std::string prefix;
        std::vector<SqlRow> rows;
    };
    std::vector<Failure> failures_;
    std::vector<Script> scripts_;
};

}  // namespace qel::test
