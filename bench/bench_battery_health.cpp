// What one discharge record costs its battery's figures: the record into the book, then
// the estimate again, for a battery with a full window of discharges behind it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "health/battery_book.h"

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
