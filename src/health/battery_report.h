#pragma once
// What the lamp room is shown of its batteries: one row per worker's battery, worst first,
// the count per verdict, and the lamps not back on charge. Made from the book for the
// workers a server serves (its own directory), and rendered as CSV for a spreadsheet.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "health/battery_book.h"
#include "health/battery_health.h"

namespace qel {

// A worker of the directory: the personnel number as stored (Windows-1251) and its station.
struct BatteryWorker {
    std::string tabNum;
    int station = 0;
};

struct BatteryRow {
    std::string tabNum;  // as stored
    int station = 0;
    int batteryNumber = 0;
    int cycles = 0;
    std::int64_t firstSeen = 0;
    HealthEstimate health;
    std::vector<int> capacityHistory;  // percent, oldest first: for a sparkline
};

struct NotChargedRow {
    std::string tabNum;
    int station = 0;
    std::optional<std::int64_t> lastCharge;  // none: none in the history read
    std::optional<double> hours;             // since the last charge
};

struct BatteryReport {
    std::vector<BatteryRow> rows;      // worst first
    std::array<int, 4> verdicts = {};  // per Verdict, in its order (unknown, good, watch, replace)
    std::vector<NotChargedRow> notCharged;
    HealthOptions options;
    int notChargedHours = 16;
    std::int64_t now = 0;
};

// Worst first: "replace", then "watch", "unknown", "good"; within a verdict the lower
// capacity first, then the personnel number. Workers without a known battery get no row
// but may be in the not-charged list.
BatteryReport MakeBatteryReport(const BatteryBook& book, const std::vector<BatteryWorker>& workers, std::int64_t now,
                                int notChargedHours);

// The counts alone, as the metrics give them: batteries per verdict and lamps not back
// on charge. Cheaper than the report: no rows.
struct BatteryCounts {
    std::array<int, 4> verdicts = {};  // per Verdict, in its order
    int notCharged = 0;
};
BatteryCounts CountBatteries(const BatteryBook& book, const std::vector<BatteryWorker>& workers, std::int64_t now,
                             int notChargedHours);

// One line per battery, RFC 4180: a header line, fields separated by commas, every line
// ended by CR LF, a field quoted when it holds a comma, a quote or a line end. Texts in
// UTF-8, times as "YYYY-MM-DD HH:MM:SS", an unknown figure as an empty field.
std::string BatteryCsv(const BatteryReport& report);

}  // namespace qel
