// Whatever else arrives on the station port, the stations' answers are read: the real
// binary under a thousand empty datagrams a second from an address that is no station,
// every status change the simulated stations sent found in the event table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

TEST(HostileDatagrams, AThousandEmptyDatagramsASecondCrowdOutNoAnswer)
{
    ASSERT_TRUE(devDbEnv().found) << "private database not running";
    resetTables();
    RawDb raw;
    constexpr int kStations = 4, kWorkersPerStation = 15;
    std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
    for (int st = 1; st <= kStations; ++st)
        for (int k = 1; k <= kWorkersPerStation; ++k) {
            char tab[8];
            std::snprintf(tab, sizeof tab, "%03d%03d", st, k);
            insert += std::string(st == 1 && k == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                      ", 1, 1, " + std::to_string(k) + ")";
        }
    raw.exec(insert);

    TempDir dir;
    ChildProcess stations, server;
    // Every answer changes a cell's NSP bits: every answer is a status change to record.
    ASSERT_TRUE(stations.start(
        stationsCommand({"--count", std::to_string(kStations), "--base-address", "127.0.0.51", "--port",
                         std::to_string(freeUdpPort("127.0.0.51")), "--workers-per-station",
                         std::to_string(kWorkersPerStation), "--write-hostab", dir.file("hostab.txt"), "--nsp-change",
                         "1", "--seed", "3", "--quiet", "--ledger", dir.file("ledger.txt")}),
        dir.path(), dir.file("stations.out")));
    ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));
    ASSERT_TRUE(writeServerConfig(dir.path(), useDevDb));
    const int serverPort = freeUdpPort("127.0.0.1");
    ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--metrics-file", dir.file("qel.prom")}, serverPort),
                             dir.path(), dir.file("server.err")));
    ASSERT_TRUE(
        waitFor([&] { return readFileBytes(dir.file("ledger.txt")).find(" status ") != std::string::npos; }, 30s))
        << readFileBytes(dir.file("server.err"));

    // A thousand empty datagrams a second, from an address that is no station.
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto next = std::chrono::steady_clock::now();
        while (flooding) {
            ::sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++sent;
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    });
    std::this_thread::sleep_for(15s);
    flooding = false;
    flood.join();
    EXPECT_GT(sent.load(), 10000);

    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(20s));
    stations.kill(SIGTERM);
    stations.wait(10s);

    const std::string metrics = readFileBytes(dir.file("qel.prom"));
    EXPECT_NE(metrics.find("qel_station_socket_dropped_total{reason=\"empty\"} "), std::string::npos);
    const StationsLedger ledger = readStationsLedger(dir.file("ledger.txt"));
    const std::size_t changes = expectStatusesRecorded(ledger, [&](const std::string& sql) { return raw.query(sql); });
    EXPECT_GE(changes, 100u);
}

}  // namespace
}  // namespace qel
