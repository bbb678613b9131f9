// The HTTP endpoint of the real qel-server, headless, polling simulated stations on
// 127.0.0.x and recording into the private MariaDB: what it serves agrees with the host
// file, the worker directory and the metrics file; its limits hold against clients that
// misbehave, and the polls go on all the while.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

constexpr int kStations = 4;
constexpr int kWorkersPerStation = 6;
const char* const kSilent = "SILENT";
const char* const kUnplayedHost = "127.0.0.99";  // in the server's host file, played by nobody

// A client connection, from 127.0.0.1 or the loopback address given; the connect and
// every read wait at most 20 s.
struct Connection {
    int fd = -1;
    explicit Connection(int port, const char* from = "127.0.0.1")
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in b{};
        b.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &b.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const std::string& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything until the server closes; false when it did not close in time.
    bool readToEnd(std::string& out) const
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            return n == 0 || errno == ECONNRESET;
        }
    }

    bool connected = false;
};

struct Answer {
    bool complete = false;
    std::string statusLine, head, body;
    bool has(const std::string& header) const { return head.find("\r\n" + header + "\r\n") != std::string::npos; }
};

// One request on a connection of its own, answered and closed.
Answer ask(int port, const std::string& request)
{
    Answer a;
    Connection c(port);
    std::string all;
    if (!c.connected || !c.send(request) || !c.readToEnd(all))
        return a;
    const std::size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos)
        return a;
    a.complete = true;
    a.head = all.substr(0, end + 2);
    a.statusLine = all.substr(0, all.find("\r\n"));
    a.body = all.substr(end + 4);
    return a;
}

Answer get(int port, const std::string& path)
{
    return ask(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

QJsonObject statusDocument(int port)
{
    const Answer a = get(port, "/api/status");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a.body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << a.body.substr(0, 500);
    return doc.object();
}

// The series of a metrics text, each "name{labels}" with its value left off, and its
// HELP and TYPE lines.
std::set<std::string> series(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.insert(line[0] == '#' ? line : line.substr(0, line.rfind(' ')));
    return out;
}

long long metricValue(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

class HttpEndpoint : public ::testing::Test {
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
                insert +=
                    "('" + std::string(tab) + "', " + std::to_string(st) + ", 10, 20, " + std::to_string(i) + "), ";
            }
        insert += std::string("('") + kSilent + "', 2, 10, 20, 42)";
        raw.exec(insert);

        const int stationPort = freeUdpPort("127.0.0.61");
        std::string hostab = "# simulated charging room\r\n";
        for (int st = 1; st <= kStations; ++st)
            hostab += std::to_string(st) + "  127.0.0." + std::to_string(60 + st) + "  " + std::to_string(stationPort) +
                      "\r\n";
        writeFileBytes(dir.file("stations.txt"), hostab);
        hostab += std::string("9  ") + kUnplayedHost + "  " + std::to_string(stationPort) + "\r\n";
        writeFileBytes(dir.file("hostab.txt"), hostab);
        ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) {
            useDevDb(s);
            s.pollPeriod = 5;
        }));

        ASSERT_TRUE(stations.start(
            stationsCommand(devDbEnv(), {"--hostab", dir.file("stations.txt"), "--phase-seconds", "1", "--phase-polls",
                                         "1", "--silent", kSilent, "--seed", "11", "--quiet"}),
            dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));

        httpPort = freeTcpPort();
        ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--metrics-file", dir.file("qel.prom"), "--http-port",
                                                             std::to_string(httpPort)}),
                                 dir.path(), dir.file("server.err")));
        // The endpoint listens from the start.
        ASSERT_TRUE(waitFor([&] { return get(httpPort, "/api/status").statusLine == "HTTP/1.1 200 OK"; }, 20s))
            << serverErr();
    }

    void TearDown() override
    {
        server.kill(SIGTERM);
        server.wait(15s);
        stations.kill(SIGTERM);
        stations.wait(10s);
    }

    std::string serverErr() const { return readFileBytes(dir.file("server.err")); }
    long long pollCycles() const { return metricValue(get(httpPort, "/metrics").body, "qel_poll_cycles_total"); }

    TempDir dir;
    ChildProcess stations, server;
    int httpPort = 0;
};

TEST_F(HttpEndpoint, TheDocumentAgreesWithTheHostFileTheDirectoryAndThePolls)
{
    // Said at start-up, in the service list (on standard error when headless).
    const std::string where = "HTTP status on http://127.0.0.1:" + std::to_string(httpPort) + "/";
    EXPECT_TRUE(waitFor([&] { return serverErr().find(where) != std::string::npos; }, 20s)) << serverErr();

    // Polled for a few cycles: every played station answers, the silent cell has missed
    // its polls, the stations' figures are in.
    QJsonObject doc;
    ASSERT_TRUE(waitFor(
        [&] {
            doc = statusDocument(httpPort);
            const QJsonArray cells = doc["cells"].toArray();
            const auto silent = std::find_if(cells.begin(), cells.end(),
                                             [](const QJsonValue& c) { return c.toArray()[2].toString() == kSilent; });
            return doc["server"].toObject()["state"].toString() == "ok" && silent != cells.end() &&
                   silent->toArray()[4].toString() == "silent";
        },
        90s))
        << QJsonDocument(doc).toJson().toStdString() << serverErr();

    const QJsonObject server = doc["server"].toObject();
    EXPECT_EQ(server["version"].toString(), "1.0");
    EXPECT_TRUE(server["startUpDone"].toBool());
    EXPECT_EQ(server["pollPeriod"].toInt(), 5);
    EXPECT_EQ(server["reason"].toString(), "all 4 stations answer");
    // Each cell of the directory is visited once a cycle.
    EXPECT_EQ(server["lastCycle"].toObject()["visits"].toInt(), kStations * kWorkersPerStation + 1);
    EXPECT_GE(server["lastCycle"].toObject()["sweeps"].toInt(), 56);

    const QJsonObject db = doc["database"].toObject();
    EXPECT_TRUE(db["connected"].toBool());
    EXPECT_EQ(db["state"].toString(), "ok") << db["reason"].toString().toStdString();
    EXPECT_GE(db["commits"].toInt(), 1);
    EXPECT_TRUE(db["lastOutage"].isNull());

    // The stations of the host file, in its order; the one nobody plays is never heard.
    const QJsonArray stations = doc["stations"].toArray();
    ASSERT_EQ(stations.size(), kStations + 1);
    for (int i = 0; i < kStations; ++i) {
        const QJsonObject s = stations[i].toObject();
        EXPECT_EQ(s["number"].toInt(), i + 1);
        EXPECT_EQ(s["address"].toString().toStdString(), "127.0.0." + std::to_string(61 + i));
        EXPECT_GT(s["frames"].toInt(), 0);
        EXPECT_GT(s["requests"].toInt(), 0);
        EXPECT_TRUE(s["secondsSinceFrame"].isDouble());
    }
    const QJsonObject unplayed = stations[kStations].toObject();
    EXPECT_EQ(unplayed["number"].toInt(), 9);
    EXPECT_EQ(unplayed["address"].toString().toStdString(), kUnplayedHost);
    EXPECT_EQ(unplayed["frames"].toInt(), 0);
    EXPECT_TRUE(unplayed["secondsSinceFrame"].isNull());

    // The cells are the rows of WORKER, each with its station, position and number.
    RawDb raw;
    std::vector<std::tuple<int, int, std::string>> rows, cells;
    for (const auto& r : raw.query("SELECT ST, WTBNUM, TABNUM FROM WORKER"))
        rows.emplace_back(std::stoi(r[0]), std::stoi(r[1]), r[2]);
    for (const QJsonValue& v : doc["cells"].toArray()) {
        const QJsonArray c = v.toArray();
        ASSERT_EQ(c.size(), 6);
        cells.emplace_back(c[0].toInt(), c[1].toInt(), c[2].toString().toStdString());
        const std::string state = c[4].toString().toStdString();
        if (c[2].toString() == kSilent) {
            EXPECT_TRUE(c[3].isNull());
            EXPECT_GE(c[5].toInt(), 3);
        } else {
            // Answering cells have reported a code and are not silent.
            EXPECT_TRUE(c[3].isDouble()) << c[2].toString().toStdString();
            EXPECT_NE(state, "silent");
            EXPECT_NE(state, "unknown");
        }
    }
    std::sort(rows.begin(), rows.end());
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, rows);

    // The service list's last lines include the start-up's.
    const QJsonArray lines = doc["serviceLines"].toArray();
    EXPECT_FALSE(lines.isEmpty());

    // The password is nowhere the endpoint answers.
    for (const char* path : {"/", "/api/status", "/metrics"})
        EXPECT_EQ(get(httpPort, path).body.find(devDbEnv().password), std::string::npos) << path;
}

TEST_F(HttpEndpoint, TheMetricsAreTheMetricsFileAndPassPromtool)
{
    ASSERT_TRUE(waitFor(
        [&] { return readFileBytes(dir.file("qel.prom")).find("qel_poll_cycles_total 1") != std::string::npos; }, 60s))
        << serverErr();
    const Answer a = get(httpPort, "/metrics");
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(a.has("Content-Type: text/plain; version=0.0.4")) << a.head;
    EXPECT_TRUE(a.has("Cache-Control: no-store")) << a.head;
    EXPECT_EQ(series(a.body), series(readFileBytes(dir.file("qel.prom"))));
    EXPECT_NE(a.body.find("qel_station_frames_total{slot=\"4\",station=\"9\",address=\"127.0.0.99:"),
              std::string::npos);

    if (!std::filesystem::exists("/usr/bin/promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package; scripts/setup installs it)";
    writeFileBytes(dir.file("metrics.txt"), a.body);
    const std::string check =
        "/usr/bin/promtool check metrics < '" + dir.file("metrics.txt") + "' > '" + dir.file("promtool.out") + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << readFileBytes(dir.file("promtool.out"));
}

TEST_F(HttpEndpoint, PathsMethodsAndHead)
{
    struct Case {
        std::string request;
        std::string statusLine;
        std::vector<std::string> headers;
        bool emptyBody;
    };
    const std::vector<Case> cases = {
        {"GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Content-Type: application/json", "Cache-Control: no-store"},
         false},
        {"HEAD /api/status HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Content-Type: application/json", "Cache-Control: no-store"},
         true},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, false},
        {"HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, true},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Type: text/plain; version=0.0.4"}, true},
        {"GET /favicon.ico HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found", {"Cache-Control: no-store"}, false},
        {"HEAD /nothing/here HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found", {}, true},
        {"POST /api/status HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 405 Method Not Allowed",
         {"Allow: GET, HEAD"},
         false},
        {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", {"Allow: GET, HEAD"}, false},
        {"PUT /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", {"Allow: GET, HEAD"}, false},
        {"OPTIONS /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", {"Allow: GET, HEAD"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Answer a = ask(httpPort, c.request);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.statusLine, c.statusLine);
        for (const std::string& h : c.headers)
            EXPECT_TRUE(a.has(h)) << h << "\n" << a.head;
        EXPECT_EQ(a.body.empty(), c.emptyBody) << a.body.substr(0, 200);
    }
    // HEAD gives the length GET would.
    const Answer head = ask(httpPort, "HEAD / HTTP/1.0\r\n\r\n");
    const Answer page = ask(httpPort, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(head.has("Content-Length: " + std::to_string(page.body.size()))) << head.head;
}

TEST_F(HttpEndpoint, ItsLimitsHoldAndThePollsGoOn)
{
    // Polling in full: every station answers.
    ASSERT_TRUE(waitFor([&] { return statusDocument(httpPort)["server"].toObject()["state"].toString() == "ok"; }, 60s))
        << serverErr();

    // A head over 8 KiB: answered 431 (or just closed) and dropped.
    {
        Connection c(httpPort);
        ASSERT_TRUE(c.connected);
        c.send("GET /api/status HTTP/1.1\r\nX-Fill: " + std::string(9000, 'f') + "\r\n\r\n");
        std::string answer;
        ASSERT_TRUE(c.readToEnd(answer));
        if (!answer.empty()) {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
        }
    }

    // 32 connections at once are taken, 8 from each address; the 9th from one address
    // and the 33rd in all are closed at once, without a word. The addresses are ones this
    // test has not used yet: the connections above, closed on the client's side, may
    // still count for their address until the server has seen them go.
    {
        std::vector<std::unique_ptr<Connection>> held;
        const char* const from[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.7"};
        for (int i = 0; i < 32; ++i) {
            held.push_back(std::make_unique<Connection>(httpPort, from[i / 8]));
            ASSERT_TRUE(held.back()->send("GET /api/status HTTP/1.1\r\n"));
            if (i % 8 == 7) {
                Connection ninth(httpPort, from[i / 8]);
                std::string said;
                EXPECT_TRUE(ninth.readToEnd(said));
                EXPECT_EQ(said, "");
            }
        }
        Connection extra(httpPort, "127.0.0.6");
        std::string said;
        EXPECT_TRUE(extra.readToEnd(said));
        EXPECT_EQ(said, "");
        // The ones taken are served: the newest, well within the 3 s its head may take
        // however slowly the machine made the ones before it.
        ASSERT_TRUE(held.back()->send("Connection: close\r\n\r\n"));
        std::string answer;
        ASSERT_TRUE(held.back()->readToEnd(answer));
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    }

    // A few thousand requests of every bad kind, one after the other.
    const long long cyclesBefore = pollCycles();
    std::mt19937 random(20261213);
    const std::vector<std::string> broken = {
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "\r\n\r\n",
        "G E T / HTTP/1.1\r\n\r\n",
        "GET /api/status HTTP/1.1\r\nHost\r\n\r\n",
        "GET /api/status HTTP/1.1\r\n\tfolded\r\n\r\n",
        "GET /%00%ff/.. HTTP/1.1\r\n\r\n",
        "GET /api/status HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "GET /api/status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        std::string("GET /api/status HTTP/1.1\r\nX: \0\r\n\r\n", 35),
        "GET /api/status HTTP/1.1\r\n\r\nGET /metrics HTTP/1.1\r\n\r\n",
    };
    std::string manyHeaders = "GET /api/status HTTP/1.1\r\n";
    for (int i = 0; i < 3000; ++i)
        manyHeaders += "a:b\r\n";
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        switch (i % 4) {
        case 0: {
            bytes.resize(1 + random() % 2000);
            for (char& ch : bytes)
                ch = static_cast<char>(random());
            break;
        }
        case 1:
            bytes = broken[static_cast<std::size_t>(i / 4) % broken.size()];
            break;
        case 2:
            bytes = manyHeaders.substr(0, 20 + random() % manyHeaders.size());
            break;
        default:
            bytes = "GET /" + std::string(random() % 12000, static_cast<char>('!' + random() % 90)) + " HTTP/1.1\r\n";
            break;
        }
        Connection c(httpPort);
        ASSERT_TRUE(c.connected) << i;
        c.send(bytes);
        ::shutdown(c.fd, SHUT_WR);  // nothing more comes: the server ends it as soon as it sees that
        std::string ignored;
        ASSERT_TRUE(c.readToEnd(ignored)) << i;
    }
    ASSERT_TRUE(server.running()) << serverErr();
    const QJsonObject after = statusDocument(httpPort)["server"].toObject();
    EXPECT_EQ(after["state"].toString(), "ok") << after["reason"].toString().toStdString();
    ASSERT_TRUE(waitFor([&] { return pollCycles() > cyclesBefore; }, 30s)) << serverErr();

    // A client sending a byte a second never completes its request: dropped after its
    // time, again and again as it comes back, and the polls go on meanwhile.
    const long long cyclesBeforeSlow = pollCycles();
    const std::string slowHead = "GET /api/status HTTP/1.1\r\nX-Slow: ";
    auto slow = std::make_unique<Connection>(httpPort);
    ASSERT_TRUE(slow->send(slowHead));
    int dropped = 0;
    for (int i = 0; i < 120 && (dropped < 2 || pollCycles() <= cyclesBeforeSlow); ++i) {
        pollfd p{slow->fd, POLLIN, 0};
        bool gone = false;
        if (::poll(&p, 1, 1000) > 0) {
            char b;
            gone = ::recv(slow->fd, &b, 1, 0) <= 0;
        } else {
            gone = !slow->send("s");
        }
        if (gone) {
            ++dropped;
            slow = std::make_unique<Connection>(httpPort);
            ASSERT_TRUE(slow->send(slowHead));
        }
    }
    EXPECT_GE(dropped, 2);
    EXPECT_GT(pollCycles(), cyclesBeforeSlow);
    EXPECT_TRUE(server.running());
}

// 200 clients from one address each send one byte of a request head a second and connect
// again whenever they are closed; meanwhile a client from another address fetches the
// status document fifty times a second (at least 200 times, and until the slow ones have
// been dropped for their time and come back), and nearly every fetch is answered.
TEST_F(HttpEndpoint, SlowClientsFromOneAddressLeaveTheEndpointToOthers)
{
    constexpr int kSlow = 200;
    constexpr int kFetches = 200, kMaxFetches = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread slow([&] {
        const std::string head = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 's');
        std::vector<int> fds(kSlow, -1);
        std::vector<std::size_t> sent(kSlow, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(httpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        const auto until = std::chrono::steady_clock::now() + 10min;  // bound, should the test hang
        while (!stop && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < kSlow; ++i) {
                int& fd = fds[static_cast<std::size_t>(i)];
                std::size_t& n = sent[static_cast<std::size_t>(i)];
                if (fd >= 0 && ::send(fd, head.data() + n % head.size(), 1, MSG_NOSIGNAL) == 1) {
                    ++n;
                    continue;
                }
                if (fd >= 0 && errno == EAGAIN)
                    continue;  // still connecting
                if (fd >= 0)
                    ::close(fd);
                // Closed by the server (or never open): a new connection.
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                n = 0;
                ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            ++rounds;
            // One byte a second: the pace of the clients, not a wait for the server.
            for (int k = 0; k < 10 && !stop; ++k)
                std::this_thread::sleep_for(100ms);
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });

    // Every slow client has connected and sent, and those refused have come back.
    ASSERT_TRUE(waitFor([&] { return rounds >= 3; }, 60s));
    const int firstRound = rounds;
    const int headRounds = 3 + 2;  // the endpoint's 3 s for a head, and its sweep
    int fetches = 0, answered = 0;
    while ((fetches < kFetches || rounds < firstRound + headRounds) && fetches < kMaxFetches) {
        answered += get(httpPort, "/api/status").statusLine == "HTTP/1.1 200 OK" ? 1 : 0;
        ++fetches;
        std::this_thread::sleep_for(20ms);  // the pace of a client that asks often, not a wait
    }
    const int slowRounds = rounds - firstRound;
    stop = true;
    slow.join();

    std::printf("%d of %d fetches answered while %d slow clients held on (%d s)\n", answered, fetches, kSlow,
                slowRounds);
    EXPECT_GE(slowRounds, headRounds);
    EXPECT_GE(answered * 100, fetches * 99);
    EXPECT_TRUE(server.running()) << serverErr();
    // The endpoint is whole again once they have gone.
    EXPECT_EQ(get(httpPort, "/api/status").statusLine, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace qel
