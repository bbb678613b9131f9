#pragma once
// Demo data: months of back-dated charge and discharge records written straight into the
// database in seconds, so that the battery figures have a history to show on a first run.
// Every cell lives one day a day: out for a shift, back for its test discharge in the
// morning, on charge after it; its battery wears as it goes (the cells must have wearing
// batteries, see startAgeing). The cells come out of it aged, and the live run goes on
// from there. The rows are what the server itself would have written for these records.
#include <cstdint>
#include <string>
#include <vector>

#include "cell_life.h"
#include "station_setup.h"

namespace qel::sim {

// Days since 1970-01-01 of the machine's local date today.
std::int64_t localToday();

// The INSERT statements (accumdis, accumch; at most rowsPerStatement rows each) of days
// days of history ending yesterday, today being today (days since 1970-01-01). A lamp
// that will not be brought back has its last charges a day or three before today.
std::vector<std::string> historyStatements(std::vector<Cell>& cells, int days, std::int64_t today, Rng& rng,
                                           int rowsPerStatement = 1000);

// Each cell's battery as it is now, one line per cell: "TAB NUMBATT CAPACITY FADE VERDICT"
// (the verdict the truth gives at one charge a day, see trueVerdict).
bool writeTruth(const std::string& path, const std::vector<Cell>& cells, std::string& error);

// Runs the statements in one transaction; false and error when one fails.
bool runStatements(const DbOptions& db, const std::vector<std::string>& statements, std::string& error);

}  // namespace qel::sim
