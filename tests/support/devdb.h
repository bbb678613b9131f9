#pragma once
// The private MariaDB server of the db and e2e tests (scripts/dev-db, started by the
// CTest fixture "devdb"): where it listens, a connection of the server's own kind to
// it, and a raw client handle for setting up and reading back.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    RawDb();  // connects as the test user to qelbase, character set cp1251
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

// Empties every table of qelbase, so that each test starts clean.
void resetTables();

// Every table of the schema.
const std::vector<std::string>& devDbTables();

}  // namespace qel::test
