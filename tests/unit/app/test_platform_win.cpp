// The Windows platform layer (built on Windows only). The autostart value is written
// under a key of the tests' own in HKEY_CURRENT_USER, never under the real Run key.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/platform.h"

namespace qel {
namespace {

// A key of the tests' own under HKEY_CURRENT_USER; the whole tree is deleted at the end of the
// autostart test.
constexpr const char* kTestKey = "HKEY_CURRENT_USER\\Software\\QEL-server tests\\Run";

TEST(WindowsPlatform, ExecutablePathIsThisTestProgramAndTheOtherProgramIsBesideIt)
{
    const std::string exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(std::filesystem::path(exe).filename().string(), "unit_tests.exe");
    // executableBeside adds .exe to the name and places it in the same directory as the running
    // program.
    EXPECT_EQ(executableBeside("qel-serverd"), executableDir() + "\\qel-serverd.exe");
}

TEST(WindowsPlatform, TheRunningProgramCountsOnceAndAnEmptyPathNever)
{
    // Only one copy of the test binary runs here, so the count is exactly 1 and no other instance
    // is reported.
    EXPECT_EQ(countInstances(executablePath()), 1);
    EXPECT_FALSE(anotherInstanceRunning(executablePath()));
    EXPECT_EQ(countInstances(executableBeside("no-such-program")), 0);
    EXPECT_EQ(countInstances(""), 0);
}

TEST(WindowsPlatform, AutostartIsTheValueTarNEXUnderTheRunKey)
{
    EXPECT_EQ(std::string(Autostart::kFileName), "TarNEX");
    // kFileName is the value name under the key; the default key is the machine-wide Run key,
    // which these tests never write.
    EXPECT_EQ(defaultAutostartDir(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

    Autostart autostart(kTestKey);
    // Removing first clears anything left from an earlier run; remove also succeeds when there is
    // no value.
    ASSERT_TRUE(autostart.remove()) << autostart.lastError;
    EXPECT_EQ(autostart.read(), "");
    const std::string path = "C:\\Program Files\\Ламповая\\qel-server.exe";
    ASSERT_TRUE(autostart.write(path)) << autostart.lastError;
    EXPECT_EQ(autostart.read(), path);
    EXPECT_EQ(autostart.filePath(), std::string(kTestKey) + "\\TarNEX");
    ASSERT_TRUE(autostart.remove()) << autostart.lastError;
    EXPECT_EQ(autostart.read(), "");
    EXPECT_TRUE(autostart.remove());  // none afterwards either way
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QEL-server tests");
}

TEST(WindowsPlatform, AKeyOutsideTheTwoRootsIsRefusedWithAWord)
{
    // Only the two roots named in the test are accepted; any other fails, and lastError names the
    // key given.
    Autostart autostart("HKEY_CLASSES_ROOT\\Run");
    EXPECT_FALSE(autostart.write("C:\\qel-server.exe"));
    EXPECT_NE(autostart.lastError.find("HKEY_CLASSES_ROOT\\Run"), std::string::npos);
    EXPECT_EQ(autostart.read(), "");
}

TEST(WindowsPlatform, TheShutdownCommandIsTheSystemsOwn)
{
    EXPECT_EQ(defaultShutdownCommand(), "shutdown -s  -t 6");
    // A program that cannot be found makes startDetached return false.
    EXPECT_FALSE(startDetached("qel-no-such-program-anywhere"));
    PreciseTimers precise;  // raises the timer resolution and gives it back
}

}  // namespace
}  // namespace qel
