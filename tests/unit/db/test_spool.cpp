/*
 * Tests the on-disk spool of database jobs. append writes encoded records after a header, read
 * hands out records with a sequence number and end offset, committed drops records up to an
 * offset, and rewind returns to the first uncommitted record. open checks an existing file with
 * ScanSpoolBytes and keeps the intact records of a damaged or earlier-format file. When the file
 * is damaged, its bytes are kept aside under a .bad- name, and the live file is rewritten in the
 * current marked format. The size limit counts only waiting records, and append answers kOk, kFull
 * or kFailed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "db/spool.h"
#include "support/temp_dir.h"

using namespace qel;
using namespace std::string_literals;
using qel::test::TempDir;

namespace {

// Builds a plain job with only a statement and the AddEvent label, which most tests need.
DbJob job(const std::string& text)
{
    DbJob j;
    j.statement = text;
    j.label = "AddEvent";
    return j;
}

// Returns the statements of up to 1000 records read from the spool's current read position.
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

// Lists the files the spool put aside, found by the .bad- part of their names.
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
        // 1 << 20 is a one-megabyte limit, far above what these records need.
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
        DbJob summary;
        summary.count = "SELECT COUNT(*)";
        summary.statement = "INSERT";
        summary.label = "AddCHALL";
        summary.update = "UPDATE";
        summary.updateLabel = "UpdCHALL";
        // The second statement holds a NUL and a 0xff byte, which must come back byte for byte
        // after the reopen.
        for (const DbJob& j : {job("a"), job(std::string("b\0\xff", 3)), summary})
            ASSERT_EQ(s.append(j), Spool::Append::kOk);
        // The first Spool is synced and then destroyed at the end of this block, so the reopen
        // below sees only what reached the file.
        s.sync();
    }
    Spool s;
    ASSERT_TRUE(s.open(path, 1 << 20, notice, error));
    // A clean reopen gives no notice.
    EXPECT_EQ(notice, "");
    EXPECT_EQ(s.waitingRecords(), 3u);
    std::vector<SpoolRecord> records;
    ASSERT_EQ(s.read(records, 10), 3u);
    EXPECT_EQ(records[0].job.statement, "a");
    EXPECT_EQ(records[1].job.statement, std::string("b\0\xff", 3));
    EXPECT_EQ(records[2].job.count, "SELECT COUNT(*)");
    EXPECT_EQ(records[2].job.updateLabel, "UpdCHALL");
    // Sequence numbers rise in append order.
    EXPECT_LT(records[0].seq, records[1].seq);

    // Read but not committed: a rewind gives them again.
    s.rewind();
    EXPECT_EQ(texts(s).size(), 3u);
    // committed takes the end offset of the last committed record and how many records that
    // covers; here only the first.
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
    // skipCommittedThrough(n) drops waiting records numbered up to n and returns how many; a
    // number below the first record drops none.
    EXPECT_EQ(s.skipCommittedThrough(records[0].seq - 1), 0u);  // an older number: nothing
    EXPECT_EQ(texts(s), (std::vector<std::string>{"a", "b", "c"}));
    // Skipping through the second record's number drops a and b and returns 2.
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
    // Encoding the third job alone gives its length, and so its start counted back from the end of
    // the file.
    const std::size_t thirdStart = good.size() - EncodeSpoolRecord(0, job("third")).size();
    std::string flipped = good;
    // Flipping one bit 20 bytes into the third record breaks its checksum.
    flipped[thirdStart + 20] ^= 0x01;
    // Each case names the damage, gives the bytes put in the file and lists the statements that
    // must survive open.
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
        // Aside files from the previous case are removed first, so exactly one new one is counted.
        for (const std::string& f : asideFiles(dir))
            std::filesystem::remove(f);
        qel::test::writeFileBytes(path, c.bytes);
        Spool s;
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
        // Every case counts as damage, including a file that is no spool or is shorter than a
        // header, yet open still succeeds.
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
    // The size of one encoded 100-byte job; the limit allows the header plus exactly two such
    // records.
    const std::size_t one = EncodeSpoolRecord(0, job(std::string(100, 'x'))).size();
    ASSERT_TRUE(s.open(dir.file("s"), kSpoolHeaderSize + 2 * one, notice, error));
    EXPECT_EQ(s.append(job(std::string(100, 'x'))), Spool::Append::kOk);
    EXPECT_EQ(s.append(job(std::string(100, 'y'))), Spool::Append::kOk);
    // The third append is refused with kFull, and the two earlier records stay.
    EXPECT_EQ(s.append(job(std::string(100, 'z'))), Spool::Append::kFull);
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string(100, 'x'), std::string(100, 'y')}));
}

TEST(Spool, ADirectoryInItsPlaceIsAnErrorNotACrash)
{
    TempDir dir;
    // A directory at the spool path makes open fail, and append on the unopened spool returns
    // kFailed.
    std::filesystem::create_directory(dir.file("s"));
    Spool s;
    std::string notice, error;
    EXPECT_FALSE(s.open(dir.file("s"), 1 << 20, notice, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
    EXPECT_EQ(s.append(job("a")), Spool::Append::kFailed);
}

namespace {

// A spool file of records r0..r9 in the given format, numbered from 5000, and where each
// record starts.
struct Written {
    std::string bytes;
    std::vector<std::size_t> start;
    // A record ends where the next one starts; the last ends at the end of bytes.
    std::size_t end(std::size_t i) const { return i + 1 < start.size() ? start[i + 1] : bytes.size(); }
};

Written tenRecords(SpoolFormat format)
{
    Written w;
    // The header is given 5000, the number the records start from.
    w.bytes = EncodeSpoolHeader(5000, format);
    for (int i = 0; i < 10; ++i) {
        w.start.push_back(w.bytes.size());
        // Payloads of different lengths, so that no record is where another would be.
        w.bytes += EncodeSpoolRecord(5000 + i, job("r" + std::to_string(i) + std::string(7 * i, '.')), format);
    }
    return w;
}

// Writes v low byte first into the four bytes starting at offset at.
void put32At(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// Damage costs only the records it touches: every intact record after it is replayed, in
// order, whatever the format of the file and wherever the damage lies.
TEST(Spool, DamageCostsOnlyTheRecordsItTouches)
{
    // Offsets inside a marked record of its marker, length, sequence number and payload, as the
    // damage lambdas use them.
    const std::size_t marker = 0, length = 4, sequence = 8, payload = 24;
    const struct {
        const char* name;
        SpoolFormat format;
        std::function<void(Written&)> damage;
        std::vector<int> lost;  // which of r0..r9 are gone
        // How many separate damaged stretches the scan must report.
        std::uint64_t places;
    } cases[] = {
        {"just after the header",
         SpoolFormat::kMarked,
         [&](Written& w) { w.bytes[w.start[0] + sequence] ^= 0x40; },
         {0},
         1},
        {"in the middle",
         SpoolFormat::kMarked,
         [&](Written& w) {
             // Three bytes of r5's payload are changed, two apart, and that is still one damaged
             // place.
             for (int k = 0; k < 3; ++k)
                 w.bytes[w.start[5] + payload + 2 * k] ^= 0x11;
         },
         {5},
         1},
        {"in several places",
         SpoolFormat::kMarked,
         [&](Written& w) {
             w.bytes[w.start[1] + payload + 1] ^= 0x01;
             // A changed length in r4 costs only r4, because the scan finds r5 again after it.
             w.bytes[w.start[4] + length] ^= 0x01;
             // Flips the top bit of the last byte of r8.
             w.bytes[w.end(8) - 1] ^= 0x80;
         },
         {1, 4, 8},
         3},
        {"a torn tail", SpoolFormat::kMarked, [&](Written& w) { w.bytes.resize(w.bytes.size() - 5); }, {9}, 1},
        {"a length that claims a huge payload",
         SpoolFormat::kMarked,
         [&](Written& w) { put32At(w.bytes, w.start[3] + length, 0x7ffffff0); },
         {3},
         1},
        {"a length that would swallow the records after it",
         SpoolFormat::kMarked,
         [&](Written& w) { put32At(w.bytes, w.start[3] + length, w.start[7] - w.start[3] - payload); },
         {3},
         1},
        {"inside the marker",
         SpoolFormat::kMarked,
         [&](Written& w) { w.bytes[w.start[6] + marker + 2] ^= 0x20; },
         {6},
         1},
        {"garbage with a false marker between two records",
         SpoolFormat::kMarked,
         [&](Written& w) { w.bytes.insert(w.start[4], "xy\x98QR\xe5 not a record"s); },
         {},
         1},
        {"an old record again, out of sequence",
         SpoolFormat::kMarked,
         [&](Written& w) { w.bytes.insert(w.end(5), w.bytes.substr(w.start[2], w.end(2) - w.start[2])); },
         {},
         1},
        {"zeros over several records (a lost block)",
         SpoolFormat::kMarked,
         [&](Written& w) { std::memset(w.bytes.data() + w.start[2] + 5, 0, w.start[5] + 3 - w.start[2] - 5); },
         {2, 3, 4, 5},
         1},
        {"the earlier format, just after the header",
         SpoolFormat::kFirst,
         [&](Written& w) { w.bytes[w.start[0] + 5] ^= 0x01; },
         {0},
         1},
        {"the earlier format, in several places and a torn tail",
         SpoolFormat::kFirst,
         [&](Written& w) {
             w.bytes[w.start[2] + 20] ^= 0x04;
             put32At(w.bytes, w.start[6], 0x7ffffff0);
             w.bytes.resize(w.bytes.size() - 3);
         },
         {2, 6, 9},
         3},
        {"the earlier format, a length that would swallow the records after it",
         SpoolFormat::kFirst,
         [&](Written& w) { put32At(w.bytes, w.start[3], w.start[7] - w.start[3] - 16); },
         {3},
         1},
    };
    // For each case, the kept statements, their numbers and their bytes are derived from lost
    // rather than written out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("qel-spool.bin");
        Written w = tenRecords(c.format);
        c.damage(w);
        qel::test::writeFileBytes(path, w.bytes);
        std::vector<std::string> kept;
        std::vector<std::uint64_t> keptSeqs;
        std::size_t keptBytes = 0;
        int afterDamage = 0;
        for (int i = 0; i < 10; ++i) {
            const bool lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
            if (lost)
                continue;
            kept.push_back("r" + std::to_string(i) + std::string(7 * i, '.'));
            keptSeqs.push_back(5000 + i);
            // keptBytes sums the intact record sizes, so the damaged bytes are everything else
            // after the header.
            keptBytes += EncodeSpoolRecord(0, job(kept.back()), c.format).size();
            // For lost {1, 4, 8}, the kept records after record 1 are 2, 3, 5, 6, 7 and 9, so
            // afterDamage is 6.
            if (!c.lost.empty() && i > c.lost.front())
                ++afterDamage;
        }

        // The scan alone, before open, must report the damage, the file's format, the intact
        // count, the places and the bytes.
        const SpoolScan scan = ScanSpoolBytes(reinterpret_cast<const std::uint8_t*>(w.bytes.data()), w.bytes.size());
        EXPECT_EQ(scan.status, SpoolScan::kDamaged);
        EXPECT_EQ(scan.format, c.format);
        EXPECT_EQ(scan.records, kept.size());
        EXPECT_EQ(scan.damagedPlaces, c.places);
        EXPECT_EQ(scan.damagedBytes, w.bytes.size() - kSpoolHeaderSize - keptBytes);

        Spool s;
        std::string notice, error;
        ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
        std::vector<SpoolRecord> records;
        s.read(records, 100);
        std::vector<std::string> replayed;
        std::vector<std::uint64_t> seqs;
        for (const SpoolRecord& r : records) {
            replayed.push_back(r.job.statement);
            seqs.push_back(r.seq);
        }
        EXPECT_EQ(replayed, kept);
        EXPECT_EQ(seqs, keptSeqs);  // numbers kept, so that what the database has is still skipped
        EXPECT_EQ(s.waitingRecords(), kept.size());
        // The notice gives the damaged bytes, then the places in singular or plural, and a total
        // of replayed intact records.
        EXPECT_NE(notice.find(std::to_string(scan.damagedBytes) + " damaged bytes in " + std::to_string(c.places) +
                              (c.places == 1 ? " place" : " places") + " skipped"),
                  std::string::npos)
            << notice;
        if (!c.lost.empty()) {
            // With records lost, the notice also counts the intact records after the first damage.
            EXPECT_NE(notice.find(", " + std::to_string(afterDamage) + " intact record"), std::string::npos) << notice;
        }
        EXPECT_NE(notice.find(std::to_string(kept.size()) + " intact records are replayed"), std::string::npos)
            << notice;

        // The damaged bytes are kept aside as found; the live file is clean and goes on.
        const std::vector<std::string> aside = asideFiles(dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(bytesOf(aside[0]), w.bytes);
        const std::string live = bytesOf(path);
        const SpoolScan again = ScanSpoolBytes(reinterpret_cast<const std::uint8_t*>(live.data()), live.size());
        EXPECT_EQ(again.status, SpoolScan::kClean);
        // Whatever format was read, the rewritten live file is in the marked format.
        EXPECT_EQ(again.format, SpoolFormat::kMarked);
        EXPECT_EQ(again.records, kept.size());
        ASSERT_EQ(s.append(job("next")), Spool::Append::kOk);
        std::vector<SpoolRecord> next;
        s.read(next, 10);
        ASSERT_EQ(next.size(), 1u);
        // Numbering continues after the last kept number; for the torn tail, where r9 is lost, the
        // next is 5009.
        EXPECT_EQ(next[0].seq, keptSeqs.back() + 1);
    }
}

// A spool the earlier version wrote (records without a marker), left over from before
// an upgrade: its records are replayed, and the file goes on in the current format.
TEST(Spool, ReadsASpoolOfTheEarlierFormat)
{
    // As the earlier version wrote it: three records numbered from 1000.
    const auto record = [](const std::string& crc, char seq, const std::string& text) {
        // Spells out one earlier-format record byte for byte, with its crc and seq bytes given per
        // record and the statement text and AddEvent label embedded.
        return "\x24\0\0\0"s + crc + seq + "\x03\0\0\0\0\0\0"s + "\x08\0\0\0"s + text + "\x08\0\0\0"s + "AddEvent" +
               std::string(12, '\0');
    };
    const std::string earlier = "QELSPOOL\xe8\x03\0\0\0\0\0\0"s + record("\x38\x04\xf1\xaa", '\xe8', "INSERT a") +
                                record("\x09\x8a\x34\xb5", '\xe9', "INSERT b") +
                                record("\xa1\x52\xc7\x6e", '\xea', "INSERT c");
    std::string encoded = EncodeSpoolHeader(1000, SpoolFormat::kFirst);
    for (int i = 0; i < 3; ++i)
        encoded += EncodeSpoolRecord(1000 + i, job("INSERT "s + char('a' + i)), SpoolFormat::kFirst);
    EXPECT_EQ(encoded, earlier);  // what the other tests write as the earlier format is that format

    TempDir dir;
    const std::string path = dir.file("qel-spool.bin");
    qel::test::writeFileBytes(path, earlier);
    Spool s;
    std::string notice, error;
    ASSERT_TRUE(s.open(path, 1 << 20, notice, error)) << error;
    // The notice names the path and the record count and says the file is rewritten, with no
    // damage wording.
    EXPECT_EQ(notice, "the spool " + path +
                          " was in the earlier record format and is rewritten in the current one, 3 records are "
                          "replayed");
    EXPECT_TRUE(asideFiles(dir).empty());  // nothing was damaged
    std::vector<SpoolRecord> records;
    ASSERT_EQ(s.read(records, 10), 3u);
    EXPECT_EQ(records[0].job.statement, "INSERT a");
    EXPECT_EQ(records[2].job.statement, "INSERT c");
    EXPECT_EQ(records[0].seq, 1000u);
    EXPECT_EQ(records[2].seq, 1002u);
    std::string current = EncodeSpoolHeader(1000);
    for (int i = 0; i < 3; ++i)
        current += EncodeSpoolRecord(1000 + i, job("INSERT "s + char('a' + i)));
    // After open, the live file is exactly the current-format encoding of the same three records
    // with the same numbers.
    EXPECT_EQ(bytesOf(path), current);
    ASSERT_EQ(s.append(job("INSERT d")), Spool::Append::kOk);
    std::vector<SpoolRecord> next;
    s.read(next, 10);
    ASSERT_EQ(next.size(), 1u);
    // Appending continues from 1003.
    EXPECT_EQ(next[0].seq, 1003u);
}

// The limit counts what waits, not the file: once some records have committed, new ones
// are taken again at once, while the committed ones are still in the file.
TEST(Spool, TakesRecordsAgainAsSoonAsWhatWaitsIsBelowItsLimit)
{
    TempDir dir;
    Spool s;
    std::string notice, error;
    // one is the encoded size of a ten-character job; the limit fits the header plus four.
    const std::size_t one = EncodeSpoolRecord(0, job("0123456789")).size();
    ASSERT_TRUE(s.open(dir.file("s"), kSpoolHeaderSize + 4 * one, notice, error));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(s.append(job("0123456789")), Spool::Append::kOk);
    EXPECT_EQ(s.append(job("0123456789")), Spool::Append::kFull);
    // backlogBytes counts the header plus the waiting records.
    EXPECT_EQ(s.backlogBytes(), kSpoolHeaderSize + 4 * one);

    std::vector<SpoolRecord> records;
    ASSERT_EQ(s.read(records, 2), 2u);
    // Committing two records frees room for two more, even though sizeBytes is unchanged.
    s.committed(records[1].end, 2);
    EXPECT_EQ(s.sizeBytes(), kSpoolHeaderSize + 4 * one);  // not cut down: the file still holds them
    EXPECT_EQ(s.backlogBytes(), kSpoolHeaderSize + 2 * one);
    EXPECT_EQ(s.append(job("9876543210")), Spool::Append::kOk);
    EXPECT_EQ(s.append(job("9876543210")), Spool::Append::kOk);
    EXPECT_EQ(s.append(job("9876543210")), Spool::Append::kFull);
    s.rewind();
    // After rewind, the two committed records are gone, and the two left and the two new ones
    // remain in order.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"0123456789", "0123456789", "9876543210", "9876543210"}));
}
