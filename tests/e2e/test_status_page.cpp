// The status page in a real browser: the real qel-server, headless, with its HTTP
// endpoint, simulated stations (one of them lossy, one station nobody plays) and the
// private MariaDB; headless Chromium opens the page, runs its script and hands back the
// DOM, which must show every cell of the directory and every station.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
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
namespace fs = std::filesystem;

// The lamp room: station -> positions that hold a cell. Station 2 has a gap and the
// widest rack (8); station 3 loses polls; station 4 is in the host table but nobody
// plays it, so its cells fall silent.
const std::map<int, std::vector<int>> kRoom = {
    {1, {1, 2, 3, 4, 5, 6}},
    {2, {1, 2, 3, 4, 5, 8}},
    {3, {1, 2, 3, 4, 5, 6}},
    {4, {2, 3, 4, 5}},
};
constexpr int kWidth = 8;
constexpr int kLossy = 3;
constexpr int kSilent = 4;

std::string tabNum(int station, int position)
{
    char tab[8];
    std::snprintf(tab, sizeof tab, "%03d%03d", station, position);
    return tab;
}

std::string stationAddress(int station)
{
    return "127.0.0." + std::to_string(80 + station);
}

// GET path from 127.0.0.1:port; the body of a 200 answer, nothing otherwise.
std::optional<std::string> httpGet(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return std::nullopt;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<std::size_t>(n));
                // Complete once the body has the length the header gives.
                const std::size_t end = answer.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                std::string head = answer.substr(0, end);
                for (char& c : head)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::size_t at = head.find("\ncontent-length:");
                if (at != std::string::npos &&
                    answer.size() - end - 4 >= std::stoul(head.substr(at + std::strlen("\ncontent-length:"))))
                    break;
            }
        }
    }
    ::close(fd);
    const std::size_t end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200", 0) != 0 || end == std::string::npos)
        return std::nullopt;
    return answer.substr(end + 4);
}

// The value of attribute name in one start tag, nothing when the tag has none.
std::optional<std::string> attribute(const std::string& tag, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + key.size();
    return tag.substr(from, tag.find('"', from) - from);
}

// Every start tag of element in html, in document order.
std::vector<std::string> startTags(const std::string& html, const std::string& element)
{
    std::vector<std::string> tags;
    const std::string open = "<" + element + " ";
    for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1))
        tags.push_back(html.substr(at, html.find('>', at) - at + 1));
    return tags;
}

// A row of WORKER as the directory administrators keep it: the position is an SQL value
// ("3", "NULL", "''").
struct Worker {
    std::string tabNum;
    int station;
    std::string position;
};

class StatusPage : public ::testing::Test {
protected:
    // The directory of the room.
    virtual std::vector<Worker> workers() const
    {
        std::vector<Worker> rows;
        for (const auto& [station, positions] : kRoom)
            for (const int position : positions)
                rows.push_back({tabNum(station, position), station, std::to_string(position)});
        return rows;
    }
    // Whether simulated stations answer the polls.
    virtual bool played() const { return true; }

    void SetUp() override
    {
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
            if (fs::exists(candidate)) {
                chromium = candidate;
                break;
            }
        if (chromium.empty())
            GTEST_SKIP() << "chromium is not installed (Debian's package \"chromium\"): the page is not opened";

        resetTables();
        RawDb raw;
        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (const Worker& w : workers())
            insert += "('" + w.tabNum + "', " + std::to_string(w.station) + ", 10, 20, " + w.position + "),";
        insert.pop_back();
        raw.exec(insert);

        // One host file per player; the server's lists every station.
        const int stationPort = freeUdpPort("127.0.0.1");
        auto line = [&](int station) {
            return std::to_string(station) + "  " + stationAddress(station) + "  " + std::to_string(stationPort) +
                   "\r\n";
        };
        writeFileBytes(dir.file("steady.txt"), line(1) + line(2));
        writeFileBytes(dir.file("lossy.txt"), line(kLossy));
        writeFileBytes(dir.file("hostab.txt"), line(1) + line(2) + line(kLossy) + line(kSilent));
        ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) {
            useDevDb(s);
            s.pollPeriod = 5;
        }));

        const std::vector<std::string> players =
            stationsCommand(devDbEnv(), {"--phase-seconds", "1", "--phase-polls", "1", "--waiting-polls", "3", "--seed",
                                         "7", "--quiet", "--duration", "150"});
        auto play = [&](ChildProcess& p, const std::string& hostab, std::vector<std::string> extra) {
            std::vector<std::string> argv = players;
            argv.insert(argv.end(), {"--hostab", dir.file(hostab)});
            argv.insert(argv.end(), extra.begin(), extra.end());
            return p.start(argv, dir.path(), dir.file(hostab + ".out"));
        };
        if (played()) {
            ASSERT_TRUE(play(steady, "steady.txt", {}));
            ASSERT_TRUE(play(lossy, "lossy.txt", {"--loss", "0.4"}));
            ASSERT_TRUE(waitFor(
                [&] {
                    return readFileBytes(dir.file("steady.txt.out")).find("ready ") != std::string::npos &&
                           readFileBytes(dir.file("lossy.txt.out")).find("ready ") != std::string::npos;
                },
                20s))
                << readFileBytes(dir.file("steady.txt.out")) << readFileBytes(dir.file("lossy.txt.out"));
        }

        httpPort = freeTcpPort();
        ASSERT_TRUE(server.start(serverdCommand(dir.path(), {"--http-port", std::to_string(httpPort)}), dir.path(),
                                 dir.file("server.err")));
    }

    std::optional<QJsonObject> status() const
    {
        const auto body = httpGet(httpPort, "/api/status");
        if (!body)
            return std::nullopt;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*body));
        if (!doc.isObject())
            return std::nullopt;
        return doc.object();
    }

    // The cells' states in a status document, by station and position.
    static std::map<std::pair<int, int>, std::string> cellStates(const QJsonObject& doc)
    {
        const QJsonArray fields = doc["cellFields"].toArray();
        const auto index = [&](const char* name) {
            for (int i = 0; i < fields.size(); ++i)
                if (fields[i].toString() == QLatin1String(name))
                    return i;
            return -1;
        };
        std::map<std::pair<int, int>, std::string> states;
        for (const QJsonValue& v : doc["cells"].toArray()) {
            const QJsonArray c = v.toArray();
            states[{c[index("station")].toInt(), c[index("position")].toInt()}] =
                c[index("state")].toString().toStdString();
        }
        return states;
    }

    // The page after its script ran, as headless Chromium leaves it.
    std::string pageDom() const
    {
        const std::string home = dir.file("browser");
        fs::create_directories(home);
        ChildProcess browser;
        const int errors = ::open(dir.file("chromium.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool started = browser.start({chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                                            "--no-first-run", "--user-data-dir=" + home, "--virtual-time-budget=5000",
                                            "--dump-dom", "http://127.0.0.1:" + std::to_string(httpPort) + "/"},
                                           home, dir.file("dom.html"), {"HOME=" + home}, errors);
        ::close(errors);
        if (!started || !browser.wait(90s))
            return {};
        return readFileBytes(dir.file("dom.html"));
    }

    TempDir dir;
    std::string chromium;
    int httpPort = 0;
    ChildProcess steady, lossy, server;
};

TEST_F(StatusPage, ShowsEveryCellOfTheDirectoryTheSilentStationAndEveryLink)
{
    // Start-up done, a poll cycle completed, the silent station's cells missed their three
    // polls, and every cell of a steady station answered.
    std::optional<QJsonObject> doc;
    const bool ready = waitFor(
        [&] {
            doc = status();
            if (!doc)
                return false;
            const QJsonObject s = (*doc)["server"].toObject();
            if (!s["startUpDone"].toBool() || s["lastCycle"].toObject()["visits"].toInt() <= 0)
                return false;
            const auto states = cellStates(*doc);
            for (const int position : kRoom.at(kSilent))
                if (!states.count({kSilent, position}) || states.at({kSilent, position}) != "silent")
                    return false;
            for (const int position : kRoom.at(1))
                if (!states.count({1, position}) || states.at({1, position}) == "unknown")
                    return false;
            return true;
        },
        90s);
    ASSERT_TRUE(ready) << (doc ? QJsonDocument(*doc).toJson().toStdString() : "no status document")
                       << readFileBytes(dir.file("server.err"));

    const std::string dom = pageDom();
    ASSERT_NE(dom.find("id=\"board\""), std::string::npos) << dom << readFileBytes(dir.file("chromium.err"));

    // One square per position of every station's row, each with its state; a position
    // without a cell is "none", one with a cell never.
    std::map<std::pair<int, int>, std::string> squares;
    for (const std::string& tag : startTags(dom, "i")) {
        const auto station = attribute(tag, "data-station");
        const auto position = attribute(tag, "data-position");
        const auto state = attribute(tag, "data-state");
        if (!station && !position)
            continue;  // a square of the legend
        ASSERT_TRUE(station && position && state) << tag;
        EXPECT_TRUE(squares.emplace(std::make_pair(std::stoi(*station), std::stoi(*position)), *state).second) << tag;
    }
    EXPECT_EQ(squares.size(), kRoom.size() * kWidth);
    const std::set<std::string> cellWords = {"charging", "charged", "discharging", "fault",
                                             "idle",     "silent",  "unknown"};
    for (const auto& [station, positions] : kRoom)
        for (int position = 1; position <= kWidth; ++position) {
            SCOPED_TRACE("station " + std::to_string(station) + " position " + std::to_string(position));
            const auto it = squares.find({station, position});
            ASSERT_NE(it, squares.end());
            const bool held = std::find(positions.begin(), positions.end(), position) != positions.end();
            if (!held)
                EXPECT_EQ(it->second, "none");
            else if (station == kSilent)
                EXPECT_EQ(it->second, "silent");
            else if (station == 1)
                EXPECT_TRUE(cellWords.count(it->second) && it->second != "unknown" && it->second != "silent")
                    << it->second;
            else
                EXPECT_TRUE(cellWords.count(it->second)) << it->second;
        }

    // A board row and a link-table row for every station; the silent one heads the
    // table, which puts the worst link first.
    std::vector<int> boardRows, linkRows;
    for (const std::string& tag : startTags(dom, "div"))
        if (const auto station = attribute(tag, "data-station"))
            boardRows.push_back(std::stoi(*station));
    for (const std::string& tag : startTags(dom, "tr"))
        if (const auto station = attribute(tag, "data-station"))
            linkRows.push_back(std::stoi(*station));
    EXPECT_EQ(boardRows, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(std::set<int>(linkRows.begin(), linkRows.end()), (std::set<int>{1, 2, 3, 4}));
    ASSERT_EQ(linkRows.size(), kRoom.size());
    EXPECT_EQ(linkRows.front(), kSilent);

    // The header says when the server last answered.
    const std::size_t fresh = dom.find("id=\"freshness\"");
    ASSERT_NE(fresh, std::string::npos);
    const std::size_t text = dom.find('>', fresh) + 1;
    EXPECT_EQ(dom.substr(text, dom.find('<', text) - text).rfind("updated ", 0), 0u) << dom.substr(fresh, 120);
}

// The directory as administrators keep it by hand: a whole station with every cell at
// position 1, positions missing, zero, out of range, not a number and shared, and a
// station the host table does not know. Every cell still gets a square of its own in its
// station's row: one with a usable position at that position, the others in the free
// squares after the highest position placed, each marked in its square and its title, and
// all of them in the list under the board.
class StatusPageByHand : public StatusPage {
protected:
    std::vector<Worker> workers() const override
    {
        std::vector<Worker> rows;
        for (int i = 1; i <= 10; ++i)
            rows.push_back({tabNum(1, i), 1, "1"});
        rows.insert(rows.end(), {
                                    {"002001", 2, "1"},
                                    {"002002", 2, "2"},
                                    {"002003", 2, "2"},
                                    {"002004", 2, "0"},
                                    {"002005", 2, "NULL"},
                                    {"002006", 2, "''"},
                                    {"002007", 2, "'x'"},
                                    {"002008", 2, "241"},
                                    {"002009", 2, "-3"},
                                    {"002010", 2, "5"},
                                    {"009001", 9, "3"},
                                    {"009002", 9, "3"},
                                    {"009003", 9, "NULL"},
                                });
        return rows;
    }
    bool played() const override { return false; }
};

TEST_F(StatusPageByHand, EveryCellHasASquareOfItsOwnAndThoseWithoutAPlaceAreMarked)
{
    const std::vector<Worker> room = workers();
    std::optional<QJsonObject> doc;
    ASSERT_TRUE(waitFor(
        [&] {
            doc = status();
            return doc && (*doc)["server"].toObject()["startUpDone"].toBool() &&
                   (*doc)["cells"].toArray().size() == static_cast<qsizetype>(room.size());
        },
        90s))
        << (doc ? QJsonDocument(*doc).toJson().toStdString() : "no status document")
        << readFileBytes(dir.file("server.err"));

    const std::string dom = pageDom();
    ASSERT_NE(dom.find("id=\"board\""), std::string::npos) << dom << readFileBytes(dir.file("chromium.err"));

    struct Square {
        int station, position;
        std::string mark, title;
    };
    std::map<std::string, std::vector<Square>> byTab;
    for (const std::string& tag : startTags(dom, "i"))
        if (const auto tab = attribute(tag, "data-tabnum"))
            byTab[*tab].push_back({std::stoi(attribute(tag, "data-station").value_or("0")),
                                   std::stoi(attribute(tag, "data-position").value_or("0")),
                                   attribute(tag, "data-mark").value_or(""), attribute(tag, "title").value_or("")});

    // Station -> the highest usable position of its cells; position -> its claimants.
    std::map<int, int> top;
    std::map<std::pair<int, int>, int> claims;
    const auto usable = [](const std::string& p) {
        return std::all_of(p.begin(), p.end(), ::isdigit) && std::stoi(p) >= 1 && std::stoi(p) <= 240;
    };
    for (const Worker& w : room)
        if (usable(w.position)) {
            top[w.station] = std::max(top[w.station], std::stoi(w.position));
            ++claims[{w.station, std::stoi(w.position)}];
        }

    std::map<std::pair<int, int>, int> holders;  // of a position taken twice, the one in its place
    for (const Worker& w : room) {
        SCOPED_TRACE(w.tabNum + " at " + w.position);
        const auto found = byTab.find(w.tabNum);
        ASSERT_NE(found, byTab.end()) << "no square";
        ASSERT_EQ(found->second.size(), 1u);
        const Square& sq = found->second.front();
        EXPECT_EQ(sq.station, w.station);
        const bool placed = usable(w.position);
        const std::string mark = !placed ? "unknown" : claims[{w.station, std::stoi(w.position)}] > 1 ? "twice" : "";
        EXPECT_EQ(sq.mark, mark);
        EXPECT_NE(sq.title.find("Personnel number " + w.tabNum), std::string::npos) << sq.title;
        if (!mark.empty()) {
            // Said in its title, and listed in full under the board.
            EXPECT_NE(sq.title.find(mark == "twice" ? "position taken twice" : "position unknown"), std::string::npos)
                << sq.title;
            EXPECT_NE(dom.find("<li>" + w.tabNum + "  station " + std::to_string(w.station) + ", "), std::string::npos);
        }
        if (placed && sq.position == std::stoi(w.position)) {
            ++holders[{w.station, sq.position}];
        } else {
            EXPECT_GT(sq.position, top[w.station]);  // after the placed ones
        }
    }
    for (const auto& [at, n] : claims)
        EXPECT_EQ(holders[at], 1) << "station " << at.first << " position " << at.second;

    // No square holds two cells, and nothing on the page is cut off.
    std::set<std::pair<int, int>> taken;
    for (const auto& [tab, squares] : byTab)
        for (const Square& sq : squares)
            EXPECT_TRUE(taken.insert({sq.station, sq.position}).second) << tab;
    EXPECT_EQ(dom.find("\xE2\x80\xA6"), std::string::npos);  // "…"
}

}  // namespace
}  // namespace qel
