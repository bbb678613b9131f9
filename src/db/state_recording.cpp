#include "db/state_recording.h"

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/live_settings.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"

namespace qel {

namespace {
constexpr std::size_t kPaddedTabNum = 8;
constexpr int kNotAnsweringNsp2 = 0x8000;

bool answering(const WorkerState& w)
{
    return static_cast<unsigned>(w.silence) < kAnsweringBelowSilence;
}
}  // namespace

std::string PaddedTabNum(const char* tabNum)
{
    std::string text(tabNum, strnlen(tabNum, kPaddedTabNum));
    text.resize(kPaddedTabNum, ' ');
    return text;
}

std::string ClockText(int hour, int minute)
{
    char text[16];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d", hour, minute);
    return text;
}

StateRecording::StateRecording(const LiveSettings& settings, const Clock& clock, const WorkerDirectory& directory,
                               WorkerStates& states, RecordWriters& writers)
    : settings_(settings),
      clock_(clock),
      directory_(directory),
      states_(states),
      writers_(writers)
{
}

void StateRecording::tick()
{
    if (statisticsPending == 1) {
        statisticsPending = 0;
        writeStatistics();
    }

    const LocalTime now = clock_.now();
    const std::string clock = ClockText(now.hour, now.minute);

    // The fields are read as they stand in the dialog now, saved or not. Only a text equal
    // to "hh:nn" can ever match, so blanks, "24:00" or "7:00" simply never fire.
    for (std::size_t k = 0; k < trigger.size(); ++k)
        trigger[k] = settings_.stateTime[k] == clock ? (trigger[k] | 1) : 0;
    for (int& t : trigger) {
        if (t == 1) {
            t = 3;
            statisticsPending = 1;  // two fields of the same time still make one recording
        }
    }

    if (statisticsPending == 1)
        writeStateEvents();
}

void StateRecording::writeStateEvents()
{
    for (int i = 0; i < directory_.count(); ++i) {
        const WorkerEntry& e = directory_.entry(i);
        const WorkerState& w = states_[i];
        const std::string tab = PaddedTabNum(e.TABNUM);
        // Deliberately one column on, as the state events have always been written: NSP1
        // is 0, NSP2 holds the last NSP1 (the not-answering mark for a silent cell) and FL
        // the last NSP2.
        EventRow row{.age = -1,
                     .tabNum = tab,
                     .nsp1 = 0,
                     .station = e.ST,
                     .section = e.UCH,
                     .brigade = e.BRIG,
                     .wtbNum = e.WTBNUM};
        if (answering(w)) {
            row.fabNum = w.fabNum;
            row.eventCode = w.lastState == 0 ? kStateIdleEvent : kStateActiveEvent;
            row.nsp2 = w.lastNSP1;
            row.state = w.lastState;
            row.parameter1 = w.lastMode;
            row.parameter2 = w.lastReading;
            row.fl = w.lastNSP2;
        } else {
            row.eventCode = kStateSilentEvent;
            row.nsp2 = kNotAnsweringNsp2;
        }
        writers_.AddEvent(row);
    }
}

void StateRecording::writeStatistics()
{
    for (int i = 0; i < directory_.count(); ++i) {
        WorkerState& w = states_[i];
        if (!answering(w))
            continue;  // no row, and its accumulators go on gathering
        const std::string indNum = PaddedTabNum(directory_.entry(i).TABNUM);
        writers_.AddStat({.indNum = indNum,
                          .fabNum = w.fabNum,
                          .upw = w.UPW,
                          .uzr = w.UZR,
                          .u5v = w.U5V,
                          .gr = w.GR,
                          .upwMin = w.UPWmin,
                          .upwMax = w.UPWmax,
                          .uzrMin = w.UZRmin,
                          .uzrMax = w.UZRmax,
                          .u5vMin = w.U5Vmin,
                          .u5vMax = w.U5Vmax,
                          .grMin = w.GRmin,
                          .grMax = w.GRmax,
                          .missedReplies = w.missed2});
        // Whether or not the row was stored: the next recording covers the time from here.
        w.resetAccumulators();
    }
}

}  // namespace qel
