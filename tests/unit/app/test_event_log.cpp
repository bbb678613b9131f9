#include "app/event_log.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::FakeClock;
using test::readFileBytes;
using test::TempDir;

class EventLogTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeClock clock;
    FileEventLog log{clock, dir.file("svreport.txt")};
};

TEST_F(EventLogTest, EntriesAreTwoLinesWithTrailingBlankAndCrLf)
{
    log.logSwitch = 1;
    clock.set(2024, 1, 31, 19, 5, 7);
    log.WriteLog("Start  Programm");
    clock.set(2024, 2, 1, 9, 0, 3);
    log.WriteLog("MySQL-server OK");
    EXPECT_EQ(readFileBytes(log.path()), "31.01.2024 19:05:07 \r\nStart  Programm \r\n"
                                         "01.02.2024 09:00:03 \r\nMySQL-server OK \r\n");
}

TEST_F(EventLogTest, MessageIsDataNeverAFormat)
{
    log.logSwitch = 1;
    clock.set(2024, 1, 31, 23, 59, 59);
    log.WriteLog("kPING=%d %s %n 100%");
    log.WriteLog("");
    EXPECT_EQ(readFileBytes(log.path()), "31.01.2024 23:59:59 \r\nkPING=%d %s %n 100% \r\n"
                                         "31.01.2024 23:59:59 \r\n \r\n");
}

TEST_F(EventLogTest, OnlySwitchValueOneWrites)
{
    for (int value : {0, 2, -1}) {
        log.logSwitch = value;
        log.WriteLog("Exit  Programm");
        EXPECT_FALSE(std::filesystem::exists(log.path())) << "switch " << value;
    }
    // Off then on again: entries in between are lost, the next one is written.
    log.logSwitch = 1;
    log.WriteLog("a");
    log.logSwitch = 0;
    log.WriteLog("lost");
    log.logSwitch = 1;
    log.WriteLog("b");
    EXPECT_EQ(readFileBytes(log.path()), "01.01.2000 00:00:00 \r\na \r\n01.01.2000 00:00:00 \r\nb \r\n");
}

TEST_F(EventLogTest, AppendsToWhatIsThere)
{
    test::writeFileBytes(log.path(), "old\r\n");
    log.logSwitch = 1;
    log.WriteLog("x");
    EXPECT_EQ(readFileBytes(log.path()), "old\r\n01.01.2000 00:00:00 \r\nx \r\n");
}

// A file that cannot be written drops its entries, and says so once when that begins and
// once when it takes entries again, with how many were lost; the log itself never sees it.
TEST_F(EventLogTest, AFileThatCannotBeWrittenIsToldOnceAndItsReturnWithTheEntriesLost)
{
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> block, unblock;
        const char* why;
    };
    const std::string inDir = dir.file("svreport.txt"), below = dir.file("missing/svreport.txt");
    const Case cases[] = {
        {"a directory in its place", inDir, [&] { std::filesystem::create_directory(inDir); },
         [&] { std::filesystem::remove(inDir); }, "(Is a directory)"},
        {"its directory gone", below, [] {}, [&] { std::filesystem::create_directory(dir.file("missing")); },
         "(No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingLines told;
        FileEventLog log(clock, c.path);
        log.setProblems(&told);
        log.logSwitch = 1;
        c.block();
        log.WriteLog("lost 1");
        log.WriteLog("lost 2");
        ASSERT_EQ(told.lines.size(), 1u);
        EXPECT_EQ(told.lines[0],
                  "Log " + c.path + " cannot be written " + c.why + ": its entries are lost until it can be");
        c.unblock();
        log.WriteLog("kept");
        ASSERT_EQ(told.lines.size(), 2u);
        EXPECT_EQ(told.lines[1], "Log " + c.path + " is written again; 2 entries were lost");
        EXPECT_EQ(readFileBytes(c.path), "01.01.2000 00:00:00 \r\nkept \r\n");
        log.WriteLog("kept too");
        EXPECT_EQ(told.lines.size(), 2u);
    }
}

std::filesystem::path utf8Path(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// A folder named with spaces and letters outside ASCII holds the log like any other.
TEST_F(EventLogTest, AFolderWithSpacesAndCyrillicLettersHoldsTheLog)
{
    const std::string folder = dir.file("Ламповая папка");
    std::filesystem::create_directory(utf8Path(folder));
    FileEventLog inFolder(clock, folder + "/svreport.txt");
    inFolder.logSwitch = 1;
    inFolder.WriteLog("Start  Programm");
    EXPECT_EQ(readFileBytes(inFolder.path()), "01.01.2000 00:00:00 \r\nStart  Programm \r\n");
}

#ifdef _WIN32
// On Windows another program can hold the log open without sharing it (an editor, a
// backup): the entries are lost while it does, and the service list says why in words.
TEST_F(EventLogTest, ALogLockedByAnotherProgramIsToldAsLockedAndWrittenAgainWhenFreed)
{
    test::RecordingLines told;
    log.setProblems(&told);
    log.logSwitch = 1;
    log.WriteLog("before");
    const HANDLE lock = CreateFileW(utf8Path(log.path()).wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    log.WriteLog("lost");
    CloseHandle(lock);
    log.WriteLog("after");
    ASSERT_EQ(told.lines.size(), 2u);
    EXPECT_EQ(told.lines[0],
              "Log " + log.path() +
                  " cannot be written (locked by another program): its entries are lost until it can be");
    EXPECT_EQ(told.lines[1], "Log " + log.path() + " is written again; 1 entries were lost");
    EXPECT_EQ(readFileBytes(log.path()), "01.01.2000 00:00:00 \r\nbefore \r\n01.01.2000 00:00:00 \r\nafter \r\n");
}
#endif

// The file is plain single-byte text: no byte outside printable ASCII reaches it, and
// every entry stays two lines, whatever a caller hands over.
TEST_F(EventLogTest, OnlyPrintableAsciiReachesTheFile)
{
    struct Case {
        std::string text, written;
    };
    const Case cases[] = {
        {"MySQL-server OK", "MySQL-server OK"},
        {"Справочник из копии qel-workers.txt: 20 ячеек", "? ? ? qel-workers.txt: 20 ?"},
        {"spool /home/\xD0\x9F/x: full", "spool /home/?/x: full"},  // one UTF-8 letter
        {"a\r\nb", "a?b"},                                          // no third line
        {std::string("nul\0byte", 8), "nul?byte"},
        {"tab\there\x7F\xFF\xFE end", "tab?here? end"},
        {"\xE9t\xE9", "?t?"},  // single-byte letters of another code page
        {"\x80", "?"},
        {"", ""},
    };
    log.logSwitch = 1;
    std::string expected;
    for (const Case& c : cases) {
        log.WriteLog(c.text);
        expected += "01.01.2000 00:00:00 \r\n" + c.written + " \r\n";
    }
    const std::string bytes = readFileBytes(log.path());
    EXPECT_EQ(bytes, expected);
    for (const char b : bytes)
        EXPECT_LE(static_cast<unsigned char>(b), 0x7F);
}

// From the first start-up line to the last, entries from elsewhere wait and come right
// after the last, with the time they are written.
TEST_F(EventLogTest, StartUpLinesFollowOneAnother)
{
    log.logSwitch = 1;
    clock.set(2024, 1, 31, 19, 5, 7);
    log.WriteLog("before");  // no start-up under way: written at once
    log.startUpBegins();
    log.writeStartUpLine("Start  Programm");
    log.WriteLog("Init UDP-MON");
    log.writeStartUpLine("Monitor-socet OK");
    log.writeStartUpLine("QEL-socet OK");
    log.WriteLog("Spool nearly full: 9 of 10 bytes");
    log.logSwitch = 0;
    log.WriteLog("lost: logging was off");
    log.logSwitch = 1;
    clock.set(2024, 1, 31, 19, 6, 27);
    log.writeStartUpLine("MySQL-server ERROR");
    log.startUpEnds();
    log.WriteLog("kPING=6");
    log.startUpEnds();  // harmless again
    EXPECT_EQ(readFileBytes(log.path()), "31.01.2024 19:05:07 \r\nbefore \r\n"
                                         "31.01.2024 19:05:07 \r\nStart  Programm \r\n"
                                         "31.01.2024 19:05:07 \r\nMonitor-socet OK \r\n"
                                         "31.01.2024 19:05:07 \r\nQEL-socet OK \r\n"
                                         "31.01.2024 19:06:27 \r\nMySQL-server ERROR \r\n"
                                         "31.01.2024 19:06:27 \r\nInit UDP-MON \r\n"
                                         "31.01.2024 19:06:27 \r\nSpool nearly full: 9 of 10 bytes \r\n"
                                         "31.01.2024 19:06:27 \r\nkPING=6 \r\n");
}

TEST_F(EventLogTest, AStartUpThatNeverEndsHoldsBackOnlySoMuch)
{
    log.logSwitch = 1;
    log.startUpBegins();
    for (std::size_t i = 0; i < FileEventLog::kMaxHeld + 2; ++i)
        log.WriteLog("x" + std::to_string(i));
    const std::string entry = "01.01.2000 00:00:00 \r\n";
    EXPECT_EQ(readFileBytes(log.path()), entry + "x100 \r\n" + entry + "x101 \r\n");
    log.startUpEnds();
    const std::string bytes = readFileBytes(log.path());
    std::size_t entries = 0;
    for (std::size_t at = bytes.find("\r\nx"); at != std::string::npos; at = bytes.find("\r\nx", at + 1))
        ++entries;
    EXPECT_EQ(entries, FileEventLog::kMaxHeld + 2);
    EXPECT_EQ(bytes.rfind("\r\nx99 \r\n") + 8, bytes.size());  // the last that waited
}

TEST(EventLogDefaults, RelativeToTheWorkingDirectoryAndOff)
{
    FakeClock clock;
    FileEventLog log(clock);
    EXPECT_EQ(log.path(), "svreport.txt");
    EXPECT_EQ(log.logSwitch, 0);
}

}  // namespace
}  // namespace qel
