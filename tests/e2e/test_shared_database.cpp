// Lamp rooms recording into one central database: two and three real servers, each with
// its own simulated stations, on one private MariaDB. Each in turn is cut off from the
// database (its login locked, its connection killed) while the others go on recording;
// afterwards every record and status change each room's stations sent is in the tables
// exactly once, in order per worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kStationsPerRoom = 2;
constexpr int kWorkersPerStation = 8;

// One lamp room: a server in a folder of its own, with a login of its own (so that the
// test can cut it off alone), and the stations it polls.
struct Room {
    int number = 0;
    std::string dir, user;
    std::vector<std::string> tabs;
    ChildProcess stations, server;

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string where() const
    {
        std::string in;
        for (const std::string& t : tabs)
            in += (in.empty() ? "'" : ", '") + t + "'";
        return " WHERE TabNum IN (" + in + ")";
    }
    std::size_t logCount(const std::string& text) const
    {
        return occurrences(readFileBytes(file("svreport.txt")), text);
    }
};

class SharedDatabase : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.run("up"), 0) << readFileBytes(top.file("devdb.out"));
        port = db.port();
        ASSERT_GT(port, 0);

        const int rooms = GetParam();
        std::string workers = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int r = 1; r <= rooms; ++r) {
            Room& room = *this->rooms.emplace_back(std::make_unique<Room>());
            room.number = r;
            room.dir = top.file("room" + std::to_string(r));
            std::filesystem::create_directory(room.dir);
            room.user = "qel" + std::to_string(r);
            for (const char* host : {"127.0.0.1", "localhost"}) {
                EXPECT_TRUE(asRoot("CREATE USER '" + room.user + "'@'" + host + "' IDENTIFIED BY 'qeltest'"));
                EXPECT_TRUE(asRoot("GRANT ALL ON qelbase.* TO '" + room.user + "'@'" + host + "'"));
            }
            // Stations of their own numbers and addresses: a room polls every worker of
            // the directory, but only its own stations answer.
            const std::string stationPort = std::to_string(freeUdpPort("127.0.0.1"));
            std::string hostab;
            for (int k = 1; k <= kStationsPerRoom; ++k) {
                const int st = (r - 1) * kStationsPerRoom + k;
                hostab += std::to_string(st) + "  127.0.0." + std::to_string(120 + st) + "  " + stationPort + "\r\n";
                for (int i = 1; i <= kWorkersPerStation; ++i) {
                    char tab[16];
                    std::snprintf(tab, sizeof tab, "%02d%04d", st, i);
                    room.tabs.push_back(tab);
                    workers += std::string(st == 1 && i == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                               ", 1, 1, " + std::to_string(i) + ")";
                }
            }
            writeFileBytes(room.file("hostab.txt"), hostab);
            // A binary of its own: one executable runs once on a machine, and the rooms'
            // servers would be on machines of their own.
            std::filesystem::copy_file(QEL_BINARY_DIR "/src/qel-serverd", room.file("qel-serverd"));
            ASSERT_TRUE(writeServerConfig(room.dir, [&](LiveSettings& s) {
                s.dbUser = room.user;
                s.pollPeriod = 5;
                s.autoCharge = true;
                s.repeatChargeMin = "1";
            }));
        }
        EXPECT_TRUE(asRoot(workers));

        for (const auto& room : this->rooms) {
            ASSERT_TRUE(room->stations.start(
                stationsCommand(db,
                                {"--hostab", room->file("hostab.txt"), "--phase-seconds", "1", "--phase-polls", "1",
                                 "--waiting-polls", "2", "--nsp-change", "0.2", "--seed",
                                 std::to_string(20 + room->number), "--quiet", "--ledger", room->file("ledger.txt")},
                                room->user),
                room->dir, room->file("stations.out")));
        }
        for (const auto& room : this->rooms)
            ASSERT_TRUE(stationsReady(room->file("stations.out"))) << readFileBytes(room->file("stations.out"));
        for (const auto& room : this->rooms) {
            std::vector<std::string> argv = serverdCommand(room->dir);
            argv[0] = room->file("qel-serverd");  // the room's own copy
            ASSERT_TRUE(room->server.start(argv, room->dir, room->file("server.err"), privateDbEnv(db)));
        }
    }

    void TearDown() override
    {
        for (const auto& room : rooms) {
            room->server.kill(SIGKILL);
            room->stations.kill(SIGKILL);
        }
        db.run("down");
    }

    // The room's stations' status changes keep arriving: some more within the time given.
    bool recording(Room& room, std::chrono::seconds limit)
    {
        const std::string sql = "SELECT COUNT(*) FROM event" + room.where() + " AND KSOB NOT IN (13332, 4160)";
        const long long before = db.number(sql, PrivateDb::Login::root);
        return waitFor([&] { return db.number(sql, PrivateDb::Login::root) > before + 5; }, limit);
    }

    // The room's login locked and its connection killed: it cannot come back until unlocked.
    void cutOff(const Room& room, bool cut)
    {
        for (const char* host : {"127.0.0.1", "localhost"})
            EXPECT_TRUE(asRoot("ALTER USER '" + room.user + "'@'" + host + "' ACCOUNT " + (cut ? "LOCK" : "UNLOCK")));
        if (!cut)
            return;
        const PrivateDb::Answer sessions =
            asRoot("SELECT ID FROM information_schema.PROCESSLIST WHERE USER='" + room.user + "'");
        EXPECT_TRUE(sessions);
        for (const auto& row : sessions.rows)
            EXPECT_TRUE(asRoot("KILL CONNECTION " + row[0]));
    }

    PrivateDb::Answer asRoot(const std::string& sql) const { return db.query(sql, PrivateDb::Login::root); }

    TempDir top;
    PrivateDb db{top.file("db"), top.file("devdb.out")};
    int port = 0;
    std::vector<std::unique_ptr<Room>> rooms;
};

TEST_P(SharedDatabase, EachRoomCutOffInTurnLosesNothingAndWritesNothingTwice)
{
    for (const auto& room : rooms)
        ASSERT_TRUE(recording(*room, 60s))
            << readFileBytes(room->file("svreport.txt")) << readFileBytes(room->file("server.err"));

    for (const auto& room : rooms) {
        SCOPED_TRACE("room " + std::to_string(room->number) + " cut off");
        cutOff(*room, true);
        ASSERT_TRUE(waitFor([&] { return room->logCount("MySQL-server LOST") == 1; }, 20s))
            << readFileBytes(room->file("svreport.txt"));
        // The others commit meanwhile, and this one's records wait in its spool.
        for (const auto& other : rooms) {
            if (other == room)
                continue;
            ASSERT_TRUE(recording(*other, 30s));
        }
        cutOff(*room, false);
        ASSERT_TRUE(waitFor([&] { return room->logCount("MySQL-server BACK") == 1; }, 20s))
            << readFileBytes(room->file("svreport.txt"));
        const std::string back = readFileBytes(room->file("svreport.txt"));
        EXPECT_EQ(back.find("MySQL-server BACK, 0 statements waited"), std::string::npos) << back;
    }
    for (const auto& room : rooms)
        ASSERT_TRUE(recording(*room, 30s));

    // The end of the night: the polls stop and what the stations answered is written.
    for (const auto& room : rooms)
        room->server.kill(SIGTERM);
    for (const auto& room : rooms) {
        ASSERT_TRUE(room->server.wait(30s));
        room->stations.kill(SIGTERM);
        room->stations.wait(10s);
    }

    for (const auto& room : rooms) {
        SCOPED_TRACE("room " + std::to_string(room->number));
        const StationsLedger ledger = readStationsLedger(room->file("ledger.txt"));
        std::size_t entries = 0;
        const auto compare = [&](const char* what, const LedgerByWorker& sent, const std::string& sql) {
            for (const std::string& tab : room->tabs) {
                std::vector<std::string> rows, expected;
                const PrivateDb::Answer answer =
                    asRoot(sql + " WHERE TabNum = '" + tab + "'" +
                           (std::string(what) == "status" ? " AND KSOB NOT IN (13332, 4160)" : "") + " ORDER BY id");
                EXPECT_TRUE(answer);
                for (const auto& r : answer.rows) {
                    std::string row;
                    for (const std::string& v : r)
                        row += (row.empty() ? "" : " ") + v;
                    rows.push_back(row);
                }
                if (const auto it = sent.find(tab); it != sent.end())
                    for (const LedgerEntry& e : it->second)
                        expected.push_back(e.what);
                EXPECT_EQ(rows, expected) << what << " of " << tab;
                entries += expected.size();
            }
        };
        compare("status", ledger.statuses, "SELECT KSOB, NSP1, NSP2 FROM event");
        compare("charge", ledger.charges, "SELECT KZR FROM accumch");
        compare("discharge", ledger.discharges, "SELECT IDIS, TDIS FROM accumdis");
        EXPECT_GT(entries, 40u);
        // Its own row of recorder_seq, named as its folder keeps it.
        const std::string id = readFileBytes(room->file("qel-server.id"));
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(db.number("SELECT COUNT(*) FROM recorder_seq WHERE server='" + id.substr(0, id.find('\n')) + "'",
                            PrivateDb::Login::root),
                  1);
    }
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM recorder_seq", PrivateDb::Login::root),
              static_cast<long long>(rooms.size()));
}

INSTANTIATE_TEST_SUITE_P(Rooms, SharedDatabase, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Servers"; });

}  // namespace
}  // namespace qel
