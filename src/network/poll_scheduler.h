#pragma once
// The poll scheduler: stations speak only when asked. Every 96 ms tick either passes on
// a pending monitor or service command, or runs one sweep that asks each station about
// its next worker. A poll cycle restarts every station at its first worker, once the
// poll period is over, 56 sweeps have run and the station with the most workers has had
// each of them visited.
#include <array>
#include <cstdint>

namespace qel {

class Clock;
class CommandSender;
class EventLog;
class Notifier;
class RecordSink;
class StationLinks;
class StationTable;
class UdpEndpoints;
class WorkerLookup;
class WorkerStates;
struct LiveSettings;
struct Views;

struct PollSchedulerParts {
    CommandSender& sender;
    Notifier& notifier;
    WorkerLookup& directory;
    WorkerStates& states;
    StationTable& stations;
    StationLinks& links;
    RecordSink& writers;
    UdpEndpoints& endpoints;
    EventLog& log;
    const LiveSettings& settings;
    Views& views;
    const Clock& clock;
    int& pollCycleRequest;  // the main window's flag, raised every poll period
};

class PollScheduler {
public:
    static constexpr int kStations = 100;
    static constexpr int kWorkers = 6000;
    // The poll tick's period: one sweep per tick.
    static constexpr int kTickMs = 96;
    // A poll cycle takes at least this many sweeps: 56 x 96 ms, about 5.4 s.
    static constexpr int kLeastSweepsPerCycle = 56;
    // The repeat-charge tick's period: the holds count down in seconds.
    static constexpr int kRepeatTickMs = 1000;

    explicit PollScheduler(PollSchedulerParts parts);

    void pollTick();                        // every kTickMs
    void repeatChargeTick();                // every kRepeatTickMs: the repeat-charge holds count down
    void resetLongestTick() { tZAPR = 0; }  // the longest tick measured again from now
    // Sweeps a poll cycle needs with the directory as loaded: 56, or the number of workers
    // of the station with the most, when that is more.
    int leastSweepsPerCycle() const;

    int CycleTick = 0;
    double tZAPR = 0;             // longest poll tick so far, milliseconds, measured while the service window shows
    double longestTickMs = 0;     // the same, measured at every tick (for the metrics file)
    double longestTickGapMs = 0;  // longest time from the start of one poll tick to the next
    std::array<std::int32_t, kStations + 1> NextRow{};  // indexed by station number 1..100
    std::array<std::int32_t, kWorkers> repeatChargeHold{};

    // Poll cycles completed since start, and the sweeps and worker visits of the
    // current and of the last complete cycle.
    std::int64_t completedCycles = 0;
    int cycleSweeps = 0, cycleVisits = 0;
    int lastCycleSweeps = 0, lastCycleVisits = 0;

private:
    void sweep(bool trace, bool traceIp);
    void visit(int station, int worker, bool autoCharge, int repeatSeconds, bool trace, bool traceIp);
    void endOfSweep(bool trace);
    void reportSilentWorker(int worker);

    PollSchedulerParts p_;
    double lastTickStart_ = -1;
};

}  // namespace qel
