#pragma once
// A private MariaDB of one test's own (scripts/dev-db in a folder of the test), for the
// tests that stop, kill or freeze the database under a running server; and the
// ddport.sbp that points a server at it.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/config_store.h"
#include "app/event_log.h"
#include "common/clock.h"

namespace qel::test {

class PrivateDb {
public:
    // dir: the database's own folder; out: where dev-db's output is appended.
    PrivateDb(std::string dir, std::string out) : dir_(std::move(dir)), out_(std::move(out)) {}

    // "up", "down", "stop" or "start": dev-db's exit code.
    int run(const std::string& command) const
    {
        const std::string cmd = "QEL_DEVDB_DIR='" + dir_ + "' bash '" QEL_SOURCE_DIR "/scripts/dev-db' " + command +
                                " >>'" + out_ + "' 2>&1";
        return std::system(cmd.c_str());
    }

    // Where it listens (after "up"); 0 when it is not known.
    int port() const
    {
        std::ifstream env(dir_ + "/env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QEL_DB_PORT=", 0) == 0)
                return std::atoi(line.c_str() + 12);
        return 0;
    }

    int pid() const
    {
        std::ifstream in(dir_ + "/mariadbd.pid");
        int pid = 0;
        in >> pid;
        return pid;
    }

private:
    std::string dir_, out_;
};

// ddport.sbp in dir as the configuration dialog saves it: the server connects to
// 127.0.0.1 as qel / qeltest (the private database's user) and writes its log; edit
// sets the rest.
inline bool writeServerConfig(const std::string& dir, const std::function<void(LiveSettings&)>& edit = {})
{
    SystemClock clock;
    FileEventLog log(clock, dir + "/unused.txt");
    LiveSettings s;
    s.dbHost = "127.0.0.1";
    s.dbUser = "qel";
    s.dbPassword = "qeltest";
    s.logOn = true;
    if (edit)
        edit(s);
    ConfigStore store(dir, s, log);
    return store.SaveConfig();
}

}  // namespace qel::test
