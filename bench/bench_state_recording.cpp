// One state recording of 6000 workers (6000 state events, then 6000 statistics rows)
// through the record writers and the recorder on the real private MariaDB, until the
// last row has committed, against the same 12,000 statement texts sent one per round
// trip with autocommit by a bare Connector/C loop on a connection of its own. Each
// repetition runs both, in turn first; the manual time is the recorder's. submit_ms is
// what the recording ticks themselves took: the time the poll thread was held.
// recorder_vcsw is how often the recorder's thread gave up the processor (a round trip,
// a wait for work or a lock) during the recording, commits its transactions, and
// vcsw_per_commit the one over the other.
//
// Needs the private database: run it through bench/state-recording, which starts one.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/live_settings.h"
#include "common/sinks.h"
#include "common/worker_state.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "db/sql_text.h"
#include "db/state_recording.h"
#include "db/worker_directory.h"

using namespace qel;

namespace {

constexpr int kWorkers = 6000;

class SettableClock final : public Clock {
public:
    LocalTime time{2026, 5, 4, 7, 0, 4, 0};
    LocalTime now() const override { return time; }
    std::int64_t steadyMs() const override { return 0; }
};

class QuietErrors final : public ErrorSink {
public:
    int reports = 0;
    void ReportError(int, std::string_view, std::string_view) override { ++reports; }
    void ShowErrorWindow() override {}
    void showErrorWindow() override {}
    void hideErrorWindow() override {}
};

// Keeps the statement texts the writers would send, sends nothing.
class TextCollector final : public SqlConnection {
public:
    std::vector<std::string> texts;
    bool isConnected() const override { return true; }
    int RunSql(std::string_view statement, std::string_view) override
    {
        texts.emplace_back(statement);
        return 0;
    }
    int RunSqlRows(std::string_view s, std::string_view l, std::vector<SqlRow>& rows) override
    {
        rows.clear();
        return RunSql(s, l);
    }
    PingResult PingDb() override { return {}; }
    void SqlQuote(std::string& statement, std::string_view text) const override
    {
        appendQuotedEscaped(statement, text);
    }
};

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

MYSQL* bareConnect()
{
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "cp1251");
    if (!mysql_real_connect(m, "127.0.0.1", env("QEL_DB_USER").c_str(), env("QEL_DB_PASSWORD").c_str(), "qelbase",
                            static_cast<unsigned>(std::atoi(env("QEL_DB_PORT", "0").c_str())), nullptr, 0)) {
        std::fprintf(stderr, "bare connect: %s\n", mysql_error(m));
        mysql_close(m);
        return nullptr;
    }
    return m;
}

bool exec(MYSQL* m, const std::string& sql)
{
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), mysql_error(m));
        return false;
    }
    return true;
}

// Everything both runs need, made once.
struct Setup {
    QuietErrors errors;
    MariaDbConnection db{errors};
    MYSQL* bare = nullptr;
    SettableClock clock;
    LiveSettings settings;
    WorkerDirectory directory;
    WorkerStates states;
    std::vector<WorkerState> before;  // the states as a recording finds them
    std::unique_ptr<Recorder> recorder = makeRecorder();
    RecordWriters writers{*recorder, clock};
    StateRecording recording{settings, clock, directory, states, writers};

    static std::unique_ptr<Recorder> makeRecorder()
    {
        RecorderOptions o;
        o.spoolPath = "/tmp/qel-bench-spool-" + std::to_string(::getpid()) + ".bin";
        ::unlink(o.spoolPath.c_str());
        auto r = std::make_unique<Recorder>(MakeMariaDbLink(), o);
        std::string notice, error;
        if (!r->open(notice, error))
            std::fprintf(stderr, "spool: %s\n", error.c_str());
        r->configure(DbTarget{"127.0.0.1", env("QEL_DB_USER"), env("QEL_DB_PASSWORD")});
        r->start();
        return r;
    }
    ~Setup()
    {
        recorder->stop(5000);
        ::unlink(("/tmp/qel-bench-spool-" + std::to_string(::getpid()) + ".bin").c_str());
    }
    std::vector<std::string> texts;
    std::string error;

    Setup()
    {
        bare = bareConnect();
        if (!bare || db.ConnectDb("127.0.0.1", env("QEL_DB_USER"), env("QEL_DB_PASSWORD")) != 0) {
            error = "no private database (run bench/state-recording)";
            return;
        }
        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int i = 0; i < kWorkers; ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "%s('%03d%03d', %d, %d, %d, %d)", i ? ", " : "", i / 60 + 1, i % 60 + 1,
                          i / 60 + 1, 3, 5, i + 1);
            insert += row;
        }
        if (!exec(bare, "DELETE FROM WORKER") || !exec(bare, insert) || directory.GetWorkTABAL(db) != kWorkers) {
            error = "WORKER could not be filled and loaded";
            return;
        }
        // Every cell answering, with figures of its own.
        for (int i = 0; i < kWorkers; ++i) {
            WorkerState& w = states[i];
            w.fabNum = 7000000000000000ull + static_cast<std::uint64_t>(i);
            w.lastState = i % 3;
            w.lastNSP1 = i % 7;
            w.lastNSP2 = i % 11;
            w.lastMode = 3000;
            w.lastReading = 1200 + i % 100;
            w.UPW = w.UPWmin = w.UPWmax = 4100 + i % 50;
            w.UZR = w.UZRmin = w.UZRmax = 1500 + i % 30;
            w.U5V = w.U5Vmin = w.U5Vmax = 5000;
            w.GR = w.GRmin = w.GRmax = 20 - i % 40;
            w.missed2 = i % 4;
            before.push_back(w);
        }
        // The texts: the same recording, through a collector.
        TextCollector collector;
        RecordWriters collecting(collector, clock);
        StateRecording dry(settings, clock, directory, states, collecting);
        recordOnce(dry);
        texts = std::move(collector.texts);
    }

    // Every recording starts from the same worker states.
    void restoreStates()
    {
        for (int i = 0; i < kWorkers; ++i)
            states[i] = before[static_cast<std::size_t>(i)];
    }

    // The firing tick, the statistics tick, and a tick outside the minute that re-arms.
    void recordOnce(StateRecording& r)
    {
        clock.time = LocalTime{2026, 5, 4, 7, 0, 4, 0};
        r.tick();
        clock.time.second = 14;
        r.tick();
        clock.time.minute = 1;
        r.tick();
    }

    bool emptyTables() { return exec(bare, "TRUNCATE TABLE event") && exec(bare, "TRUNCATE TABLE statcell"); }

    // Rows in event and statcell together; -1 when the count fails.
    long rows()
    {
        if (!exec(bare, "SELECT (SELECT COUNT(*) FROM event) + (SELECT COUNT(*) FROM statcell)"))
            return -1;
        MYSQL_RES* res = mysql_store_result(bare);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        const long n = row && row[0] ? std::atol(row[0]) : -1;
        if (res)
            mysql_free_result(res);
        return n;
    }
};

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Voluntary context switches of every thread of this process but the calling one: the
// recorder's thread (Connector/C starts none of its own).
long otherThreadsSwitches()
{
    long total = 0;
    const std::string self = std::to_string(::gettid());
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* d = ::readdir(tasks)) {
        const std::string tid = d->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    ::closedir(tasks);
    return total;
}

// Processor time of this process (the client side of both runs), seconds.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Setup& sharedSetup()
{
    static Setup setup;
    return setup;
}

void BM_StateRecordingRecorderAgainstBareLoop(benchmark::State& state)
{
    Setup& setup = sharedSetup();
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    if (setup.texts.size() != 2 * kWorkers) {
        state.SkipWithError("the recording did not make 12,000 statements");
        return;
    }
    static int run = 0;
    for (auto _ : state) {
        double writers = 0, bare = 0, writersCpu = 0, bareCpu = 0, submit = 0;
        double switches = 0, commits = 0;
        for (int k = 0; k < 2; ++k) {
            const bool writersNow = (k + run) % 2 == 0;
            if (!setup.emptyTables()) {
                state.SkipWithError("tables could not be emptied");
                return;
            }
            setup.restoreStates();
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            if (writersNow) {
                const long switchesBefore = otherThreadsSwitches();
                const std::uint64_t commitsBefore = setup.recorder->stats().commits;
                setup.recordOnce(setup.recording);
                submit = seconds(start);
                if (!setup.recorder->waitIdle(120000)) {
                    state.SkipWithError("the recorder did not finish");
                    return;
                }
                writers = seconds(start);
                writersCpu = cpuSeconds() - cpuStart;
                switches = static_cast<double>(otherThreadsSwitches() - switchesBefore);
                commits = static_cast<double>(setup.recorder->stats().commits - commitsBefore);
            } else {
                for (const std::string& text : setup.texts)
                    if (mysql_real_query(setup.bare, text.data(), text.size()) != 0) {
                        state.SkipWithError(mysql_error(setup.bare));
                        return;
                    }
                bare = seconds(start);
                bareCpu = cpuSeconds() - cpuStart;
            }
            if (setup.rows() != 2 * kWorkers) {
                state.SkipWithError("a run did not leave 12,000 rows");
                return;
            }
        }
        ++run;
        state.SetIterationTime(writers);
        state.counters["recorder_ms"] = writers * 1000;
        state.counters["submit_ms"] = submit * 1000;
        state.counters["bare_ms"] = bare * 1000;
        state.counters["ratio"] = writers / bare;
        state.counters["recorder_cpu_ms"] = writersCpu * 1000;
        state.counters["bare_cpu_ms"] = bareCpu * 1000;
        state.counters["recorder_vcsw"] = switches;
        state.counters["commits"] = commits;
        state.counters["vcsw_per_commit"] = commits > 0 ? switches / commits : 0;
        state.counters["writer_errors"] = static_cast<double>(setup.recorder->stats().rejected);
    }
}

// Receive ticks as the dispatcher makes them between two recordings: a few events each,
// the recorder idle in between. Figures per tick: how often the recorder's thread gave up
// the processor and how many transactions it committed.
void BM_EventBursts(benchmark::State& state)
{
    constexpr int kTicks = 300, kEventsPerTick = 12;
    Setup& setup = sharedSetup();
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!setup.emptyTables()) {
            state.SkipWithError("tables could not be emptied");
            return;
        }
        const long switchesBefore = otherThreadsSwitches();
        const std::uint64_t commitsBefore = setup.recorder->stats().commits;
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < kTicks; ++t) {
            for (int k = 0; k < kEventsPerTick; ++k)
                setup.writers.AddEvent({.age = k,
                                        .tabNum = "001001",
                                        .fabNum = static_cast<std::uint64_t>(t),
                                        .eventCode = 0x3404,
                                        .station = 1});
            if (!setup.recorder->waitIdle(60000)) {
                state.SkipWithError("the recorder did not finish");
                return;
            }
        }
        state.SetIterationTime(seconds(start));
        state.counters["vcsw_per_tick"] = static_cast<double>(otherThreadsSwitches() - switchesBefore) / kTicks;
        state.counters["commits_per_tick"] =
            static_cast<double>(setup.recorder->stats().commits - commitsBefore) / kTicks;
    }
}

}  // namespace

BENCHMARK(BM_StateRecordingRecorderAgainstBareLoop)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EventBursts)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
