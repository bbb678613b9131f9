// The service list under a full trace: what a trace line costs the timer handler that
// writes it (a buffered append), what the 100 ms flush costs the event loop for the
// lines of one interval, with the list full at its 20,000 lines, and, for comparison,
// what appending each line to the view at once would cost the handler.
//
// DM92 and PrnTX92 with 100 stations answering give about two lines per station and
// poll tick: some 2,000 lines a second, 200 per flush.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <cstdio>
#include <string>

#include "ui/service_list.h"

namespace {

std::string traceLine(int i)
{
    char line[96];
    std::snprintf(line, sizeof line, "%d  '%03daaa'  k92 txP=C1 zSOB=%X", i % 100 + 1, i % 1000, 0x3000 + i % 7);
    return line;
}

// A shown list already holding its 20,000 lines.
struct FullList {
    QPlainTextEdit view;
    qel::ServiceList list{&view};
    FullList()
    {
        view.resize(740, 400);
        view.show();
        for (int i = 0; i < qel::ServiceList::kMaxLines; ++i)
            list.addLine(traceLine(i));
        list.flush();
    }
};

void BM_TraceLineIntoTheBuffer(benchmark::State& state)
{
    FullList f;
    const std::string line = traceLine(7);
    int n = 0;
    for (auto _ : state) {
        f.list.addLine(line);
        if (++n == 200) {  // keep the buffer at one interval's size, flushed outside the timing
            state.PauseTiming();
            f.list.flush();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineIntoTheBuffer);

void BM_FlushOneInterval(benchmark::State& state)
{
    FullList f;
    const int lines = static_cast<int>(state.range(0));
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < lines; ++i)
            f.list.addLine(traceLine(next++));
        state.ResumeTiming();
        f.list.flush();
        QApplication::processEvents();  // the repaint that follows
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_FlushOneInterval)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_EachLineStraightIntoTheView(benchmark::State& state)
{
    FullList f;
    int next = 0;
    for (auto _ : state)
        f.view.appendPlainText(QString::fromStdString(traceLine(next++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EachLineStraightIntoTheView)->Unit(benchmark::kMicrosecond);

}  // namespace

// The application object lives in main() and is gone before the exit handlers run: a
// static one would be destroyed among them, after parts of Qt it needs.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
