#pragma once
// The recorder's own connection, as the few operations the recorder needs. Production
// talks to MariaDB/MySQL through Connector/C; the recorder's unit tests use a fake.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Where to connect: texts in the connection's code page.
struct DbTarget {
    std::string host, user, password;
};

class RecorderLink {
public:
    virtual ~RecorderLink() = default;
    // 0 when connected (autocommit off, sql_mode kRecorderSqlMode: backslash escapes on,
    // strict); the error number otherwise.
    virtual int connect(const DbTarget& target, std::string& message) = 0;
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    // Runs one statement and drains its result. firstColumn (when given) gets the first
    // column of the last row, empty when there was none. 0 or the error number.
    virtual int run(std::string_view statement, std::string& message, std::string* firstColumn = nullptr) = 0;
    // Runs one statement and takes every row of its result, in the server's order, a NULL
    // as an empty text. 0 or the error number.
    virtual int query(std::string_view statement, std::string& message,
                      std::vector<std::vector<std::string>>& rows) = 0;
    // 0 when the server answered.
    virtual int ping() = 0;
    // From any thread: breaks off a call that waits for the server; the connection is lost.
    virtual void interrupt() = 0;
};

// The recorder session's sql_mode, set whole at every connect whatever the server's own
// modes are: strict, so that a value a column cannot hold is refused and never stored cut
// to fit, and nothing that changes how the statements parse (ANSI_QUOTES would make the
// double-quoted texts names, NO_BACKSLASH_ESCAPES would end them at an escaped quote,
// PIPES_AS_CONCAT, IGNORE_SPACE or ORACLE read operators and names otherwise).
inline constexpr const char* kRecorderSqlMode = "STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION";

// The errors that mean the connection is gone or was never made: the statement did not
// (or may not have) run and is to be tried again on a new connection.
bool IsConnectionLoss(int number);
// The errors after which the server has rolled back the whole transaction (deadlock,
// lock wait): the transaction is to be run again.
bool IsTransactionRetry(int number);
// A statement named a column the table does not have (a table of an older schema).
bool IsUnknownColumn(int number);

// The MariaDB connection the server uses: database "qelbase", port 0 (the client
// library's default), character set cp1251, time-outs so that a hung server is noticed.
std::unique_ptr<RecorderLink> MakeMariaDbLink();

}  // namespace qel
