// A server started while its database is away polls from the start with the cells of the
// last directory it loaded, keeps what the stations report in the spool, and writes it
// all once the database is there; and a standard error nobody reads does not hold it up.
// And a database that comes only after the start-up gave up on it is taken once, however
// long its directory stays unreadable. The real binary, the simulated stations' ledger
// and a private MariaDB the test stops and starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/directory_copy.h"
#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/event_log_check.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kStations = 2;
constexpr int kWorkersPerStation = 10;

class DatabaseAwayAtStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.run("up"), 0) << readFileBytes(dir.file("devdb.out"));
        dbPort = db.port();
        ASSERT_GT(dbPort, 0);
        DirectoryRows rows;
        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int st = 1; st <= kStations; ++st)
            for (int k = 1; k <= kWorkersPerStation; ++k) {
                char tab[8];
                std::snprintf(tab, sizeof tab, "%03d%03d", st, k);
                const std::string n = std::to_string(rows.size() + 1);
                rows.push_back({n, tab, std::to_string(st), "1", "1", std::to_string(k)});
                insert += std::string(rows.size() == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                          ", 1, 1, " + std::to_string(k) + ")";
            }
        ASSERT_TRUE(db.query(insert));
        // The copy a server that ran here before left behind.
        std::string why;
        ASSERT_TRUE(WriteDirectoryCopy(dir.file("qel-workers.txt"), rows, why)) << why;
        ASSERT_EQ(db.run("stop"), 0);

        // Every answer changes a cell's NSP bits: every answer is a status change to record.
        const std::string stationPort = std::to_string(freeUdpPort("127.0.0.61"));
        ASSERT_TRUE(stations.start(
            stationsCommand({"--count", std::to_string(kStations), "--base-address", "127.0.0.61", "--port",
                             stationPort, "--workers-per-station", std::to_string(kWorkersPerStation), "--write-hostab",
                             dir.file("hostab.txt"), "--nsp-change", "1", "--seed", "7", "--quiet", "--ledger",
                             dir.file("ledger.txt")}),
            dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));
        ASSERT_TRUE(writeServerConfig(dir.path()));
    }

    void TearDown() override
    {
        server.kill(SIGKILL);
        stations.kill(SIGKILL);
        db.run("down");
    }

    std::size_t statusesSent() const
    {
        std::size_t n = 0;
        for (const auto& [tab, sent] : readStationsLedger(dir.file("ledger.txt")).statuses)
            n += sent.size();
        return n;
    }

    std::size_t logged(const std::string& text) const
    {
        return occurrences(readFileBytes(dir.file("svreport.txt")), text);
    }

    // The status document's server reason, or "" when it does not answer.
    static std::string serverReason(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string request = "GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n";
            if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
                char buf[4096];
                for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                    answer.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        const std::size_t at = answer.find("\"reason\":\"");
        return at == std::string::npos ? std::string() : answer.substr(at + 10, answer.find('"', at + 10) - at - 10);
    }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    int dbPort = 0;
    ChildProcess stations, server;
};

TEST_F(DatabaseAwayAtStart, ItPollsFromTheStartAndWritesEverythingOnceTheDatabaseIsThere)
{
    // Standard error is a pipe that is already full and that nobody reads.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string filler(4096, 'x');
    while (::write(pipeFds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(pipeFds[1], F_SETFL, 0);  // the server's writes to it would block
    ASSERT_TRUE(
        server.start(serverdCommand(dir.path()), dir.path(), dir.file("server.out"), privateDbEnv(db), pipeFds[1]));
    ::close(pipeFds[1]);

    // Polled within seconds of the start, although no attempt reaches the database.
    ASSERT_TRUE(waitFor([&] { return statusesSent() >= 40; }, 20s)) << readFileBytes(dir.file("svreport.txt"));

    // The database comes; the next attempt finds it, and what waited is written.
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(waitFor(
        [&] { return readFileBytes(dir.file("svreport.txt")).find("MySQL-server OK") != std::string::npos; }, 40s))
        << readFileBytes(dir.file("svreport.txt"));
    // The log as other programs read it: ASCII only, the start-up lines one after
    // another, and nothing but the server's fixed messages and the lines an operator
    // must act on.
    const std::string log = readFileBytes(dir.file("svreport.txt"));
    EXPECT_EQ(eventLogFault(log), "") << log;
    std::vector<std::string> messages;
    std::string why;
    ASSERT_TRUE(eventLogMessages(log, messages, why)) << why;
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
              (std::vector<std::string>{"Start  Programm", "Monitor-socet OK", "QEL-socet OK", "MySQL-server OK"}));
    const std::size_t sentBefore = statusesSent();
    ASSERT_TRUE(waitFor([&] { return statusesSent() >= sentBefore + 40; }, 20s));
    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(20s));
    stations.kill(SIGTERM);
    ASSERT_TRUE(stations.wait(20s));

    // Every status the stations sent is in the event table, once and in order.
    const StationsLedger ledger = readStationsLedger(dir.file("ledger.txt"));
    const std::size_t compared = expectStatusesRecorded(ledger, [&](const std::string& sql) {
        const PrivateDb::Answer answer = db.query(sql);
        EXPECT_TRUE(answer) << sql;
        return answer.rows;
    });
    EXPECT_GE(compared, 80u);
}

TEST_F(DatabaseAwayAtStart, ADatabaseThatComesAfterTheStartUpGaveUpIsTakenOnce)
{
    // The first start ever (no copy), and the directory unreadable once the database comes.
    std::remove(dir.file("qel-workers.txt").c_str());
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(db.query("RENAME TABLE WORKER TO WORKER_away"));
    ASSERT_EQ(db.run("stop"), 0);
    const int httpPort = freeTcpPort();
    ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--http-port", std::to_string(httpPort)}), dir.path(),
                             dir.file("server.out"), privateDbEnv(db)));

    // Six attempts, about 80 s; then the status says why nothing is polled.
    ASSERT_TRUE(waitFor([&] { return logged("MySQL-server ERROR") == 1; }, 150s))
        << readFileBytes(dir.file("svreport.txt"));
    EXPECT_TRUE(waitFor(
        [&] {
            return serverReason(httpPort) == "no directory to poll from: the database is away and there is no copy";
        },
        20s))
        << serverReason(httpPort);

    // The database comes: said once, one start event, the unreadable directory told once.
    ASSERT_EQ(db.run("start"), 0);
    ASSERT_TRUE(waitFor([&] { return logged("MySQL-server OK") >= 1; }, 30s))
        << readFileBytes(dir.file("svreport.txt"));
    EXPECT_TRUE(waitFor(
        [&] { return serverReason(httpPort).rfind("no directory to poll from: WORKER not read: 1146 ", 0) == 0; }, 20s))
        << serverReason(httpPort);
    // A window in which a late arrival taken at each second's tick would be said again
    // a dozen times over.
    std::this_thread::sleep_for(15s);
    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(20s));
    EXPECT_EQ(logged("MySQL-server OK"), 1u) << readFileBytes(dir.file("svreport.txt"));
    // Nothing waited (no cell was polled) and no "LOST" was said: the late "MySQL-server OK"
    // alone ends the outage.
    EXPECT_EQ(logged("MySQL-server BACK, "), 0u);
    const PrivateDb::Answer rows = db.query("SELECT COUNT(*) FROM event WHERE KSOB = 16385 AND TabNum = 'TARNEX'");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows.rows, (std::vector<std::vector<std::string>>{{"1"}}));
    const std::string reports = readFileBytes(dir.file("server.out"));
    const std::size_t told = occurrences(reports, "GetWorkTABAL");
    EXPECT_EQ(told, 1u) << reports;
}

}  // namespace
}  // namespace qel
