#include <gtest/gtest.h>

#include <vector>

#include "db/connection_watch.h"

using namespace qel;

// Both connections answer a ping the same way: a connection that fails it is opened again
// once, and the answer is the new connection's.
TEST(ConnectionWatch, APingOnAFailedConnectionIsAnsweredByTheOneOpenedAgain)
{
    struct Case {
        const char* what;
        bool connected;
        std::vector<int> pings;  // what each ping returns, in turn
        bool reopens;
        int result, fault;
        bool connectedAfter;
        int reopened;  // times reopen was called
    };
    const std::vector<Case> cases = {
        {"answered", true, {0}, true, 0, 0, true, 0},
        {"no connection: no ping at all", false, {}, true, 0, 1, false, 0},
        {"dropped while idle, opened again", true, {2013, 0}, true, 0, 0, true, 1},
        {"dropped, opened again, fails again", true, {2013, 2006}, true, 2006, 0, true, 1},
        {"dropped, cannot be opened again", true, {2013}, false, 0, 1, false, 1},
    };
    for (const Case& c : cases) {
        bool connected = c.connected;
        std::size_t pinged = 0;
        int reopened = 0;
        const PingResult p = PingReopening(
            connected, [&] { return c.pings.at(pinged++); },
            [&] {
                ++reopened;
                return c.reopens;
            });
        EXPECT_EQ(p.result, c.result) << c.what;
        EXPECT_EQ(p.fault, c.fault) << c.what;
        EXPECT_EQ(connected, c.connectedAfter) << c.what;
        EXPECT_EQ(reopened, c.reopened) << c.what;
        EXPECT_EQ(pinged, c.pings.size()) << c.what;
    }
}
