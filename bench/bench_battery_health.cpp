// What one discharge record costs its battery's figures: the record into the book, then
// the estimate again, for a battery with a full window of discharges behind it; and what
// the batteries' document costs for a full lamp room.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "health/battery_book.h"
#include "health/battery_report.h"
#include "http/battery_document.h"

namespace {

constexpr std::int64_t kDay = 24 * 3600;

void BM_DischargeUpdatesItsBattery(benchmark::State& state)
{
    qel::BatteryBook book;
    const std::int64_t start = 1'700'000'000;
    std::int64_t day = 0;
    for (; day < qel::kTrendPoints; ++day)
        book.addDischarge("000101", 1, {start + day * kDay, 100 - static_cast<int>(day % 7), 660, 90}, start);
    for (auto _ : state) {
        const std::int64_t at = start + day * kDay;
        book.addDischarge("000101", 1, {at, 95 - static_cast<int>(day % 5), 650, 90}, at);
        benchmark::DoNotOptimize(book.estimate("000101", at));
        ++day;
    }
}
BENCHMARK(BM_DischargeUpdatesItsBattery);

}  // namespace

// GET /api/batteries for a full lamp room: 6000 batteries with a full window each, their
// estimates made ahead (as the book's refresh slices keep them): the report, then its text.
void BM_BatteriesDocument(benchmark::State& state)
{
    qel::BatteryBook book;
    const std::int64_t start = 1'700'000'000;
    std::vector<qel::BatteryWorker> workers;
    char tab[8];
    for (int s = 1; s <= 100; ++s)
        for (int k = 1; k <= 60; ++k) {
            std::snprintf(tab, sizeof tab, "%03d%03d", s, k);
            workers.push_back({tab, s});
            for (std::int64_t day = 0; day < qel::kTrendPoints; ++day)
                book.addDischarge(tab, 1, {start + day * kDay, 100 - static_cast<int>((day + k) % 9) - s / 10, 640, 90},
                                  start);
            book.addCharge(tab, 1, start + (qel::kTrendPoints - (k % 3)) * kDay, start);
        }
    const std::int64_t now = start + qel::kTrendPoints * kDay;
    book.refresh(now, 1 << 20);
    std::string out;
    for (auto _ : state) {
        const qel::BatteryReport report = qel::MakeBatteryReport(book, workers, now, 16);
        qel::RenderBatteryDocument(report, {"read", "", 0, 0, 0}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_BatteriesDocument)->Unit(benchmark::kMillisecond);
