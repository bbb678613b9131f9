// The status document at full size: 100 stations and 6000 cells, 50 error reports and 50
// service-list lines, written into the one string the endpoint keeps. The status page asks
// for it ten times a second; each request should take well under a millisecond of the
// event loop the polls run on. Also the same document built as a QJsonDocument, for
// comparison.
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/server.h"
#include "common/clock.h"
#include "common/views.h"
#include "http/status_document.h"

namespace {

class Quiet final : public qel::LineSink, public qel::MessageBoxes {
public:
    void addLine(std::string_view) override {}
    void information(std::string_view, std::string_view) override {}
    bool question(std::string_view, std::string_view) override { return true; }
};

// A server with a full station table, a full directory and cells in every state.
struct FullServer {
    std::filesystem::path dir;
    qel::SystemClock clock;
    Quiet quiet;
    std::unique_ptr<qel::Server> server;

    FullServer()
    {
        char tmpl[] = "/tmp/qel-bench-status-XXXXXX";
        dir = ::mkdtemp(tmpl);
        {
            std::ofstream hostab(dir / "hostab.txt", std::ios::binary);
            for (int st = 1; st <= 100; ++st)
                hostab << st << "  10.0." << st / 50 << "." << st % 250 << "  4002\r\n";
        }
        qel::ServerOptions o;
        o.dir = dir.string();
        o.logPath = (dir / "svreport.txt").string();
        o.stationPort = 0;
        o.monitorPort = 0;
        o.singleInstanceCheck = false;
        server = std::make_unique<qel::Server>(o, clock, quiet, quiet);
        server->stations().ReadHostTable();
        std::vector<std::vector<std::string>> rows;
        for (int st = 1; st <= 100; ++st)
            for (int k = 1; k <= 60; ++k) {
                char tab[8];
                std::snprintf(tab, sizeof tab, "%03d%03d", st, k);
                rows.push_back({std::to_string(rows.size() + 1), tab, std::to_string(st), "1", "1", std::to_string(k)});
            }
        server->directory().LoadRows(rows);
        static const int events[] = {0x3401, 0x3404, 0x3502, 0x3300, qel::WorkerState::kNoEvent};
        for (int i = 0; i < 6000; ++i) {
            qel::WorkerState& w = server->states()[i];
            w.lastEvent = events[i % 5];
            w.lastNSP1 = i % 97 == 0 ? 1 : 0;
            w.silence = i % 31 == 0 ? 5 : i % 2;
        }
        for (int slot = 0; slot < 100; ++slot) {
            for (int n = 0; n < 60; ++n) {
                server->links().requestSent(slot);
                server->links().frameReceived(slot);
                if (n % 20 == 0)
                    server->links().pollUnanswered(slot);
                else
                    server->links().pollAnswered(slot);
            }
        }
        server->links().cycleEnded();
        for (int i = 0; i < 50; ++i) {
            server->views().serviceLine("5  '005012'  k92 txP=C1 zSOB=3401 \"trace\" line " + std::to_string(i));
            server->errors().ReportError(2013, "Lost connection to MySQL server during query", "AddEvent");
        }
    }
    ~FullServer()
    {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_StatusDocument(benchmark::State& state)
{
    FullServer f;
    std::string out;
    for (auto _ : state) {
        f.server->statusDocument(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_StatusDocument)->Unit(benchmark::kMicrosecond);

// The cells as a DOM would build them: what the hand-written document saves.
void BM_CellsThroughQJsonDocument(benchmark::State& state)
{
    FullServer f;
    QByteArray out;
    for (auto _ : state) {
        QJsonArray cells;
        for (int i = 0; i < f.server->directory().count(); ++i) {
            const qel::WorkerEntry& e = f.server->directory().entry(i);
            const qel::WorkerState& w = f.server->states()[i];
            const std::string_view name = qel::CellStateName(qel::ClassifyCell(w));
            cells.append(QJsonArray{e.ST, e.WTBNUM, QString::fromLatin1(e.TABNUM), w.lastEvent,
                                    QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), w.silence});
        }
        out = QJsonDocument(QJsonObject{{"cells", cells}}).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CellsThroughQJsonDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
