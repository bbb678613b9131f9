/*
 * Checks that each ReportError call adds three lines: a head with the number in hex and in
 * decimal, then the text, then the label. ReportFailedConnect picks between two layouts and also
 * shows the window. The list empties once it would pass 200 lines. Plain and capitalised show
 * calls differ in whether they move the window, and listeners hear every line and change.
 */
#include "app/error_reports.h"

#include <gtest/gtest.h>

#include "db/mariadb_connection.h"

namespace qel {
namespace {

TEST(ErrorReports, ReportIsThreeLines)
{
    struct Case {
        int number;
        const char* head;
    };
    // The hex part is the number's 32-bit pattern in upper case, so -1 gives FFFFFFFF and the
    // lowest int gives 80000000, while 1045 is 0x415. That lowest value is written as -2147483647
    // - 1 because the literal 2147483648 does not fit in an int.
    for (const Case c :
         {Case{1, "Error kod= 1 (1)"}, Case{1045, "Error kod= 415 (1045)"}, Case{-1, "Error kod= FFFFFFFF (-1)"},
          Case{0, "Error kod= 0 (0)"}, Case{2147483647, "Error kod= 7FFFFFFF (2147483647)"},
          Case{-2147483647 - 1, "Error kod= 80000000 (-2147483648)"}}) {
        ErrorReports reports;
        reports.ReportError(c.number, "text", "AddEvent");
        EXPECT_EQ(reports.lines(), (std::vector<std::string>{c.head, "text", "AddEvent"}));
    }
}

TEST(ErrorReports, FailedConnectReportHasEmptyLabelLine)
{
    ErrorReports reports;
    // An empty label still makes an empty third line, so every report keeps its three lines.
    reports.ReportError(1, "connect ERR", "");
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{"Error kod= 1 (1)", "connect ERR", ""}));
    EXPECT_FALSE(reports.visible()) << "reporting does not show the window";
}

TEST(ErrorReports, FailedConnectWithTheDatabasesReasonKeepsThreeLines)
{
    struct Case {
        int number;
        const char* text;
        std::vector<std::string> lines;
    };
    // With a nonzero number, the database's number and text lead and "connect ERR" becomes the
    // label; 2002 is 0x7D2. With zero, the head falls back to code 1, "connect ERR" moves to the
    // text line and the label is empty.
    const Case cases[] = {
        {2002,
         "Can't connect to server on '127.0.0.1' (115)",
         {"Error kod= 7D2 (2002)", "Can't connect to server on '127.0.0.1' (115)", "connect ERR"}},
        {1045,
         "Access denied for user 'qel'@'localhost' (using password: YES)",
         {"Error kod= 415 (1045)", "Access denied for user 'qel'@'localhost' (using password: YES)", "connect ERR"}},
        {2005, "", {"Error kod= 7D5 (2005)", "", "connect ERR"}},
        // No number came with the failure: the plain report.
        {0, "", {"Error kod= 1 (1)", "connect ERR", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ErrorReports reports;
        ReportFailedConnect(reports, c.number, c.text);
        EXPECT_EQ(reports.lines(), c.lines);
        // Unlike a bare ReportError, a failed connect shows the window at the fixed
        // kShowLeft/kShowTop place.
        EXPECT_TRUE(reports.visible());
        EXPECT_EQ(reports.left(), ErrorReports::kShowLeft);
        EXPECT_EQ(reports.top(), ErrorReports::kShowTop);
    }
}

TEST(ErrorReports, ListIsEmptiedWhenItPassesTwoHundredLines)
{
    ErrorReports reports;
    // 66 reports times 3 lines is 198, still within 200. Index 195 = 65*3 is the head of the 66th
    // report, and 66 is 0x42.
    for (int i = 1; i <= 66; ++i)
        reports.ReportError(i, "t", "l");
    EXPECT_EQ(reports.lines().size(), 198u);
    EXPECT_EQ(reports.lines()[195], "Error kod= 42 (66)");
    // The 67th report would make 201 lines, so the whole list is dropped, the new report included.
    // The next report then starts afresh, and 68 is 0x44.
    reports.ReportError(67, "t", "l");
    EXPECT_TRUE(reports.lines().empty()) << "the 67th report goes with the rest";
    reports.ReportError(68, "t68", "l68");
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{"Error kod= 44 (68)", "t68", "l68"}));
}

TEST(ErrorReports, ShowHideAndPosition)
{
    ErrorReports reports;
    EXPECT_FALSE(reports.visible());
    // The window starts hidden at 646,311.
    EXPECT_EQ(reports.left(), 646);
    EXPECT_EQ(reports.top(), 311);

    reports.moveTo(10, 20);
    reports.showErrorWindow();
    EXPECT_TRUE(reports.visible());
    EXPECT_EQ(reports.left(), 10) << "plain show does not move";

    reports.hideErrorWindow();
    reports.ReportError(5, "a", "b");
    // The capitalised ShowErrorWindow also moves the window to 300,200, whereas showErrorWindow
    // keeps the position set by moveTo.
    reports.ShowErrorWindow();
    EXPECT_TRUE(reports.visible());
    EXPECT_EQ(reports.left(), 300);
    EXPECT_EQ(reports.top(), 200);
    EXPECT_EQ(reports.lines().size(), 3u) << "hiding keeps the lines";

    reports.clear();
    EXPECT_TRUE(reports.lines().empty());
    EXPECT_TRUE(reports.visible()) << "\"C\" leaves the window shown";
}

TEST(ErrorReports, ListenersSeeEveryLineAndChange)
{
    ErrorReports reports;
    std::vector<std::string> printed;
    int changes = 0;
    reports.onReportLine = [&](const std::string& line) { printed.push_back(line); };
    reports.onChanged = [&] { ++changes; };
    reports.ReportError(1054, "Unknown column", "AddStat");
    reports.ShowErrorWindow();
    EXPECT_EQ(printed, (std::vector<std::string>{"Error kod= 41E (1054)", "Unknown column", "AddStat"}));
    // onReportLine gets each of the three lines; onChanged fires once for the report and once for
    // the show, hence 2. 1054 is 0x41E.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace qel
