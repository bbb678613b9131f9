// The real qel-server, headless, against simulated stations on 127.0.0.x, the private
// MariaDB and a monitor peer played by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/event_log_check.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kStations = 4;
constexpr int kWorkersPerStation = 6;
const char* const kSilent = "SILENT";

// A UDP socket on 127.0.0.1 with a port of the system's choice.
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
    LoopbackSocket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~LoopbackSocket() { ::close(fd); }
};

std::uint16_t freePort()
{
    LoopbackSocket s;
    return s.port;
}

std::int32_t intAt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        RawDb raw;
        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int st = 1; st <= kStations; ++st)
            for (int i = 1; i <= kWorkersPerStation; ++i) {
                char tab[8];
                std::snprintf(tab, sizeof tab, "%03d%03d", st, i);
                workers.insert(tab);
                insert +=
                    "('" + std::string(tab) + "', " + std::to_string(st) + ", 10, 20, " + std::to_string(i) + "), ";
            }
        insert += std::string("('") + kSilent + "', 2, 10, 20, 99), ";
        // Rows a careless edit of WORKER may leave: never polled, never a crash.
        insert += "('odd001', 'x', NULL, '', ' -5'), ('odd002', NULL, '7', '8', '9'), ('odd003', '250', '1', '1', '1')";
        workers.insert(kSilent);
        raw.exec(insert);

        // Stations on their own addresses, clear of the server's port on every address.
        const std::uint16_t stationPort = freePort();
        std::string hostab = "# simulated charging room\r\n";
        for (int st = 1; st <= kStations; ++st)
            hostab += std::to_string(st) + "  127.0.0." + std::to_string(60 + st) + "  " + std::to_string(stationPort) +
                      "\r\n";
        writeFileBytes(dir.file("stations.txt"), hostab);
        // The server's table also lists a station that nobody plays: frames to it go nowhere.
        hostab += "9  127.0.0.99  " + std::to_string(stationPort) + "\r\n";
        writeFileBytes(dir.file("hostab.txt"), hostab);

        // ddport.sbp as the configuration dialog saves it.
        ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) {
            useDevDb(s);
            s.pollPeriod = 5;
            s.autoCharge = true;
            s.repeatChargeMin = "1";
            // A state recording within the first minute: this minute, or the next one when
            // this one is over before the recording timer's first tick.
            const std::time_t now = std::time(nullptr);
            char minute[2][8];
            for (int k = 0; k < 2; ++k) {
                const std::time_t t = now + 60 * k;
                std::tm tm{};
                localtime_r(&t, &tm);
                std::strftime(minute[k], sizeof minute[k], "%H:%M", &tm);
            }
            s.stateTime = {minute[0], minute[1], "", ""};
        }));

        serverPort = freePort();
        monitorPort = freePort();

        ASSERT_TRUE(stations.start(
            stationsCommand(devDbEnv(), {"--hostab", dir.file("stations.txt"), "--phase-seconds", "1", "--phase-polls",
                                         "1", "--waiting-polls", "3", "--silent", kSilent, "--seed", "7", "--verbose",
                                         "--quiet", "--duration", "150",
                                         // faults on purpose: the server must take them in its stride
                                         "--fault-bad-crc", "0.02", "--fault-unknown-tabnum", "0.02", "--fault-split",
                                         "0.05", "--fault-double", "0.05"}),
            dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(waitFor([&] { return stationsOut().find("ready ") != std::string::npos; }, 20s)) << stationsOut();

        ASSERT_TRUE(server.start({QEL_BINARY_DIR "/src/qel-serverd", "--headless", "--dir", dir.path(),
                                  "--station-port", std::to_string(serverPort), "--monitor-port",
                                  std::to_string(monitorPort), "--monitor-peer-port", std::to_string(peer.port),
                                  "--shutdown-command", "true", "--metrics-file", dir.file("qel.prom")},
                                 dir.path(), dir.file("server.err")));
    }

    std::string stationsOut() const { return readFileBytes(dir.file("stations.out")); }
    std::string serverLog() const { return readFileBytes(dir.file("svreport.txt")); }

    // Waits for a condition while taking in the notifications; the processes run on
    // their own timers, so this is the one place where the test waits for time to pass.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            drainPeer();
            if (done())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        drainPeer();
        return done();
    }

    void drainPeer()
    {
        std::uint8_t buf[2048];
        for (;;) {
            const ssize_t n = ::recv(peer.fd, buf, sizeof buf, 0);
            if (n < 0)
                break;
            notifications.emplace_back(buf, buf + n);
        }
    }

    std::string scalar(const std::string& sql)
    {
        RawDb raw;
        return raw.scalar(sql);
    }
    int count(const std::string& where) { return std::stoi(scalar("SELECT COUNT(*) FROM " + where)); }

    // Visits per worker: the C1 frames each station saw for it (polls and record requests).
    std::map<std::string, int> visits()
    {
        std::map<std::string, int> v;
        static const std::regex rx(R"(rx st=\d+ class=C1 code=9[234] tab=(\S+))");
        const std::string out = stationsOut();
        for (std::sregex_iterator it(out.begin(), out.end(), rx), end; it != end; ++it)
            ++v[(*it)[1]];
        return v;
    }

    void sendMonitorRecord(std::uint32_t code, const char* tab)
    {
        std::vector<std::uint8_t> r(204, 0);
        const auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, 0xA5B7);
        std::memcpy(&r[4], tab, 6);
        put(28, code);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(monitorPort);
        ::sendto(peer.fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    TempDir dir;
    LoopbackSocket peer;  // the monitor client's end: notifications arrive here
    std::uint16_t serverPort = 0, monitorPort = 0;
    std::set<std::string> workers;
    std::vector<std::vector<std::uint8_t>> notifications;
    ChildProcess stations, server;
};

TEST_F(ServerEndToEnd, PollsRecordsRelaysAndStopsCleanly)
{
    // Start-up: logged, the start event recorded.
    ASSERT_TRUE(waitFor([&] { return count("event WHERE KSOB = 16385 AND TabNum = 'TARNEX'") == 1; }, 30s))
        << serverLog() << readFileBytes(dir.file("server.err"));
    for (const char* line :
         {"Start  Programm \r\n", "Monitor-socet OK \r\n", "QEL-socet OK \r\n", "MySQL-server OK \r\n"})
        EXPECT_NE(serverLog().find(line), std::string::npos) << line;

    // Every worker is visited once per poll cycle.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto v = visits();
            if (v.size() != workers.size())
                return false;
            for (const auto& [tab, n] : v)
                if (n < 3)
                    return false;
            return true;
        },
        60s))
        << stationsOut().substr(0, 3000);
    {
        const auto v = visits();
        int lo = 1 << 30, hi = 0;
        for (const auto& [tab, n] : v) {
            EXPECT_TRUE(workers.count(tab)) << tab;
            lo = std::min(lo, n);
            hi = std::max(hi, n);
        }
        EXPECT_LE(hi - lo, 1) << "visits differ between workers";
    }

    // Status changes become event rows; charge and discharge records their rows.
    ASSERT_TRUE(waitFor(
        [&] { return count("accumch") > 0 && count("accumdis") > 0 && count("event WHERE KSOB = 13332") > 0; }, 60s))
        << "accumch " << count("accumch") << " accumdis " << count("accumdis");
    EXPECT_GT(count("event WHERE KSOB NOT IN (16385, 16384, 4160, 13332)"), 0);
    EXPECT_GT(count("battchrep"), 0);
    EXPECT_GT(count("battdisrep"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT TabNum FROM BATTALL GROUP BY TabNum HAVING COUNT(*) > 1) d"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM BATTALL"), scalar("SELECT COUNT(DISTINCT TabNum) FROM BATTALL"));
    EXPECT_EQ(count("accumch a WHERE NOT EXISTS (SELECT 1 FROM BATTALL b WHERE b.TabNum = a.TabNum)"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM accumch WHERE ST < 1 OR ST > 4 OR UCH <> 10 OR BRIG <> 20"), "0");

    // The silent worker is reported once, and only once, however long it stays silent.
    ASSERT_TRUE(waitFor([&] { return visits()[kSilent] >= 6; }, 60s));
    EXPECT_EQ(count(std::string("event WHERE KSOB = 4160 AND TabNum = '") + kSilent + "'"), 1);
    EXPECT_EQ(count("event WHERE KSOB = 4160"), 1);

    // Status notifications reach the monitor client.
    int statuses = 0, silentReports = 0;
    for (const auto& n : notifications)
        if (n.size() == 220 && intAt(n, 0) == 0xA5B6) {
            ++statuses;
            if (intAt(n, 48) == 0x1040)
                ++silentReports;
        }
    EXPECT_GT(statuses, static_cast<int>(workers.size()));
    EXPECT_EQ(silentReports, 1);

    // Monitor datagrams of any length and content are taken in without harm...
    for (std::size_t len : {0u, 1u, 100u, 203u, 205u, 2000u}) {
        std::vector<std::uint8_t> junk(len, 0xA5);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(monitorPort);
        ::sendto(peer.fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    sendMonitorRecord(0x7777, "junk00");  // an unknown code: nothing becomes pending
    // ...and a monitor command record reaches every station as a charge control.
    sendMonitorRecord(2, "123aaa");
    static const std::regex cmd(R"(cmd st=(\d+) class=79 code=A1 p1=0 p2=101 tab=123aaa)");
    ASSERT_TRUE(waitFor(
        [&] {
            std::set<std::string> reached;
            const std::string out = stationsOut();
            for (std::sregex_iterator it(out.begin(), out.end(), cmd), end; it != end; ++it)
                reached.insert((*it)[1]);
            return reached.size() == kStations;
        },
        10s))
        << readFileBytes(dir.file("server.err")) << serverLog();
    EXPECT_TRUE(server.running());
    // The odd WORKER rows were never polled or recorded (but for the state events of every directory entry).
    EXPECT_EQ(count("event WHERE TabNum LIKE 'odd%' AND KSOB NOT IN (20480, 20481, 20482)"), 0);
    EXPECT_EQ(visits().count("odd001") + visits().count("odd002") + visits().count("odd003"), 0u);

    // The state recording of the time set for this minute: a state event for each of the 28
    // directory entries, then a statistics row for each answering worker, personnel numbers
    // padded to eight characters.
    ASSERT_TRUE(waitFor([&] { return count("statcell") > 0; }, 60s)) << serverLog();
    // Both minutes may fire; the statistics rows follow their events a tick later.
    int stateEvents = 0;
    waitFor(
        [&] {
            stateEvents = count("event WHERE KSOB IN (20480, 20481, 20482)");
            return stateEvents % 28 == 0 && count("statcell WHERE IndNum = '001001  '") == stateEvents / 28;
        },
        30s);
    EXPECT_TRUE(stateEvents == 28 || stateEvents == 56) << stateEvents;
    EXPECT_EQ(count("event WHERE KSOB IN (20480, 20481, 20482) AND LENGTH(TabNum) <> 8"), 0);
    EXPECT_EQ(count("event WHERE KSOB IN (20480, 20481, 20482) AND TabNum = 'odd003  '"), stateEvents / 28);
    EXPECT_EQ(count("statcell WHERE LENGTH(IndNum) <> 8"), 0);
    EXPECT_EQ(count("statcell WHERE IndNum = '001001  '"), stateEvents / 28);

    // The metrics file: every polled cell visited in each cycle, each station entry listed.
    ASSERT_TRUE(waitFor(
        [&] { return readFileBytes(dir.file("qel.prom")).find("qel_poll_cycles_total") != std::string::npos; }, 20s));
    const std::string metrics = readFileBytes(dir.file("qel.prom"));
    EXPECT_NE(metrics.find("\nqel_db_connected 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nqel_poll_last_cycle_visits 25\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("qel_station_frames_total{slot=\"4\",station=\"9\",address=\"127.0.0.99:"),
              std::string::npos)
        << metrics;

    // SIGUSR1: the station link table on standard error, the server runs on.
    server.kill(SIGUSR1);
    // Station 9 serves no worker: it got the monitor command's broadcast and never said a word.
    static const std::regex unplayed(R"(links: +4 +9 +127\.0\.0\.99:\d+ +[1-9]\d* +0 +0 +- +- +-)");
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string err = readFileBytes(dir.file("server.err"));
            return std::regex_search(err, unplayed);
        },
        10s))
        << readFileBytes(dir.file("server.err")).substr(0, 4000);
    {
        const std::string err = readFileBytes(dir.file("server.err"));
        EXPECT_NE(err.find("links: SLOT  ST  HOST:PORT"), std::string::npos);
        static const std::regex played(R"(links: +0 +1 +127\.0\.0\.61:\d+ +[1-9]\d* +[1-9]\d* +\d+ +\d+\.\d)");
        EXPECT_TRUE(std::regex_search(err, played)) << err.substr(0, 4000);
    }
    EXPECT_TRUE(server.running());

    // SIGTERM ends it like a confirmed exit.
    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(15s));
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_NE(serverLog().find("Exit  Programm \r\n"), std::string::npos);
    EXPECT_EQ(eventLogFault(serverLog()), "") << serverLog();  // a whole day's log, as other programs read it
    EXPECT_EQ(count("event WHERE KSOB = 16384 AND TabNum = 'TARNEX'"), 1);
}

}  // namespace
}  // namespace qel
