// A database that goes away under a server with nothing to write is noticed all the same,
// and so is its return: on the real binary, with a private MariaDB of its own that the
// test stops and starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/config_store.h"
#include "app/event_log.h"
#include "e2e/child_process.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

class DatabaseWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbDir = dir.file("db");
        ASSERT_EQ(devDb("up"), 0) << readFileBytes(dir.file("devdb.out"));
        std::ifstream env(dbDir + "/env");
        int port = 0;
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QEL_DB_PORT=", 0) == 0)
                port = std::stoi(line.substr(12));
        ASSERT_GT(port, 0);
        // No station answers here: nothing changes, nothing is written.
        writeFileBytes(dir.file("hostab.txt"), "1  127.0.0.97  " + std::to_string(freeUdpPort("127.0.0.97")) + "\r\n");
        {
            SystemClock clock;
            FileEventLog log(clock, dir.file("unused.txt"));
            LiveSettings s;
            s.dbHost = "127.0.0.1";
            s.dbUser = "qel";
            s.dbPassword = "qeltest";
            s.logOn = true;
            ConfigStore store(dir.path(), s, log);
            ASSERT_TRUE(store.SaveConfig());
        }
        ASSERT_TRUE(server.start({QEL_BINARY_DIR "/src/qel-server", "--headless", "--dir", dir.path(), "--station-port",
                                  std::to_string(freeUdpPort("127.0.0.1")), "--monitor-port",
                                  std::to_string(freeUdpPort("127.0.0.1")), "--monitor-peer-port",
                                  std::to_string(freeUdpPort("127.0.0.1")), "--shutdown-command", "true",
                                  "--metrics-file", dir.file("qel.prom")},
                                 dir.path(), dir.file("server.err"), {"MYSQL_TCP_PORT=" + std::to_string(port)}));
    }

    void TearDown() override
    {
        server.kill(SIGKILL);
        devDb("down");
    }

    int devDb(const std::string& command)
    {
        const std::string cmd = "QEL_DEVDB_DIR='" + dbDir + "' bash '" QEL_SOURCE_DIR "/scripts/dev-db' " + command +
                                " >>'" + dir.file("devdb.out") + "' 2>&1";
        return std::system(cmd.c_str());
    }

    int count(const std::string& text) const
    {
        const std::string log = readFileBytes(dir.file("svreport.txt"));
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    bool connectedMetric(const char* value) const
    {
        return readFileBytes(dir.file("qel.prom")).find(std::string("\nqel_db_connected ") + value + "\n") !=
               std::string::npos;
    }

    TempDir dir;
    std::string dbDir;
    ChildProcess server;
};

TEST_F(DatabaseWatch, AnOutageAndItsEndAreToldWithinTenSecondsWithNothingToWrite)
{
    ASSERT_TRUE(waitFor([&] { return count("MySQL-server OK") == 1 && connectedMetric("1"); }, 40s))
        << readFileBytes(dir.file("svreport.txt")) << readFileBytes(dir.file("server.err"));

    ASSERT_EQ(devDb("stop"), 0);
    EXPECT_TRUE(waitFor([&] { return count("MySQL-server LOST") == 1 && connectedMetric("0"); }, 10s))
        << readFileBytes(dir.file("svreport.txt"));
    EXPECT_NE(readFileBytes(dir.file("server.err")).find("MySQL-server LOST"), std::string::npos);

    ASSERT_EQ(devDb("start"), 0);
    EXPECT_TRUE(waitFor([&] { return count("MySQL-server BACK") == 1 && connectedMetric("1"); }, 10s))
        << readFileBytes(dir.file("svreport.txt"));
}

} // namespace
} // namespace qel
