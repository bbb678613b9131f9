// Two lamp rooms on one database, each a real qel-serverd with --own-stations-only, its own
// hostab.txt and its own simulated stations; WORKER also lists the cells of a third room
// whose server is not running. After enough poll cycles for an unanswered cell to be
// written as silent, and a state recording: no row names a cell of the third room, and no
// cell has more than one state event per recording (without the option every server would
// write one for every cell of the mine, most of them "silent").
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kWorkersPerStation = 4;
constexpr int kAbsentStation = 5;  // the third room's

std::string tabOf(int station, int i)
{
    char tab[16];
    std::snprintf(tab, sizeof tab, "%02d%04d", station, i);
    return tab;
}

struct Room {
    int number = 0;
    TempDir dir;
    ChildProcess stations, server;

    std::string file(const std::string& name) const { return dir.file(name); }
    long long pollCycles() const
    {
        const std::string prom = readFileBytes(file("qel.prom"));
        const std::size_t at = prom.find("\nqel_poll_cycles_total ");
        return at == std::string::npos ? -1 : std::atoll(prom.c_str() + at + 23);
    }
};

TEST(RoomsOwnStations, NoRowNamesACellOfAnotherRoom)
{
    ASSERT_TRUE(devDbEnv().found) << "private database not running";
    resetTables();
    RawDb raw;
    std::string workers = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
    for (int i = 1; i <= kWorkersPerStation; ++i)
        for (int st = 1; st <= kAbsentStation; ++st)
            workers += std::string(i == 1 && st == 1 ? "" : ", ") + "('" + tabOf(st, i) + "', " + std::to_string(st) +
                       ", 1, 2, " + std::to_string(i) + ")";
    raw.exec(workers);

    // A state recording within the first minutes: this minute, or the next ones when the
    // start takes longer.
    std::array<std::string, 4> times;
    const std::time_t now = std::time(nullptr);
    for (int k = 0; k < 3; ++k) {
        const std::time_t t = now + 60 * k;
        std::tm tm{};
        localtime_r(&t, &tm);
        char minute[8];
        std::strftime(minute, sizeof minute, "%H:%M", &tm);
        times[static_cast<std::size_t>(k)] = minute;
    }

    std::vector<std::unique_ptr<Room>> rooms;
    for (int r = 1; r <= 2; ++r) {
        Room& room = *rooms.emplace_back(std::make_unique<Room>());
        room.number = r;
        const std::string port = std::to_string(freeUdpPort("127.0.0.1"));
        std::string hostab;
        for (int st = 2 * r - 1; st <= 2 * r; ++st)
            hostab += std::to_string(st) + "  127.0.0." + std::to_string(140 + st) + "  " + port + "\r\n";
        writeFileBytes(room.file("hostab.txt"), hostab);
        // A binary of its own: one executable runs once on a machine.
        std::filesystem::copy_file(QEL_BINARY_DIR "/src/qel-serverd", room.file("qel-serverd"));
        ASSERT_TRUE(writeServerConfig(room.dir.path(), [&](LiveSettings& s) {
            useDevDb(s);
            s.pollPeriod = 5;
            s.stateTime = times;
        }));
        ASSERT_TRUE(room.stations.start(stationsCommand(devDbEnv(), {"--hostab", room.file("hostab.txt"), "--seed",
                                                                     std::to_string(30 + r), "--quiet"}),
                                        room.dir.path(), room.file("stations.out")));
    }
    for (const auto& room : rooms)
        ASSERT_TRUE(stationsReady(room->file("stations.out"))) << readFileBytes(room->file("stations.out"));
    for (const auto& room : rooms) {
        std::vector<std::string> argv =
            serverdCommand(room->dir.path(), {"--own-stations-only", "--metrics-file", room->file("qel.prom")});
        argv[0] = room->file("qel-serverd");
        ASSERT_TRUE(room->server.start(argv, room->dir.path(), room->file("server.err")));
    }

    const auto stateRowsOf = [&](const std::string& tab) {
        return raw.scalar("SELECT COUNT(*) FROM event WHERE KSOB IN (20480, 20481, 20482) AND TabNum = '" + tab +
                          "  '");
    };
    // Six poll cycles (a cell goes silent at its fourth unanswered poll) and a recording
    // by each server.
    for (const auto& room : rooms) {
        SCOPED_TRACE("room " + std::to_string(room->number));
        ASSERT_TRUE(waitFor([&] { return room->pollCycles() >= 6; }, 120s)) << readFileBytes(room->file("server.err"));
        const std::string own = tabOf(2 * room->number, 1);
        ASSERT_TRUE(waitFor([&] { return stateRowsOf(own) != "0"; }, 200s)) << readFileBytes(room->file("server.err"));
    }
    for (const auto& room : rooms) {
        room->server.kill(SIGTERM);
        ASSERT_TRUE(room->server.wait(30s));
        room->stations.kill(SIGTERM);
        room->stations.wait(10s);
    }

    for (const auto& room : rooms)
        EXPECT_NE(readFileBytes(room->file("server.err"))
                      .find("Только свои станции: 8 ячеек на 2 станциях hostab.txt, 12 ячеек других станций не взято"),
                  std::string::npos)
            << readFileBytes(room->file("server.err"));
    // The third room's cells: neither polled nor recorded, by either server.
    const std::string absent = std::to_string(kAbsentStation);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE ST = " + absent), "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE TabNum LIKE '0" + absent + "%'"), "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM statcell WHERE IndNum LIKE '0" + absent + "%'"), "0");
    // Each recording wrote one state event per cell of the two rooms: from its own server
    // only, none of them "silent" (every station answers).
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM (SELECT TabNum FROM event WHERE KSOB IN (20480, 20481, 20482) "
                         "GROUP BY TabNum, Date, LEFT(Time, 5) HAVING COUNT(*) > 1) AS twice"),
              "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE KSOB IN (4160, 20482)"), "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(DISTINCT TabNum) FROM event WHERE KSOB IN (20480, 20481) AND TabNum IN " +
                         std::string("(SELECT CONCAT(TABNUM, '  ') FROM WORKER WHERE ST <> ") + absent + ")"),
              std::to_string(4 * kWorkersPerStation));
}

}  // namespace
}  // namespace qel
