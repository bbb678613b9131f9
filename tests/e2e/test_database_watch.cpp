// A database that goes away under a server with nothing to write is noticed all the same,
// and so is its return: on the real binary, with a private MariaDB of its own that the
// test stops and starts.
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

class DatabaseWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.run("up"), 0) << readFileBytes(dir.file("devdb.out"));
        const int port = db.port();
        ASSERT_GT(port, 0);
        // No station answers here: nothing changes, nothing is written.
        writeFileBytes(dir.file("hostab.txt"), "1  127.0.0.97  " + std::to_string(freeUdpPort("127.0.0.97")) + "\r\n");
        ASSERT_TRUE(writeServerConfig(dir.path()));
        ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--metrics-file", dir.file("qel.prom")}), dir.path(),
                                 dir.file("server.err"), privateDbEnv(db)));
    }

    void TearDown() override
    {
        server.kill(SIGKILL);
        db.run("down");
    }

    std::size_t count(const std::string& text) const
    {
        return occurrences(readFileBytes(dir.file("svreport.txt")), text);
    }

    bool connectedMetric(const char* value) const
    {
        return readFileBytes(dir.file("qel.prom")).find(std::string("\nqel_db_connected ") + value + "\n") !=
               std::string::npos;
    }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    ChildProcess server;
};

TEST_F(DatabaseWatch, AnOutageAndItsEndAreToldWithinTenSecondsWithNothingToWrite)
{
    ASSERT_TRUE(waitFor([&] { return count("MySQL-server OK") == 1 && connectedMetric("1"); }, 40s))
        << readFileBytes(dir.file("svreport.txt")) << readFileBytes(dir.file("server.err"));

    ASSERT_EQ(db.run("stop"), 0);
    EXPECT_TRUE(waitFor([&] { return count("MySQL-server LOST") == 1 && connectedMetric("0"); }, 10s))
        << readFileBytes(dir.file("svreport.txt"));
    EXPECT_NE(readFileBytes(dir.file("server.err")).find("MySQL-server LOST"), std::string::npos);

    ASSERT_EQ(db.run("start"), 0);
    EXPECT_TRUE(waitFor([&] { return count("MySQL-server BACK") == 1 && connectedMetric("1"); }, 10s))
        << readFileBytes(dir.file("svreport.txt"));
}

}  // namespace
}  // namespace qel
