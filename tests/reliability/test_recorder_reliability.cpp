// An operator's bad night, on the real binary: the database stopped, killed, frozen, and
// the server itself killed while the database was away. The simulated stations keep a
// ledger of every record and every status change they sent; afterwards every one of them
// must be in the tables exactly once, in order per worker, and the polls must have gone
// on at their pace throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kStations = 3;
constexpr int kWorkersPerStation = 60;  // more than a cycle's 56 sweeps: every sweep sends to every station
// A record sent this close before the server was killed may never have been read by it.
constexpr long long kDoubtMs = 300;

long long wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class RecorderReliability : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.run("up"), 0);
        dbPort = db.port();
        ASSERT_GT(dbPort, 0);
        // The server connects with port 0: the client library takes this one.
        ::setenv("MYSQL_TCP_PORT", std::to_string(dbPort).c_str(), 1);

        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int st = 1; st <= kStations; ++st)
            for (int i = 1; i <= kWorkersPerStation; ++i) {
                char tab[8];
                std::snprintf(tab, sizeof tab, "%02d%04d", st, i);
                tabs.push_back(tab);
                insert += std::string(st == 1 && i == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                          ", 1, 1, " + std::to_string(i) + ")";
            }
        ASSERT_TRUE(db.query(insert));  // the workers must be there, or nothing below means anything

        const std::string stationPort = std::to_string(freeUdpPort("127.0.0.91"));
        std::string hostab;
        for (int st = 1; st <= kStations; ++st)
            hostab += std::to_string(st) + "  127.0.0." + std::to_string(90 + st) + "  " + stationPort + "\r\n";
        writeFileBytes(dir.file("hostab.txt"), hostab);
        ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) {
            s.pollPeriod = 5;
            s.autoCharge = true;
            s.repeatChargeMin = "1";
        }));
        ASSERT_TRUE(
            stations.start(stationsCommand(db, {"--hostab", dir.file("hostab.txt"), "--phase-seconds", "1",
                                                "--phase-polls", "1", "--waiting-polls", "2", "--nsp-change", "0.2",
                                                "--seed", "11", "--quiet", "--ledger", dir.file("ledger.txt")}),
                           dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));
        serverArgs = serverdCommand(dir.path(), {"--metrics-file", dir.file("qel.prom")});
        startServer();
    }

    void TearDown() override
    {
        server.kill(SIGKILL);
        stations.kill(SIGKILL);
        db.run("down");
    }

    void startServer()
    {
        ASSERT_TRUE(server.start(serverArgs, dir.path(), dir.file("server.err." + std::to_string(serverStarts++))));
    }

    std::string metric(const std::string& name)
    {
        const std::string text = readFileBytes(dir.file("qel.prom"));
        const std::size_t at = text.find("\n" + name + " ");
        return at == std::string::npos
                   ? ""
                   : text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2);
    }

    // Records keep arriving: the charges recorded grow by some within the time given.
    bool recording(std::chrono::seconds limit)
    {
        const long long before = db.number("SELECT COUNT(*) FROM accumch");
        return waitFor([&] { return db.number("SELECT COUNT(*) FROM accumch") > before + 2; }, limit);
    }

    void pause(std::chrono::seconds s) { std::this_thread::sleep_for(s); }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    int dbPort = 0;
    std::vector<std::string> tabs;
    std::vector<std::string> serverArgs;
    int serverStarts = 0;
    ChildProcess stations, server;
    std::vector<std::pair<long long, long long>> serverDown;  // wall-clock spans without a server
};

TEST_F(RecorderReliability, NothingIsLostOrWrittenTwiceWhateverHappensToTheDatabase)
{
    ASSERT_TRUE(recording(60s)) << readFileBytes(dir.file("svreport.txt"));

    // Stopped for 30 s and started again.
    ASSERT_EQ(db.run("stop"), 0);
    pause(30s);
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(recording(30s));

    // Killed, and started again.
    ASSERT_EQ(::kill(db.pid(), SIGKILL), 0);
    pause(10s);
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(recording(30s));

    // Frozen for a minute.
    const int frozen = db.pid();
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    pause(60s);
    ::kill(frozen, SIGCONT);
    ASSERT_TRUE(recording(40s));

    // The server killed while the database is away, started again before it comes back.
    ASSERT_EQ(db.run("stop"), 0);
    pause(5s);
    const long long killedAt = wallMs();
    server.kill(SIGKILL);
    server.wait(10s);
    ::kill(stations.pid(), SIGUSR1);  // the new server knows nothing of the statuses
    startServer();
    pause(5s);
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(recording(90s)) << readFileBytes(dir.file("svreport.txt"));
    const long long restartedAt = wallMs();
    pause(5s);

    // Everything written, then the end of the night.
    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(30s));
    stations.kill(SIGTERM);
    stations.wait(10s);

    // The ledger, per worker.
    StationsLedger ledger = readStationsLedger(dir.file("ledger.txt"));
    LedgerByWorker& sentStatus = ledger.statuses;
    LedgerByWorker& sentCharge = ledger.charges;
    LedgerByWorker& sentDischarge = ledger.discharges;
    const auto& gaps = ledger.gaps;
    const auto doubtful = [&](long long ms) { return ms >= killedAt - kDoubtMs && ms <= killedAt; };
    // The rows must be the ledger's entries, in order, each once; only a doubtful entry may be missing.
    const auto compare = [&](const std::string& what, const std::string& tab, const std::vector<LedgerEntry>& sent,
                             const std::vector<std::vector<std::string>>& rows) {
        std::size_t r = 0;
        int missing = 0;
        for (const LedgerEntry& e : sent) {
            std::string row;
            if (r < rows.size()) {
                for (const std::string& v : rows[r])
                    row += (row.empty() ? "" : " ") + v;
            }
            if (r < rows.size() && row == e.what) {
                ++r;
            } else if (doubtful(e.ms)) {
                ++missing;
            } else {
                ADD_FAILURE() << what << " of " << tab << ": sent " << e.what << " at " << e.ms << ", the table has "
                              << (r < rows.size() ? row : "nothing more") << " there";
                return std::size_t{0};
            }
        }
        EXPECT_EQ(r, rows.size()) << what << " of " << tab << ": rows nobody sent (or twice)";
        EXPECT_LE(missing, 2) << what << " of " << tab;
        return sent.size();
    };
    std::size_t statuses = 0, charges = 0, discharges = 0;
    for (const std::string& tab : tabs) {
        const std::string where = " WHERE TabNum = '" + tab + "'";
        statuses += compare("status", tab, sentStatus[tab], db.query(recordedStatusesQuery(tab)).rows);
        charges +=
            compare("charge", tab, sentCharge[tab], db.query("SELECT KZR FROM accumch" + where + " ORDER BY id").rows);
        discharges += compare("discharge", tab, sentDischarge[tab],
                              db.query("SELECT IDIS, TDIS FROM accumdis" + where + " ORDER BY id").rows);
    }
    EXPECT_GT(statuses, 500u);
    EXPECT_GT(charges, 50u);
    EXPECT_GT(discharges, 50u);

    // The polls went on at their pace, but for the time the server was down.
    for (const auto& [ms, gap] : gaps) {
        const bool whileDown = ms >= killedAt && ms - gap <= restartedAt;
        if (!whileDown)
            ADD_FAILURE() << "a gap of " << gap << " ms between two sweeps, ending at " << ms;
    }
    const std::string log = readFileBytes(dir.file("svreport.txt"));
    const std::size_t lost = occurrences(log, "MySQL-server LOST");
    EXPECT_GE(lost, 4u) << log;
    RecordProperty("statuses", static_cast<int>(statuses));
    RecordProperty("charges", static_cast<int>(charges));
    RecordProperty("discharges", static_cast<int>(discharges));
    std::printf("sent and recorded: %zu status changes, %zu charge records, %zu discharge records\n", statuses, charges,
                discharges);
}

}  // namespace
}  // namespace qel
