// The HTTP endpoint in this process, over loopback: the paths, the methods and the
// headers of its answers, and its limits (head size, connection count, time). The
// endpoint runs on this thread's event loop, so every wait below turns the loop until the
// socket shows what the test waits for; the time limit runs on the test's clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/server.h"
#include "http/http_status.h"
#include "http/request_guard.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace qel;
using namespace qel::test;
using namespace std::chrono_literals;

namespace {

// The client's few socket calls on either system.
#ifdef _WIN32
using SocketLength = int;
constexpr int kSendFlags = 0;
constexpr int kShutSending = SD_SEND;
int openSocket(int family)
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    const SOCKET s = ::socket(family, SOCK_STREAM, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    return static_cast<int>(s);
}
void closeSocket(int fd)
{
    ::closesocket(static_cast<SOCKET>(static_cast<unsigned int>(fd)));
}
// Nothing to take or no room to give yet, or the connection is still on its way.
bool notYet()
{
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAENOTCONN || e == WSAEINPROGRESS;
}
#else
using SocketLength = socklen_t;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutSending = SHUT_WR;
int openSocket(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
}
void closeSocket(int fd)
{
    ::close(fd);
}
bool notYet()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
}
#endif
template <typename T> void setOption(int fd, int level, int name, const T& value)
{
    ::setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), static_cast<SocketLength>(sizeof value));
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "unit_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// Turns the event loop until done() holds; false after a generous limit.
bool turnUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A client end on a plain socket, read without blocking the loop.
struct Client {
    int fd = -1;
    std::string received;
    bool closed = false;

    // From a loopback address of its own when from is given (127.0.0.x); with a receive
    // buffer of that many bytes when receiveBuffer is given. Each send goes out at once.
    explicit Client(std::uint16_t port, const char* from = nullptr, int receiveBuffer = 0)
    {
        fd = openSocket(AF_INET);
        const int one = 1;
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, one);
        if (receiveBuffer > 0)
            setOption(fd, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
        if (from) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &b.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Over IPv6 loopback (::1).
    struct V6 {};
    Client(std::uint16_t port, V6)
    {
        fd = openSocket(AF_INET6);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Client() { closeSocket(fd); }

    void send(const std::string& bytes)
    {
        std::size_t done = 0;
        turnUntil([&] {
            const auto n = ::send(fd, bytes.data() + done, static_cast<int>(bytes.size() - done), kSendFlags);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            return done == bytes.size() || (n < 0 && !notYet());
        });
    }

    // Takes in what has come; true when the server has closed the connection.
    bool take()
    {
        char buf[65536];
        for (;;) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                received.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || !notYet())
                closed = true;
            return closed;
        }
    }

    bool waitClosed()
    {
        return turnUntil([&] { return take(); });
    }

    // One whole answer (head and Content-Length bytes) taken off the front of what came.
    bool answer(std::string& head, std::string& body, bool headRequest = false)
    {
        const bool whole = turnUntil([&] {
            take();
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos)
                return closed;
            const std::size_t at = received.find("Content-Length: ");
            const std::size_t length = at < end ? std::stoul(received.substr(at + 16)) : 0;
            return closed || received.size() >= end + 4 + (headRequest ? 0 : length);
        });
        const std::size_t end = received.find("\r\n\r\n");
        if (!whole || end == std::string::npos)
            return false;
        head = received.substr(0, end + 2);
        const std::size_t at = head.find("Content-Length: ");
        const std::size_t length = headRequest || at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        body = received.substr(end + 4, length);
        received.erase(0, end + 4 + length);
        return true;
    }
};

struct Endpoint {
    FakeClock clock;
    int documents = 0;
    std::size_t documentBytes = 0;  // 0: a small document; else one of that size
    std::unique_ptr<HttpStatus> http;

    Endpoint()
    {
        application();
        http = std::make_unique<HttpStatus>(
            clock, HttpStatusSources{[this](std::string& out) {
                                         ++documents;
                                         out = "{\"n\":" + std::to_string(documents) + "}";
                                         if (documentBytes > out.size())
                                             out.insert(out.size() - 1, documentBytes - out.size(), ' ');
                                     },
                                     [] { return std::string("# TYPE qel_x gauge\nqel_x 1\n"); }});
        std::string error;
        EXPECT_TRUE(http->listen(QHostAddress::LocalHost, 0, error)) << error;
    }
};

}  // namespace

TEST(HttpStatus, PathsMethodsAndHeaders)
{
    Endpoint e;
    struct Case {
        std::string request;
        std::string statusLine;
        std::vector<std::string> headers;  // lines the answer's head holds
        std::string body;                  // "*": any, not empty
    };
    const std::vector<Case> cases = {
        {"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Content-Type: application/json", "Content-Length: 7", "Cache-Control: no-store"},
         "{\"n\":1}"},
        {"HEAD /api/status HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Length: 7"}, ""},
        {"GET /api/status?fields=all HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {}, "{\"n\":3}"},
        {"GET /metrics HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Content-Type: text/plain; version=0.0.4", "Cache-Control: no-store"},
         "# TYPE qel_x gauge\nqel_x 1\n"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Length: 27"}, ""},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, "*"},
        {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, ""},
        {"GET /api/status/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", {"Cache-Control: no-store"}, "not found\n"},
        {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", {}, "not found\n"},
        {"HEAD /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", {"Content-Length: 10"}, ""},
    };
    // All on one connection, one after the other.
    Client c(e.http->port());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        c.send(k.request);
        std::string head, body;
        ASSERT_TRUE(c.answer(head, body, k.request.rfind("HEAD", 0) == 0)) << c.received;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), k.statusLine) << head;
        for (const std::string& h : k.headers)
            EXPECT_NE(head.find("\r\n" + h + "\r\n"), std::string::npos) << h << "\n" << head;
        if (k.body == "*")
            EXPECT_NE(body.find("<html"), std::string::npos) << body;
        else
            EXPECT_EQ(body, k.body);
    }
    EXPECT_FALSE(c.take());  // the connection stays open for more
    EXPECT_EQ(c.received, "");

    // Any other method, on any path: 405 with the methods there are, and closed.
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT", "BREW"}) {
        SCOPED_TRACE(method);
        Client other(e.http->port());
        other.send(method + " /api/status HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(other.waitClosed());
        EXPECT_EQ(other.received.substr(0, other.received.find("\r\n")), "HTTP/1.1 405 Method Not Allowed");
        EXPECT_NE(other.received.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << other.received;
        EXPECT_NE(other.received.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << other.received;
    }
}

TEST(HttpStatus, TheClientMayAskForTheConnectionToClose)
{
    Endpoint e;
    for (const std::string request :
         {"GET /metrics HTTP/1.0\r\n\r\n", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        SCOPED_TRACE(request);
        Client c(e.http->port());
        c.send(request);
        ASSERT_TRUE(c.waitClosed());
        EXPECT_NE(c.received.find("\r\nConnection: close\r\n"), std::string::npos) << c.received;
        EXPECT_NE(c.received.find("\r\n\r\n# TYPE qel_x gauge\nqel_x 1\n"), std::string::npos) << c.received;
    }
}

TEST(HttpStatus, AHeadOverTheLimitOrOutOfShapeIsAnsweredAndClosed)
{
    Endpoint e;
    struct Case {
        std::string bytes;
        std::string statusLine;
        bool orJustClosed;  // the client was still sending: its unread bytes may reset the answer away
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(RequestGuard::kMaxHeadBytes, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"GET /" + std::string(100000, 'p'), "HTTP/1.1 431 Request Header Fields Too Large", true},
        {"GET / HTTP/1.1\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "HTTP/1.1 400 Bad Request", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statusLine);
        Client c(e.http->port());
        c.send(k.bytes);
        ASSERT_TRUE(c.waitClosed());
        if (k.orJustClosed && c.received.empty())
            continue;
        EXPECT_EQ(c.received.substr(0, c.received.find("\r\n")), k.statusLine) << c.received.substr(0, 200);
    }
    EXPECT_TRUE(turnUntil([&] { return e.http->connections() == 0; }));
    // Nothing of it reached the document.
    EXPECT_EQ(e.documents, 0);
}

// Four addresses of eight connections each.
TEST(HttpStatus, NoMoreThanThirtyTwoConnectionsAtOnce)
{
    Endpoint e;
    const std::vector<std::string> from = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < HttpStatus::kMaxConnections; ++i) {
        held.push_back(
            std::make_unique<Client>(e.http->port(), from[static_cast<std::size_t>(i) % from.size()].c_str()));
        held.back()->send("GET /api/status HTTP/1.1\r\n");  // begun, not finished
    }
    ASSERT_TRUE(turnUntil([&] { return e.http->connections() == HttpStatus::kMaxConnections; }));

    Client extra(e.http->port(), "127.0.0.15");
    ASSERT_TRUE(extra.waitClosed());
    EXPECT_EQ(extra.received, "");
    EXPECT_EQ(e.http->refusedConnections(), 1u);

    // The ones held are still served, and once one has gone a new one is taken.
    std::string head, body;
    held[0]->send("\r\n");
    ASSERT_TRUE(held[0]->answer(head, body));
    EXPECT_EQ(body, "{\"n\":1}");
    held.pop_back();
    ASSERT_TRUE(turnUntil([&] { return e.http->connections() == HttpStatus::kMaxConnections - 1; }));
    Client next(e.http->port(), "127.0.0.15");
    next.send("GET /api/status HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(next.answer(head, body));
    EXPECT_EQ(body, "{\"n\":2}");
}

// Clients that dribble their heads from one address take eight slots, not all: the
// others stay for everyone else.
TEST(HttpStatus, NoMoreThanEightConnectionsFromOneAddress)
{
    Endpoint e;
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < HttpStatus::kMaxConnectionsPerAddress; ++i) {
        slow.push_back(std::make_unique<Client>(e.http->port(), "127.0.0.2"));
        slow.back()->send("GET /api/status HTTP/1.1\r\nX-Slow: ");
    }
    ASSERT_TRUE(turnUntil([&] { return e.http->connections() == HttpStatus::kMaxConnectionsPerAddress; }));

    for (int i = 0; i < 3; ++i) {
        Client more(e.http->port(), "127.0.0.2");
        ASSERT_TRUE(more.waitClosed());
        EXPECT_EQ(more.received, "");
    }
    EXPECT_EQ(e.http->refusedConnections(), 3u);

    // Another address is served at once, while the eight hold on.
    std::vector<std::unique_ptr<Client>> others;
    for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
        others.push_back(std::make_unique<Client>(e.http->port(), from));
        others.back()->send("GET /api/status HTTP/1.1\r\n\r\n");
        std::string head, body;
        ASSERT_TRUE(others.back()->answer(head, body)) << from;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(e.http->connections(), HttpStatus::kMaxConnectionsPerAddress + 2);

    // Once one of the eight has gone, its address may have a new one.
    slow.pop_back();
    ASSERT_TRUE(turnUntil([&] { return e.http->connections() == HttpStatus::kMaxConnectionsPerAddress + 1; }));
    Client again(e.http->port(), "127.0.0.2");
    again.send("GET /metrics HTTP/1.1\r\n\r\n");
    std::string head, body;
    ASSERT_TRUE(again.answer(head, body));
    EXPECT_EQ(e.http->refusedConnections(), 3u);
}

// A new connection has kHeadTimeoutMs for its head, however it dribbles the bytes in; a
// kept one may wait kIdleTimeoutMs for its next request, whose head has kHeadTimeoutMs
// again from its first byte.
TEST(HttpStatus, AHeadNotCompleteInTimeAndAConnectionKeptIdleTooLongAreDropped)
{
    Endpoint e;
    e.clock.ms = 100000;
    Client slow(e.http->port());
    Client kept(e.http->port());
    ASSERT_TRUE(turnUntil([&] { return e.http->connections() == 2 && e.http->headsUnderWay() == 2; }));
    slow.send("GET /api/st");
    e.clock.ms = 101000;
    kept.send("GET /metrics HTTP/1.1\r\n\r\n");
    std::string head, body;
    ASSERT_TRUE(kept.answer(head, body));
    EXPECT_EQ(e.http->headsUnderWay(), 1);

    // A byte now and then does not help: the time runs from the connection's start.
    e.clock.ms = 100000 + HttpStatus::kHeadTimeoutMs - 1;
    slow.send("a");
    e.http->sweepTick();
    EXPECT_FALSE(slow.take());
    e.clock.ms = 100000 + HttpStatus::kHeadTimeoutMs;
    e.http->sweepTick();
    EXPECT_TRUE(slow.waitClosed());
    EXPECT_FALSE(kept.take());

    // The kept one, idle since its answer, begins its next request just in time: from
    // its first byte it has the head's time, and no more.
    const std::int64_t answered = 101000;
    e.clock.ms = answered + HttpStatus::kIdleTimeoutMs - 1;
    e.http->sweepTick();
    EXPECT_FALSE(kept.take());
    kept.send("G");
    ASSERT_TRUE(turnUntil([&] { return e.http->headsUnderWay() == 1; }));
    const std::int64_t begun = e.clock.ms;
    e.clock.ms = begun + HttpStatus::kHeadTimeoutMs - 1;
    e.http->sweepTick();
    EXPECT_FALSE(kept.take());
    e.clock.ms = begun + HttpStatus::kHeadTimeoutMs;
    e.http->sweepTick();
    EXPECT_TRUE(kept.waitClosed());

    // One that asks nothing after its answer goes after kIdleTimeoutMs.
    Client idle(e.http->port());
    idle.send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(idle.answer(head, body));
    e.clock.ms += HttpStatus::kIdleTimeoutMs - 1;
    e.http->sweepTick();
    EXPECT_FALSE(idle.take());
    e.clock.ms += 1;
    e.http->sweepTick();
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(turnUntil([&] { return e.http->connections() == 0; }));
}

TEST(HttpStatus, AnAddressInUseIsToldAndNothingListens)
{
    Endpoint first;
    FakeClock clock;
    HttpStatus second(clock, HttpStatusSources{[](std::string&) {}, [] { return std::string(); }});
    std::string error;
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.http->port(), error));
    EXPECT_EQ(error, "The bound address is already in use");
    EXPECT_EQ(second.port(), 0);
}

// The address given is the one listened on: IPv6 loopback takes IPv6 clients; an address
// that is not this machine's is told in words.
TEST(HttpStatus, ListensOnTheAddressGivenOrSaysWhyNot)
{
    Endpoint v4;
    FakeClock clock;
    HttpStatus v6(clock, HttpStatusSources{[](std::string& out) { out = "{}"; }, [] { return std::string("m\n"); }});
    std::string error;
    ASSERT_TRUE(v6.listen(QHostAddress::LocalHostIPv6, 0, error)) << error;
    EXPECT_NE(v6.port(), 0);
    Client c(v6.port(), Client::V6{});
    c.send("GET /metrics HTTP/1.1\r\n\r\n");
    std::string head, body;
    ASSERT_TRUE(c.answer(head, body));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(body, "m\n");

    HttpStatus elsewhere(clock, HttpStatusSources{[](std::string&) {}, [] { return std::string(); }});
    EXPECT_FALSE(elsewhere.listen(QHostAddress(QStringLiteral("192.0.2.1")), 0, error));  // a documentation address
    EXPECT_EQ(error, "The address is not available");
    EXPECT_EQ(elsewhere.port(), 0);
}

// The server object with the endpoint asked for: where it listens is said at start-up;
// a port it cannot have is said there too (and logged), and the server runs on without it.
TEST(HttpStatus, TheServerSaysWhereItListensOrWhyItCannot)
{
    application();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    for (const bool free : {true, false}) {
        SCOPED_TRACE(free ? "free port" : "port in use");
        std::uint16_t port = taken.serverPort();
        if (free) {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        TempDir dir;
        FakeClock clock;
        ScriptedBoxes boxes;
        RecordingLines lines;
        ServerOptions o = testServerOptions(dir);
        o.httpPort = port;
        Server server(o, clock, boxes, lines);
        server.log().logSwitch = 1;
        for (int i = 0; i < 3; ++i)
            server.startTick();  // up to the step that loads the configuration
        const std::string where = "127.0.0.1:" + std::to_string(port);
        const std::string said = free ? "HTTP status on http://" + where + "/"
                                      : "HTTP status not started, " + where + ": The bound address is already in use";
        EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), said), 1) << said;
        EXPECT_EQ(readFileBytes(dir.file("svreport.txt")).find("HTTP"), std::string::npos);  // not the log's
        ASSERT_EQ(server.http() != nullptr, free);
        if (free) {
            Client c(port);
            c.send("GET /api/status HTTP/1.1\r\n\r\n");
            std::string head, body;
            ASSERT_TRUE(c.answer(head, body));
            EXPECT_EQ(body.rfind("{\"server\":{\"version\":", 0), 0u) << body.substr(0, 100);
        }
    }
}

// The responder's own edge cases, each on a connection of its own: the client sends its
// steps one after the other (each in one write, the loop turned between them), and after
// each step the answers it names come, whole and nothing else; then the connection is
// closed or still open, as the case says.
TEST(HttpStatus, TheResponderTakesRequestsInPiecesAndAnswersEachAsItEnds)
{
    struct Step {
        std::string bytes;
        std::string statusLine;  // the answer this step completes; "" none yet
        bool head = false;       // the answer is to HEAD: no body follows its head
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool closed;
    };
    const std::string ok = "HTTP/1.1 200 OK";
    const std::string fill(990, 'f');
    std::vector<Step> oversize = {{"GET /api/status HTTP/1.1\r\n", ""}};
    for (std::size_t bytes = oversize[0].bytes.size(); bytes + 2 <= RequestGuard::kMaxHeadBytes; bytes += 1000)
        oversize.push_back({"X-Fill: " + fill + "\r\n", ""});
    oversize.push_back({"\r\n", "HTTP/1.1 431 Request Header Fields Too Large"});
    const std::vector<Case> cases = {
        {"a head in many pieces, its line ends split",
         {{"GE", ""}, {"T /api/st", ""}, {"atus HTTP/1.", ""}, {"1\r\nHost: x\r", ""}, {"\n\r", ""}, {"\n", ok}},
         false},
        {"a head of bare line feeds in two pieces", {{"GET /metrics HTTP/1.1\nHost: x\n", ""}, {"\n", ok}}, false},
        {"HEAD, then GET on the same connection: the head of HEAD has no body after it",
         {{"HEAD /api/status HTTP/1.1\r\n\r\n", ok, true},
          {"HEAD / HTTP/1.1\r\n\r\n", ok, true},
          {"GET /api/status HTTP/1.1\r\n\r\n", ok}},
         false},
        {"HTTP/1.0 that asks to keep the connection",
         {{"GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", ok}},
         false},
        {"HTTP/1.0 without keep-alive", {{"GET /metrics HTTP/1.0\r\n\r\n", ok}}, true},
        {"a head over 8 KiB, in pieces", oversize, true},
        {"two requests in one write (pipelined): not taken",
         {{"GET /metrics HTTP/1.1\r\n\r\nGET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"}},
         true},
        {"a second request pipelined behind an answered one",
         {{"GET /metrics HTTP/1.1\r\n\r\n", ok}, {"HEAD /metrics HTTP/1.1\r\n\r\nGET /", "HTTP/1.1 400 Bad Request"}},
         true},
        {"a method other than GET and HEAD",
         {{"PUT /api/status HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"}},
         true},
        {"a method in lower case", {{"get / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"}}, true},
        {"a bad request after a good one on the same connection",
         {{"GET / HTTP/1.1\r\n\r\n", ok}, {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", "HTTP/1.1 400 Bad Request"}},
         true},
        {"an empty line for a request line", {{"\r\n", "HTTP/1.1 400 Bad Request"}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Endpoint e;
        Client c(e.http->port());
        for (const Step& step : k.steps) {
            c.send(step.bytes);
            if (step.statusLine.empty()) {
                for (int i = 0; i < 5; ++i)
                    QCoreApplication::processEvents();
                continue;
            }
            std::string head, body;
            ASSERT_TRUE(c.answer(head, body, step.head)) << c.received.substr(0, 200);
            EXPECT_EQ(head.substr(0, head.find("\r\n")), step.statusLine) << head;
            EXPECT_NE(head.find("\r\nContent-Length: "), std::string::npos) << head;
            EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
            EXPECT_EQ(head.find("\r\nConnection: close\r\n") != std::string::npos, k.closed && &step == &k.steps.back())
                << head;
        }
        if (k.closed) {
            EXPECT_TRUE(c.waitClosed());
        } else {
            EXPECT_FALSE(c.take());
            EXPECT_EQ(e.http->connections(), 1);
        }
        EXPECT_EQ(c.received, "");  // nothing beyond the answers
    }
}

// A client that goes before its answer, or while it comes: the endpoint lets the
// connection go at once (no sweep needed) and serves the next client.
TEST(HttpStatus, AClientThatClosesEarlyIsLetGo)
{
    Endpoint e;
    e.documentBytes = 4 << 20;
    struct Case {
        const char* name;
        std::string bytes;
        bool readAfterHalfClose;  // shuts its sending side only, and reads the answer
    };
    const std::vector<Case> cases = {
        {"closed in the middle of its head", "GET /api/status HTTP/1.1\r\nHo", false},
        {"closed right after its request, answer unread", "GET /api/status HTTP/1.1\r\n\r\n", false},
        {"closed after a request the guard refuses", "POST / HTTP/1.1\r\n\r\n", false},
        {"its sending side shut right after its request", "GET /metrics HTTP/1.1\r\n\r\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            Client c(e.http->port());
            ASSERT_TRUE(turnUntil([&] { return e.http->connections() == 1; }));
            c.send(k.bytes);
            if (k.readAfterHalfClose) {
                ::shutdown(c.fd, kShutSending);
                std::string head, body;
                ASSERT_TRUE(c.answer(head, body));
                EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
                EXPECT_EQ(body, "# TYPE qel_x gauge\nqel_x 1\n");
                EXPECT_TRUE(c.waitClosed());
            } else {
                // Closed with the answer's bytes unread: the endpoint's writes meet a reset.
                const linger abortive{1, 0};
                setOption(c.fd, SOL_SOCKET, SO_LINGER, abortive);
            }
        }
        EXPECT_TRUE(turnUntil([&] { return e.http->connections() == 0; }));
        Client next(e.http->port());
        next.send("HEAD /api/status HTTP/1.1\r\n\r\n");
        std::string head, body;
        ASSERT_TRUE(next.answer(head, body, true));
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    }
}

// A client that sends its next request before it has read the last answer gets no answer
// to it until it has: what the endpoint holds for one client is one answer.
TEST(HttpStatus, TheNextRequestWaitsUntilTheLastAnswerHasGone)
{
    Endpoint e;
    e.documentBytes = 16 << 20;  // more than the system's socket buffers hold
    Client c(e.http->port(), nullptr, 4096);
    c.send("GET /api/status HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(turnUntil([&] { return e.documents == 1; }));
    c.send("GET /api/status HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(e.documents, 1);

    // Read, the first answer makes way for the second.
    std::string head, body;
    ASSERT_TRUE(c.answer(head, body));
    EXPECT_EQ(body.size(), e.documentBytes);
    ASSERT_TRUE(c.answer(head, body));
    EXPECT_EQ(body.substr(0, 7), "{\"n\":2 ");
    EXPECT_EQ(e.documents, 2);
    EXPECT_FALSE(c.take());
}

// A connection closed after its answer ends the endpoint's side at once (the client reads
// the answer and its end), and is let go when the client closes too; what the client
// sends meanwhile is dropped unanswered, and one that never closes goes after kHeadTimeoutMs.
TEST(HttpStatus, AConnectionClosedAfterItsAnswerWaitsForTheClientsEndForAWhile)
{
    Endpoint e;
    e.clock.ms = 5000;
    for (const bool clientCloses : {true, false}) {
        SCOPED_TRACE(clientCloses ? "the client closes" : "the client stays");
        auto c = std::make_unique<Client>(e.http->port());
        c->send("GET /metrics HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(c->waitClosed());
        EXPECT_NE(c->received.find("\r\n\r\n# TYPE qel_x gauge\nqel_x 1\n"), std::string::npos) << c->received;
        EXPECT_EQ(e.http->connections(), 1);
        EXPECT_EQ(e.http->headsUnderWay(), 0);
        c->received.clear();
        c->send("GET /metrics HTTP/1.1\r\n\r\n");
        if (clientCloses) {
            c.reset();
            EXPECT_TRUE(turnUntil([&] { return e.http->connections() == 0; }));
            continue;
        }
        e.clock.ms += HttpStatus::kHeadTimeoutMs - 1;
        e.http->sweepTick();
        EXPECT_EQ(e.http->connections(), 1);
        e.clock.ms += 1;
        e.http->sweepTick();
        EXPECT_EQ(e.http->connections(), 0);
        c->take();
        EXPECT_EQ(c->received, "");
    }
}
