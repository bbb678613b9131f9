/*
 * Checks parseCommandLine, where a return of -1 means the server runs with the options filled in
 * and 2 means the arguments were refused. The battery limits are tried with their defaults, with
 * good values and with values out of range or not numeric, and the own-stations flag is tried
 * under both program names.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/command_line.h"

namespace qel {
namespace {

TEST(CommandLine, TakesTheBatteryLimitsAndRefusesWhatCannotBeOne)
{
    struct Case {
        QStringList arguments;
        // rc is the expected return value. The limit fields are only checked when rc is -1.
        int rc;  // -1: run the server
        double replaceBelow;
        int shiftMinutes, notChargedHours;
    };
    const Case cases[] = {
        {{}, -1, 80, 600, 16},
        {{"--replace-below", "75.5", "--shift-hours", "11", "--not-charged-hours", "48"}, -1, 75.5, 660, 48},
        {{"--replace-below", "0"}, 2, 0, 0, 0},
        {{"--replace-below", "101"}, 2, 0, 0, 0},
        {{"--replace-below", "eighty"}, 2, 0, 0, 0},
        {{"--shift-hours", "0"}, 2, 0, 0, 0},
        {{"--shift-hours", "25"}, 2, 0, 0, 0},
        {{"--not-charged-hours", "-3"}, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        CommandLine o;
        // The program name is put in front of the arguments as the first argument.
        EXPECT_EQ(parseCommandLine(QStringList{"qel-serverd"} + c.arguments, "qel-serverd", o), c.rc);
        if (c.rc != -1)
            continue;
        EXPECT_EQ(o.server.batteryHealth.replaceBelowPercent, c.replaceBelow);
        // Shift hours are compared as minutes, so 11 hours gives 660 and the default gives 600.
        EXPECT_EQ(o.server.batteryHealth.shiftMinutes, c.shiftMinutes);
        EXPECT_EQ(o.server.notChargedHours, c.notChargedHours);
    }
}

TEST(CommandLine, OwnStationsOnlyIsOffUnlessGivenAndTakesNoValue)
{
    for (const char* program : {"qel-serverd", "qel-server"}) {
        CommandLine plain, own;
        EXPECT_EQ(parseCommandLine({program}, program, plain), -1);
        EXPECT_FALSE(plain.server.ownStationsOnly);
        EXPECT_EQ(parseCommandLine({program, "--own-stations-only"}, program, own), -1);
        EXPECT_TRUE(own.server.ownStationsOnly);
        CommandLine wrong;
        // The flag takes no value, so "=yes" is refused with 2.
        EXPECT_EQ(parseCommandLine({program, "--own-stations-only=yes"}, program, wrong), 2);
    }
}

}  // namespace
}  // namespace qel
