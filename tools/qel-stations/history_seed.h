#pragma once
// Demo data: months of back-dated charge and discharge records written straight into the
// database in seconds, so that the battery figures have a history to show on a first run.
// Every cell lives one day a day: out for a shift, back for its test discharge in the
// morning, on charge after it; its battery wears as it goes (the cells must have wearing
// batteries, see startAgeing). The cells come out of it aged, and the live run goes on
// from there. The rows are what the server itself would have written for these records.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cell_life.h"
#include "station_setup.h"

namespace qel::sim {

// The machine's local time now, as the records' seconds count it (common/record_time.h).
std::int64_t localNow();

// Takes one statement; false stops the history.
using StatementSink = std::function<bool(const std::string&)>;

// Hands the INSERT statements (accumdis, accumch; at most rowsPerStatement rows each) of
// days days of history up to now (seconds as localNow counts them) to sink one at a time,
// so that years of history for thousands of cells never sit in memory at once: each cell's
// last charge ended a few hours ago, one day before that the one before, and so on. A lamp
// that will not be brought back has its last charges a day or three earlier. False when
// the sink refused a statement.
bool writeHistory(std::vector<Cell>& cells, int days, std::int64_t now, Rng& rng, const StatementSink& sink,
                  int rowsPerStatement = 1000);

// The same statements, collected.
std::vector<std::string> historyStatements(std::vector<Cell>& cells, int days, std::int64_t now, Rng& rng,
                                           int rowsPerStatement = 1000);

// Each cell's battery as it is now, one line per cell: "TAB NUMBATT CAPACITY FADE VERDICT"
// (the verdict the truth gives at one charge a day, see trueVerdict).
bool writeTruth(const std::string& path, const std::vector<Cell>& cells, std::string& error);

// Runs the statements produce hands its sink in one transaction; false and error when one
// fails.
bool runHistory(const DbOptions& db, const std::function<bool(const StatementSink&)>& produce, std::string& error);

}  // namespace qel::sim
