// The metrics file: its text exposition and how it is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/db_status.h"
#include "http/metrics_file.h"
#include "unit/network/scheduler_rig.h"

using namespace qel;
using namespace qel::test;

namespace {

struct MetricsRig : SchedulerRig {
    DbCounters db;
    RecordingLines problems;
    std::string path = dir.file("qel.prom");
    // MetricsRig inherits dir, clock, stations, links and scheduler from SchedulerRig. Members are
    // built in declaration order, so db, problems and path already exist when metrics takes them
    // in its initializer. Failures are reported as lines into problems.
    MetricsFile metrics{path, MetricsSources{stations, links, db, scheduler}, &problems};
};

}  // namespace

TEST(MetricsFile, TextExpositionOfTheLinksTheDatabaseAndThePollCycles)
{
    MetricsRig rig;
    writeFileBytes(rig.dir.file("hostab.txt"), "3 127.0.0.3 4002\r\n9 ho\"st\\9 4002\r\n");
    rig.stations.ReadHostTable();
    // The frame arrives at 5000 ms and render runs at 7500 ms, so slot 0 reports (7500 - 5000) /
    // 1000 = 2.5 seconds since its last frame. Slot 1 never received a frame, so it has no line in
    // that gauge.
    rig.clock.ms = 5000;
    rig.links.requestSent(0);
    rig.links.requestSent(0);
    rig.links.frameReceived(0);
    // One answered and three unanswered polls give 3 / (1 + 3) = 0.75. cycleEnded closes the
    // cycle, so the last_cycle and since_start windows both show 0.75. Slot 1 judged no polls and
    // has no loss lines.
    rig.links.pollAnswered(0);
    rig.links.pollUnanswered(0);
    rig.links.pollUnanswered(0);
    rig.links.pollUnanswered(0);
    rig.links.cycleEnded();
    rig.clock.ms = 7500;
    rig.db.connected = true;
    rig.db.statements = 1234;
    rig.db.failures = 5;
    rig.scheduler.completedCycles = 7;
    rig.scheduler.lastCycleSweeps = 60;
    rig.scheduler.lastCycleVisits = 6000;
    // Times are given in milliseconds but rendered in seconds: 1.5 ms becomes 0.0015 and the 120
    // ms gap becomes 0.12.
    rig.scheduler.longestTickMs = 1.5;
    rig.scheduler.longestTickGapMs = 120;

    // The label sets are left unclosed so the loss ratio can append its window label before the
    // closing brace.
    const std::string s0 = "{slot=\"0\",station=\"3\",address=\"127.0.0.3:4002\"";
    const std::string s1 = "{slot=\"1\",station=\"9\",address=\"ho\\\"st\\\\9:4002\"";
    // Per-station families list slot 0, then slot 1. Counters show 0 for a station with nothing
    // counted, while the two gauges leave such a station out.
    EXPECT_EQ(
        rig.metrics.render(),
        "# HELP qel_station_requests_total Datagrams sent to the station.\n"
        "# TYPE qel_station_requests_total counter\n"
        "qel_station_requests_total" +
            s0 +
            "} 2\n"
            "qel_station_requests_total" +
            s1 +
            "} 0\n"
            "# HELP qel_station_frames_total Frames received from the station with a good CRC.\n"
            "# TYPE qel_station_frames_total counter\n"
            "qel_station_frames_total" +
            s0 +
            "} 1\n"
            "qel_station_frames_total" +
            s1 +
            "} 0\n"
            "# HELP qel_station_unanswered_polls_total Status polls found unanswered at the worker's next visit.\n"
            "# TYPE qel_station_unanswered_polls_total counter\n"
            "qel_station_unanswered_polls_total" +
            s0 +
            "} 3\n"
            "qel_station_unanswered_polls_total" +
            s1 +
            "} 0\n"
            "# HELP qel_station_seconds_since_last_frame Seconds since the last frame from the station; absent "
            "before the first.\n"
            "# TYPE qel_station_seconds_since_last_frame gauge\n"
            "qel_station_seconds_since_last_frame" +
            s0 +
            "} 2.5\n"
            "# HELP qel_station_loss_ratio Share of the judged status polls left unanswered, in the last complete "
            "poll cycle and since start; absent while none was judged.\n"
            "# TYPE qel_station_loss_ratio gauge\n"
            "qel_station_loss_ratio" +
            s0 +
            ",window=\"last_cycle\"} 0.75\n"
            "qel_station_loss_ratio" +
            s0 +
            ",window=\"since_start\"} 0.75\n"
            "# HELP qel_frames_received_total Frames received from all stations with a good CRC.\n"
            "# TYPE qel_frames_received_total counter\n"
            "qel_frames_received_total 1\n"
            "# HELP qel_db_connected 1 while the database connection answers, else 0.\n"
            "# TYPE qel_db_connected gauge\n"
            "qel_db_connected 1\n"
            "# HELP qel_db_statements_total Statements sent to the database.\n"
            "# TYPE qel_db_statements_total counter\n"
            "qel_db_statements_total 1234\n"
            "# HELP qel_db_failures_total Statements the database refused or that broke off.\n"
            "# TYPE qel_db_failures_total counter\n"
            "qel_db_failures_total 5\n"
            "# HELP qel_poll_cycles_total Poll cycles completed.\n"
            "# TYPE qel_poll_cycles_total counter\n"
            "qel_poll_cycles_total 7\n"
            "# HELP qel_poll_last_cycle_sweeps Sweeps of the last complete poll cycle.\n"
            "# TYPE qel_poll_last_cycle_sweeps gauge\n"
            "qel_poll_last_cycle_sweeps 60\n"
            "# HELP qel_poll_last_cycle_visits Cells visited in the last complete poll cycle.\n"
            "# TYPE qel_poll_last_cycle_visits gauge\n"
            "qel_poll_last_cycle_visits 6000\n"
            "# HELP qel_poll_tick_longest_seconds Longest poll tick since start.\n"
            "# TYPE qel_poll_tick_longest_seconds gauge\n"
            "qel_poll_tick_longest_seconds 0.0015\n"
            "# HELP qel_poll_tick_gap_longest_seconds Longest time from one poll tick to the next since start (the "
            "tick is due every 0.096 s).\n"
            "# TYPE qel_poll_tick_gap_longest_seconds gauge\n"
            "qel_poll_tick_gap_longest_seconds 0.12\n");
}

TEST(MetricsFile, WrittenWholeThroughARenameAndAFailureToldOnce)
{
    MetricsRig rig;
    // The file already exists with other content, so the inode check below shows a replacement and
    // not a first creation.
    writeFileBytes(rig.path, "old");
    // A reader holding the old file keeps reading the old file: the new one replaces it.
    struct stat before {};
    ASSERT_EQ(::stat(rig.path.c_str(), &before), 0);
    // tick returns true when the write succeeds. The file then holds exactly what render gives,
    // and no .tmp file is left behind.
    ASSERT_TRUE(rig.metrics.tick());
    struct stat after {};
    ASSERT_EQ(::stat(rig.path.c_str(), &after), 0);
    // A changed inode shows the path was renamed over, not rewritten in place. An st_ino of 0 is
    // accepted where there are no inode numbers.
    EXPECT_TRUE(before.st_ino == 0 || before.st_ino != after.st_ino);  // Windows has no inode numbers
    EXPECT_EQ(readFileBytes(rig.path), rig.metrics.render());
    EXPECT_FALSE(std::filesystem::exists(rig.path + ".tmp"));
    EXPECT_TRUE(rig.problems.lines.empty());

    // A directory in the way of the temporary file: the last good file stays.
    std::filesystem::create_directory(rig.path + ".tmp");
    // With a directory at the temporary path, every tick fails and returns false, yet only one
    // problem line is recorded. The message names the metrics path, not the .tmp path.
    EXPECT_FALSE(rig.metrics.tick());
    EXPECT_FALSE(rig.metrics.tick());
    ASSERT_EQ(rig.problems.lines.size(), 1u);
    EXPECT_EQ(rig.problems.lines[0], "metrics: " + rig.path + ": Is a directory");
    // The file from the first tick is untouched. It still equals render because no source changed
    // since then.
    EXPECT_EQ(readFileBytes(rig.path), rig.metrics.render());

    std::filesystem::remove(rig.path + ".tmp");
    // A successful tick ends the failure, so the next failure is reported again as a second line.
    EXPECT_TRUE(rig.metrics.tick());
    std::filesystem::create_directory(rig.path + ".tmp");
    EXPECT_FALSE(rig.metrics.tick());
    EXPECT_EQ(rig.problems.lines.size(), 2u);  // told again after it had recovered
}
