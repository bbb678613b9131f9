#pragma once
// The recorder's own connection, as the few operations the recorder needs. Production
// talks to MariaDB/MySQL through Connector/C; the recorder's unit tests use a fake.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// One database host: a name or address, and a port (0: the client library's default, which
// honours MYSQL_TCP_PORT).
struct DbHost {
    std::string name;
    unsigned port = 0;
    bool operator==(const DbHost&) const = default;
};
// As the operator is told it: "name", or "name:port" when a port is given ("[addr]:port"
// for an IPv6 address).
std::string DbHostText(const DbHost& host);

// Where to connect: texts in the connection's code page. host and port are where connect()
// goes; hosts, when there are several, the database's hosts in the order they are tried
// (the first is the configuration's host), see HostsOf.
struct DbTarget {
    DbTarget() = default;
    DbTarget(std::string h, std::string u, std::string p)
        : host(std::move(h)),
          user(std::move(u)),
          password(std::move(p))
    {
    }
    std::string host, user, password;
    unsigned port = 0;
    std::vector<DbHost> hosts;
};
// The hosts of target in order: its hosts, or the one host it names.
std::vector<DbHost> HostsOf(const DbTarget& target);
// target, aimed at host.
DbTarget AtHost(DbTarget target, const DbHost& host);
// target with its hosts turned round so that host (one of them) comes first, and aimed at
// it; target as it is when it has no hosts or host is not among them.
DbTarget StartingAt(DbTarget target, const DbHost& host);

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
// A cluster node that cannot serve: outside the primary component it answers 1047 with
// SQLSTATE 08S01 ("WSREP has not yet prepared node for application use"), and a commit
// or a write it could not replicate fails with 1180 ("... Not connected to Primary
// Component"). The link reports either as kNodeUnavailable, which IsConnectionLoss counts:
// the recorder goes on at the next host. False for anything else.
bool IsNodeUnavailable(int number, std::string_view sqlState, std::string_view message);
inline constexpr int kNodeUnavailable = 1047;
// The errors after which the server has rolled back the whole transaction (deadlock,
// lock wait): the transaction is to be run again.
bool IsTransactionRetry(int number);
// A statement named a column the table does not have (a table of an older schema).
bool IsUnknownColumn(int number);

// The MariaDB connection the server uses: database "qelbase", port 0 (the client
// library's default), character set cp1251, time-outs so that a hung server is noticed.
std::unique_ptr<RecorderLink> MakeMariaDbLink();

}  // namespace qel
