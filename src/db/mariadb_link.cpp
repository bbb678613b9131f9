#include <algorithm>
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <mutex>

#include "common/inet.h"
#include "db/mariadb_connection.h"
#include "db/recorder_link.h"

namespace qel {

bool IsConnectionLoss(int number)
{
    switch (number) {
    case CR_CONNECTION_ERROR:      // 2002
    case CR_CONN_HOST_ERROR:       // 2003
    case CR_UNKNOWN_HOST:          // 2005
    case CR_SERVER_GONE_ERROR:     // 2006
    case CR_SERVER_LOST:           // 2013
    case CR_COMMANDS_OUT_OF_SYNC:  // 2014: the connection is in no state to go on
    case 2055:                     // lost connection at a given stage
    case ER_SERVER_SHUTDOWN:       // 1053
    case ER_CONNECTION_KILLED:     // 1927
    case ER_CON_COUNT_ERROR:       // 1040: too many connections
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_QUERY_INTERRUPTED:  // 1317: a KILL QUERY, not the statement's fault
    case 4031:                  // disconnected by the server for inactivity
    case kNodeUnavailable:      // 1047: a cluster node that cannot serve (IsNodeUnavailable)
        return true;
    default:
        return false;
    }
}

bool IsNodeUnavailable(int number, std::string_view sqlState, std::string_view message)
{
    if (number == ER_UNKNOWN_COM_ERROR)
        return sqlState == "08S01";
    return number == ER_ERROR_DURING_COMMIT && message.find("Primary Component") != std::string_view::npos;
}

std::string DbHostText(const DbHost& host)
{
    if (host.port == 0)
        return host.name;
    const bool v6 = host.name.find(':') != std::string::npos;
    return (v6 ? "[" + host.name + "]" : host.name) + ":" + std::to_string(host.port);
}

std::vector<DbHost> HostsOf(const DbTarget& target)
{
    if (!target.hosts.empty())
        return target.hosts;
    return {DbHost{target.host, target.port}};
}

DbTarget AtHost(DbTarget target, const DbHost& host)
{
    target.host = host.name;
    target.port = host.port;
    return target;
}

DbTarget StartingAt(DbTarget target, const DbHost& host)
{
    const auto at = std::find(target.hosts.begin(), target.hosts.end(), host);
    if (at == target.hosts.end())
        return target;
    std::rotate(target.hosts.begin(), at, target.hosts.end());
    return AtHost(std::move(target), host);
}

bool IsTransactionRetry(int number)
{
    return number == ER_LOCK_DEADLOCK || number == ER_LOCK_WAIT_TIMEOUT;
}

bool IsUnknownColumn(int number)
{
    return number == ER_BAD_FIELD_ERROR;
}

namespace {

class MariaDbLink : public RecorderLink {
public:
    ~MariaDbLink() override { close(); }

    int connect(const DbTarget& target, std::string& message) override
    {
        close();
        MYSQL* m = mysql_init(nullptr);
        if (!m) {
            message = "out of memory";
            return CR_OUT_OF_MEMORY;
        }
        mysql_options(m, MYSQL_SET_CHARSET_NAME, MariaDbConnection::kCharset);
        // A server that takes the connection and then never answers (a frozen process: the
        // kernel completes the handshake's TCP part) is given up after connectTimeout, and a
        // statement it stops answering after readTimeout. With several hosts the wait is
        // shorter, so that the next host takes over soon; it is still longer than a lock
        // wait (innodb_lock_wait_timeout=5) and a cluster's pause while it drops a member.
        const bool several = target.hosts.size() > 1;
        const unsigned connectTimeout = several ? 3 : 5, readTimeout = several ? 8 : 15,
                       writeTimeout = several ? 8 : 15;
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
        {
            std::lock_guard lock(mutex_);
            pending_ = m;
        }
        const bool ok = mysql_real_connect(m, target.host.c_str(), target.user.c_str(), target.password.c_str(),
                                           MariaDbConnection::kDatabase, target.port, nullptr, 0) != nullptr;
        std::lock_guard lock(mutex_);
        pending_ = nullptr;
        if (!ok) {
            int number = static_cast<int>(mysql_errno(m));
            message = mysql_error(m);
            if (IsNodeUnavailable(number, mysql_sqlstate(m), message))
                number = kNodeUnavailable;
            mysql_close(m);
            return number != 0 ? number : CR_CONNECTION_ERROR;
        }
        mysql_ = m;
        // The session's modes are set whole, nothing taken from the server's own (see
        // kRecorderSqlMode); transactions are the recorder's.
        const std::string mode = std::string("SET SESSION sql_mode='") + kRecorderSqlMode + "'";
        for (const char* setup : {mode.c_str(), "SET SESSION innodb_lock_wait_timeout=5", "SET autocommit=0"}) {
            if (mysql_query(mysql_, setup) != 0) {
                const int number = failed(message);
                mysql_close(mysql_);
                mysql_ = nullptr;
                return number;
            }
        }
        // On a cluster node every read waits until the node has applied what the cluster
        // committed before it: the watermark read after moving to another node sees the
        // last commit, and so do the operator's reads. A server that knows no such
        // variable (no cluster support at all) answers 1193, and its reads are current anyway.
        if (mysql_query(mysql_, "SET SESSION wsrep_sync_wait=1") != 0 &&
            mysql_errno(mysql_) != ER_UNKNOWN_SYSTEM_VARIABLE) {
            const int number = failed(message);
            mysql_close(mysql_);
            mysql_ = nullptr;
            return number;
        }
        return 0;
    }

    void close() override
    {
        std::lock_guard lock(mutex_);
        if (mysql_) {
            mysql_close(mysql_);
            mysql_ = nullptr;
        }
    }

    bool isConnected() const override { return mysql_ != nullptr; }

    int run(std::string_view statement, std::string& message, std::string* firstColumn) override
    {
        if (firstColumn)
            firstColumn->clear();
        MYSQL_RES* res = nullptr;
        if (const int r = send(statement, message, res); r != 0 || !res)
            return r;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            if (firstColumn && mysql_num_fields(res) > 0) {
                const unsigned long* lengths = mysql_fetch_lengths(res);
                if (row[0])
                    firstColumn->assign(row[0], lengths ? lengths[0] : std::char_traits<char>::length(row[0]));
                else
                    firstColumn->clear();
            }
        }
        mysql_free_result(res);
        return 0;
    }

    int query(std::string_view statement, std::string& message, std::vector<std::vector<std::string>>& rows) override
    {
        rows.clear();
        MYSQL_RES* res = nullptr;
        if (const int r = send(statement, message, res, Rows::asSent); r != 0 || !res)
            return r;
        TakeRows(res, rows);
        // A fetch broken off (the connection lost) is told once the rows stop coming.
        const int broken = mysql_errno(mysql_) != 0 ? failed(message) : 0;
        mysql_free_result(res);
        if (broken != 0)
            rows.clear();
        return broken;
    }

    int ping() override { return mysql_ ? mysql_ping(mysql_) : 1; }

    void interrupt() override
    {
        std::lock_guard lock(mutex_);
        for (MYSQL* m : {mysql_, pending_}) {
            if (!m)
                continue;
            os::shutdownSocket(mysql_get_socket(m));
        }
    }

private:
    // Sends the statement and takes its result set, none (null) for a statement that
    // yields none. 0 or the error number.
    // gathered: the client library takes the whole result before the first row is read;
    // asSent: the rows are read as the server sends them, so that a large answer (the 6000
    // rows of the directory) is held once, in the caller's rows, and not twice.
    enum class Rows { gathered, asSent };

    int send(std::string_view statement, std::string& message, MYSQL_RES*& res, Rows how = Rows::gathered)
    {
        res = nullptr;
        if (!mysql_) {
            message = "not connected";
            return CR_SERVER_GONE_ERROR;
        }
        if (mysql_real_query(mysql_, statement.data(), static_cast<unsigned long>(statement.size())) != 0)
            return failed(message);
        if (mysql_field_count(mysql_) == 0)
            return 0;
        res = how == Rows::asSent ? mysql_use_result(mysql_) : mysql_store_result(mysql_);
        return res ? 0 : failed(message);
    }

    int failed(std::string& message)
    {
        const int number = static_cast<int>(mysql_errno(mysql_));
        message = mysql_error(mysql_);
        if (IsNodeUnavailable(number, mysql_sqlstate(mysql_), message))
            return kNodeUnavailable;
        return number != 0 ? number : CR_UNKNOWN_ERROR;
    }

    std::mutex mutex_;  // the handles' lifetime against interrupt()
    MYSQL* mysql_ = nullptr;
    MYSQL* pending_ = nullptr;
};

}  // namespace

std::unique_ptr<RecorderLink> MakeMariaDbLink()
{
    return std::make_unique<MariaDbLink>();
}

}  // namespace qel
