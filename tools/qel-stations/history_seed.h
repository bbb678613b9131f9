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

// The machine's local time now, as the records' seconds count it (common/record_time.h).
std::int64_t localNow();

// The INSERT statements (accumdis, accumch; at most rowsPerStatement rows each) of days
// days of history up to now (seconds as localNow counts them): each cell's last charge
// ended a few hours ago, one day before that the one before, and so on. A lamp that will
// not be brought back has its last charges a day or three earlier.
std::vector<std::string> historyStatements(std::vector<Cell>& cells, int days, std::int64_t now, Rng& rng,
                                           int rowsPerStatement = 1000);

// Each cell's battery as it is now, one line per cell: "TAB NUMBATT CAPACITY FADE VERDICT"
// (the verdict the truth gives at one charge a day, see trueVerdict).
bool writeTruth(const std::string& path, const std::vector<Cell>& cells, std::string& error);

// Runs the statements in one transaction; false and error when one fails.
bool runStatements(const DbOptions& db, const std::vector<std::string>& statements, std::string& error);

}  // namespace qel::sim
