#pragma once
// The batteries' document (GET /api/batteries): every battery of the server's workers,
// worst first, with its figures and its capacity history, the count per verdict, the
// lamps not back on charge, and how far the history read has come. The CSV form
// (GET /api/batteries.csv) is health/battery_report.h's.
#include <cstdint>
#include <string>

#include "health/battery_report.h"

namespace qel {

// How far the battery history read has come, as the server tells it.
struct BatteryHistoryFacts {
    std::string state = "not read";  // "not read", "reading", "read", "failed"
    std::string why;                 // why the last read failed, UTF-8
    std::uint64_t rowsRead = 0;
    std::uint64_t unreadable = 0;  // rows that could not be read
    std::uint64_t leftOut = 0;     // records with an impossible value
};

void RenderBatteryDocument(const BatteryReport& report, const BatteryHistoryFacts& history, std::string& out);

}  // namespace qel
