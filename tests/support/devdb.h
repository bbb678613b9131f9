#pragma once
// The private MariaDB server of the db and e2e tests (scripts/dev-db, started by the
// CTest fixture "devdb"): where it listens, a connection of the server's own kind to
// it, a raw client handle for setting up and reading back, and the configuration
// dialog's database fields set to it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/live_settings.h"
#include "db/mariadb_connection.h"

typedef struct st_mysql MYSQL;

namespace qel::test {

struct DevDbEnv {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string socket;
    std::string user, password, database = "qelbase";
    std::string rootPassword;
    std::string dir;     // $QEL_DEVDB_DIR
    bool found = false;  // the env file was read
};

// Reads $QEL_DEVDB_DIR/env once and exports MYSQL_TCP_PORT / MYSQL_UNIX_PORT, which
// the client library reads when it first initialises: call it before any connect.
const DevDbEnv& devDbEnv();

// A connection the way the server makes one (ConnectDb, port 0), as the test user;
// ASSERT-fails the calling test when it cannot connect.
std::unique_ptr<MariaDbConnection> connectToDevDb(ErrorSink& errors);

// A plain client for setting up and reading back, independent of the code under test.
class RawDb {
public:
    // The test user, or the database's root (for global settings and every session).
    enum class Login { user, root };
    // Connects to qelbase, character set cp1251.
    explicit RawDb(Login login = Login::user);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool ok() const { return mysql_ != nullptr; }
    // Runs one statement; on failure the test fails with the server's message.
    void exec(std::string_view sql);
    // Rows of a query; NULL reads as the text "NULL" so that tests can tell it apart.
    std::vector<std::vector<std::string>> query(std::string_view sql);
    // The first column of the first row, "" when none.
    std::string scalar(std::string_view sql);
    MYSQL* handle() const { return mysql_; }

private:
    MYSQL* mysql_ = nullptr;
};

// The configuration dialog's database fields: the private database, as the test user.
inline void useDevDb(LiveSettings& s)
{
    s.dbHost = devDbEnv().host;
    s.dbUser = devDbEnv().user;
    s.dbPassword = devDbEnv().password;
}

// True once a statement starting with prefix runs (waits) in a session of the database,
// within 20 s.
bool waitsInTheDatabase(RawDb& watcher, const std::string& prefix);

// Empties every table of qelbase, so that each test starts clean.
void resetTables();

// Every table of the schema.
const std::vector<std::string>& devDbTables();

}  // namespace qel::test
