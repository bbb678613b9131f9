/*
 * Builds the lamp room's report from a BatteryBook. Each worker whose battery the book knows gets
 * one row with its estimate, and the rows are sorted worst first. The report also tallies verdicts
 * and lists the lamps not back on charge, with stations attached from the worker list.
 * CountBatteries gives the tallies alone. BatteryCsv renders a finished report's rows as CSV,
 * converting personnel numbers from Windows-1251.
 */
#include "health/battery_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "common/cp1251.h"
#include "common/record_time.h"

namespace qel {

namespace {

// Sort rank, lowest worst: replace, watch, unknown, good. 4 is returned only for a value outside
// the enum.
int Badness(Verdict v)
{
    switch (v) {
    case Verdict::Replace:
        return 0;
    case Verdict::Watch:
        return 1;
    case Verdict::Unknown:
        return 2;
    case Verdict::Good:
        return 3;
    }
    return 4;
}

// One decimal place: 79 becomes "79.0".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Quotes only a text holding a comma, quote, CR or LF, doubling each inner quote: a"b,c becomes
// "a""b,c".
void Field(std::string& out, const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

BatteryReport MakeBatteryReport(const BatteryBook& book, const std::vector<BatteryWorker>& workers, std::int64_t now,
                                int notChargedHours)
{
    BatteryReport report;
    report.options = book.options();
    report.notChargedHours = notChargedHours;
    report.now = now;
    std::vector<std::string> tabNums;
    tabNums.reserve(workers.size());
    report.rows.reserve(workers.size());
    // Every worker goes into tabNums, even one without a known battery, so it can still reach the
    // not-charged list.
    for (const BatteryWorker& w : workers) {
        tabNums.push_back(w.tabNum);
        BatteryRow row;
        // One lookup yields both the battery and its estimate, written straight into row.health.
        const BatteryBook::Battery* b = book.battery(w.tabNum, now, row.health);
        if (!b)
            continue;
        row.tabNum = w.tabNum;
        row.station = w.station;
        row.batteryNumber = b->batteryNumber;
        row.cycles = b->cycles;
        row.firstSeen = b->firstSeen;
        row.capacityHistory.reserve(b->discharges.size());
        for (const DischargePoint& p : b->discharges)
            row.capacityHistory.push_back(p.percent);
        // Indexed by the enum's value, matching the array's order: unknown, good, watch, replace.
        ++report.verdicts[static_cast<std::size_t>(row.health.verdict)];
        report.rows.push_back(std::move(row));
    }
    // Worst first: the order is found on the indices, then the rows move once each.
    std::vector<std::size_t> order(report.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::vector<BatteryRow>& rows = report.rows;
    // Ranks by badness, then by capacity, then by personnel number bytes. A missing capacity
    // counts as 1e9, so it sorts after every known one. Sorting indices spares the rows, with
    // their vectors, from moving during the sort.
    std::sort(order.begin(), order.end(), [&rows](std::size_t ia, std::size_t ib) {
        const BatteryRow &a = rows[ia], &b = rows[ib];
        if (Badness(a.health.verdict) != Badness(b.health.verdict))
            return Badness(a.health.verdict) < Badness(b.health.verdict);
        const double ca = a.health.capacityNow.value_or(1e9), cb = b.health.capacityNow.value_or(1e9);
        return ca != cb ? ca < cb : a.tabNum < b.tabNum;
    });
    std::vector<BatteryRow> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(report.rows[i]));
    report.rows = std::move(sorted);

    // After a day with the server off every lamp may be on the list: no search through the
    // workers for each.
    std::unordered_map<std::string_view, int> stationOf;
    // The keys are views into workers, which outlives this map. When a number repeats, emplace
    // keeps the first worker's station.
    stationOf.reserve(workers.size());
    for (const BatteryWorker& w : workers)
        stationOf.emplace(w.tabNum, w.station);
    // The list is a temporary, so its personnel numbers are moved out. Example: a charge 72000
    // seconds ago gives 20.0 hours.
    for (BatteryBook::NotCharged& late : book.notCharged(tabNums, now, notChargedHours)) {
        NotChargedRow row;
        row.tabNum = std::move(late.tabNum);
        row.lastCharge = late.lastCharge;
        if (late.lastCharge)
            row.hours = static_cast<double>(now - *late.lastCharge) / 3600;
        if (const auto at = stationOf.find(row.tabNum); at != stationOf.end())
            row.station = at->second;
        report.notCharged.push_back(std::move(row));
    }
    return report;
}

BatteryCounts CountBatteries(const BatteryBook& book, const std::vector<BatteryWorker>& workers, std::int64_t now,
                             int notChargedHours)
{
    BatteryCounts counts;
    // A charge strictly before now minus the hours counts as not charged, and so does a worker
    // with no charge at all.
    const std::int64_t limit = now - std::int64_t{notChargedHours} * 3600;
    for (const BatteryWorker& w : workers) {
        // Only workers with a known battery add a verdict. The battery lookup and the estimate are
        // two separate calls here.
        if (book.battery(w.tabNum))
            ++counts.verdicts[static_cast<std::size_t>(book.estimate(w.tabNum, now).verdict)];
        const std::optional<std::int64_t> last = book.lastCharge(w.tabNum);
        if (!last || *last < limit)
            ++counts.notCharged;
    }
    return counts;
}

// The header fixes the column order, and the fields array below must keep it.
std::string BatteryCsv(const BatteryReport& report)
{
    std::string out =
        "worker,station,battery,capacity_now_percent,capacity_from_discharges,trend_points_per_30_days,cycles,"
        "first_record,predicted_replacement,runtime_minutes,lasts_shift,verdict,discharges,left_out\r\n";
    for (const BatteryRow& r : report.rows) {
        const HealthEstimate& h = r.health;
        const std::string fields[] = {
            cp1251ToUtf8(r.tabNum),
            std::to_string(r.station),
            std::to_string(r.batteryNumber),
            h.capacityNow ? Number(*h.capacityNow) : "",
            std::to_string(h.capacityFrom),
            h.trendPer30Days ? Number(*h.trendPer30Days) : "",
            std::to_string(r.cycles),
            std::string(TimeText(r.firstSeen).view()),
            h.replaceAt ? std::string(TimeText(*h.replaceAt).view()) : (h.capacityNow ? "not within a year" : ""),
            h.runtimeMinutes ? Number(*h.runtimeMinutes) : "",
            h.runtimeMinutes ? (h.lastsShift ? "yes" : "no") : "",
            std::string(VerdictName(h.verdict)),
            std::to_string(h.discharges),
            std::to_string(h.leftOut),
        };
        // Puts the comma only between fields, never before the first.
        bool first = true;
        for (const std::string& f : fields) {
            if (!first)
                out += ',';
            first = false;
            Field(out, f);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace qel
