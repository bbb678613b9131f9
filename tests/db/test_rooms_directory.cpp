// Two lamp rooms recording into one database, each server with its own host file and a
// clock of its own (a day apart, so that each one's rows can be told apart). No station
// answers: every cell a server polls goes silent (0x1040) and is written as silent in the
// state recording (20482). With --own-stations-only no row of one room names a cell of
// the other; without it, each room writes the whole mine's cells as silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "app/server.h"
#include "db/directory_copy.h"
#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;
using Tabs = std::set<std::string>;

constexpr int kWorkersPerStation = 3;

std::string tabOf(int station, int i)
{
    char tab[16];
    std::snprintf(tab, sizeof tab, "%02d%04d", station, i);
    return tab;
}

struct Room {
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    std::unique_ptr<Server> server;
    int day = 0;
    Tabs tabs;  // the cells of its stations

    Room(std::vector<int> stations, bool ownStationsOnly, int day) : day(day)
    {
        std::string hostab = "# the room's stations\r\n";
        for (int st : stations) {
            hostab += std::to_string(st) + "  127.0.0." + std::to_string(60 + st) + "  4999\r\n";
            for (int i = 1; i <= kWorkersPerStation; ++i)
                tabs.insert(tabOf(st, i));
        }
        writeFileBytes(dir.file("hostab.txt"), hostab);
        ServerOptions o = testServerOptions(dir);
        o.ownStationsOnly = ownStationsOnly;
        server = std::make_unique<Server>(o, clock, boxes, lines);
        server->terminate = [](int) {};
        server->log().logSwitch = 1;
        useDevDb(server->settings());
        clock.set(2026, 5, day, 6, 58, 0);
    }

    void start()
    {
        for (int n = 0; n < 100 && server->startStep() < StartStep::done; ++n) {
            server->startTick();
            server->flushRecords();
        }
        ASSERT_TRUE(server->databaseConnected());
        ASSERT_EQ(server->startStep(), StartStep::done);
    }

    // Poll cycles enough for every polled cell to go silent, then a state recording at
    // 07:00 and its statistics ten seconds later.
    void pollAndRecord()
    {
        for (int cycle = 0; cycle < 5; ++cycle) {
            server->pollCycleRequest() = 1;
            for (int sweep = 0; sweep < PollScheduler::kLeastSweepsPerCycle; ++sweep)
                server->pollTick();
        }
        clock.set(2026, 5, day, 7, 0, 4);
        server->statTick();
        clock.set(2026, 5, day, 7, 0, 14);
        server->statTick();
        ASSERT_TRUE(server->flushRecords());
    }

    std::string date() const { return "2026-05-0" + std::to_string(day); }

    bool said(const std::string& line) const
    {
        return std::find(lines.lines.begin(), lines.lines.end(), line) != lines.lines.end();
    }
};

// The personnel numbers of the rows a room wrote with the event code.
Tabs named(RawDb& raw, const Room& room, int ksob)
{
    Tabs tabs;
    for (const auto& row : raw.query("SELECT DISTINCT TRIM(TRAILING ' ' FROM TabNum) FROM event WHERE Date = '" +
                                     room.date() + "' AND KSOB = " + std::to_string(ksob)))
        tabs.insert(row[0]);
    return tabs;
}

class RoomsDirectory : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        // Rooms A (stations 1, 2) and B (3, 4), a cell of a station no room lists and one
        // without a station; the rooms' cells interleaved, as one table for the mine has them.
        std::string workers = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int i = 1; i <= kWorkersPerStation; ++i)
            for (int st = 1; st <= 4; ++st) {
                workers += "('" + tabOf(st, i) + "', '" + std::to_string(st) + "', 1, 2, " + std::to_string(i) + "), ";
                mine.insert(tabOf(st, i));
            }
        workers += "('090001', '9', 1, 2, 1), ('000001', NULL, 1, 2, 1)";
        mine.insert({"090001", "000001"});
        raw.exec(workers);
    }

    RawDb raw;
    Tabs mine;  // every cell of WORKER
};

TEST_P(RoomsDirectory, NoRowOfOneRoomNamesACellOfTheOther)
{
    const bool own = GetParam();
    Room a({1, 2}, own, 4), b({3, 4}, own, 5);
    a.start();
    b.start();
    a.pollAndRecord();
    b.pollAndRecord();

    for (const Room* room : {&a, &b}) {
        SCOPED_TRACE(room->date());
        // Without the option a server polls every cell of a station 1..100 and writes each
        // as silent; the cell without a station is never polled, so never missed.
        Tabs polled = own ? room->tabs : mine;
        polled.erase("000001");
        const Tabs directory = own ? room->tabs : mine;
        EXPECT_EQ(named(raw, *room, 0x1040), polled);  // silent since the fourth poll
        EXPECT_EQ(named(raw, *room, 20482), polled);   // silent in the state recording
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE Date = '" + room->date() + "' AND KSOB = 4160"),
                  std::to_string(polled.size()));
        // One state event for each cell of its directory, and nothing else about a cell:
        // no station answered.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE Date = '" + room->date() +
                             "' AND KSOB IN (20480, 20481, 20482)"),
                  std::to_string(directory.size()));
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE Date = '" + room->date() +
                             "' AND TabNum <> 'TARNEX' AND KSOB NOT IN (4160, 20480, 20481, 20482)"),
                  "0");
        EXPECT_EQ(room->server->views().main.workerRows, std::to_string(directory.size()));
        EXPECT_EQ(room->said("Только свои станции: 6 ячеек на 2 станциях hostab.txt, 8 ячеек других станций не взято"),
                  own);

        // The copy beside the log keeps every row the database gave, in its own form.
        DirectoryRows rows;
        std::string why;
        ASSERT_TRUE(ReadDirectoryCopy(room->dir.file("qel-workers.txt"), rows, why)) << why;
        EXPECT_EQ(rows.size(), mine.size());
    }
    EXPECT_EQ(readFileBytes(a.dir.file("qel-workers.txt")), readFileBytes(b.dir.file("qel-workers.txt")));
}

INSTANTIATE_TEST_SUITE_P(, RoomsDirectory, ::testing::Values(true, false), [](const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "OwnStationsOnly" : "EveryStation";
});

// "Обновить" reads the host file first: a station added to it brings its cells in the same
// refresh, and the copy still holds the whole mine for a start without the database.
TEST_F(RoomsDirectory, RefreshTakesTheStationsOfTheHostFileAsItIsNow)
{
    Room a({1, 2}, true, 4);
    a.start();
    EXPECT_EQ(a.server->directory().count(), 6);
    writeFileBytes(a.dir.file("hostab.txt"), "1 127.0.0.61 4999\r\n2 127.0.0.62 4999\r\n9 127.0.0.69 4999\r\n");
    a.server->refreshDirectory();
    ASSERT_TRUE(a.server->flushRecords());
    EXPECT_EQ(a.server->directory().count(), 7);
    EXPECT_EQ(a.server->stations().count(), 3);
    EXPECT_EQ(a.server->views().main.workerRows, "7");
    EXPECT_EQ(a.server->views().main.stationCount, "3");
    const std::uint8_t key[6] = {'0', '9', '0', '0', '0', '1'};
    EXPECT_EQ(a.server->directory().FindWorkerByTabNum(key), 6);
    EXPECT_TRUE(a.said("Только свои станции: 7 ячеек на 3 станциях hostab.txt, 7 ячеек других станций не взято"));

    // Started again while the database is away, from the copy: the host file's stations again.
    Room again({1, 2}, true, 4);
    writeFileBytes(again.dir.file("qel-workers.txt"), readFileBytes(a.dir.file("qel-workers.txt")));
    again.server->settings().dbPassword = "not-the-password";
    for (int n = 0; n < 30 && again.server->directory().count() == 0; ++n) {
        again.server->startTick();
        again.server->flushRecords();
    }
    EXPECT_EQ(again.server->directory().count(), 6);
    EXPECT_TRUE(again.said("Только свои станции: 6 ячеек на 2 станциях hostab.txt, 8 ячеек других станций не взято"));
}

}  // namespace
}  // namespace qel
