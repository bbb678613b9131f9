#pragma once
// The command lines the end-to-end tests run the server and the simulated stations
// with, and the wait for the stations to be ready.
#include <chrono>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel::test {

// qel-stations with the options given.
inline std::vector<std::string> stationsCommand(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {QEL_BINARY_DIR "/tools/qel-stations"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// qel-stations reading its workers from the database db (the shared private one, or a
// login of its own), then the options given.
inline std::vector<std::string> stationsCommand(const DevDbEnv& db, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = stationsCommand({"--db-host", db.host, "--db-port", std::to_string(db.port),
                                                     "--db-user", db.user, "--db-password", db.password});
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The same with a test's own private database, as user (its password is the test user's).
inline std::vector<std::string> stationsCommand(const PrivateDb& db, const std::vector<std::string>& options,
                                                const std::string& user = PrivateDb::kUser)
{
    DevDbEnv login;
    login.port = db.port();
    login.user = user;
    login.password = PrivateDb::kPassword;
    return stationsCommand(login, options);
}

// True once the stations writing to outFile say they are ready (within 20 s).
inline bool stationsReady(const std::string& outFile)
{
    return waitFor([&] { return readFileBytes(outFile).find("ready ") != std::string::npos; },
                   std::chrono::seconds(20));
}

// qel-serverd headless in dir: its station socket on stationPort (by default one nobody
// uses), its monitor sockets on ports nobody uses, no shutdown of the machine at its
// exit; then the options given.
inline std::vector<std::string> serverdCommand(const std::string& dir, const std::vector<std::string>& options = {},
                                               int stationPort = freeUdpPort("127.0.0.1"))
{
    std::vector<std::string> argv = {QEL_BINARY_DIR "/src/qel-serverd",
                                     "--headless",
                                     "--dir",
                                     dir,
                                     "--station-port",
                                     std::to_string(stationPort),
                                     "--monitor-port",
                                     std::to_string(freeUdpPort("127.0.0.1")),
                                     "--monitor-peer-port",
                                     std::to_string(freeUdpPort("127.0.0.1")),
                                     "--shutdown-command",
                                     "true"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The environment that points a server (or its replay command) at a test's own private
// database: it connects with port 0, and the client library takes MYSQL_TCP_PORT.
inline std::vector<std::string> privateDbEnv(const PrivateDb& db)
{
    return {"MYSQL_TCP_PORT=" + std::to_string(db.port())};
}

}  // namespace qel::test
