/*
 * Writes the /api/batteries JSON by hand into out. Json writes keys and values, while braces,
 * brackets and commas go in through raw. The document holds, in order: the generation time, the
 * history read facts, the options, the verdict counts, one object per report row, and the
 * not-charged list. An absent optional figure becomes JSON null.
 */
#include "http/battery_document.h"

#include "common/record_time.h"
#include "http/json_text.h"

namespace qel {

namespace {

// Times are written as text from TimeText, not as numbers.
void Time(Json& j, std::int64_t seconds)
{
    j.text(TimeText(seconds).view());
}

// The value with the given decimals, or null when there is none.
void Optional(Json& j, const std::optional<double>& v, int decimals)
{
    if (v)
        j.number(*v, decimals);
    else
        j.null();
}

}  // namespace

void RenderBatteryDocument(const BatteryReport& report, const BatteryHistoryFacts& history, std::string& out)
{
    // Clearing first lets the caller reuse one buffer. The reserve is a rough size per row, to
    // limit regrowth.
    out.clear();
    out.reserve(256 + report.rows.size() * 420 + report.notCharged.size() * 80);
    Json j(out);
    j.raw('{');
    j.key("generated");
    Time(j, report.now);
    // All structural punctuation is raw, so any added field needs its own comma here too.
    j.raw(",\"history\":{");
    j.key("state");
    j.text(history.state);
    j.raw(',');
    j.key("why");
    j.text(history.why);
    j.raw(',');
    j.key("rows_read");
    j.integer(static_cast<std::int64_t>(history.rowsRead));
    j.raw(',');
    j.key("rows_unreadable");
    j.integer(static_cast<std::int64_t>(history.unreadable));
    j.raw(',');
    j.key("records_left_out");
    j.integer(static_cast<std::int64_t>(history.leftOut));
    j.raw("},\"options\":{");
    j.key("replace_below_percent");
    j.number(report.options.replaceBelowPercent, 1);
    j.raw(',');
    j.key("shift_minutes");
    j.integer(report.options.shiftMinutes);
    j.raw(',');
    j.key("watch_days");
    j.integer(report.options.watchDays);
    j.raw(',');
    j.key("not_charged_hours");
    j.integer(report.notChargedHours);
    j.raw("},\"verdicts\":{");
    // Walks the four Verdict values by number, relying on the enum and report.verdicts sharing the
    // order unknown, good, watch, replace.
    for (int v = 0; v < 4; ++v) {
        if (v > 0)
            j.raw(',');
        j.key(VerdictName(static_cast<Verdict>(v)));
        j.integer(report.verdicts[static_cast<std::size_t>(v)]);
    }
    j.raw("},\"batteries\":[");
    bool first = true;
    for (const BatteryRow& r : report.rows) {
        const HealthEstimate& h = r.health;
        // Every object but the first is preceded by a comma.
        j.raw(first ? "{" : ",{");
        first = false;
        j.key("worker");
        j.cp1251Text(r.tabNum);
        j.raw(',');
        j.key("station");
        j.integer(r.station);
        j.raw(',');
        j.key("battery");
        j.integer(r.batteryNumber);
        j.raw(',');
        j.key("capacity_now");
        Optional(j, h.capacityNow, 1);
        j.raw(',');
        j.key("capacity_from");
        j.integer(h.capacityFrom);
        j.raw(',');
        j.key("trend_per_30_days");
        Optional(j, h.trendPer30Days, 2);
        j.raw(',');
        j.key("cycles");
        j.integer(r.cycles);
        j.raw(',');
        j.key("first_record");
        Time(j, r.firstSeen);
        j.raw(',');
        j.key("predicted_replacement");
        if (h.replaceAt)
            Time(j, *h.replaceAt);
        else
            j.null();
        j.raw(',');
        j.key("runtime_minutes");
        Optional(j, h.runtimeMinutes, 1);
        j.raw(',');
        j.key("lasts_shift");
        // Always written as a boolean, unlike the CSV, which leaves it empty without a runtime.
        j.boolean(h.lastsShift);
        j.raw(',');
        j.key("verdict");
        j.text(VerdictName(h.verdict));
        j.raw(',');
        j.key("discharges");
        j.integer(h.discharges);
        j.raw(',');
        j.key("left_out");
        j.integer(h.leftOut);
        j.raw(',');
        j.key("history");
        // Capacity percents, oldest first, for a sparkline.
        j.raw('[');
        for (std::size_t i = 0; i < r.capacityHistory.size(); ++i) {
            if (i > 0)
                j.raw(',');
            j.integer(r.capacityHistory[i]);
        }
        j.raw("]}");
    }
    j.raw("],\"not_charged\":[");
    first = true;
    for (const NotChargedRow& r : report.notCharged) {
        j.raw(first ? "{" : ",{");
        first = false;
        j.key("worker");
        j.cp1251Text(r.tabNum);
        j.raw(',');
        j.key("station");
        j.integer(r.station);
        j.raw(',');
        j.key("last_charge");
        if (r.lastCharge)
            Time(j, *r.lastCharge);
        else
            j.null();
        j.raw(',');
        j.key("hours");
        Optional(j, r.hours, 1);
        j.raw('}');
    }
    // Closes the not-charged list and the document.
    j.raw("]}");
}

}  // namespace qel
