// The headless program as a service manager runs it: it maps no widget or GUI library,
// takes the desktop program's options, and ends on SIGTERM like a confirmed exit. The
// desktop program run with --headless does the same work with those libraries loaded.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace qel {
namespace {

// The shared objects of the process's memory map whose names contain what.
bool maps(pid_t pid, const std::string& what)
{
    return test::readFileBytes("/proc/" + std::to_string(pid) + "/maps").find(what) != std::string::npos;
}

TEST(HeadlessProgram, MapsNoWidgetOrGuiLibraryAndEndsOnSigterm)
{
    const struct {
        const char* program;
        bool guiMapped;
    } cases[] = {
        {QEL_BINARY_DIR "/src/qel-serverd", false}, {QEL_BINARY_DIR "/src/qel-server", true},  // with --headless
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        test::TempDir dir;
        test::ChildProcess server;
        ASSERT_TRUE(server.start({c.program, "--headless", "--dir", dir.path(), "--station-port", "0", "--monitor-port",
                                  "0", "--shutdown-command", "true"},
                                 dir.path(), dir.file("server.err")));
        // The configuration step of the start-up has told what it read: the server runs.
        ASSERT_TRUE(test::waitFor(
            [&] { return test::readFileBytes(dir.file("server.err")).find("ddport.sbp") != std::string::npos; }, 20s))
            << test::readFileBytes(dir.file("server.err"));
        EXPECT_TRUE(maps(server.pid(), "libQt6Core.so"));
        EXPECT_EQ(maps(server.pid(), "libQt6Gui.so"), c.guiMapped);
        EXPECT_EQ(maps(server.pid(), "libQt6Widgets.so"), c.guiMapped);
        server.kill(SIGTERM);
        ASSERT_TRUE(server.wait(15s));
        EXPECT_EQ(server.exitCode(), 0);
    }
}

TEST(HeadlessProgram, NamesItselfInOptionErrors)
{
    test::TempDir dir;
    test::ChildProcess server;
    ASSERT_TRUE(
        server.start({QEL_BINARY_DIR "/src/qel-serverd", "--spool-limit", "0"}, dir.path(), dir.file("server.err")));
    ASSERT_TRUE(server.wait(15s));
    EXPECT_EQ(server.exitCode(), 2);
    EXPECT_EQ(test::readFileBytes(dir.file("server.err")), "qel-serverd: --spool-limit takes MiB from 1 to 16777216\n");
}

}  // namespace
}  // namespace qel
