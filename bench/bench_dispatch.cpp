// The receive path of status frames that change nothing: bytes through the framers into
// the dispatcher, with 6000 workers loaded, the monitor notification going to a counting
// socket and the database a counting fake. And the personnel-number lookup: the plain
// walk against the index, for a worker at the end of a full directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/sinks.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/sql_connection.h"
#include "db/worker_directory.h"
#include "network/station_table.h"
#include "protocol/dispatcher.h"
#include "protocol/frame_codec.h"
#include "protocol/notifier.h"

using namespace qel;

namespace {

// A fixed local time: the measurement is about the receive path, not the C library's
// time zone conversion.
class FixedClock final : public Clock {
public:
    LocalTime now() const override { return LocalTime{2026, 12, 6, 9, 5, 7, 0}; }
    std::int64_t steadyMs() const override { return 0; }
};

class CountingSender final : public DatagramSender {
public:
    std::int64_t datagrams = 0;
    void sendTo(std::uint32_t, std::uint16_t, const std::uint8_t*, std::size_t) override { ++datagrams; }
};

// Counts statements; answers the WORKER query with scripted rows.
class CountingDb final : public SqlConnection {
public:
    std::vector<SqlRow> workerRows;
    std::int64_t statements = 0;
    bool isConnected() const override { return true; }
    int RunSql(std::string_view, std::string_view) override
    {
        ++statements;
        return 0;
    }
    int RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows) override
    {
        rows.clear();
        RunSql(statement, label);
        if (statement.starts_with("SELECT DATA_ID"))
            rows = workerRows;
        return 0;
    }
    PingResult PingDb() override { return {}; }
    void SqlQuote(std::string& s, std::string_view text) const override
    {
        s += '"';
        s += text;
        s += '"';
    }
};

void tabNumOf(int i, char (&out)[7])
{
    std::snprintf(out, sizeof out, "w%05d", i);
}

struct World {
    FixedClock clock;
    CountingSender monitor;
    CountingDb db;
    RecordWriters writers{db, clock};
    WorkerDirectory directory;
    WorkerStates states;
    Notifier notifier{monitor, clock};
    Views views;
    TraceFlags flags;
    StationTable table{".", views};
    int received = 0;
    Dispatcher dispatcher{directory, states, writers, notifier, table, views, flags, received};
    Framers framers{&dispatcher};

    World()
    {
        for (int i = 0; i < WorkerDirectory::kSize; ++i) {
            char tab[7];
            tabNumOf(i, tab);
            db.workerRows.push_back({std::to_string(i + 1), tab, std::to_string(i % 100 + 1), "1", "2", "3"});
        }
        directory.ClearWorkerDirectory();
        directory.GetWorkTABAL(db);
    }
};

// One status frame of worker i as a station sends it: 43 payload bytes, every field set.
std::vector<std::uint8_t> statusFrame(int i)
{
    std::uint8_t payload[43] = {kCodeStatus, 0, 43};
    auto put16 = [&](int k, int v) {
        payload[k] = static_cast<std::uint8_t>(v);
        payload[k + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(5, 0x11);
    put16(7, 1200);
    put16(11, 3);
    put16(13, 1);
    put16(15, 2);
    put16(17, 0x3101);
    put16(29, 300);
    put16(31, 400);
    put16(33, 500);
    put16(35, 20);
    put16(37, 30000);
    const std::uint8_t fab[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char tab[7];
    tabNumOf(i, tab);
    std::vector<std::uint8_t> out(kFrameMaxSize);
    out.resize(EncodeFrame(out.data(), 0x01, kClassPoll, fab, tab, payload, sizeof payload));
    return out;
}

void BM_UnchangedStatusFrames(benchmark::State& state)
{
    World w;
    // 100 workers spread over the directory, the last one included.
    std::vector<std::uint8_t> stream;
    int frames = 0;
    for (int i = 59; i < WorkerDirectory::kSize; i += 60, ++frames) {
        const auto f = statusFrame(i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // The first pass records each worker's first status; after it nothing changes.
    w.framers.feed(0, stream.data(), stream.size());
    const std::int64_t statementsBefore = w.db.statements;
    const int receivedBefore = w.received;

    for (auto _ : state) {
        for (std::uint8_t b : stream)
            w.framers.FeedByte(0, b);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
    state.counters["statements"] = static_cast<double>(w.db.statements - statementsBefore);
    state.counters["dispatched"] = static_cast<double>(w.received - receivedBefore);
}
BENCHMARK(BM_UnchangedStatusFrames);

// The worker at the end of a full directory, by the plain walk and by the index.
template <int (WorkerDirectory::*Find)(const std::uint8_t*) const> void BM_FindLastWorker(benchmark::State& state)
{
    World w;
    char tab[7];
    tabNumOf(WorkerDirectory::kSize - 1, tab);
    const auto* key = reinterpret_cast<const std::uint8_t*>(tab);
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize((w.directory.*Find)(key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindLastWorker<&WorkerDirectory::FindWorkerByTabNumLinear>)->Name("BM_FindWorkerLinear");
BENCHMARK(BM_FindLastWorker<&WorkerDirectory::FindWorkerByTabNum>)->Name("BM_FindWorkerIndexed");

}  // namespace
