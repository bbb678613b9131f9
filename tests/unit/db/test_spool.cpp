#include <gtest/gtest.h>

#include <filesystem>

#include "db/spool.h"
#include "support/temp_dir.h"

using namespace qel;
using qel::test::TempDir;

namespace {

DbJob job(const std::string& text)
{
    DbJob j;
    j.statement = text;
    j.label = "AddEvent";
    return j;
}

std::vector<std::string> texts(Spool& s)
{
    std::vector<SpoolRecord> records;
    s.read(records, 1000);
    std::vector<std::string> out;
    for (const SpoolRecord& r : records)
        out.push_back(r.job.statement);
    return out;
}

std::string bytesOf(const std::string& path)
{
    return qel::test::readFileBytes(path);
}

std::vector<std::string> asideFiles(const TempDir& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".bad-") != std::string::npos)
            out.push_back(e.path().string());
    return out;
}

}  // namespace

TEST(Spool, KeepsEveryJobInOrderAcrossARestartUntilCommitted)
{
    TempDir dir;
    const std::string path = dir.file("qel-spool.bin");
    std::string notice, error;
    {
        Spool s;
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
        DbJob summary;
        summary.count = "SELECT COUNT(*)";
        summary.statement = "INSERT";
        summary.label = "AddCHALL";
        summary.update = "UPDATE";
        summary.updateLabel = "UpdCHALL";
        for (const DbJob& j : {job("a"), job(std::string("b\0\xff", 3)), summary})
            ASSERT_EQ(s.append(j), Spool::Append::kOk);
        s.sync();
    }
    Spool s;
    ASSERT_TRUE(s.open(path, 1 << 20, notice, error));
    EXPECT_EQ(notice, "");
    EXPECT_EQ(s.waitingRecords(), 3u);
    std::vector<SpoolRecord> records;
    ASSERT_EQ(s.read(records, 10), 3u);
    EXPECT_EQ(records[0].job.statement, "a");
    EXPECT_EQ(records[1].job.statement, std::string("b\0\xff", 3));
    EXPECT_EQ(records[2].job.count, "SELECT COUNT(*)");
    EXPECT_EQ(records[2].job.updateLabel, "UpdCHALL");
    EXPECT_LT(records[0].seq, records[1].seq);

    // Read but not committed: a rewind gives them again.
    s.rewind();
    EXPECT_EQ(texts(s).size(), 3u);
    s.committed(records[0].end, 1);
    s.rewind();
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string("b\0\xff", 3), "INSERT"}));
    EXPECT_EQ(s.waitingRecords(), 2u);

    // All committed: the file shrinks to its header, the numbering goes on.
    s.committed(records[2].end, 2);
    EXPECT_EQ(s.waitingRecords(), 0u);
    EXPECT_EQ(bytesOf(path).size(), kSpoolHeaderSize);
    ASSERT_EQ(s.append(job("d")), Spool::Append::kOk);
    std::vector<SpoolRecord> next;
    s.read(next, 10);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_GT(next[0].seq, records[2].seq);
}

TEST(Spool, SkipsWhatTheDatabaseSaysHasCommitted)
{
    TempDir dir;
    Spool s;
    std::string notice, error;
    ASSERT_TRUE(s.open(dir.file("s"), 1 << 20, notice, error));
    for (const char* t : {"a", "b", "c"})
        s.append(job(t));
    std::vector<SpoolRecord> records;
    s.read(records, 10);
    EXPECT_EQ(s.skipCommittedThrough(records[0].seq - 1), 0u);  // an older number: nothing
    EXPECT_EQ(texts(s), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.skipCommittedThrough(records[1].seq), 2u);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"c"}));
    EXPECT_EQ(s.waitingRecords(), 1u);
}

TEST(Spool, DamagedFilesAreKeptAsideAndOnlyTheIntactRecordsStay)
{
    TempDir dir;
    const std::string path = dir.file("qel-spool.bin");
    std::string notice, error;
    std::string good;
    {
        Spool s;
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error));
        for (const char* t : {"first", "second", "third"})
            s.append(job(t));
        good = bytesOf(path);
    }
    const std::size_t thirdStart = good.size() - EncodeSpoolRecord(0, job("third")).size();
    std::string flipped = good;
    flipped[thirdStart + 20] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> kept;
    } cases[] = {
        {"torn last record (power cut)", good.substr(0, good.size() - 3), {"first", "second"}},
        {"garbage appended", good + "\x01\x02garbage", {"first", "second", "third"}},
        {"checksum mismatch in the last record", flipped, {"first", "second"}},
        {"a record length beyond the file",
         good.substr(0, thirdStart) + std::string("\xff\xff\xff\x7f", 4) + std::string(12, 'x'),
         {"first", "second"}},
        {"not a spool at all", "hostab.txt by mistake\n1 127.0.0.1 4001\n", {}},
        {"shorter than a header", "QELSP", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : asideFiles(dir))
            std::filesystem::remove(f);
        qel::test::writeFileBytes(path, c.bytes);
        Spool s;
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
        EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;
        EXPECT_EQ(texts(s), c.kept);
        const std::vector<std::string> aside = asideFiles(dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(bytesOf(aside[0]), c.bytes);  // kept exactly as found
        // The new file takes records after the kept ones.
        EXPECT_EQ(s.append(job("next")), Spool::Append::kOk);
        s.rewind();
        std::vector<std::string> after = c.kept;
        after.push_back("next");
        EXPECT_EQ(texts(s), after);
    }
}

TEST(Spool, RefusesNewRecordsPastItsLimitAndNeverDropsOld)
{
    TempDir dir;
    Spool s;
    std::string notice, error;
    const std::size_t one = EncodeSpoolRecord(0, job(std::string(100, 'x'))).size();
    ASSERT_TRUE(s.open(dir.file("s"), kSpoolHeaderSize + 2 * one, notice, error));
    EXPECT_EQ(s.append(job(std::string(100, 'x'))), Spool::Append::kOk);
    EXPECT_EQ(s.append(job(std::string(100, 'y'))), Spool::Append::kOk);
    EXPECT_EQ(s.append(job(std::string(100, 'z'))), Spool::Append::kFull);
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string(100, 'x'), std::string(100, 'y')}));
}

TEST(Spool, ADirectoryInItsPlaceIsAnErrorNotACrash)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("s"));
    Spool s;
    std::string notice, error;
    EXPECT_FALSE(s.open(dir.file("s"), 1 << 20, notice, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
    EXPECT_EQ(s.append(job("a")), Spool::Append::kFailed);
}
