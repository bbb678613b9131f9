// The recorder against the private three-node cluster of scripts/dev-cluster (started by
// tests/cluster/run_with_cluster.sh): the node it writes to is killed, or frozen, while
// records keep coming; the recorder goes on at another node and says so, and afterwards
// every record is in the tables exactly once, on every node alike.
#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "cluster/cluster_env.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

using namespace qel;
using Steady = std::chrono::steady_clock;

namespace {

using namespace qel::test;

struct Fault {
    const char* what;
    const char* take;      // dev-cluster command that takes the node away
    const char* giveBack;  // and the one that brings it back
};

class RecorderFailover : public ::testing::TestWithParam<Fault> {};

TEST_P(RecorderFailover, TheNodeWrittenToGoesAndEveryRecordIsInOnce)
{
    const Fault fault = GetParam();
    const ClusterEnv& env = clusterEnv();
    ASSERT_FALSE(env.values.empty()) << "no cluster env (run through tests/cluster/run_with_cluster.sh)";
    ASSERT_TRUE(allThreeSynced());
    {
        Node first(1);
        first.exec("DELETE FROM event");
        first.exec("DELETE FROM recorder_seq");
    }

    test::TempDir dir;
    RecorderOptions o;
    o.spoolPath = dir.file("qel-spool.bin");
    Recorder recorder([] { return MakeMariaDbLink(); }, o);
    std::string notice, error;
    ASSERT_TRUE(recorder.open(notice, error)) << error;
    // Node 2 preferred, then 3, then 1.
    DbTarget target{"127.0.0.1", env.values.at("QEL_DB_USER"), env.values.at("QEL_DB_PASSWORD")};
    for (int n : {2, 3, 1})
        target.hosts.push_back(DbHost{"127.0.0.1", env.port(n)});
    recorder.configure(target);
    recorder.start();

    // Records keep coming, one every 2 ms, each with its own number in PARM1.
    constexpr int kRecords = 4000;
    test::FakeClock clock;
    clock.set(2026, 12, 14, 6, 0, 0);
    RecordWriters writers(recorder, clock);
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        for (int i = 0; i < kRecords; ++i) {
            writers.AddEvent({.tabNum = "0012345",
                              .fabNum = static_cast<std::uint64_t>(i),
                              .eventCode = 0x3404,
                              .nsp1 = 1,
                              .nsp2 = 2,
                              .parameter1 = i,
                              .station = 1,
                              .section = 1,
                              .brigade = 1,
                              .wtbNum = 1});
            sent = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Once it writes, the node it writes to goes.
    const auto until = Steady::now() + std::chrono::seconds(60);
    while (recorder.stats().committed < 500 && Steady::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string first = recorder.host();
    int victim = 0;
    for (int n = 1; n <= 3; ++n)
        if (first == "127.0.0.1:" + std::to_string(env.port(n)))
            victim = n;
    ASSERT_EQ(victim, 2) << first;
    const auto goneAt = Steady::now();
    ASSERT_EQ(devCluster(std::string(fault.take) + " " + std::to_string(victim)), 0);

    // It says it lost the node, and where it goes on.
    std::optional<Steady::duration> lostAfter, backAfter;
    std::string backOn;
    while ((!lostAfter || !backAfter) && Steady::now() - goneAt < std::chrono::seconds(60)) {
        for (const RecorderEvent& e : recorder.takeEvents()) {
            if (e.kind == RecorderEvent::kLost && !lostAfter)
                lostAfter = Steady::now() - goneAt;
            if (e.kind == RecorderEvent::kBack && lostAfter && !backAfter) {
                backAfter = Steady::now() - goneAt;
                backOn = e.label;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    feeder.join();
    ASSERT_TRUE(lostAfter) << "the loss was never told";
    ASSERT_TRUE(backAfter) << "the recorder never went on elsewhere";
    const auto ms = [](Steady::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("%s: loss told after %lld ms, back on %s after %lld ms\n", fault.what,
                static_cast<long long>(ms(*lostAfter)), backOn.c_str(), static_cast<long long>(ms(*backAfter)));
    EXPECT_LE(ms(*lostAfter), 10000);
    EXPECT_LE(ms(*backAfter), 15000);
    // The next node in turn (3) as a rule; node 1 when node 3 could not serve at that moment
    // (it answers 1047, or stalls, while the cluster drops the dead member), never the victim.
    EXPECT_TRUE(backOn == "127.0.0.1:" + std::to_string(env.port(3)) ||
                backOn == "127.0.0.1:" + std::to_string(env.port(1)))
        << backOn;
    EXPECT_EQ(recorder.host(), backOn);
    ASSERT_TRUE(recorder.waitIdle(60000));
    EXPECT_EQ(recorder.stats().rejected, 0u);
    recorder.stop(1000);

    // The node comes back and catches up; then every record is there once, on every node.
    ASSERT_EQ(devCluster(std::string(fault.giveBack) + " " + std::to_string(victim)), 0);
    ASSERT_TRUE(allThreeSynced());
    std::string checksum;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        Node node(n);
        EXPECT_EQ(node.scalar("SELECT COUNT(*) FROM event"), std::to_string(kRecords));
        EXPECT_EQ(node.scalar("SELECT COUNT(DISTINCT PARM1) FROM event"), std::to_string(kRecords));
        EXPECT_EQ(node.scalar("SELECT MIN(PARM1) FROM event"), "0");
        EXPECT_EQ(node.scalar("SELECT MAX(PARM1) FROM event"), std::to_string(kRecords - 1));
        const auto sums = node.query("CHECKSUM TABLE event, recorder_seq");
        std::string mine;
        for (const auto& row : sums)
            mine += row.at(0) + "=" + row.at(1) + " ";
        if (n == 1)
            checksum = mine;
        else
            EXPECT_EQ(mine, checksum);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, RecorderFailover,
                         ::testing::Values(Fault{"killed", "kill", "start"}, Fault{"frozen", "freeze", "thaw"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
