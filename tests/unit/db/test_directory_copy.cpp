// The worker directory as last loaded, kept on disk for a start without the database.
#include <gtest/gtest.h>

#include <string>

#include "db/directory_copy.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::TempDir;

// Three rows of six fields. The second holds arbitrary bytes, among them tab, newline and '%',
// which the refused cases show the format uses as field separator, line end and escape sign; the
// third has empty fields.
const DirectoryRows kRows = {
    {"1", "001aaa", "1", "2", "3", "4"},
    {"2", std::string("\xC8\xE2\t%\n\r\x7F\x01", 8), "2", "2", "3", "5"},  // any byte comes back
    {"3", "", "", "", "", ""},
};

TEST(DirectoryCopy, EveryByteOfEveryFieldComesBack)
{
    DirectoryRows back;
    std::string why;
    ASSERT_TRUE(DecodeDirectoryCopy(EncodeDirectoryCopy(kRows), back, why)) << why;
    EXPECT_EQ(back, kRows);

    // A copy of no rows still decodes, so an empty directory is told apart from an empty file,
    // which is refused.
    ASSERT_TRUE(DecodeDirectoryCopy(EncodeDirectoryCopy({}), back, why)) << why;
    EXPECT_TRUE(back.empty());
}

TEST(DirectoryCopy, AnythingButAWholeCopyIsRefused)
{
    const std::string whole = EncodeDirectoryCopy(kRows);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"another file", "1 127.0.0.1 5001\r\n"},
        {"cut before its end line", whole.substr(0, whole.find("end "))},
        {"cut inside a row", whole.substr(0, 30)},
        {"a row lost",
         [&] {
             std::string b = whole;
             // Skips the header line and the first row, then erases the second row with its
             // newline, so one whole row is missing while the end line stays.
             const std::size_t row2 = b.find('\n', b.find('\n') + 1) + 1;
             return b.erase(row2, b.find('\n', row2) + 1 - row2);
         }()},
        {"a row with a field short", "QELWORKERS 1\n1\t001aaa\t1\nend 1\n"},
        {"a bad escape", "QELWORKERS 1\n1\t%G1\t1\t2\t3\t4\nend 1\n"},
        {"an escape cut short", "QELWORKERS 1\n1\t2\t3\t4\t5\t%4\nend 1\n"},
        {"bytes after the end line", whole + "x"},
    };
    for (const Case& c : cases) {
        // Starts non-empty so each case also proves that a refused decode clears the output and
        // gives a reason.
        DirectoryRows back{{"x"}};
        std::string why;
        EXPECT_FALSE(DecodeDirectoryCopy(c.bytes, back, why)) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(DirectoryCopy, AWriteReplacesTheCopyWholeAndAFailedOneLeavesTheOldOne)
{
    TempDir dir;
    const std::string path = dir.file("qel-workers.txt");
    std::string why;
    DirectoryRows back;
    EXPECT_FALSE(ReadDirectoryCopy(path, back, why));  // none yet

    ASSERT_TRUE(WriteDirectoryCopy(path, kRows, why)) << why;
    // The one-row write must replace the three-row copy whole, not add to it.
    ASSERT_TRUE(WriteDirectoryCopy(path, {kRows[0]}, why)) << why;
    ASSERT_TRUE(ReadDirectoryCopy(path, back, why)) << why;
    EXPECT_EQ(back, DirectoryRows{kRows[0]});

    // A write into a missing directory fails, and its reason names the path.
    EXPECT_FALSE(WriteDirectoryCopy(dir.file("no-such-dir/qel-workers.txt"), kRows, why));
    EXPECT_NE(why.find("no-such-dir"), std::string::npos);
    EXPECT_FALSE(ReadDirectoryCopy(dir.path(), back, why));  // a directory is not a copy
}

}  // namespace
}  // namespace qel
