// Platform layer. Autostart works on temporary directories only, never on the real
// autostart location of the user running the tests.
#include "app/platform.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/config_store.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// executablePath must be absolute and name the running test binary; executableDir is its parent
// directory.
TEST(Platform, ExecutablePathIsThisTestProgram)
{
    const std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(std::filesystem::path(exe).filename(), "unit_tests");
    EXPECT_EQ(executableDir(), std::filesystem::path(exe).parent_path().string());
}

TEST(Platform, SameExecutableCountsEveryProcessOnce)
{
    // A private copy of a program, so that tests running beside this one never count.
    TempDir dir;
    const std::string exe = dir.file("qel-instance");
    // A copy of sleep under a unique name in a temporary directory, so only the children started
    // here can match that path.
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // Nothing runs the copy yet, and an empty path matches nothing. Any other test process using
    // the same binary can only raise the count for this program, hence at least 1.
    EXPECT_EQ(countInstances(exe), 0);
    EXPECT_EQ(countInstances(""), 0);
    EXPECT_GE(countInstances(executablePath()), 1) << "this process";

    std::vector<pid_t> children;
    const auto spawn = [&] {
        const pid_t child = ::fork();
        // The child replaces itself with the copy sleeping 30 seconds. _exit(127) ends it if exec
        // fails, without running the parent's exit handlers or test code in the child.
        if (child == 0) {
            ::execl(exe.c_str(), "qel-instance", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls for up to 200 × 5 ms, about one second, until the count catches up with the number
        // of children, since exec is not instant.
        children.push_back(child);
        // Until the child runs the copy.
        for (int i = 0; i < 200 && countInstances(exe) < static_cast<int>(children.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    spawn();
    EXPECT_EQ(countInstances(exe), 1);
    // A single instance is not "another": anotherInstanceRunning becomes true only once two
    // processes run the same executable.
    EXPECT_FALSE(anotherInstanceRunning(exe));
    EXPECT_EQ(countInstances(exe + "x"), 0);
    // Matching is by full path, so the same file name elsewhere, or a longer path, counts zero.
    EXPECT_EQ(countInstances(dir.path() + "/other/qel-instance"), 0) << "a copy elsewhere is another program";
    spawn();
    EXPECT_EQ(countInstances(exe), 2);
    EXPECT_TRUE(anotherInstanceRunning(exe));
    // Each child is killed and reaped with waitpid before the last check, so none is left when the
    // count is read again.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_FALSE(anotherInstanceRunning(exe));
}

TEST(Platform, ShutdownCommandIsStartedDetached)
{
    EXPECT_FALSE(defaultShutdownCommand().empty());
    // A harmless stub in place of the shutdown command.
    TempDir dir;
    const std::string marker = dir.file("ran");
    // startDetached hands the command line to a shell and does not wait, so the test polls for up
    // to 500 × 10 ms for the marker to appear.
    ASSERT_TRUE(startDetached("printf done > '" + marker + "'"));
    for (int i = 0; i < 500 && readFileBytes(marker) != "done"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFileBytes(marker), "done");
}

TEST(Autostart, DefaultDirectoryFollowsXdgConfigHome)
{
    // The variable is saved and restored so later tests see the environment as it was.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/cfg", 1);
    EXPECT_EQ(defaultAutostartDir(), "/somewhere/cfg/autostart");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME is not used as the base, in line with the XDG base directory
    // rules.
    EXPECT_NE(defaultAutostartDir(), "relative/autostart") << "a relative value is ignored";
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, WriteReadRemove)
{
    TempDir dir;
    // Given a directory, the entry is the file TarNEX.desktop inside it. read gives an empty
    // string when the file is missing, and Exec holds the path in double quotes.
    Autostart entry(dir.file("autostart"));
    EXPECT_EQ(entry.read(), "");
    ASSERT_TRUE(entry.write("/opt/qel/qel-server")) << entry.lastError;
    EXPECT_EQ(entry.filePath(), dir.file("autostart/TarNEX.desktop"));
    EXPECT_EQ(entry.read(), "/opt/qel/qel-server");
    const std::string text = readFileBytes(entry.filePath());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/qel/qel-server\"\n"), std::string::npos) << text;

    ASSERT_TRUE(entry.write("/usr/bin/qel-server"));
    EXPECT_EQ(entry.read(), "/usr/bin/qel-server");
    EXPECT_TRUE(entry.remove());
    EXPECT_FALSE(std::filesystem::exists(entry.filePath()));
    EXPECT_EQ(entry.read(), "");
    // remove succeeds when there is no file, so calling it twice is harmless.
    EXPECT_TRUE(entry.remove()) << "nothing to remove is no failure";
}

TEST(Autostart, AwkwardPathsSurviveTheRoundTrip)
{
    TempDir dir;
    Autostart entry(dir.path());
    // Quotes, backslashes, $, backticks, %, newlines, tabs, non-ASCII letters and shell separators
    // must all come back unchanged, so write has to escape what read later undoes.
    for (const std::string path : {"/opt/QEL Server/qel-server", "/a/\"quoted\"/x", "/a/back\\slash", "/a/$HOME/`x`",
                                   "/a/100%/%f", "/a/new\nline", "/a/tab\tx", "/опт/сервер", "/a/b c;d&e|f"}) {
        ASSERT_TRUE(entry.write(path));
        EXPECT_EQ(entry.read(), path);
    }
}

TEST(Autostart, EntriesWrittenByOthers)
{
    TempDir dir;
    Autostart entry(dir.path());
    struct Case {
        const char* text;
        const char* reads;
    };
    // Entries written by hand: an unquoted Exec is read whole, arguments and all. Hidden=true or
    // X-GNOME-Autostart-enabled=false read as disabled. A wrong group or a missing Exec reads
    // empty, and an unclosed quote comes back as written.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/qel-server\n", "/usr/bin/qel-server"},
        {"[Desktop Entry]\r\nExec=/usr/bin/qel-server\r\n", "/usr/bin/qel-server"},
        {"[Desktop Entry]\nExec=/usr/bin/qel-server --headless\n", "/usr/bin/qel-server --headless"},
        {"[Desktop Entry]\nExec=/usr/bin/qel-server\nHidden=true\n", ""},
        {"[Desktop Entry]\nExec=/usr/bin/qel-server\nX-GNOME-Autostart-enabled=false\n", ""},
        {"[Other]\nExec=/usr/bin/qel-server\n", ""},
        {"[Desktop Entry]\nName=x\n", ""},
        {"[Desktop Entry]\nExec=\"/unclosed\n", "\"/unclosed"},
        {"", ""},
    };
    for (const Case& c : cases) {
        writeFileBytes(entry.filePath(), c.text);
        EXPECT_EQ(entry.read(), c.reads) << c.text;
    }
}

TEST(Autostart, UnwritableLocationLeavesThingsAsTheyWere)
{
    TempDir dir;
    // A regular file where a directory is needed makes the write fail with lastError set, and the
    // file stays untouched.
    writeFileBytes(dir.file("blocked"), "a file where the directory should be");
    Autostart entry(dir.file("blocked/autostart"));
    EXPECT_FALSE(entry.write("/usr/bin/qel-server"));
    EXPECT_FALSE(entry.lastError.empty());
    EXPECT_EQ(readFileBytes(dir.file("blocked")), "a file where the directory should be");
}

class AutostartBoxTest : public ::testing::Test {
protected:
    TempDir dir;
    test::FakeClock clock;
    FileEventLog log{clock, dir.file("svreport.txt")};
    LiveSettings settings;
    ConfigStore store{dir.path(), settings, log};
    Autostart entry{dir.file("autostart")};
    // someoneElse points at the same directory as entry, so its writes play the part of changes
    // made outside the store.
    Autostart someoneElse{dir.file("autostart")};
    const std::string exe = "/opt/qel/qel-server";

    // Every test starts with the store bound to entry and the executable path exe.
    void SetUp() override { store.useAutostart(&entry, exe); }
};

TEST_F(AutostartBoxTest, TickingWritesUntickingRemoves)
{
    store.RefreshAutostartBox();
    EXPECT_FALSE(settings.autostart);
    // With no file on disk the box stays off, and since nothing changed nothing is written.
    EXPECT_FALSE(std::filesystem::exists(entry.filePath())) << "no change, nothing written";

    store.onCheckAuto(true);
    EXPECT_TRUE(settings.autostart);
    EXPECT_EQ(entry.read(), exe);

    store.onCheckAuto(false);
    EXPECT_FALSE(settings.autostart);
    EXPECT_FALSE(std::filesystem::exists(entry.filePath()));
}

TEST_F(AutostartBoxTest, RefreshFollowsChangesMadeByOthers)
{
    store.onCheckAuto(true);

    // Changed to another program: the box turns off, and as a click would, removes it.
    ASSERT_TRUE(someoneElse.write("/somewhere/else"));
    // The box was on and the entry now names another program, so refresh turns it off and removes
    // the entry as an untick would.
    store.RefreshAutostartBox();
    EXPECT_FALSE(settings.autostart);
    EXPECT_EQ(entry.read(), "");

    // Set to this executable by someone else: the box turns on and writes the same path.
    ASSERT_TRUE(someoneElse.write(exe));
    store.RefreshAutostartBox();
    EXPECT_TRUE(settings.autostart);
    EXPECT_EQ(entry.read(), exe);

    // Removed by someone else: off, nothing left to remove.
    ASSERT_TRUE(someoneElse.remove());
    store.RefreshAutostartBox();
    EXPECT_FALSE(settings.autostart);
    EXPECT_TRUE(store.lastAutostartError.empty());
}

TEST_F(AutostartBoxTest, MovedExecutableShowsTheBoxUnchecked)
{
    ASSERT_TRUE(someoneElse.write("/old/place/qel-server"));
    store.RefreshAutostartBox();
    EXPECT_FALSE(settings.autostart);
    // Here the box was already off, so refresh changes nothing and leaves the foreign entry in
    // place; only a state change writes or removes.
    EXPECT_EQ(entry.read(), "/old/place/qel-server") << "an unchanged box writes nothing";
    store.onCheckAuto(true);
    EXPECT_TRUE(settings.autostart);
    EXPECT_EQ(entry.read(), exe);
}

TEST_F(AutostartBoxTest, RefusedWriteLeavesTheBoxShowingTheTruth)
{
    writeFileBytes(dir.file("blocked"), "x");
    Autostart blocked(dir.file("blocked/autostart"));
    store.useAutostart(&blocked, exe);
    store.onCheckAuto(true);
    // When the write fails, the box falls back to off and lastAutostartError tells why.
    EXPECT_FALSE(settings.autostart);
    EXPECT_FALSE(store.lastAutostartError.empty());
}

TEST_F(AutostartBoxTest, WithoutAnEntryTheBoxStaysOff)
{
    // With no Autostart bound, neither ticking nor refreshing can turn the box on.
    store.useAutostart(nullptr, exe);
    store.onCheckAuto(true);
    EXPECT_FALSE(settings.autostart);
    store.RefreshAutostartBox();
    EXPECT_FALSE(settings.autostart);
}

}  // namespace
}  // namespace qel
