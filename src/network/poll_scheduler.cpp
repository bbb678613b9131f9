#include "network/poll_scheduler.h"

#include <algorithm>
#include <cstdio>

#include "common/clock.h"
#include "common/cp1251.h"
#include "common/live_settings.h"
#include "common/record_sink.h"
#include "common/sinks.h"
#include "common/views.h"
#include "common/worker_lookup.h"
#include "common/worker_state.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "protocol/event_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol/message_kinds.h"
#include "protocol/senders.h"

namespace qel {

namespace {
constexpr int kSilentAfterVisits = 4;
// The alive notification goes out on the last sweep of the shortest cycle.
constexpr int kAliveSweep = PollScheduler::kLeastSweepsPerCycle;
constexpr int kMonitorCheckSweep = 57;
constexpr int kTraceMarkSweep = 59;
constexpr int kCycleTickLimit = 60;
}  // namespace

PollScheduler::PollScheduler(PollSchedulerParts parts) : p_(parts) {}

void PollScheduler::pollTick()
{
    const double started = p_.clock.steadyMsPrecise();
    // How late the timer comes: anything holding the thread (a slow statement) shows here.
    if (lastTickStart_ >= 0 && started - lastTickStart_ > longestTickGapMs)
        longestTickGapMs = started - lastTickStart_;
    lastTickStart_ = started;
    const bool trace = p_.views.checks.tracePolls;
    const bool traceIp = p_.views.checks.traceHostText;

    // A monitor command takes the whole tick; a service command likewise.
    if (p_.sender.RunMonitorCommand() == 0) {
        if (p_.sender.service().trigger) {
            p_.sender.service().trigger = false;
            p_.sender.SendServiceCommand();
        } else if (p_.views.checks.pollingOn && p_.endpoints.pollPause <= 0) {
            sweep(trace, traceIp);
            endOfSweep(trace);
        }
    }

    const double took = p_.clock.steadyMsPrecise() - started;
    if (took > longestTickMs)
        longestTickMs = took;
    if (p_.views.service.visible) {
        if (took > tZAPR)
            tZAPR = took;
        char text[32];
        std::snprintf(text, sizeof text, "%3.2f", tZAPR);
        p_.views.service.longestTickMs = text;
    }
}

void PollScheduler::sweep(bool trace, bool traceIp)
{
    // Read once per sweep: the dialog may change them between sweeps.
    const bool autoCharge = AutoChargeEnabled(p_.settings) != 0;
    const int repeatSeconds = RepeatChargeSeconds(p_.settings);

    for (int station = 1; station <= kStations; ++station) {
        const int worker = p_.directory.FindWorkerBySt(station, NextRow[station]);
        NextRow[station] = worker + 1;
        if (worker >= kWorkers)
            continue;  // no more workers: the station rests until the cycle restarts
        visit(station, worker, autoCharge, repeatSeconds, trace, traceIp);
    }
}

void PollScheduler::visit(int station, int worker, bool autoCharge, int repeatSeconds, bool trace, bool traceIp)
{
    WorkerState& w = p_.states[worker];
    const WorkerEntry& e = p_.directory.entry(worker);
    FrameWriter& writer = p_.sender.writer();
    ++cycleVisits;
    setTabNumText(writer.target().tabNum, e.TABNUM);
    writer.target().station = station;

    if (const MessageKind* record = RecordKindRequestedBy(w.pendingRequest)) {
        // The station announced a record: ask for it at every visit until it arrives.
        p_.sender.SendRecordRequest(record->code);
    } else {
        const int slot = p_.stations.FindSlotByStation(station);
        if (w.awaitingReply == WorkerState::kAwaiting) {
            ++w.missed1;
            ++w.missed2;
            p_.links.pollUnanswered(slot);
        }
        w.awaitingReply = WorkerState::kAwaiting;
        if (slot >= 0) {
            writer.SetSelectorNibble(1);
            if (autoCharge && w.state1Count > 2 && repeatChargeHold[static_cast<std::size_t>(worker)] == 0) {
                w.state1Count = 0;
                repeatChargeHold[static_cast<std::size_t>(worker)] = repeatSeconds;
                p_.sender.SendChargeControl(0, 0x0101);
                // A charge start asks for no status, so no status can go missing: the station
                // answers it with a reply, and the next visit must not count a lost poll.
                w.awaitingReply = 0;
            } else {
                p_.sender.SendStatusPoll(w.lastEvent);
            }
            if (trace) {
                // Personnel numbers are cp1251 bytes; the service list shows UTF-8.
                const std::string tab = cp1251ToUtf8(writer.target().tabNum);
                char line[192];
                if (traceIp)
                    std::snprintf(line, sizeof line, "%d[%s]  '%s'  k92 txP=%X zSOB=%X", e.ST,
                                  cp1251ToUtf8(writer.target().lastHost).c_str(), tab.c_str(),
                                  static_cast<unsigned>(p_.sender.lastSentClass()), static_cast<unsigned>(w.lastEvent));
                else
                    std::snprintf(line, sizeof line, "%d  '%s'  k92 txP=%X zSOB=%X", e.ST, tab.c_str(),
                                  static_cast<unsigned>(p_.sender.lastSentClass()), static_cast<unsigned>(w.lastEvent));
                p_.views.serviceLine(line);
                writer.target().lastHost.clear();
            }
        }
    }

    if (++w.silence == kSilentAfterVisits)
        reportSilentWorker(worker);
}

void PollScheduler::reportSilentWorker(int worker)
{
    const WorkerEntry& e = p_.directory.entry(worker);
    const char* tabNum = p_.sender.writer().target().tabNum;
    p_.notifier.NotifyStatus({.tabNum = tabNum, .state = 0xFFF, .nsp2 = 0x8000, .eventCode = kEventSilent});
    p_.writers.AddEvent({.age = 0,
                         .tabNum = tabNum,
                         .eventCode = kEventSilent,
                         .nsp2 = 0x8000,
                         .parameter1 = -1,
                         .parameter2 = -1,
                         .station = e.ST,
                         .section = e.UCH,
                         .brigade = e.BRIG,
                         .wtbNum = e.WTBNUM});
}

void PollScheduler::endOfSweep(bool trace)
{
    if (CycleTick < kCycleTickLimit)
        ++CycleTick;
    if (cycleSweeps < WorkerLookup::kSize)
        ++cycleSweeps;
    if (CycleTick == kAliveSweep)
        p_.notifier.NotifyAlive(0xFFF, 0, 0, 0, p_.sender.writer().target().tabNum, 0, 0);
    if (CycleTick == kMonitorCheckSweep) {
        // A monitor client that has said nothing for four cycles: start its socket afresh.
        if (++p_.endpoints.MonSilence > 3) {
            p_.endpoints.OpenMonitorSocket();
            p_.endpoints.MonSilence = 0;
            p_.log.WriteLog("Init UDP-MON");
        }
    }
    if (CycleTick == kTraceMarkSweep && trace)
        p_.views.serviceLine("----");
    if (CycleTick >= kLeastSweepsPerCycle && p_.pollCycleRequest && cycleSweeps >= leastSweepsPerCycle()) {
        p_.pollCycleRequest = 0;
        CycleTick = 0;
        NextRow.fill(0);
        ++completedCycles;
        lastCycleSweeps = cycleSweeps;
        lastCycleVisits = cycleVisits;
        cycleSweeps = 0;
        cycleVisits = 0;
        p_.links.cycleEnded();
    }
}

int PollScheduler::leastSweepsPerCycle() const
{
    // A station with more workers than 56 keeps the cycle going until its last worker has
    // been visited too: otherwise the workers past the 56th would never be polled.
    return std::max(kLeastSweepsPerCycle, p_.directory.busiestStationWorkers());
}

void PollScheduler::repeatChargeTick()
{
    for (auto& hold : repeatChargeHold)
        if (hold > 0)
            --hold;
}

}  // namespace qel
