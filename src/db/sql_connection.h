#pragma once
// The one database connection and the few operations every other part uses to reach
// the database. Production talks to MariaDB/MySQL through Connector/C; unit tests of
// statement texts use a recording fake; the db tests run the real thing.
#include <string>
#include <string_view>
#include <vector>

#include "common/db_status.h"

namespace qel {

using SqlRow = std::vector<std::string>;  // one row; an SQL NULL reads as an empty text

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    virtual bool isConnected() const = 0;

    // RunSql: sends one statement; returns the client library's error number (0 on
    // success, and 0 when there is no connection and nothing was sent). A non-zero
    // number has already been reported with label (ReportSqlError) when it returns.
    virtual int RunSql(std::string_view statement, std::string_view label) = 0;

    // RunSql followed by the row reading: the whole result set, rows in the server's
    // order, NULL as empty text. rows is cleared first and stays empty when the
    // statement failed or there is no connection. Returns as RunSql.
    virtual int RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows) = 0;

    virtual PingResult PingDb() = 0;

    // SqlQuote: appends text as a text value: between double quotes, its content escaped
    // so that no byte of it (quote, backslash, NUL ...) can change the statement's meaning.
    virtual void SqlQuote(std::string& statement, std::string_view text) const = 0;
};

}  // namespace qel
