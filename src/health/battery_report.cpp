#include "health/battery_report.h"

#include <algorithm>
#include <cstdio>

#include "common/cp1251.h"
#include "common/record_time.h"

namespace qel {

namespace {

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

std::string TimeText(std::int64_t seconds)
{
    const LocalTime t = RecordTime(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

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
    for (const BatteryWorker& w : workers) {
        tabNums.push_back(w.tabNum);
        const BatteryBook::Battery* b = book.battery(w.tabNum);
        if (!b)
            continue;
        BatteryRow row;
        row.tabNum = w.tabNum;
        row.station = w.station;
        row.batteryNumber = b->batteryNumber;
        row.cycles = b->cycles;
        row.firstSeen = b->firstSeen;
        row.health = book.estimate(w.tabNum, now);
        for (const DischargePoint& p : b->discharges)
            row.capacityHistory.push_back(p.percent);
        ++report.verdicts[static_cast<std::size_t>(row.health.verdict)];
        report.rows.push_back(std::move(row));
    }
    std::sort(report.rows.begin(), report.rows.end(), [](const BatteryRow& a, const BatteryRow& b) {
        if (Badness(a.health.verdict) != Badness(b.health.verdict))
            return Badness(a.health.verdict) < Badness(b.health.verdict);
        const double ca = a.health.capacityNow.value_or(1e9), cb = b.health.capacityNow.value_or(1e9);
        return ca != cb ? ca < cb : a.tabNum < b.tabNum;
    });

    for (BatteryBook::NotCharged& late : book.notCharged(tabNums, now, notChargedHours)) {
        NotChargedRow row;
        row.tabNum = std::move(late.tabNum);
        row.lastCharge = late.lastCharge;
        if (late.lastCharge)
            row.hours = static_cast<double>(now - *late.lastCharge) / 3600;
        for (const BatteryWorker& w : workers)
            if (w.tabNum == row.tabNum) {
                row.station = w.station;
                break;
            }
        report.notCharged.push_back(std::move(row));
    }
    return report;
}

BatteryCounts CountBatteries(const BatteryBook& book, const std::vector<BatteryWorker>& workers, std::int64_t now,
                             int notChargedHours)
{
    BatteryCounts counts;
    const std::int64_t limit = now - std::int64_t{notChargedHours} * 3600;
    for (const BatteryWorker& w : workers) {
        if (book.battery(w.tabNum))
            ++counts.verdicts[static_cast<std::size_t>(book.estimate(w.tabNum, now).verdict)];
        const std::optional<std::int64_t> last = book.lastCharge(w.tabNum);
        if (!last || *last < limit)
            ++counts.notCharged;
    }
    return counts;
}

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
            TimeText(r.firstSeen),
            h.replaceAt ? TimeText(*h.replaceAt) : (h.capacityNow ? "not within a year" : ""),
            h.runtimeMinutes ? Number(*h.runtimeMinutes) : "",
            h.runtimeMinutes ? (h.lastsShift ? "yes" : "no") : "",
            std::string(VerdictName(h.verdict)),
            std::to_string(h.discharges),
            std::to_string(h.leftOut),
        };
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
