#pragma once
// The one database connection of the process, over MariaDB Connector/C (the mysql_*
// client API). One statement per call, blocking, no retry and no reconnect here: the
// start-up sequence repeats the connect and a failed statement is reported and dropped.
#include <string>
#include <string_view>
#include <vector>

#include "common/live_settings.h"
#include "common/sinks.h"
#include "db/sql_connection.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;

namespace qel {

class MariaDbConnection : public SqlConnection {
public:
    static constexpr const char* kDatabase = "qelbase";
    static constexpr const char* kCharset = "cp1251";
    static constexpr unsigned kConnectTimeoutSeconds = 20;

    explicit MariaDbConnection(ErrorSink& errors);
    ~MariaDbConnection() override;
    MariaDbConnection(const MariaDbConnection&) = delete;
    MariaDbConnection& operator=(const MariaDbConnection&) = delete;

    // One connect attempt to database "qelbase", port 0 (the client library's default,
    // which honours MYSQL_TCP_PORT / MYSQL_UNIX_PORT), character set cp1251. Texts are
    // passed to the library as they are. An earlier connection is closed first: it is
    // no longer used whatever the outcome. 0 when connected; 1 after reporting
    // number 1, "connect ERR", empty label, and ShowErrorWindow.
    // port: another than the default (a host of --db-hosts).
    int ConnectDb(const std::string& host, const std::string& user, const std::string& password, unsigned port = 0);

    bool isConnected() const override { return mysql_ != nullptr; }
    int RunSql(std::string_view statement, std::string_view label) override;
    int RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows) override;
    // RunSqlRows for an operator's tool that reports a failure itself: nothing goes to the
    // error window; the error number is returned and the library's error text (converted
    // to UTF-8) is left in errorText.
    int queryRows(std::string_view statement, std::vector<SqlRow>& rows, std::string& errorText);
    // Result and fault; no connection gives {0, 1} without a library call.
    PingResult PingDb() override;
    // Escaped by the live connection; without one, appendQuotedEscaped.
    void SqlQuote(std::string& statement, std::string_view text) const override;

    // The client library's handle, for the few callers that need more (none in the server).
    MYSQL* handle() const { return mysql_; }

    // Where the connection keeps its counts (connected, statements, failures); none by default.
    void setCounters(DbCounters* counters);

private:
    void close();
    int reportLast(std::string_view label);
    // Runs a statement and reads its rows; the error number, its text in errorText.
    int runRows(std::string_view statement, std::vector<SqlRow>& rows, std::string& errorText);
    void counted(int number);

    ErrorSink& errors_;
    MYSQL* mysql_ = nullptr;
    DbCounters* counters_ = nullptr;
};

// ConnectDb with the current host, login and password of the configuration dialog
// (program texts, converted to the connection's code page).
int ConnectDbConfigured(MariaDbConnection& db, const LiveSettings& settings);

// Every row of a result set, in the server's order: NULL as an empty text, bytes after a
// NUL kept.
void TakeRows(MYSQL_RES* res, std::vector<SqlRow>& rows);

// A failed connect attempt as the error window tells it: number 1, "connect ERR", an
// empty label, and the window shown at its place.
void ReportFailedConnect(ErrorSink& errors);
// The same with the database's own number and text, still three lines: "Error kod=" of
// the database's number, its text, and "connect ERR" where a statement has its label.
// An attempt that brought no number is reported as above.
void ReportFailedConnect(ErrorSink& errors, int number, std::string_view text);

// Shows the error window where it stands, then adds the report.
void ReportSqlError(ErrorSink& errors, int number, std::string_view text, std::string_view label);

}  // namespace qel
