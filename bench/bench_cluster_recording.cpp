// The statements a second the recorder sustains into a three-node cluster (through
// --db-hosts, writing to its first node) and into a single MariaDB server, in one run: the
// same RECORDS event rows waiting in the spool, drained by the recorder's thread until the
// last has committed. Each round runs both, in turn first; the figures are the medians.
// Twice: with the recorder's merged INSERTs (as it runs), and with every row a statement
// of its own (merging off: one round trip per row, what a cluster's replication costs
// most). Prints the ratio cluster / single node for each.
//
// Needs both databases: run it through bench/cluster-recording, which starts them.
//   QEL_BENCH_SINGLE=host:port QEL_BENCH_CLUSTER=host:port,... QEL_BENCH_USER QEL_BENCH_PASSWORD
//   RECORDS (default 20000), ROUNDS (default 3)
#include <mysql.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/db_hosts.h"
#include "common/clock.h"
#include "db/record_writers.h"
#include "db/recorder.h"

using namespace qel;

namespace {

class SettableClock final : public Clock {
public:
    LocalTime time{2026, 12, 14, 7, 0, 4, 0};
    LocalTime now() const override { return time; }
    std::int64_t steadyMs() const override { return 0; }
};

std::string env(const char* name, const char* otherwise = nullptr)
{
    const char* v = std::getenv(name);
    if (v)
        return v;
    if (otherwise)
        return otherwise;
    std::fprintf(stderr, "bench_cluster_recording: %s is not set (run bench/cluster-recording)\n", name);
    std::exit(2);
}

std::vector<DbHost> hostsOf(const char* name)
{
    std::vector<DbHost> hosts;
    std::string error;
    if (!ParseDbHosts(env(name), DbHostResolves, hosts, error)) {
        std::fprintf(stderr, "bench_cluster_recording: %s: %s\n", name, error.c_str());
        std::exit(2);
    }
    return hosts;
}

// Empties the event table (and the watermarks) through the first host.
void emptyTables(const DbHost& at)
{
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(m, at.name.c_str(), env("QEL_BENCH_USER").c_str(), env("QEL_BENCH_PASSWORD").c_str(),
                            "qelbase", at.port, nullptr, 0)) {
        std::fprintf(stderr, "bench_cluster_recording: %s: %s\n", DbHostText(at).c_str(), mysql_error(m));
        std::exit(1);
    }
    for (const char* s : {"DELETE FROM event", "DELETE FROM recorder_seq"})
        if (mysql_query(m, s) != 0) {
            std::fprintf(stderr, "bench_cluster_recording: %s\n", mysql_error(m));
            std::exit(1);
        }
    mysql_close(m);
}

// Records a second: rows event rows submitted while the recorder waits, then drained.
double recordsPerSecond(const std::vector<DbHost>& hosts, int rows, bool merged)
{
    emptyTables(hosts.front());
    char dirTemplate[] = "/tmp/qel-bench-cluster-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    double perSecond = 0;
    {
        RecorderOptions o;
        o.spoolPath = dir + "/qel-spool.bin";
        if (!merged)
            o.mergedInsertBytes = 0;
        Recorder recorder([] { return MakeMariaDbLink(); }, o);
        std::string notice, error;
        if (!recorder.open(notice, error)) {
            std::fprintf(stderr, "bench_cluster_recording: %s\n", error.c_str());
            std::exit(1);
        }
        SettableClock clock;
        RecordWriters writers(recorder, clock);
        for (int i = 0; i < rows; ++i)
            writers.AddEvent({.tabNum = "0012345",
                              .fabNum = static_cast<std::uint64_t>(i),
                              .eventCode = 0x3404,
                              .nsp1 = 1,
                              .nsp2 = 2,
                              .parameter1 = i,
                              .station = 1 + i % 100,
                              .section = 1,
                              .brigade = 1,
                              .wtbNum = 1 + i % 60});
        DbTarget target{hosts.front().name, env("QEL_BENCH_USER"), env("QEL_BENCH_PASSWORD")};
        target.port = hosts.front().port;
        if (hosts.size() > 1)
            target.hosts = hosts;
        const auto start = std::chrono::steady_clock::now();
        recorder.start();
        recorder.configure(target);
        if (!recorder.waitIdle(600000)) {
            std::fprintf(stderr, "bench_cluster_recording: not drained in 10 minutes\n");
            std::exit(1);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perSecond = rows / s;
        if (recorder.stats().committed != static_cast<std::uint64_t>(rows) || recorder.stats().rejected != 0) {
            std::fprintf(stderr, "bench_cluster_recording: %llu of %d committed, %llu refused\n",
                         static_cast<unsigned long long>(recorder.stats().committed), rows,
                         static_cast<unsigned long long>(recorder.stats().rejected));
            std::exit(1);
        }
        recorder.stop(1000);
    }
    std::filesystem::remove_all(dir);
    return perSecond;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    const std::vector<DbHost> single = hostsOf("QEL_BENCH_SINGLE");
    const std::vector<DbHost> cluster = hostsOf("QEL_BENCH_CLUSTER");
    const int rows = std::stoi(env("RECORDS", "20000"));
    const int rounds = std::stoi(env("ROUNDS", "3"));
    std::printf("%d event rows per run, %d rounds; single node %s, cluster %s (written through %s)\n", rows, rounds,
                DbHostText(single.front()).c_str(), env("QEL_BENCH_CLUSTER").c_str(),
                DbHostText(cluster.front()).c_str());
    for (const bool merged : {true, false}) {
        std::vector<double> one, three;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                one.push_back(recordsPerSecond(single, rows, merged));
                three.push_back(recordsPerSecond(cluster, rows, merged));
            } else {
                three.push_back(recordsPerSecond(cluster, rows, merged));
                one.push_back(recordsPerSecond(single, rows, merged));
            }
        }
        const double a = median(one), b = median(three);
        std::printf("%-34s single node %8.0f statements/s, cluster %8.0f statements/s, cluster/single %.2f\n",
                    merged ? "merged INSERTs (as the server runs):" : "one statement per row:", a, b, b / a);
    }
    return 0;
}
