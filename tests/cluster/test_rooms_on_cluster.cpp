// Three lamp rooms on the private cluster (scripts/dev-cluster, started for the suite by
// tests/cluster/run_with_cluster.sh): three real servers, each with its own simulated
// stations and their ledger, each preferring another node (--db-hosts). The node room 1
// writes to is killed -9 and started again; then the node room 2 writes to is frozen for
// 30 s. Each move is told within 10 s; afterwards every status change, charge and
// discharge each room's stations sent is in the tables of every node exactly once, in
// order; the nodes' tables agree (CHECKSUM TABLE); and no two of a server's sweeps were
// more than 150 ms apart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>

#include "cluster/cluster_env.h"
#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

// More workers than a cycle has sweeps (56): every sweep sends to the station, so a gap
// between two of the server's datagrams is a gap between sweeps.
constexpr int kWorkersPerStation = 60;
// Besides the room count, this is the number of recorder_seq rows expected at the end. The host
// rotation in SetUp is written for exactly three nodes.
constexpr int kRooms = 3;

// This is the "address:port" form the server uses in its log lines and in the host label of
// qel.prom, so the tests compare it directly.
std::string nodeHost(int node)
{
    return "127.0.0.1:" + std::to_string(clusterEnv().port(node));
}

// Holds one lamp room: its own directory, the personnel numbers of its single station, and the
// station simulator and server it runs as child processes.
struct Room {
    int number = 0;
    std::string dir;
    std::vector<std::string> tabs;
    ChildProcess stations, server;

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string log() const { return readFileBytes(file("svreport.txt")); }
    // Rereads the whole svreport.txt on each call, so a count always reflects everything logged so
    // far.
    std::size_t logCount(const std::string& text) const { return occurrences(log(), text); }
    // Builds an IN clause over the room's numbers. Tabs {"010001", "010002"} give " WHERE TabNum
    // IN ('010001', '010002')".
    std::string where() const
    {
        std::string in;
        for (const std::string& t : tabs)
            in += (in.empty() ? "'" : ", '") + t + "'";
        return " WHERE TabNum IN (" + in + ")";
    }
};

class RoomsOnCluster : public ::testing::Test {
protected:
    // The tables are emptied through node 1 and the deletes replicate. Rooms, workers and stations
    // must all exist before the servers start.
    void SetUp() override
    {
        ASSERT_FALSE(clusterEnv().values.empty()) << "no cluster env (run through tests/cluster/run_with_cluster.sh)";
        ASSERT_TRUE(allThreeSynced());
        Node first(1);
        for (const char* t : {"event", "statcell", "accumch", "battchrep", "accumdis", "battdisrep", "BATTALL",
                              "WORKER", "recorder_seq"})
            first.exec(std::string("DELETE FROM ") + t);
        std::string workers = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int r = 1; r <= kRooms; ++r) {
            Room& room = *rooms.emplace_back(std::make_unique<Room>());
            room.number = r;
            room.dir = top.file("room" + std::to_string(r));
            std::filesystem::create_directory(room.dir);
            const int st = r;  // one station a room, numbered as the room
            // Picks a free UDP port for the room's station simulator.
            const std::string stationPort = std::to_string(freeUdpPort("127.0.0.1"));
            writeFileBytes(room.file("hostab.txt"),
                           std::to_string(st) + "  127.0.0." + std::to_string(140 + st) + "  " + stationPort + "\r\n");
            for (int i = 1; i <= kWorkersPerStation; ++i) {
                char tab[16];
                // Station 2, worker 7 gives "020007". The station prefix keeps every room's
                // numbers distinct.
                std::snprintf(tab, sizeof tab, "%02d%04d", st, i);
                room.tabs.push_back(tab);
                // Only the very first tuple (room 1, worker 1) has no leading comma, so all 180
                // rows form one valid VALUES list.
                workers += std::string(r == 1 && i == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                           ", 1, 1, " + std::to_string(i) + ")";
            }
            // A binary of its own: one executable runs once on a machine.
            std::filesystem::copy_file(QEL_BINARY_DIR "/src/qel-serverd", room.file("qel-serverd"));
            ASSERT_TRUE(writeServerConfig(room.dir, [&](LiveSettings& s) {
                s.pollPeriod = 5;
                s.autoCharge = true;
                s.repeatChargeMin = "1";
            }));
        }
        // All workers go in with a single insert, before any station or server starts.
        first.exec(workers);

        // The station simulators log in to node 3, the one node no fault touches.
        DevDbEnv login;
        login.port = static_cast<int>(clusterEnv().port(3));
        login.user = clusterEnv().values.at("QEL_DB_USER");
        login.password = clusterEnv().values.at("QEL_DB_PASSWORD");
        // Each room gets its own seed (41, 42, 43) and its own ledger, which the final comparison
        // reads back.
        for (const auto& room : rooms)
            ASSERT_TRUE(room->stations.start(
                stationsCommand(login,
                                {"--hostab", room->file("hostab.txt"), "--phase-seconds", "1", "--phase-polls", "1",
                                 "--waiting-polls", "2", "--nsp-change", "0.2", "--seed",
                                 std::to_string(40 + room->number), "--quiet", "--ledger", room->file("ledger.txt")}),
                room->dir, room->file("stations.out")));
        // Servers start only once every simulator reports it is ready.
        for (const auto& room : rooms)
            ASSERT_TRUE(stationsReady(room->file("stations.out"))) << readFileBytes(room->file("stations.out"));
        // Room r prefers node r, then the ones after it.
        for (const auto& room : rooms) {
            const int r = room->number;
            // Room 1 lists nodes 1,2,3; room 2 lists 2,3,1; room 3 lists 3,1,2.
            const std::string hosts = nodeHost(r) + "," + nodeHost(r % 3 + 1) + "," + nodeHost((r + 1) % 3 + 1);
            std::vector<std::string> argv =
                serverdCommand(room->dir, {"--db-hosts", hosts, "--metrics-file", room->file("qel.prom")});
            // Runs the room's own copy of the binary rather than the shared build output.
            argv[0] = room->file("qel-serverd");
            ASSERT_TRUE(room->server.start(argv, room->dir, room->file("server.err")));
        }
    }

    // Killing with SIGKILL leaves nothing to flush. Thawing every node, ignoring the exit code,
    // keeps a node frozen by a failed run from blocking the next test.
    void TearDown() override
    {
        for (const auto& room : rooms) {
            room->server.kill(SIGKILL);
            room->stations.kill(SIGKILL);
        }
        for (int n = 1; n <= 3; ++n)
            devCluster("thaw " + std::to_string(n));
    }

    // The room's status changes keep arriving (read on node 3, which no fault touches).
    bool recording(Room& room, std::chrono::seconds limit)
    {
        Node reader(3);
        // Rows with these two KSOB codes are left out of the count.
        const std::string sql = "SELECT COUNT(*) FROM event" + room.where() + " AND KSOB NOT IN (13332, 4160)";
        const long long before = std::atoll(reader.scalar(sql).c_str());
        // Succeeds once more than five rows beyond the starting count have appeared within the
        // limit.
        return waitFor([&] { return std::atoll(reader.scalar(sql).c_str()) > before + 5; }, limit);
    }

    // The node the room writes to goes (command); the room tells the loss within 10 s and
    // goes on at another node.
    void takeAway(Room& room, int node, const char* command)
    {
        SCOPED_TRACE(std::string(command) + " node " + std::to_string(node));
        // Counts are taken before the fault, so only LOST and BACK lines written after it count.
        const std::size_t lost = room.logCount("MySQL-server LOST"), back = room.logCount("MySQL-server BACK on ");
        const auto goneAt = std::chrono::steady_clock::now();
        ASSERT_EQ(devCluster(std::string(command) + " " + std::to_string(node)), 0);
        EXPECT_TRUE(waitFor([&] { return room.logCount("MySQL-server LOST") > lost; }, 10s)) << room.log();
        const auto toldAt = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor([&] { return room.logCount("MySQL-server BACK on ") > back; }, 30s)) << room.log();
        const auto ms = [&](std::chrono::steady_clock::time_point t) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - goneAt).count());
        };
        std::printf("room %d, node %d %s: LOST in the log after %lld ms, BACK after %lld ms\n", room.number, node,
                    command, ms(toldAt), ms(std::chrono::steady_clock::now()));
        const std::string log = room.log();
        // The latest BACK line is the one written for this fault. It ends at the next newline, or
        // at the end of the log if there is none.
        const std::size_t at = log.rfind("MySQL-server BACK on ");
        ASSERT_NE(at, std::string::npos);
        const std::string line = log.substr(at, log.find('\n', at) - at);
        // The trailing comma keeps a host whose port merely begins with the same digits from
        // matching.
        EXPECT_EQ(line.find(nodeHost(node) + ","), std::string::npos) << "back on the node that is away: " << line;
        // Every room, not only the one that moved, must keep recording after the fault.
        for (const auto& other : rooms)
            EXPECT_TRUE(recording(*other, 30s)) << "room " << other->number;
    }

    TempDir top;
    std::vector<std::unique_ptr<Room>> rooms;
};

TEST_F(RoomsOnCluster, ANodeKilledAndAnotherFrozenLoseNothingAndWriteNothingTwice)
{
    // Before any fault, each room must record, name its preferred node in the log, and show that
    // node connected in its metrics within 15 s.
    for (const auto& room : rooms) {
        ASSERT_TRUE(recording(*room, 60s)) << room->log() << readFileBytes(room->file("server.err"));
        EXPECT_NE(room->log().find("MySQL-server: records go to " + nodeHost(room->number)), std::string::npos)
            << room->log();
        EXPECT_TRUE(waitFor(
            [&] {
                return readFileBytes(room->file("qel.prom"))
                           .find("\nqel_db_connected{host=\"" + nodeHost(room->number) + "\"} 1\n") !=
                       std::string::npos;
            },
            15s))
            << readFileBytes(room->file("qel.prom"));
    }

    // Node 1 is started again before node 2 is frozen, so only one node is ever away at a time.
    takeAway(*rooms[0], 1, "kill");
    ASSERT_EQ(devCluster("start 1"), 0);
    // The 30 s freeze is timed from here, so takeAway's waiting counts toward it. If takeAway
    // takes longer, sleep_until returns at once.
    const auto frozenAt = std::chrono::steady_clock::now();
    takeAway(*rooms[1], 2, "freeze");
    std::this_thread::sleep_until(frozenAt + 30s);
    ASSERT_EQ(devCluster("thaw 2"), 0);
    ASSERT_TRUE(allThreeSynced());
    for (const auto& room : rooms)
        ASSERT_TRUE(recording(*room, 30s)) << "room " << room->number;

    // The end of the night: the polls stop and what the stations answered is written.
    for (const auto& room : rooms)
        room->server.kill(SIGTERM);
    for (const auto& room : rooms) {
        ASSERT_TRUE(room->server.wait(30s));
        room->stations.kill(SIGTERM);
        room->stations.wait(10s);
    }
    // The cluster must be synced again before any node's tables are compared.
    ASSERT_TRUE(allThreeSynced());

    std::string checksums;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        Node node(n);
        for (const auto& room : rooms) {
            SCOPED_TRACE("room " + std::to_string(room->number));
            const StationsLedger ledger = readStationsLedger(room->file("ledger.txt"));
            const auto rows = [&](const std::string& sql) { return node.query(sql); };
            const std::size_t statuses = expectStatusesRecorded(ledger, rows);
            EXPECT_GT(statuses, 100u);
            if (n == 1)
                std::printf("room %d: %zu status changes compared, %zu sweep gaps over 150 ms\n", room->number,
                            statuses, ledger.gaps.size());
            // Charges compare KZR and discharges compare "IDIS TDIS" for each worker, in id order,
            // against the ledger entries. A worker with no ledger entries must have no rows.
            for (const auto& [what, sent, sql] :
                 {std::tuple{"charge", &ledger.charges, "SELECT KZR FROM accumch"},
                  std::tuple{"discharge", &ledger.discharges, "SELECT IDIS, TDIS FROM accumdis"}}) {
                for (const std::string& tab : room->tabs) {
                    std::vector<std::string> written, expected;
                    for (const auto& r : node.query(std::string(sql) + " WHERE TabNum = '" + tab + "' ORDER BY id")) {
                        std::string row;
                        for (const std::string& v : r)
                            row += (row.empty() ? "" : " ") + v;
                        written.push_back(row);
                    }
                    if (const auto it = sent->find(tab); it != sent->end())
                        for (const LedgerEntry& e : it->second)
                            expected.push_back(e.what);
                    EXPECT_EQ(written, expected) << what << " of " << tab;
                }
            }
            // Gaps come from the ledger, not the node, so they are reported once, on the first
            // node.
            if (n == 1) {
                for (const auto& [ms, gap] : ledger.gaps)
                    ADD_FAILURE() << "room " << room->number << ": a gap of " << gap
                                  << " ms between two sweeps, ending at " << ms;
            }
        }
        // Each node's CHECKSUM TABLE result becomes one "table=sum" line per table, and every node
        // must match node 1.
        std::string mine;
        for (const auto& row : node.query("CHECKSUM TABLE event, statcell, accumch, battchrep, accumdis, battdisrep, "
                                          "BATTALL, WORKER, recorder_seq"))
            mine += row.at(0) + "=" + row.at(1) + "\n";
        if (n == 1)
            checksums = mine;
        else
            EXPECT_EQ(mine, checksums);
    }
    // Exactly kRooms rows are expected in recorder_seq, one for each room's server.
    EXPECT_EQ(Node(1).scalar("SELECT COUNT(*) FROM recorder_seq"), std::to_string(kRooms));
}

}  // namespace
}  // namespace qel
