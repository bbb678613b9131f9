// The guard of a request head: what the endpoint takes, what it answers itself and closes.
#include <gtest/gtest.h>

#include <string>

#include "http/request_guard.h"

using namespace qel;
using Verdict = RequestGuard::Verdict;

namespace {

// Hands the whole string to a single feed call and returns that call's verdict.
Verdict feedAll(RequestGuard& g, const std::string& bytes)
{
    return g.feed(bytes.data(), bytes.size());
}

}  // namespace

TEST(RequestGuard, TakesAGetOrHeadHeadAndRefusesEverythingElse)
{
    struct Case {
        const char* name;
        std::string bytes;
        Verdict verdict;
    };
    // A run of exactly kMaxHeadBytes bytes, so any head containing it goes past the limit.
    const std::string big(RequestGuard::kMaxHeadBytes, 'a');
    // The NUL-bearing method is built with an explicit length of 18 so the zero byte stays in the
    // string. "DELETE " shows the refusal comes as soon as the method word ends, before the line
    // does.
    const Case cases[] = {
        {"plain GET", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", Verdict::complete},
        {"HEAD with a query", "HEAD /metrics?x=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n", Verdict::complete},
        {"HTTP/1.0 without headers", "GET / HTTP/1.0\r\n\r\n", Verdict::complete},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", Verdict::complete},
        {"value with tabs and UTF-8", "GET / HTTP/1.1\r\nX-Note:\tпривет \r\n\r\n", Verdict::complete},
        {"empty body declared", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Verdict::complete},
        {"head not ended yet", "GET / HTTP/1.1\r\nHost: h\r\n", Verdict::more},
        {"request line only begun", "GE", Verdict::more},
        {"POST", "POST /api/status HTTP/1.1\r\n\r\n", Verdict::methodNotAllowed},
        {"DELETE, told at the method", "DELETE ", Verdict::methodNotAllowed},
        {"lower-case get", "get / HTTP/1.1\r\n\r\n", Verdict::methodNotAllowed},
        {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n", Verdict::methodNotAllowed},
        {"binary method", std::string("G\0T / HTTP/1.1\r\n\r\n", 18), Verdict::badRequest},
        {"no method", " / HTTP/1.1\r\n\r\n", Verdict::badRequest},
        {"absolute target", "GET http://h/ HTTP/1.1\r\n\r\n", Verdict::badRequest},
        {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", Verdict::badRequest},
        {"HTTP/2 request line", "GET / HTTP/2.0\r\n\r\n", Verdict::badRequest},
        {"no version", "GET /\r\n\r\n", Verdict::badRequest},
        {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", Verdict::badRequest},
        {"header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Verdict::badRequest},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", Verdict::badRequest},
        {"control byte in a value", "GET / HTTP/1.1\r\nX-A: a\x7f\r\n\r\n", Verdict::badRequest},
        {"CR without LF", "GET / HTTP/1.1\rHost: h\r\n\r\n", Verdict::badRequest},
        {"a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", Verdict::badRequest},
        {"a chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Verdict::badRequest},
        {"an upgrade", "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", Verdict::badRequest},
        {"two requests at once", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", Verdict::badRequest},
        {"long header over the limit", "GET / HTTP/1.1\r\nX-A: " + big + "\r\n\r\n", Verdict::tooLarge},
        {"long target over the limit", "GET /" + big + " HTTP/1.1\r\n\r\n", Verdict::tooLarge},
    };
    // Each case is checked twice: fed as one piece into a fresh guard, then one byte per feed call
    // into another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestGuard whole;
        EXPECT_EQ(feedAll(whole, c.bytes), c.verdict);
        // One byte at a time comes to the same, but for what follows a complete head in
        // the same piece.
        if (std::string(c.name) == "two requests at once")
            continue;
        RequestGuard bytewise;
        // more is the verdict while the head is unfinished. The last feed call's verdict is what
        // the case is checked against.
        Verdict v = Verdict::more;
        for (const char ch : c.bytes)
            v = bytewise.feed(&ch, 1);
        EXPECT_EQ(v, c.verdict);
    }
}

TEST(RequestGuard, TheLimitCountsTheWholeHead)
{
    const std::string line = "GET / HTTP/1.1\r\n";
    // Headers that bring the head to exactly the limit pass; one byte more does not.
    std::string head = line;
    // Each 17-byte header is added while at least 16 more bytes still fit. The final header's
    // frame is 7 bytes ("X: " plus "\r\n\r\n"), so its v-run of kMaxHeadBytes - size - 7 brings
    // the total to exactly the limit.
    while (head.size() + 16 < RequestGuard::kMaxHeadBytes)
        head += "X-A: 0123456789\r\n";
    head += "X: " + std::string(RequestGuard::kMaxHeadBytes - head.size() - 7, 'v') + "\r\n\r\n";
    ASSERT_EQ(head.size(), RequestGuard::kMaxHeadBytes);
    RequestGuard atLimit;
    EXPECT_EQ(feedAll(atLimit, head), Verdict::complete);
    RequestGuard over;
    // Dropping the last 4 bytes and appending the 5 bytes "v\r\n\r\n" makes the head kMaxHeadBytes
    // + 1 bytes long.
    EXPECT_EQ(feedAll(over, head.substr(0, head.size() - 4) + "v\r\n\r\n"), Verdict::tooLarge);

    // Thousands of tiny headers are stopped by the same count.
    std::string many = line;
    // Each 4-byte header is tiny, but 4000 of them add 16000 bytes to the one count.
    for (int i = 0; i < 4000; ++i)
        many += "a:\r\n";
    RequestGuard count;
    EXPECT_EQ(feedAll(count, many), Verdict::tooLarge);
    // Counting stops at the first byte past the limit, so headBytes reads kMaxHeadBytes + 1, not
    // the full length fed.
    EXPECT_EQ(count.headBytes(), RequestGuard::kMaxHeadBytes + 1);
}

TEST(RequestGuard, KnowsWhenTheClientWantsTheConnectionClosed)
{
    struct Case {
        std::string head;
        bool close;
    };
    // HTTP/1.1 stays open unless a Connection header holds a close token, matched in any case,
    // anywhere in a comma list and with spaces around it. HTTP/1.0 closes unless keep-alive is
    // asked for. X-Connection is a different header and is ignored.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nconnection:  Keep-Alive , CLOSE \r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nX-Connection: close\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        RequestGuard g;
        ASSERT_EQ(feedAll(g, c.head), Verdict::complete);
        EXPECT_EQ(g.closeAfterResponse(), c.close);
    }
}

TEST(RequestGuard, AVerdictStaysAndResetStartsTheNextRequest)
{
    RequestGuard g;
    // Once given, a refusal sticks: the valid head that follows still gets methodNotAllowed until
    // reset.
    EXPECT_EQ(feedAll(g, "PUT "), Verdict::methodNotAllowed);
    EXPECT_EQ(feedAll(g, "GET / HTTP/1.1\r\n\r\n"), Verdict::methodNotAllowed);
    g.reset();
    EXPECT_EQ(feedAll(g, "GET / HTTP/1.0\r\n\r\n"), Verdict::complete);
    EXPECT_TRUE(g.closeAfterResponse());
    // reset also clears the close flag from the HTTP/1.0 request. headBytes then counts only the
    // 18 bytes of this request.
    g.reset();
    EXPECT_EQ(feedAll(g, "GET / HTTP/1.1\r\n\r\n"), Verdict::complete);
    EXPECT_FALSE(g.closeAfterResponse());
    EXPECT_EQ(g.headBytes(), 18u);
}

// What the endpoint answers by: the method and the target as sent, however the bytes came.
TEST(RequestGuard, KeepsTheMethodAndTheTargetOfAHeadItLetsThrough)
{
    struct Case {
        std::string head;
        bool headMethod;
        std::string target;
    };
    // The target is kept as sent, with query, brackets and percent escapes undecoded. An 8000-byte
    // target still fits under the limit and is kept whole.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", false, "/"},
        {"HEAD /api/status HTTP/1.1\r\nHost: h\r\n\r\n", true, "/api/status"},
        {"GET /metrics?name[]=a&b=%20 HTTP/1.0\r\n\r\n", false, "/metrics?name[]=a&b=%20"},
        {"GET /" + std::string(8000, 'p') + " HTTP/1.1\r\n\r\n", false, "/" + std::string(8000, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        RequestGuard whole, bytewise;
        ASSERT_EQ(feedAll(whole, c.head), Verdict::complete);
        for (const char ch : c.head)
            bytewise.feed(&ch, 1);
        for (const RequestGuard* g : {&whole, &bytewise}) {
            EXPECT_EQ(g->headMethod(), c.headMethod);
            EXPECT_EQ(g->target(), c.target);
        }
        // reset clears the stored target to empty.
        whole.reset();
        EXPECT_EQ(whole.target(), "");
    }
}
