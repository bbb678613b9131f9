/*
 * Tests the database host list. ParseDbHosts reads a comma-separated list into host and port
 * pairs, using a resolver passed in. OrderDbHosts puts the configured host first, and StartingAt
 * rotates a target's list to begin at a given host. parseCommandLine stops on a bad --db-hosts
 * value. The last test checks which server errors count as a node that cannot serve, a lost
 * connection or a transaction to retry.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/command_line.h"
#include "app/db_hosts.h"

namespace qel {
namespace {

// Names "nowhere..." do not resolve; every other does.
bool resolves(const std::string& name)
{
    // rfind from position 0 is a prefix test: it can match only at the start.
    return name.rfind("nowhere", 0) != 0;
}

TEST(DbHosts, ReadsTheListAndRefusesWhatCannotBeAHost)
{
    struct Case {
        const char* text;
        std::vector<DbHost> hosts;  // empty: refused
        const char* error;          // what the refusal says (a part of it)
    };
    // Port 0 means none was written. A written port must be digits within 1..65535, and padded
    // forms such as 000003306 are refused. IPv6 addresses take brackets when a port follows, and
    // repeats of the same name and port are dropped. A refusal names the entry by its place,
    // counted from 1.
    const Case cases[] = {
        {"db1", {{"db1", 0}}, ""},
        {"db1,db2:3307,10.0.0.3:3306", {{"db1", 0}, {"db2", 3307}, {"10.0.0.3", 3306}}, ""},
        {" db1 , db2 ", {{"db1", 0}, {"db2", 0}}, ""},
        {"[::1]:3307,[fe80::1],::2", {{"::1", 3307}, {"fe80::1", 0}, {"::2", 0}}, ""},
        {"db1,db1,db2", {{"db1", 0}, {"db2", 0}}, ""},  // a repeated host is tried once
        {"db1:1,db1:65535", {{"db1", 1}, {"db1", 65535}}, ""},
        {"", {}, "entry 1 is empty"},
        {"db1,,db2", {}, "entry 2 is empty"},
        {"db1,", {}, "entry 2 is empty"},
        {" ,db1", {}, "entry 1 is empty"},
        {"db1:0", {}, "entry 1 \"db1:0\": the port must be a number from 1 to 65535"},
        {"db1:65536", {}, "the port must be"},
        {"db1:", {}, "the port must be"},
        {"db1:33o6", {}, "the port must be"},
        {"db1:-1", {}, "the port must be"},
        {"db1:000003306", {}, "the port must be"},
        {"[::1]x", {}, "only ':port' may follow the ']'"},
        {"[::1", {}, "no closing ']'"},
        {":3306", {}, "no host is named"},
        {"[]:3306", {}, "no host is named"},
        {"db1,nowhere.invalid:3306",
         {},
         "entry 2 \"nowhere.invalid:3306\": the name \"nowhere.invalid\" does not resolve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<DbHost> hosts;
        std::string error;
        // The return value, the list and the error must agree: hosts are filled and the error is
        // empty exactly when it returns true.
        EXPECT_EQ(ParseDbHosts(c.text, resolves, hosts, error), !c.hosts.empty());
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.empty(), !c.hosts.empty());
    }
}

TEST(DbHosts, TheConfigurationsHostIsTriedFirst)
{
    struct Case {
        const char* configured;
        std::vector<DbHost> listed, order;
    };
    // The configured host moves to the front and the other entries keep their order. When the list
    // holds that name, the first such entry's port is used, and later entries of that name stay
    // where they are.
    const Case cases[] = {
        {"db1", {}, {}},  // no list: the configuration's host alone, as ever
        {"db1", {{"db2", 0}, {"db3", 0}}, {{"db1", 0}, {"db2", 0}, {"db3", 0}}},
        {"db2", {{"db1", 0}, {"db2", 0}, {"db3", 0}}, {{"db2", 0}, {"db1", 0}, {"db3", 0}}},
        // The list gives the configuration's host its port; the first entry of that name.
        {"127.0.0.1",
         {{"127.0.0.1", 27001}, {"127.0.0.1", 27002}, {"127.0.0.1", 27000}},
         {{"127.0.0.1", 27001}, {"127.0.0.1", 27002}, {"127.0.0.1", 27000}}},
        {"db1", {{"db1", 3307}}, {{"db1", 3307}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(OrderDbHosts(c.configured, c.listed), c.order);
    }
}

TEST(DbHosts, AConnectionCanStartAtAnyOfTheHosts)
{
    DbTarget one{"db1", "qel", "pw"};
    one.port = 3307;
    DbTarget three{"db1", "qel", "pw"};
    three.hosts = {{"db1", 0}, {"db2", 3307}, {"db3", 0}};
    struct Case {
        const char* what;
        DbTarget target;
        DbHost start;
        std::vector<DbHost> order;
    };
    // StartingAt rotates the list so the start comes first and the others follow in circular
    // order. A target without a list, or a start not in it, comes back as it was, with user and
    // password kept.
    const Case cases[] = {
        {"one host: as it was", one, {"db2", 3307}, {{"db1", 3307}}},
        {"a host not in the list: as it was", three, {"db9", 0}, {{"db1", 0}, {"db2", 3307}, {"db3", 0}}},
        {"the first", three, {"db1", 0}, {{"db1", 0}, {"db2", 3307}, {"db3", 0}}},
        {"the second", three, {"db2", 3307}, {{"db2", 3307}, {"db3", 0}, {"db1", 0}}},
        {"the last", three, {"db3", 0}, {{"db3", 0}, {"db1", 0}, {"db2", 3307}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DbTarget t = StartingAt(c.target, c.start);
        EXPECT_EQ(HostsOf(t), c.order);
        EXPECT_EQ((DbHost{t.host, t.port}), c.order.front());
        EXPECT_EQ(t.user + t.password, "qelpw");
    }
}

TEST(DbHosts, ABadListStopsTheStartWithItsReason)
{
    CommandLine o;
    testing::internal::CaptureStderr();
    // A bad list returns 2 with a one-line reason on stderr, headed by the program and option; a
    // good one returns -1 and stores the hosts.
    EXPECT_EQ(parseCommandLine({"qel-serverd", "--db-hosts", "127.0.0.1:27000,,127.0.0.1:27002"}, "qel-serverd", o), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qel-serverd: --db-hosts \"127.0.0.1:27000,,127.0.0.1:27002\": entry 2 is empty\n");
    CommandLine good;
    EXPECT_EQ(parseCommandLine({"qel-serverd", "--db-hosts", "127.0.0.1:27000,[::1]:27001"}, "qel-serverd", good), -1);
    EXPECT_EQ(good.server.dbHosts, (std::vector<DbHost>{{"127.0.0.1", 27000}, {"::1", 27001}}));
    // An IPv6 address is written back in brackets before its port.
    EXPECT_EQ(DbHostText(good.server.dbHosts[1]), "[::1]:27001");
}

TEST(DbErrors, ANodeThatCannotServeIsLeftForTheNext)
{
    struct Case {
        int number;
        const char* sqlState;
        const char* message;
        bool unavailable;
    };
    // 1047 counts only with SQL state 08S01, and 1180 only when the message tells of a lost
    // primary component; other texts under the same numbers stay ordinary errors.
    const Case cases[] = {
        {1047, "08S01", "WSREP has not yet prepared node for application use", true},
        {1180, "HY000",
         "Error while appending streaming replication fragment(provider status: Not connected to Primary Component)",
         true},
        {1180, "HY000", "Got error 28 \"No space left on device\" during COMMIT", false},
        {1047, "HY000", "something else", false},
        {1213, "40001", "Deadlock found when trying to get lock; try restarting transaction", false},
        {1146, "42S02", "Table 'qelbase.event' doesn't exist", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(IsNodeUnavailable(c.number, c.sqlState, c.message), c.unavailable);
    }
    // What the link reports for such a node: a loss, and not a refusal or a retry in place.
    EXPECT_TRUE(IsConnectionLoss(kNodeUnavailable));
    EXPECT_FALSE(IsTransactionRetry(kNodeUnavailable));
    // A certification conflict is a retry of the whole transaction on the same node.
    EXPECT_TRUE(IsTransactionRetry(1213));
    EXPECT_FALSE(IsConnectionLoss(1213));
}

}  // namespace
}  // namespace qel
