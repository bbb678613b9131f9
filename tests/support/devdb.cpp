/*
 * Finds the tests' private MariaDB server through a key=value file, caches what it read once per
 * process, and offers two ways to reach the server: the code under test's own MariaDbConnection,
 * and RawDb, a plain client-library handle for setting up and reading back. Reading the file also
 * exports the port and socket as MYSQL_TCP_PORT and MYSQL_UNIX_PORT, so devDbEnv has to run before
 * the first connect. Failures go through non-fatal gtest reports, so a test keeps running with a
 * RawDb whose ok() is false. resetTables truncates each table of devDbTables through a user-login
 * RawDb.
 */
#include "support/devdb.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <mysql.h>

#include "common/posix_io.h"  // setenv on Windows

namespace qel::test {

namespace {

DevDbEnv readEnv()
{
    DevDbEnv env;
    const char* dir = std::getenv("QEL_DEVDB_DIR");
    // An unset or empty QEL_DEVDB_DIR falls back to build/devdb under the source tree;
    // QEL_SOURCE_DIR is joined to the literal at compile time.
    env.dir = dir && *dir ? dir : QEL_SOURCE_DIR "/build/devdb";
    // A missing file leaves the stream failed, so the loop never runs and found stays false.
    std::ifstream in(env.dir + "/env");
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may itself hold '=': "QEL_DB_PASSWORD=a=b" gives the
        // password "a=b". Lines without '=' are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Any key=value line counts, even one with an unknown key. A port that is not numeric
        // reads as 0 through atoi.
        env.found = true;
        if (key == "QEL_DB_HOST")
            env.host = value;
        else if (key == "QEL_DB_PORT")
            env.port = std::atoi(value.c_str());
        else if (key == "QEL_DB_SOCKET")
            env.socket = value;
        else if (key == "QEL_DB_USER")
            env.user = value;
        else if (key == "QEL_DB_PASSWORD")
            env.password = value;
        else if (key == "QEL_DB_NAME")
            env.database = value;
        else if (key == "QEL_DB_ROOT_PASSWORD")
            env.rootPassword = value;
    }
    // The overwrite flag 1 replaces values already in the environment.
    if (env.found) {
        ::setenv("MYSQL_TCP_PORT", std::to_string(env.port).c_str(), 1);
        ::setenv("MYSQL_UNIX_PORT", env.socket.c_str(), 1);
    }
    return env;
}

}  // namespace

const DevDbEnv& devDbEnv()
{
    // A function-local static, so the file is read and the variables exported only on the first
    // call.
    static const DevDbEnv env = readEnv();
    return env;
}

std::unique_ptr<MariaDbConnection> connectToDevDb(ErrorSink& errors)
{
    const DevDbEnv& env = devDbEnv();
    // EXPECT, not ASSERT: the test goes on, and the connect below then reports its own failure.
    EXPECT_TRUE(env.found) << "no private database: run scripts/dev-db up (QEL_DEVDB_DIR=" << env.dir << ")";
    auto db = std::make_unique<MariaDbConnection>(errors);
    const int rc = db->ConnectDb(env.host, env.user, env.password);
    EXPECT_EQ(rc, 0) << "cannot connect to the private database at port " << env.port;
    return db;
}

RawDb::RawDb(Login login)
{
    const DevDbEnv& env = devDbEnv();
    const bool root = login == Login::root;
    mysql_ = mysql_init(nullptr);
    // Set before connecting because the character set takes effect for the connection being made.
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "cp1251");
    // Root swaps both the user name and the password for rootPassword. Port and database are
    // passed explicitly, and there is no socket.
    if (!mysql_real_connect(mysql_, env.host.c_str(), root ? "root" : env.user.c_str(),
                            root ? env.rootPassword.c_str() : env.password.c_str(), env.database.c_str(),
                            static_cast<unsigned>(env.port), nullptr, 0)) {
        ADD_FAILURE() << "raw connect to the private database failed: " << mysql_error(mysql_);
        // The handle is closed and cleared, so ok() is false and the destructor does not close it
        // twice.
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

RawDb::~RawDb()
{
    if (mysql_)
        mysql_close(mysql_);
}

void RawDb::exec(std::string_view sql)
{
    // ASSERT in a void function ends exec with a fatal failure of the current test.
    ASSERT_TRUE(mysql_);
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        ADD_FAILURE() << "statement failed: " << mysql_error(mysql_) << "\n" << sql;
        return;
    }
    // A result set that is left unconsumed blocks the next query on the handle, so any result is
    // fetched and freed.
    if (MYSQL_RES* res = mysql_store_result(mysql_))
        mysql_free_result(res);
}

std::vector<std::vector<std::string>> RawDb::query(std::string_view sql)
{
    std::vector<std::vector<std::string>> rows;
    if (!mysql_) {
        ADD_FAILURE() << "no raw connection";
        return rows;
    }
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        ADD_FAILURE() << "query failed: " << mysql_error(mysql_) << "\n" << sql;
        return rows;
    }
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (!res)
        return rows;
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // The lengths keep values that contain NUL bytes whole.
        const unsigned long* len = mysql_fetch_lengths(res);
        auto& out = rows.emplace_back();
        for (unsigned c = 0; c < n; ++c)
            out.push_back(row[c] ? std::string(row[c], len[c]) : std::string("NULL"));
    }
    mysql_free_result(res);
    return rows;
}

std::string RawDb::scalar(std::string_view sql)
{
    const auto rows = query(sql);
    // "" when there are no rows or no columns.
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

bool waitsInTheDatabase(RawDb& watcher, const std::string& prefix)
{
    // Polls every 20 ms for up to 20 s, about a thousand polls.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (watcher.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + prefix + "%'") !=
            "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::vector<std::string>& devDbTables()
{
    static const std::vector<std::string> tables = {"event",    "statcell",   "accumch", "battchrep",
                                                    "accumdis", "battdisrep", "BATTALL", "WORKER"};
    return tables;
}

void resetTables()
{
    // A failed connect has already been reported, so nothing is truncated.
    RawDb raw;
    if (!raw.ok())
        return;
    for (const std::string& t : devDbTables())
        raw.exec("TRUNCATE TABLE `" + t + "`");
}

}  // namespace qel::test
