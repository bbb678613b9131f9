/*
 * Tests the identity file kept beside the spool. OpenRecorderIdentity makes or reads an id and
 * reports a newly made or replaced id through notice and a failure through error. A server opened
 * with true and no file yet is marked as taking over the shared row, and that mark is written to
 * the file until SettleRecorderIdentity clears it in memory and on disk. A file that holds no
 * usable id is kept aside under a ".bad-" name and replaced by a fresh id. A path that cannot be
 * written leaves the id in use for the run with an empty path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "db/durable_file.h"
#include "db/recorder_identity.h"
#include "support/temp_dir.h"

using namespace qel;
using qel::test::readFileBytes;
using qel::test::TempDir;
using qel::test::writeFileBytes;

namespace {

// Counts directory entries whose file name begins with prefix; rfind(prefix, 0) == 0 is a
// starts-with test, and the bool adds 0 or 1.
int filesStartingWith(const TempDir& dir, const std::string& prefix)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(RecorderIdentity, IsMadeOnceKeptBesideTheSpoolAndReadAgain)
{
    TempDir dir;
    // The identity path is derived from the spool path: qel-spool.bin in a directory gives
    // qel-server.id in the same directory.
    const std::string path = RecorderIdentityPathFor(dir.file("qel-spool.bin"));
    EXPECT_EQ(path, dir.file("qel-server.id"));
    std::string notice, error;
    // A first open in an empty directory, with the second argument false: a new id is made,
    // written and named in the notice.
    const RecorderIdentity made = OpenRecorderIdentity(path, false, notice, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_NE(notice.find(made.id), std::string::npos) << notice;
    EXPECT_EQ(made.id.size(), 32u);
    EXPECT_EQ(made.id.find_first_not_of("0123456789abcdef"), std::string::npos) << made.id;
    EXPECT_FALSE(made.takesOverSharedRow);
    // The file holds the id and one newline, with no take-over line.
    EXPECT_EQ(readFileBytes(path), made.id + "\n");
    // Exactly one match means the identity was written without leaving a temporary sibling behind.
    EXPECT_EQ(filesStartingWith(dir, "qel-server.id"), 1);  // no temporary file left

    notice.clear();
    // Reopening with true does not set takesOverSharedRow for an existing id, and reading an
    // existing id adds no notice.
    const RecorderIdentity again = OpenRecorderIdentity(path, true, notice, error);
    EXPECT_EQ(again.id, made.id);
    EXPECT_FALSE(again.takesOverSharedRow);  // it had an identity: the shared row was never its
    EXPECT_TRUE(notice.empty()) << notice;

    TempDir other;
    // Each new file gets a newly made id, so a second directory gets a different one.
    EXPECT_NE(OpenRecorderIdentity(other.file("qel-server.id"), false, notice, error).id, made.id);
}

TEST(RecorderIdentity, AServerThatRecordedBeforeItHadOneTakesOverTheSharedRowUntilSettled)
{
    TempDir dir;
    const std::string path = dir.file("qel-server.id");
    std::string notice, error;
    // No file yet and true as the second argument: the new identity takes over the shared row, and
    // that is written as a second line so it survives a restart.
    RecorderIdentity identity = OpenRecorderIdentity(path, true, notice, error);
    EXPECT_TRUE(identity.takesOverSharedRow);
    EXPECT_EQ(readFileBytes(path), identity.id + "\ntakes-over-shared-row\n");
    // A restart before the row was taken over still takes it over.
    EXPECT_TRUE(OpenRecorderIdentity(path, true, notice, error).takesOverSharedRow);

    // Settling rewrites the file without the second line and clears the flag on the identity
    // passed in.
    ASSERT_TRUE(SettleRecorderIdentity(identity, error)) << error;
    EXPECT_FALSE(identity.takesOverSharedRow);
    EXPECT_EQ(readFileBytes(path), identity.id + "\n");
    const RecorderIdentity again = OpenRecorderIdentity(path, true, notice, error);
    EXPECT_EQ(again.id, identity.id);
    EXPECT_FALSE(again.takesOverSharedRow);
}

TEST(RecorderIdentity, AFileAsAnOperatorWritesItOrOneThatHoldsNone)
{
    // Each case is a file body and the id that must be read from it.
    struct Case {
        const char* text;
        const char* id;  // nullptr: a new one is made and the file kept aside
    } cases[] = {
        {"lamp-room.2\r\n", "lamp-room.2"},
        {"Shaft_7", "Shaft_7"},
        {"", nullptr},
        {"two words\n", nullptr},
        {"room'; DROP TABLE event; --\n", nullptr},
        {"0123456789012345678901234567890123456789012345678901234567890123456789\n", nullptr},  // longer than 64
    };
    // A trailing CR LF, or no newline at all, still reads as an id; an empty file, a space, a
    // quote or semicolon, or more than 64 characters holds none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const std::string path = dir.file("qel-server.id");
        writeFileBytes(path, c.text);
        std::string notice, error;
        const RecorderIdentity identity = OpenRecorderIdentity(path, true, notice, error);
        EXPECT_TRUE(error.empty()) << error;
        // An existing file, usable or not, never sets takesOverSharedRow, even with true passed.
        EXPECT_FALSE(identity.takesOverSharedRow);
        EXPECT_EQ(identity.path, path);
        if (c.id) {
            EXPECT_EQ(identity.id, c.id);
            EXPECT_TRUE(notice.empty()) << notice;
            continue;
        }
        // A rejected file is replaced by a fresh 32-character id, its old bytes are kept under one
        // .bad- name, and the notice says the file held none.
        EXPECT_EQ(identity.id.size(), 32u);
        EXPECT_EQ(readFileBytes(path), identity.id + "\n");
        EXPECT_EQ(filesStartingWith(dir, "qel-server.id.bad-"), 1);
        EXPECT_NE(notice.find("held none"), std::string::npos) << notice;
    }
}

// A damaged identity is put aside under a name of its own, never over one put aside
// before in the same second.
TEST(RecorderIdentity, OneHoldingNoneIsPutAsideBesideAnEarlierOneOfTheSameSecond)
{
    TempDir dir;
    const std::string path = dir.file("qel-server.id");
    // Occupies the name BadFileName gives for path, so the damaged file below must be put aside
    // under another name.
    writeFileBytes(BadFileName(path), "kept from before\n");
    writeFileBytes(path, "two words\n");
    std::string notice, error;
    OpenRecorderIdentity(path, false, notice, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(filesStartingWith(dir, "qel-server.id.bad-"), 2);
    std::string keptFromBefore, damaged;
    // The two aside files are told apart by their content, since their names are not known to the
    // test.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("qel-server.id.bad-", 0) != 0)
            continue;
        const std::string bytes = readFileBytes(e.path().string());
        (bytes == "kept from before\n" ? keptFromBefore : damaged) = bytes;
    }
    EXPECT_EQ(keptFromBefore, "kept from before\n");
    EXPECT_EQ(damaged, "two words\n");
}

TEST(RecorderIdentity, OneThatCannotBeKeptHoldsForTheRunAndIsSaid)
{
    TempDir dir;
    const std::string path = dir.file("qel-server.id");
    // A directory at the identity path makes it impossible to read or write the file.
    std::filesystem::create_directory(path);  // a directory where the file should be
    std::string notice, error;
    const RecorderIdentity identity = OpenRecorderIdentity(path, false, notice, error);
    EXPECT_TRUE(IsRecorderId(identity.id));
    // An empty path marks an identity that is held only in memory for this run.
    EXPECT_TRUE(identity.path.empty());
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    // The error names the id, so the id in use is still reported.
    EXPECT_NE(error.find(identity.id), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(path));  // left as it was
}
