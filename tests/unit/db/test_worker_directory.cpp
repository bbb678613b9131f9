// The worker directory loaded from scripted WORKER rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "db/worker_directory.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"

using namespace qel;
using qel::test::RecordingErrors;
using qel::test::StatementRecorder;

namespace {

const char* const kQuery = "SELECT DATA_ID, TABNUM , ST, UCH, BRIG, WTBNUM   FROM WORKER;";

SqlRow row(std::string tab, std::string st = "1", std::string uch = "2", std::string brig = "3", std::string wtb = "4")
{
    return SqlRow{"1", std::move(tab), std::move(st), std::move(uch), std::move(brig), std::move(wtb)};
}

// Six key bytes from a text: its characters, then NULs.
std::array<std::uint8_t, 6> key(std::string_view text)
{
    std::array<std::uint8_t, 6> k{};
    std::memcpy(k.data(), text.data(), std::min<std::size_t>(text.size(), 6));
    return k;
}

class DirectoryTest : public ::testing::Test {
protected:
    int load(std::vector<SqlRow> rows)
    {
        db = std::make_unique<StatementRecorder>(&errors);
        db->scriptRows("SELECT DATA_ID", std::move(rows));
        dir.ClearWorkerDirectory();
        return dir.GetWorkTABAL(*db);
    }
    int find(std::string_view text) const
    {
        const auto k = key(text);
        const int indexed = dir.FindWorkerByTabNum(k.data());
        EXPECT_EQ(indexed, dir.FindWorkerByTabNumLinear(k.data())) << text;
        return indexed;
    }

    RecordingErrors errors;
    std::unique_ptr<StatementRecorder> db;
    WorkerDirectory dir;
};

}  // namespace

TEST_F(DirectoryTest, LoadsRowsInServerOrderWithTheExactQuery)
{
    EXPECT_EQ(load({row("001aaa", "7", "11", "12", "13"), row("002bbb", "8")}), 2);
    ASSERT_EQ(db->statements.size(), 1u);
    EXPECT_EQ(db->statements[0].text, kQuery);
    EXPECT_EQ(db->statements[0].label, "GetWorkTABAL");
    EXPECT_EQ(dir.count(), 2);
    EXPECT_EQ(dir.rowsRead(), 2);
    EXPECT_STREQ(dir.entry(0).TABNUM, "001aaa");
    EXPECT_EQ(dir.entry(0).ST, 7);
    EXPECT_EQ(dir.entry(0).UCH, 11);
    EXPECT_EQ(dir.entry(0).BRIG, 12);
    EXPECT_EQ(dir.entry(0).WTBNUM, 13);
    EXPECT_EQ(dir.entry(1).ST, 8);
    EXPECT_EQ(find("001aaa"), 0);
    EXPECT_EQ(find("002bbb"), 1);
    EXPECT_EQ(find("003ccc"), -1);
}

TEST_F(DirectoryTest, NumberColumnsAreReadLikePercentD)
{
    // NULL arrives as an empty text; short rows lack columns altogether.
    load({row("a", ""), row("b", "12ab"), row("c", " -5"), row("d", "x1"), row("e", "99999999999"), SqlRow{"6", "f"}});
    EXPECT_EQ(dir.entry(0).ST, 0);
    EXPECT_EQ(dir.entry(1).ST, 12);
    EXPECT_EQ(dir.entry(2).ST, -5);
    EXPECT_EQ(dir.entry(3).ST, 0);
    EXPECT_EQ(dir.entry(4).ST, INT32_MAX);
    EXPECT_STREQ(dir.entry(5).TABNUM, "f");
    EXPECT_EQ(dir.entry(5).ST, 0);
    EXPECT_EQ(dir.entry(5).WTBNUM, 0);
}

TEST_F(DirectoryTest, FiveSixSevenAndLongerPersonnelNumbers)
{
    load({row("12345"), row("1234567"), row("abcdefghij"), row("")});
    EXPECT_EQ(find(std::string_view("12345\0", 6)), 0);
    EXPECT_EQ(find("123456"), 1);  // seven characters match their first six
    EXPECT_EQ(find("abcdef"), 2);
    EXPECT_STREQ(dir.entry(2).TABNUM, "abcdefg");  // cut to the field
    EXPECT_EQ(dir.entry(2).TABNUM[7], '\0');
    EXPECT_EQ(find(std::string_view("\0\0\0\0\0\0", 6)), 3);  // the empty one
    EXPECT_EQ(find("12345 "), -1);

    // Reloaded with a five-character number where the seven-character one stood.
    load({row("12345"), row("abcde")});
    EXPECT_EQ(find(std::string_view("abcde\0", 6)), 1);
    EXPECT_EQ(find("abcdef"), -1);
    EXPECT_EQ(find("123456"), -1);
    EXPECT_STREQ(dir.entry(1).TABNUM, "abcde");
    EXPECT_EQ(dir.entry(1).TABNUM[5], '\0');
    EXPECT_EQ(dir.entry(1).TABNUM[6], '\0');
}

TEST_F(DirectoryTest, DuplicatesAnswerTheLowerIndex)
{
    load({row("x"), row("dup001"), row("y"), row("dup001"), row("dup001")});
    EXPECT_EQ(find("dup001"), 1);
}

TEST_F(DirectoryTest, MoreThan6000RowsAreCountedButNotStored)
{
    std::vector<SqlRow> rows;
    for (int i = 0; i < 6001; ++i)
        rows.push_back(row("w" + std::to_string(i), std::to_string(i % 100 + 1)));
    EXPECT_EQ(load(rows), 6001);
    EXPECT_EQ(dir.rowsRead(), 6001);
    EXPECT_EQ(dir.count(), 6000);
    EXPECT_STREQ(dir.entry(5999).TABNUM, "w5999");
    EXPECT_EQ(find("w5999"), 5999);
    EXPECT_EQ(find("w6000"), -1);
}

TEST_F(DirectoryTest, EmptyTableFailureAndNoConnectionLeaveAnEmptyDirectory)
{
    load({row("001aaa")});
    EXPECT_EQ(load({}), 0);
    EXPECT_EQ(dir.count(), 0);
    EXPECT_EQ(find("001aaa"), -1);

    load({row("001aaa")});
    db->failLabel("GetWorkTABAL", 1146, "Table 'qelbase.WORKER' doesn't exist");
    dir.ClearWorkerDirectory();
    EXPECT_EQ(dir.GetWorkTABAL(*db), 0);
    EXPECT_EQ(dir.count(), 0);
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].label, "GetWorkTABAL");
    EXPECT_EQ(errors.reports[0].number, 1146);

    StatementRecorder offline(&errors);
    offline.connected = false;
    offline.scriptRows("SELECT", {row("001aaa")});
    dir.ClearWorkerDirectory();
    EXPECT_EQ(dir.GetWorkTABAL(offline), 0);
    EXPECT_EQ(dir.count(), 0);
    EXPECT_TRUE(offline.statements.empty());
    EXPECT_EQ(errors.reports.size(), 1u);
}

TEST_F(DirectoryTest, ClearEmptiesEntriesButKeepsTheCount)
{
    load({row("001aaa", "5"), row("002bbb", "6")});
    dir.ClearWorkerDirectory();
    EXPECT_EQ(dir.count(), 2);
    EXPECT_EQ(find("001aaa"), -1);
    EXPECT_EQ(find(std::string_view("\0\0\0\0\0\0", 6)), 0);  // empty entries still within the count
    EXPECT_EQ(dir.FindWorkerBySt(5, 0), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(0, 0), 0);

    WorkerDirectory fresh;
    const auto nuls = key("");
    EXPECT_EQ(fresh.FindWorkerByTabNum(nuls.data()), -1);  // nothing loaded yet: count 0
    EXPECT_EQ(fresh.FindWorkerByTabNumLinear(nuls.data()), -1);
}

TEST_F(DirectoryTest, SearchByStationCoversAllEntries)
{
    std::vector<SqlRow> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(row("w" + std::to_string(i), std::to_string(i % 3 + 1)));
    load(rows);
    EXPECT_EQ(dir.FindWorkerBySt(1, 0), 0);
    EXPECT_EQ(dir.FindWorkerBySt(1, 1), 3);
    EXPECT_EQ(dir.FindWorkerBySt(3, 9), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(0, 0), 10);  // first empty entry
    EXPECT_EQ(dir.FindWorkerBySt(1, 5999), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(0, 5999), 5999);
    EXPECT_EQ(dir.FindWorkerBySt(0, 6000), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(0, 123456), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(2, -5), 1);  // a negative start searches from 0

    rows.clear();
    for (int i = 0; i < 6000; ++i)
        rows.push_back(row("w" + std::to_string(i), i == 5999 ? "1" : "2"));
    load(rows);
    EXPECT_EQ(dir.FindWorkerBySt(1, 5999), 5999);
    EXPECT_EQ(dir.FindWorkerBySt(1, 0), 5999);
}

TEST_F(DirectoryTest, IndexAnswersExactlyLikeTheWalkOnRandomDirectories)
{
    std::mt19937 rng(20261206);
    // A small alphabet makes duplicates and near misses frequent.
    const std::string alphabet("01ab\0", 5);
    auto randomText = [&](std::size_t maxLen) {
        std::string s;
        const std::size_t len = rng() % (maxLen + 1);
        for (std::size_t i = 0; i < len; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<SqlRow> rows;
        const int n = round == 0 ? 6000 : static_cast<int>(rng() % 6000);
        for (int i = 0; i < n; ++i)
            rows.push_back(row(randomText(round % 2 ? 8 : 6)));
        load(rows);
        std::array<std::uint8_t, 6> k{};
        for (int probe = 0; probe < 3000; ++probe) {
            if (probe % 2 && n > 0) {
                k = key(dir.entry(static_cast<int>(rng() % static_cast<unsigned>(n))).TABNUM);
            } else {
                for (auto& b : k)
                    b = static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
            }
            ASSERT_EQ(dir.FindWorkerByTabNum(k.data()), dir.FindWorkerByTabNumLinear(k.data()))
                << "round " << round << " probe " << probe;
        }
        // Every byte value in every position, around one stored key.
        if (n > 0) {
            const auto base = key(dir.entry(n - 1).TABNUM);
            for (int pos = 0; pos < 6; ++pos)
                for (int b = 0; b < 256; ++b) {
                    k = base;
                    k[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(b);
                    ASSERT_EQ(dir.FindWorkerByTabNum(k.data()), dir.FindWorkerByTabNumLinear(k.data()));
                }
        }
    }
}

// A lamp room's server takes only the cells of its own stations: ST read as the directory
// reads it, the rows kept in their order, the other rooms' cells neither stored nor counted.
TEST_F(DirectoryTest, OwnStationsOnlyTakesTheRowsOfTheGivenStationsInTheirOrder)
{
    const std::vector<SqlRow> rows = {row("a1", "1"), row("b3", "3"),    row("a2", " 2"),  row("b4", "4"),
                                      row("n0", ""),  row("a2x", "2ab"), row("m5", " -5"), row("a1y", "01")};
    struct Case {
        std::vector<int> own;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {{1, 2}, {"a1", "a2", "a2x", "a1y"}},
        {{4, 3}, {"b3", "b4"}},
        {{2, 1, 2}, {"a1", "a2", "a2x", "a1y"}},  // a station listed twice takes its cells once
        {{9}, {}},                                // a station with no cells
        {{}, {}},                                 // no station in the host file: no cell
        {{-5, 0}, {"n0", "m5"}},                  // what the reading gives is compared, nothing more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.own));
        dir.ClearWorkerDirectory();
        EXPECT_EQ(dir.LoadOwnRows(rows, c.own), static_cast<int>(c.taken.size()));
        EXPECT_EQ(dir.rowsRead(), static_cast<int>(c.taken.size()));
        EXPECT_EQ(dir.count(), static_cast<int>(c.taken.size()));
        EXPECT_EQ(dir.otherStationRows(), static_cast<int>(rows.size() - c.taken.size()));
        std::vector<std::string> stored;
        for (int i = 0; i < dir.count(); ++i)
            stored.emplace_back(dir.entry(i).TABNUM);
        EXPECT_EQ(stored, c.taken);
        for (const char* tab : {"a1", "b3", "b4", "n0", "m5"}) {
            const bool own = std::find(c.taken.begin(), c.taken.end(), tab) != c.taken.end();
            EXPECT_EQ(find(tab) >= 0, own) << tab;
        }
    }
    // The cells of other stations are not left behind for the poll scheduler either.
    dir.ClearWorkerDirectory();
    dir.LoadOwnRows(rows, {3});
    EXPECT_EQ(dir.FindWorkerBySt(1, 0), 6000);
    EXPECT_EQ(dir.FindWorkerBySt(3, 0), 0);
    EXPECT_EQ(dir.busiestStation(), 3);

    // A load of every row after it takes them all again and passes nothing over.
    dir.ClearWorkerDirectory();
    EXPECT_EQ(dir.LoadRows(rows), static_cast<int>(rows.size()));
    EXPECT_EQ(dir.otherStationRows(), 0);
    EXPECT_EQ(find("b4"), 3);
}

TEST_F(DirectoryTest, OwnStationsOnlyCountsTheLimitOfCellsOverTheOwnRowsOnly)
{
    // A mine of 9000 cells: a room of 4000 keeps them all; the other rooms' rows do not
    // push its own past the 6000 entries.
    std::vector<SqlRow> rows;
    for (int i = 0; i < 9000; ++i)
        rows.push_back(row("w" + std::to_string(i), std::to_string(i % 9 + 1)));
    std::vector<int> own = {1, 2, 3, 4};
    EXPECT_EQ(dir.LoadOwnRows(rows, own), 4000);
    EXPECT_EQ(dir.count(), 4000);
    EXPECT_EQ(dir.otherStationRows(), 5000);
    EXPECT_EQ(find("w8994"), 3999);
    EXPECT_EQ(find("w8995"), -1);

    // Own rows past 6000 are counted and not stored, as in a load of every row.
    own = {1, 2, 3, 4, 5, 6, 7};
    dir.ClearWorkerDirectory();
    EXPECT_EQ(dir.LoadOwnRows(rows, own), 7000);
    EXPECT_EQ(dir.count(), 6000);
    EXPECT_EQ(dir.otherStationRows(), 2000);
}
