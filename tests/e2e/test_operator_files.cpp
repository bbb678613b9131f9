// The real server, headless, started by a careless operator: FIFOs in place of both of
// its files. Start-up must neither hang in open() nor stop SIGTERM from ending it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace qel {
namespace {

TEST(OperatorFiles, FifosInPlaceOfTheFilesNeitherHoldStartUpNorSigterm)
{
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("ddport.sbp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("hostab.txt").c_str(), 0600), 0);
    test::ChildProcess server;
    ASSERT_TRUE(server.start({QEL_BINARY_DIR "/src/qel-serverd", "--headless", "--dir", dir.path(), "--station-port",
                              "0", "--monitor-port", "0", "--shutdown-command", "true"},
                             dir.path(), dir.file("server.err")));
    // The loadConfig step of the start-up, about a second in.
    const std::string told = "ddport.sbp: FIFO, а не файл; действуют настройки по умолчанию";
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (test::readFileBytes(dir.file("server.err")).find(told) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(test::readFileBytes(dir.file("server.err")).find(told), std::string::npos)
        << test::readFileBytes(dir.file("server.err"));

    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(15s));
    EXPECT_EQ(server.exitCode(), 0);
}

}  // namespace
}  // namespace qel
