// Lamp rooms recording into one central database: two and three real servers, each with
// its own simulated stations, on one private MariaDB. Each in turn is cut off from the
// database (its login locked, its connection killed) while the others go on recording;
// afterwards every record and status change each room's stations sent is in the tables
// exactly once, in order per worker.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "e2e/child_process.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

constexpr int kStationsPerRoom = 2;
constexpr int kWorkersPerStation = 8;

// A plain client of the private database; a failed statement fails the test.
class Client {
public:
    Client(int port, const char* user, const char* password)
    {
        mysql_ = mysql_init(nullptr);
        if (!mysql_real_connect(mysql_, "127.0.0.1", user, password, "qelbase", static_cast<unsigned>(port), nullptr,
                                0)) {
            ADD_FAILURE() << "connect as " << user << ": " << mysql_error(mysql_);
            mysql_close(mysql_);
            mysql_ = nullptr;
        }
    }
    ~Client()
    {
        if (mysql_)
            mysql_close(mysql_);
    }
    Rows query(const std::string& sql)
    {
        Rows rows;
        if (!mysql_ || mysql_query(mysql_, sql.c_str()) != 0) {
            ADD_FAILURE() << sql << ": " << (mysql_ ? mysql_error(mysql_) : "no connection");
            return rows;
        }
        if (MYSQL_RES* res = mysql_store_result(mysql_)) {
            while (MYSQL_ROW row = mysql_fetch_row(res)) {
                std::vector<std::string>& out = rows.emplace_back();
                for (unsigned c = 0; c < mysql_num_fields(res); ++c)
                    out.emplace_back(row[c] ? row[c] : "NULL");
            }
            mysql_free_result(res);
        }
        return rows;
    }
    long long count(const std::string& sql)
    {
        const Rows rows = query(sql);
        return rows.empty() ? -1 : std::atoll(rows[0][0].c_str());
    }

private:
    MYSQL* mysql_ = nullptr;
};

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
    int logCount(const std::string& text) const
    {
        const std::string log = readFileBytes(file("svreport.txt"));
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
};

class SharedDatabase : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.run("up"), 0) << readFileBytes(top.file("devdb.out"));
        port = db.port();
        ASSERT_GT(port, 0);
        root = std::make_unique<Client>(port, "root", "m618");

        const int rooms = GetParam();
        std::string workers = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int r = 1; r <= rooms; ++r) {
            Room& room = *this->rooms.emplace_back(std::make_unique<Room>());
            room.number = r;
            room.dir = top.file("room" + std::to_string(r));
            std::filesystem::create_directory(room.dir);
            room.user = "qel" + std::to_string(r);
            for (const char* host : {"127.0.0.1", "localhost"}) {
                root->query("CREATE USER '" + room.user + "'@'" + host + "' IDENTIFIED BY 'qeltest'");
                root->query("GRANT ALL ON qelbase.* TO '" + room.user + "'@'" + host + "'");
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
        root->query(workers);

        for (const auto& room : this->rooms) {
            ASSERT_TRUE(room->stations.start({QEL_BINARY_DIR "/tools/qel-stations",
                                              "--hostab",
                                              room->file("hostab.txt"),
                                              "--db-host",
                                              "127.0.0.1",
                                              "--db-port",
                                              std::to_string(port),
                                              "--db-user",
                                              room->user,
                                              "--db-password",
                                              "qeltest",
                                              "--phase-seconds",
                                              "1",
                                              "--phase-polls",
                                              "1",
                                              "--waiting-polls",
                                              "2",
                                              "--nsp-change",
                                              "0.2",
                                              "--seed",
                                              std::to_string(20 + room->number),
                                              "--quiet",
                                              "--ledger",
                                              room->file("ledger.txt")},
                                             room->dir, room->file("stations.out")));
        }
        for (const auto& room : this->rooms)
            ASSERT_TRUE(waitFor(
                [&] { return readFileBytes(room->file("stations.out")).find("ready ") != std::string::npos; }, 20s))
                << readFileBytes(room->file("stations.out"));
        for (const auto& room : this->rooms)
            ASSERT_TRUE(room->server.start(
                {room->file("qel-serverd"), "--headless", "--dir", room->dir, "--station-port",
                 std::to_string(freeUdpPort("127.0.0.1")), "--monitor-port", std::to_string(freeUdpPort("127.0.0.1")),
                 "--monitor-peer-port", std::to_string(freeUdpPort("127.0.0.1")), "--shutdown-command", "true"},
                room->dir, room->file("server.err"), {"MYSQL_TCP_PORT=" + std::to_string(port)}));
    }

    void TearDown() override
    {
        for (const auto& room : rooms) {
            room->server.kill(SIGKILL);
            room->stations.kill(SIGKILL);
        }
        root.reset();
        db.run("down");
    }

    // The room's stations' status changes keep arriving: some more within the time given.
    bool recording(Room& room, std::chrono::seconds limit)
    {
        const std::string sql = "SELECT COUNT(*) FROM event" + room.where() + " AND KSOB NOT IN (13332, 4160)";
        const long long before = root->count(sql);
        return waitFor([&] { return root->count(sql) > before + 5; }, limit);
    }

    // The room's login locked and its connection killed: it cannot come back until unlocked.
    void cutOff(const Room& room, bool cut)
    {
        for (const char* host : {"127.0.0.1", "localhost"})
            root->query("ALTER USER '" + room.user + "'@'" + host + "' ACCOUNT " + (cut ? "LOCK" : "UNLOCK"));
        if (!cut)
            return;
        for (const auto& row :
             root->query("SELECT ID FROM information_schema.PROCESSLIST WHERE USER='" + room.user + "'"))
            root->query("KILL CONNECTION " + row[0]);
    }

    TempDir top;
    PrivateDb db{top.file("db"), top.file("devdb.out")};
    int port = 0;
    std::unique_ptr<Client> root;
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
                for (const auto& r : root->query(
                         sql + " WHERE TabNum = '" + tab + "'" +
                         (std::string(what) == "status" ? " AND KSOB NOT IN (13332, 4160)" : "") + " ORDER BY id")) {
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
        EXPECT_EQ(root->count("SELECT COUNT(*) FROM recorder_seq WHERE server='" + id.substr(0, id.find('\n')) + "'"),
                  1);
    }
    EXPECT_EQ(root->count("SELECT COUNT(*) FROM recorder_seq"), static_cast<long long>(rooms.size()));
}

INSTANTIATE_TEST_SUITE_P(Rooms, SharedDatabase, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Servers"; });

}  // namespace
}  // namespace qel
