/*
 * Turns each frame that passed the CRC check into updates. DispatchFrame decodes the header into a
 * Message, finds the worker by the six personnel-number bytes and counts the frame. It then calls
 * handle once for every message kind whose class and code match. handle forwards some kinds to the
 * notifier, and sends status and record kinds to status and record, which update the worker's
 * WorkerState and pass events and records to the RecordSink. A worker index of -1 means unknown:
 * the notifier still hears its statuses, but no state, event or record is written for it.
 */
#include "protocol/dispatcher.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/cp1251.h"
#include "common/link_counters.h"
#include "common/record_sink.h"
#include "common/station_lookup.h"
#include "common/views.h"
#include "common/worker_lookup.h"
#include "common/worker_state.h"
#include "protocol/message_kinds.h"
#include "protocol/notifier.h"
#include "protocol/record_decoders.h"

namespace qel {

// One frame's header fields, and words 3, 5 and 7 as the trace and the 0x7A reply show
// them whatever the kind.
struct Dispatcher::Message {
    int cls = 0;               // header byte 1
    int code = 0;              // payload byte 0
    std::uint64_t fabNum = 0;  // header bytes 2-9
    char tabNum[7] = {};       // header bytes 10-15 and a NUL; an inner NUL ends the text
    int word3 = 0, word5 = 0, word7 = 0;

    static Message decode(const std::uint8_t* header, const Payload& p);
    std::string_view tabText() const { return {tabNum, std::strlen(tabNum)}; }  // up to its first NUL
};

Dispatcher::Message Dispatcher::Message::decode(const std::uint8_t* header, const Payload& p)
{
    Message m;
    m.cls = header[1];
    // Little-endian: header byte 9 ends up most significant, so header byte 2 of 0x55 with the
    // other seven bytes 0 gives fabNum 0x55.
    for (int i = 7; i >= 0; --i)
        m.fabNum = m.fabNum << 8 | header[2 + i];
    // Only six bytes are copied; the seventh stays 0 from the initializer, so tabText always finds
    // a NUL.
    std::memcpy(m.tabNum, header + 10, 6);
    m.code = p.byte(0);

    const DeclaredWords words(p);
    m.word3 = words.word(3);
    m.word5 = words.word(5);
    m.word7 = words.word(7);
    return m;
}

Dispatcher::Dispatcher(WorkerLookup& directory, WorkerStates& states, RecordSink& writers, Notifier& notifier,
                       const StationLookup& table, Views& views, const TraceFlags& flags, int& receivedMessages)
    : directory_(directory),
      states_(states),
      writers_(writers),
      notifier_(notifier),
      table_(table),
      views_(views),
      flags_(flags),
      received_(receivedMessages)
{
}

// Trace lines are program texts (UTF-8); a personnel number goes in converted from cp1251.
void Dispatcher::trace(const char* format, ...) const
{
    char line[192];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need, so n can exceed the buffer; it is
    // clamped to 191, the characters actually written before the terminator.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= 0)
        views_.serviceLine(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

void Dispatcher::DispatchFrame(const std::uint8_t* header, int payloadLength, const std::uint8_t* payload, int slot)
{
    // A frame this short is dropped before it is counted or clears any silence.
    if (payloadLength < 2)
        return;
    const Payload p(payload, payloadLength);

    const Message m = Message::decode(header, p);

    // The whole six bytes are the key, NULs included.
    const int worker = directory_.FindWorkerByTabNum(header + 10);

    // Wraps instead of overflowing on a server that runs for months.
    received_ = static_cast<int>(static_cast<unsigned>(received_) + 1u);

    // Any frame from a known worker, whatever its kind, resets its silence count.
    if (worker >= 0)
        states_[worker].silence = 0;

    if (flags_.traceOther && m.code != kCodeStatus)
        trace("%s  kMD=%x  RXP=%X  %X  %X  %X ", cp1251ToUtf8(m.tabText()).c_str(), m.code, m.cls, m.word3, m.word5,
              m.word7);

    // A frame can match several kinds; each match is handled in MessageKinds order, and a frame
    // that matches none is only counted.
    for (const MessageKind& kind : MessageKinds())
        if (kind.matches(m.cls, m.code))
            handle(kind, m, p, worker, slot);
}

void Dispatcher::handle(const MessageKind& kind, const Message& m, const Payload& p, int worker, int slot)
{
    switch (kind.handling) {
    case MessageHandling::DataBlock: {
        // The tag and the worker index (-1: not in the directory) on one line.
        if (views_.checks.traceMonitor)
            trace("k9E iin= %d", worker);
        std::uint8_t block[48];
        p.copy(5, sizeof block, block);
        notifier_.NotifyBlock(kNotifyDataBlock, 0, m.tabNum, block);
        break;
    }
    case MessageHandling::ServiceReply:
        notifier_.NotifyReply(m.cls, m.code, m.tabNum);
        // A reply to a request for a record kind that has a monitor block also forwards 32 payload
        // bytes, from offset 5, under that block's tag.
        if (const MessageKind* asked = RecordKindRequestedBy(m.code); asked && asked->monitorBlock != 0) {
            std::uint8_t block[32];
            p.copy(5, sizeof block, block);
            notifier_.NotifyBlock(asked->monitorBlock, 0, m.tabNum, block);
        }
        break;
    case MessageHandling::MonitorReply:
        notifier_.NotifyReply(m.cls, m.code, m.tabNum, m.fabNum, table_.stationOfSlot(slot), m.word5, m.word7);
        break;
    case MessageHandling::Status:
        status(m, DecodeStatus(p), worker, slot);
        break;
    case MessageHandling::Record:
        // Records are stored only for workers in the directory and only for kinds that have a
        // decoder; other records are dropped.
        if (worker >= 0 && kind.decode)
            record(m, kind.decode(p), worker);
        break;
    }
}

void Dispatcher::status(const Message& m, const StatusMessage& s, int worker, int slot)
{
    // The monitor hears every status, known worker or not.
    notifier_.NotifyStatus({.tabNum = m.tabNum,
                            .state = s.state,
                            .nsp1 = s.nsp1,
                            .nsp2 = s.nsp2,
                            .fourth = 0,
                            .eventCode = s.eventCode,
                            .mode = s.mode,
                            .reading = s.reading,
                            .further19 = s.further19,
                            .further21 = s.further21,
                            .further23 = s.further23,
                            .further25 = s.further25,
                            .upw = s.upw,
                            .uzr = s.uzr,
                            .u5v = s.u5v,
                            .gr = s.gr});
    if (flags_.traceStatus)
        trace("%d  %s  DM92  RXP=%X  %X  %X  %X sob=%X", table_.stationOfSlot(slot), cp1251ToUtf8(m.tabText()).c_str(),
              m.cls, s.state, s.nsp1, s.nsp2, s.eventCode);
    if (worker < 0)
        return;

    WorkerState& w = states_[worker];
    // A status counts as a poll answer only while a poll is outstanding; the flag is cleared
    // either way, so a second status for the same poll is not counted again.
    if (w.awaitingReply == WorkerState::kAwaiting && links_)
        links_->pollAnswered(slot);
    w.awaitingReply = 0;
    // changed is computed before lastEvent, lastNSP1 and lastNSP2 are overwritten below. An event
    // code of 0 never counts as a change by itself, but it still becomes lastEvent: with lastEvent
    // 0x3404, a status with event 0 and unchanged NSPs records nothing, and a later 0x3404 then
    // counts as a change again.
    const bool changed =
        (s.eventCode != w.lastEvent && s.eventCode != 0) || s.nsp1 != w.lastNSP1 || s.nsp2 != w.lastNSP2;

    w.UPW = s.upw;
    w.UZR = s.uzr;
    w.U5V = s.u5v;
    w.GR = s.gr;
    w.GRmax = std::max(w.GRmax, s.gr);
    w.GRmin = std::min(w.GRmin, s.gr);
    w.U5Vmax = std::max(w.U5Vmax, s.u5v);
    w.U5Vmin = std::min(w.U5Vmin, s.u5v);
    w.UPWmax = std::max(w.UPWmax, s.upw);
    w.UPWmin = std::min(w.UPWmin, s.upw);
    w.UZRmax = std::max(w.UZRmax, s.uzr);
    w.UZRmin = std::min(w.UZRmin, s.uzr);

    w.fabNum = m.fabNum;
    w.lastState = s.state;
    // Saturates at INT_MAX instead of overflowing.
    if (s.state == 1 && w.state1Count < INT_MAX)
        ++w.state1Count;
    w.lastMode = s.mode;
    w.lastReading = s.reading;

    // An event row is written for each change. pendingRequest is set only when the announcing
    // event code is new, so a change caused only by the NSPs under the same event does not ask for
    // the record again.
    if (changed) {
        const WorkerEntry& e = directory_.entry(worker);
        writers_.AddEvent({.age = s.age,
                           .tabNum = m.tabText(),
                           .fabNum = m.fabNum,
                           .eventCode = s.eventCode,
                           .nsp1 = s.nsp1,
                           .nsp2 = s.nsp2,
                           .state = s.state,
                           .parameter1 = s.parameter1,
                           .parameter2 = s.parameter2,
                           .station = e.ST,
                           .section = e.UCH,
                           .brigade = e.BRIG,
                           .wtbNum = e.WTBNUM});
        // A record the event announces is asked for at the worker's next visits.
        if (const MessageKind* announced = RecordKindAnnouncedBy(s.eventCode); announced && w.lastEvent != s.eventCode)
            w.pendingRequest = announced->code;
    }

    // Stored only after the comparisons above, which need the previous values.
    w.lastEvent = s.eventCode;
    w.lastNSP1 = s.nsp1;
    w.lastNSP2 = s.nsp2;
}

void Dispatcher::record(const Message& m, const StationRecord& decoded, int worker)
{
    // Called only with a directory index, because handle checks that worker is at least 0.
    const WorkerEntry& e = directory_.entry(worker);
    WorkerState& w = states_[worker];
    writers_.AddRecord({.tabNum = m.tabText(),
                        .fabNum = m.fabNum,
                        .station = e.ST,
                        .section = e.UCH,
                        .brigade = e.BRIG,
                        .wtbNum = e.WTBNUM,
                        .lastState = w.lastState,
                        .lastNsp1 = w.lastNSP1,
                        .lastNsp2 = w.lastNSP2},
                       decoded);
    // Cleared even when the record could not be stored: the station has handed it over.
    w.pendingRequest = 0;
}

}  // namespace qel
