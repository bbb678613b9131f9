// The batteries' health end to end: simulated stations whose batteries wear write months
// of history into the private MariaDB, the real qel-server reads it at start and serves
// its estimates; the verdicts agree with the simulator's own truth about each battery.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

// Six stations of 40 workers make the 240 workers whose count the battery list, the truth file and
// the page's health squares are all checked against.
constexpr int kStations = 6;
constexpr int kWorkersPerStation = 40;
// Days of history the stations seed; with two rows a worker-day expected, the read must reach 9/10
// of 240 × 120 × 2 = 57600, that is 51840 rows.
constexpr int kHistoryDays = 120;

// One HTTP GET on a connection of its own; the body, empty when there was no answer.
std::string httpBody(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The 20 s receive limit makes a recv on a server that never answers fail and end the read
    // loop instead of hanging the test.
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    // Connection: close makes the server end the stream after its answer, so recv returning 0 ends
    // the loop; the body is not decoded further (no chunk or length handling).
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // No header end means no usable answer (a refused connection or a timeout), and the empty
    // string then parses to an empty JSON object.
    const std::size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
}

TEST(BatteryHealthEndToEnd, TheVerdictsAgreeWithTheTruthOfTheWornBatteries)
{
    ASSERT_TRUE(devDbEnv().found) << "private database not running";
    resetTables();
    RawDb raw;
    std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
    std::string hostab;
    const int stationPort = freeUdpPort("127.0.0.81");
    for (int st = 1; st <= kStations; ++st) {
        for (int i = 1; i <= kWorkersPerStation; ++i) {
            char tab[8];
            // Station 2, worker 7 gives "002007"; the eight bytes hold the six digits and the
            // terminator.
            std::snprintf(tab, sizeof tab, "%03d%03d", st, i);
            insert += std::string(st == 1 && i == 1 ? "" : ", ") + "('" + tab + "', " + std::to_string(st) +
                      ", 1, 1, " + std::to_string(i) + ")";
        }
        hostab +=
            std::to_string(st) + "  127.0.0." + std::to_string(80 + st) + "  " + std::to_string(stationPort) + "\r\n";
    }
    raw.exec(insert);
    TempDir dir;
    writeFileBytes(dir.file("hostab.txt"), hostab);
    ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) { useDevDb(s); }));

    // The history first (the stations write it before they answer), then the server.
    ChildProcess stations, server;
    ASSERT_TRUE(
        stations.start(stationsCommand(devDbEnv(), {"--hostab", dir.file("hostab.txt"), "--ageing", "--seed-history",
                                                    std::to_string(kHistoryDays), "--truth", dir.file("truth.txt"),
                                                    "--phase-seconds", "30", "--seed", "5", "--quiet"}),
                       dir.path(), dir.file("stations.out")));
    // The stations write their history before they report ready, so the server started next finds
    // all of it on its first read.
    ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));
    const int httpPort = freeTcpPort();
    ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--http-port", std::to_string(httpPort)}, stationPort),
                             dir.path(), dir.file("server.err")));

    // Read, and the directory loaded: every worker has a battery.
    QJsonObject doc;
    // Polls until the history is read and all 240 batteries are listed; doc keeps the last answer
    // so a timeout prints what the server said.
    ASSERT_TRUE(waitFor(
        [&] {
            doc = QJsonDocument::fromJson(QByteArray::fromStdString(httpBody(httpPort, "/api/batteries"))).object();
            return doc["history"].toObject()["state"].toString() == "read" &&
                   doc["batteries"].toArray().size() == kStations * kWorkersPerStation;
        },
        60s))
        << QJsonDocument(doc).toJson().toStdString().substr(0, 2000) << readFileBytes(dir.file("server.err"));
    EXPECT_TRUE(waitFor(
        [&] { return readFileBytes(dir.file("server.err")).find("Battery history read: ") != std::string::npos; }, 10s))
        << readFileBytes(dir.file("server.err"));
    EXPECT_GE(doc["history"].toObject()["rows_read"].toInt(),
              kStations * kWorkersPerStation * kHistoryDays * 2 * 9 / 10);

    // The truth: "TAB NUMBATT CAPACITY FADE VERDICT" per cell.
    std::map<std::string, std::pair<int, std::string>> truth;
    std::istringstream lines(readFileBytes(dir.file("truth.txt")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string tab, verdict;
        int battery = 0;
        double capacity = 0, fade = 0;
        // Capacity and fade are read only to step over them to the verdict; a tab seen twice keeps
        // its last line.
        f >> tab >> battery >> capacity >> fade >> verdict;
        truth[tab] = {battery, verdict};
    }
    ASSERT_EQ(truth.size(), static_cast<std::size_t>(kStations * kWorkersPerStation));

    const QJsonArray batteries = doc["batteries"].toArray();
    EXPECT_EQ(batteries.size(), kStations * kWorkersPerStation);
    int compared = 0, agreed = 0;
    std::string disagreements;
    for (const QJsonValue& v : batteries) {
        const QJsonObject b = v.toObject();
        const std::string tab = b["worker"].toString().toStdString();
        const auto t = truth.find(tab);
        ASSERT_NE(t, truth.end()) << tab;
        // A battery with fewer than 10 discharges, or a different battery number than the truth's,
        // is left out of both counts, since the truth speaks of another cell.
        if (b["discharges"].toInt() < 10 || b["battery"].toInt() != t->second.first)
            continue;
        ++compared;
        if (b["verdict"].toString().toStdString() == t->second.second)
            ++agreed;
        else
            disagreements += tab + ": " + b["verdict"].toString().toStdString() + " (truth " + t->second.second +
                             ", capacity " + std::to_string(b["capacity_now"].toDouble()) + ")\n";
    }
    std::printf("verdicts agree with the truth for %d of %d batteries with 10 or more discharges\n", agreed, compared);
    // At least 180 of 240 must be compared; then 95 % must agree in integers, e.g. 180 compared
    // needs agreed × 100 ≥ 17100, so 171.
    ASSERT_GE(compared, kStations * kWorkersPerStation * 3 / 4);
    EXPECT_GE(agreed * 100, compared * 95) << agreed << " of " << compared << "\n" << disagreements;

    // The CSV has a line per battery; the metrics count them by verdict.
    const std::string csv = httpBody(httpPort, "/api/batteries.csv");
    // The CSV must hold exactly one newline more than there are batteries.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), batteries.size() + 1);
    const std::string metrics = httpBody(httpPort, "/metrics");
    // Each of the four verdict series must be present, even one whose count is zero.
    for (const char* verdict : {"good", "watch", "replace", "unknown"})
        EXPECT_NE(metrics.find("qel_batteries{verdict=\"" + std::string(verdict) + "\"} "), std::string::npos)
            << verdict;

    // The page in a real browser, started in the board's health mode: a table row per
    // battery, and a square coloured by its battery for every cell.
    std::string chromium;
    // When both paths exist the later one is used; when neither does, the browser checks are
    // skipped without failing.
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(candidate, X_OK) == 0)
            chromium = candidate;
    if (!chromium.empty()) {
        const std::string home = dir.file("browser");
        std::filesystem::create_directories(home);
        ChildProcess browser;
        // Chromium's standard error goes to its own file so a failed start or timeout can print
        // it.
        const int errors = ::open(dir.file("chromium.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool started =
            browser.start({chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--user-data-dir=" + home, "--virtual-time-budget=8000", "--dump-dom",
                           "http://127.0.0.1:" + std::to_string(httpPort) + "/#batteries"},
                          home, dir.file("dom.html"), {"HOME=" + home}, errors);
        ::close(errors);
        ASSERT_TRUE(started && browser.wait(90s)) << readFileBytes(dir.file("chromium.err"));
        const std::string dom = readFileBytes(dir.file("dom.html"));
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            // Searching again from one past each hit counts every occurrence of the marker.
            for (std::size_t at = dom.find(what); at != std::string::npos; at = dom.find(what, at + 1))
                ++n;
            return static_cast<int>(n);
        };
        EXPECT_EQ(count("<tr data-verdict=\""), batteries.size()) << readFileBytes(dir.file("chromium.err"));
        EXPECT_EQ(count(" data-health=\""), kStations * kWorkersPerStation);
        // The rows marked replace must match the server's own replace count in the JSON.
        EXPECT_EQ(count("<tr data-verdict=\"replace\""), doc["verdicts"].toObject()["replace"].toInt());
    }

    server.kill(SIGTERM);
    // The server must exit on SIGTERM within 15 s; the stations' exit is waited for but not
    // checked.
    EXPECT_TRUE(server.wait(15s));
    stations.kill(SIGTERM);
    stations.wait(10s);
}

}  // namespace
}  // namespace qel
