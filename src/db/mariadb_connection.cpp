#include "db/mariadb_connection.h"

#include <errmsg.h>
#include <mysql.h>

#include "common/cp1251.h"
#include "db/sql_text.h"

namespace qel {

namespace {
bool linkLost(int number)
{
    return number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST;
}
}  // namespace

void ReportSqlError(ErrorSink& errors, int number, std::string_view text, std::string_view label)
{
    errors.showErrorWindow();
    errors.ReportError(number, text, label);
}

int ConnectDbConfigured(MariaDbConnection& db, const LiveSettings& settings)
{
    return db.ConnectDb(utf8ToCp1251(settings.dbHost), utf8ToCp1251(settings.dbUser),
                        utf8ToCp1251(settings.dbPassword));
}

MariaDbConnection::MariaDbConnection(ErrorSink& errors) : errors_(errors) {}

MariaDbConnection::~MariaDbConnection()
{
    close();
}

void MariaDbConnection::close()
{
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
    if (counters_)
        counters_->connected = false;
}

void MariaDbConnection::setCounters(DbCounters* counters)
{
    counters_ = counters;
    if (counters_)
        counters_->connected = mysql_ != nullptr;
}

void MariaDbConnection::counted(int number)
{
    if (!counters_)
        return;
    counters_->statements.fetch_add(1, std::memory_order_relaxed);
    if (number != 0)
        counters_->failures.fetch_add(1, std::memory_order_relaxed);
    // The handle stays after the server went away; what counts is whether it still answers.
    if (number == 0)
        counters_->connected = true;
    else if (linkLost(number))
        counters_->connected = false;
}

int MariaDbConnection::ConnectDb(const std::string& host, const std::string& user, const std::string& password,
                                 unsigned port)
{
    // A new attempt starts from a fresh object; the old connection is not used again,
    // so it is closed rather than left open on the server.
    close();
    MYSQL* m = mysql_init(nullptr);
    if (m) {
        // Statement texts are single-byte cp1251, personnel numbers any byte at all.
        mysql_options(m, MYSQL_SET_CHARSET_NAME, kCharset);
        // A host that never answers must not hold the one thread for minutes.
        const unsigned int connectTimeout = kConnectTimeoutSeconds;
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        if (mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(), kDatabase, port, nullptr, 0)) {
            mysql_ = m;
            if (counters_)
                counters_->connected = true;
            return 0;
        }
        mysql_close(m);
    }
    ReportFailedConnect(errors_);
    return 1;
}

void ReportFailedConnect(ErrorSink& errors)
{
    errors.ReportError(1, "connect ERR", "");
    errors.ShowErrorWindow();
}

void ReportFailedConnect(ErrorSink& errors, int number, std::string_view text)
{
    if (number == 0)
        return ReportFailedConnect(errors);
    errors.ReportError(number, text, "connect ERR");
    errors.ShowErrorWindow();
}

int MariaDbConnection::reportLast(std::string_view label)
{
    const int number = static_cast<int>(mysql_errno(mysql_));
    if (number != 0) {
        const char* text = mysql_error(mysql_);
        // The server words its messages in the connection's code page (they may quote
        // the statement); the error window shows program texts.
        ReportSqlError(errors_, number, text ? cp1251ToUtf8(text) : std::string(), label);
    }
    return number;
}

int MariaDbConnection::RunSql(std::string_view statement, std::string_view label)
{
    if (!mysql_)
        return 0;
    mysql_real_query(mysql_, statement.data(), static_cast<unsigned long>(statement.size()));
    const int number = reportLast(label);
    counted(number);
    // A statement that yields rows nobody asked for still has to be drained, or the
    // connection refuses every later statement as out of sync.
    if (number == 0 && mysql_field_count(mysql_) > 0) {
        if (MYSQL_RES* res = mysql_store_result(mysql_))
            mysql_free_result(res);
    }
    return number;
}

int MariaDbConnection::RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows)
{
    std::string errorText;
    const int number = runRows(statement, rows, errorText);
    if (number != 0)
        ReportSqlError(errors_, number, errorText, label);
    return number;
}

int MariaDbConnection::queryRows(std::string_view statement, std::vector<SqlRow>& rows, std::string& errorText)
{
    errorText.clear();
    return runRows(statement, rows, errorText);
}

int MariaDbConnection::runRows(std::string_view statement, std::vector<SqlRow>& rows, std::string& errorText)
{
    rows.clear();
    if (!mysql_)
        return 0;
    const auto lastError = [this, &errorText] {
        const int number = static_cast<int>(mysql_errno(mysql_));
        if (number != 0) {
            // The server words its messages in the connection's code page (they may
            // quote the statement); reports show program texts.
            const char* text = mysql_error(mysql_);
            errorText = text ? cp1251ToUtf8(text) : std::string();
        }
        return number;
    };
    mysql_real_query(mysql_, statement.data(), static_cast<unsigned long>(statement.size()));
    int number = lastError();
    if (number != 0) {
        counted(number);
        return number;
    }
    // The rows are taken as the server sends them rather than gathered by the client
    // library first, so that a large answer (the 6000 rows of the directory) is held once.
    MYSQL_RES* res = mysql_use_result(mysql_);
    if (!res) {
        // No result set: either the statement yields none, or taking it failed.
        number = mysql_field_count(mysql_) > 0 ? lastError() : 0;
        counted(number);
        return number;
    }
    TakeRows(res, rows);
    number = lastError();  // a fetch broken off (the connection lost) is told here
    mysql_free_result(res);
    if (number != 0)
        rows.clear();
    counted(number);
    return number;
}

void TakeRows(MYSQL_RES* res, std::vector<SqlRow>& rows)
{
    const unsigned columns = mysql_num_fields(res);
    rows.reserve(rows.size() + static_cast<std::size_t>(mysql_num_rows(res)));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        SqlRow& out = rows.emplace_back();
        out.reserve(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (row[c])
                out.emplace_back(row[c], lengths ? lengths[c] : std::char_traits<char>::length(row[c]));
            else
                out.emplace_back();
        }
    }
}

PingResult MariaDbConnection::PingDb()
{
    if (!mysql_)
        return PingResult{0, 1};
    const int result = mysql_ping(mysql_);
    if (counters_)
        counters_->connected = result == 0;
    return PingResult{result, 0};
}

void MariaDbConnection::SqlQuote(std::string& statement, std::string_view text) const
{
    if (!mysql_) {
        appendQuotedEscaped(statement, text);
        return;
    }
    unsigned int status = 0;
    mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    if (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) {
        // In this server mode the library only doubles single quotes and a backslash
        // is an ordinary character: double the delimiter ourselves.
        statement.push_back('"');
        for (const char ch : text) {
            if (ch == '"')
                statement.push_back('"');
            statement.push_back(ch);
        }
        statement.push_back('"');
        return;
    }
    const std::size_t start = statement.size();
    statement.resize(start + 1 + text.size() * 2 + 2);
    statement[start] = '"';
    const unsigned long n =
        mysql_real_escape_string(mysql_, &statement[start + 1], text.data(), static_cast<unsigned long>(text.size()));
    if (n == static_cast<unsigned long>(-1)) {
        statement.resize(start);
        appendQuotedEscaped(statement, text);
        return;
    }
    statement.resize(start + 1 + n);
    statement.push_back('"');
}

}  // namespace qel
