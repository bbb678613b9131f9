#pragma once
// The status document: the server's state as one JSON object (GET /api/status), for the
// status page and for scripts. At 100 stations and 6000 cells it is asked for ten times a
// second, so it is written by hand into one string that keeps its capacity from one
// request to the next, never through a DOM. Texts are UTF-8: the code-page texts of the
// tables (personnel numbers, host names) are converted, every text is escaped, and a byte
// that is no UTF-8 becomes U+FFFD, so the document always parses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace qel {

class PollScheduler;
class RecentLines;
class StationLinks;
class StationTable;
class WorkerDirectory;
class WorkerStates;
struct WorkerState;

// What a cell is doing, as the page colours it.
enum class CellState { charging, charged, discharging, fault, idle, silent, unknown };

// Poll visits without an answer after which a cell counts as silent.
constexpr int kCellSilentVisits = 3;

// From the cell's state record: silent before everything (the last status is stale), then
// unknown while no status came since start, then a fault flag of the last status, then
// its event code.
CellState ClassifyCell(const WorkerState& w);
std::string_view CellStateName(CellState state);

enum class Health { ok, warning, fault };
std::string_view HealthName(Health health);

struct Judgement {
    Health state = Health::ok;
    std::string reason;
};

// What the server object knows of itself.
struct ServerFacts {
    std::int64_t uptimeSeconds = 0;
    bool startUpDone = false;
    int pollPeriod = 5;
    bool pollingOn = true;       // the service window's switch
    bool pollingPaused = false;  // "ОТКЛ-Опрос" counts down
    // Why no cell can be polled (there is no directory, or it has no cell); empty while
    // the directory has cells.
    std::string noCells;
};

// What it knows of the database link, taken on the main thread.
struct DatabaseFacts {
    bool connected = false;
    bool tried = false;  // a connection has been tried (start-up got that far)
    std::uint64_t waiting = 0, commits = 0, outages = 0;
    std::uint64_t deadLetters = 0;  // refused statements kept in the dead-letter file since start
    bool stalled = false;
    double waitSeconds = 0;                // how long the current transaction has waited
    std::optional<LocalTime> lastOutage;   // when the last outage began
    std::int64_t disconnectedSeconds = 0;  // while not connected: since when
    std::string lastError;                 // while not connected: the database's words, UTF-8
    std::string host;                      // where the records go ("name" or "name:port"); empty: not yet known
};

// The parts the document reads, as they stand.
struct StatusSources {
    const StationTable& stations;
    const StationLinks& links;
    const PollScheduler& scheduler;
    const WorkerDirectory& directory;
    const WorkerStates& states;
    const RecentLines& errors;
    const RecentLines& serviceLines;
};

// Statements waiting in the spool from which the database counts as behind.
constexpr std::uint64_t kWaitingWarning = 1000;

// The server's state: start-up, polling, and how many of the stations polled in the last
// complete cycle answered none of their polls.
Judgement JudgeServer(const ServerFacts& server, const StationTable& stations, const StationLinks& links);
Judgement JudgeDatabase(const DatabaseFacts& db);

// Writes the document into out, emptied first (its capacity is kept for the next time).
void RenderStatusDocument(const StatusSources& sources, const ServerFacts& server, const DatabaseFacts& db,
                          std::string& out);

}  // namespace qel
