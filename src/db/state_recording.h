#pragma once
// The scheduled state recording: four times a day, at the times of the four recording-time
// fields, every cell of the worker directory gets a state event, and ten seconds later every
// answering cell a statistics row, after which its minimum and maximum accumulators start
// afresh. Driven by a 10 s tick (StateRecording::kTickMs) that compares the local clock with the times.
#include <array>
#include <string>

namespace qel {

class Clock;
class RecordWriters;
class WorkerDirectory;
class WorkerStates;
struct LiveSettings;
struct WorkerState;

// Event codes of the state events.
constexpr int kStateIdleEvent = 0x5000;    // answering, last state 0
constexpr int kStateActiveEvent = 0x5001;  // answering, any other last state
constexpr int kStateSilentEvent = 0x5002;  // not answering
// A worker counts as answering while fewer poll visits than this have passed without a word.
constexpr unsigned kAnsweringBelowSilence = 3;

// The personnel number as both snapshot tables carry it: left-aligned in eight
// characters, padded on the right with blanks.
std::string PaddedTabNum(const char* tabNum);

// "hh:nn" of the local time: two-digit hour 00..23, colon, two-digit minute.
std::string ClockText(int hour, int minute);

class StateRecording {
public:
    StateRecording(const LiveSettings& settings, const Clock& clock, const WorkerDirectory& directory,
                   WorkerStates& states, RecordWriters& writers);

    // The tick's period. The statistics rows follow their state events one tick later,
    // ten seconds on; a recording time ("hh:nn") is seen on several ticks of its minute,
    // and the trigger bits below let it fire once.
    static constexpr int kTickMs = 10000;

    // The tick: statistics rows of a recording fired in the tick before, then the four
    // time fields against the clock, then the state events of a recording fired now.
    void tick();

    // Two bits per time field: bit 0 while the field matches the clock, bit 1 once it
    // has fired in the current match (0, 1 or 3).
    std::array<int, 4> trigger{};
    int statisticsPending = 0;

private:
    void writeStatistics();
    void writeStateEvents();

    const LiveSettings& settings_;
    const Clock& clock_;
    const WorkerDirectory& directory_;
    WorkerStates& states_;
    RecordWriters& writers_;
};

}  // namespace qel
