#include "app/event_log.h"

#include <filesystem>

#include <gtest/gtest.h>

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

TEST_F(EventLogTest, UnopenableFileDropsTheEntrySilently)
{
    // A directory where the file should be, and a path below a missing directory.
    std::filesystem::create_directory(dir.file("svreport.txt"));
    log.logSwitch = 1;
    log.WriteLog("dropped");
    FileEventLog nowhere(clock, dir.file("missing/sub/svreport.txt"));
    nowhere.logSwitch = 1;
    nowhere.WriteLog("dropped");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(log.path()));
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
