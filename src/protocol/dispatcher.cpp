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
#include "protocol/notifier.h"

namespace qel {

namespace {

// The received payload, read so that nothing past its end is ever looked at: bytes the
// frame did not carry read as 0, whatever the declared length asks for.
class Payload {
public:
    Payload(const std::uint8_t* data, int length) : data_(data), length_(std::clamp(length, 0, kFrameMaxPayload)) {}

    int byte(int k) const { return k < length_ ? data_[k] : 0; }
    int word(int k) const { return byte(k) | byte(k + 1) << 8; }  // unsigned 16-bit, little-endian
    // count bytes from offset on; missing ones as 0.
    void copy(int offset, int count, std::uint8_t* out) const
    {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(byte(offset + i));
    }

private:
    const std::uint8_t* data_;
    int length_;
};

// A parameter word above 65530 means "none".
int parameterWord(int v)
{
    return v > 65530 ? -1 : v;
}

bool readingBIsValid(int state)
{
    return state == 0x0002 || state == 0x0102 || state == 0x0202;
}

}  // namespace

// Header fields and payload words as the declared length L makes them available.
struct Dispatcher::Message {
    int cls = 0;
    int code = 0;
    std::uint64_t fabNum = 0;
    char tabNum[7] = {};       // six header bytes and a NUL; an inner NUL ends the text
    std::string_view tabText;  // tabNum up to its first NUL
    int w3 = 0, w5 = 0;
    int w7 = 0, w9 = 0, w11 = 0, w13 = 0, w15 = 0, w17 = 0;            // L > 7
    int w19 = 0;                                                       // L > 19
    int w21 = 0;                                                       // L > 21
    int w23 = 0, w25 = 0, w29 = 0, w31 = 0, w33 = 0, w37 = 0, gr = 0;  // L > 23
    int w39 = -1, w41 = -1;                                            // L > 39, above 65530 -> -1
    int cnak = -1;                                                     // charge record: bytes 25-26 when byte 24 is 5
};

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
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= 0)
        views_.serviceLine(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

void Dispatcher::DispatchFrame(const std::uint8_t* header, int payloadLength, const std::uint8_t* payload, int slot)
{
    if (payloadLength < 2)
        return;
    const Payload p(payload, payloadLength);

    Message m;
    m.cls = header[1];
    for (int i = 7; i >= 0; --i)
        m.fabNum = m.fabNum << 8 | header[2 + i];
    std::memcpy(m.tabNum, header + 10, 6);
    m.tabText = std::string_view(m.tabNum, std::strlen(m.tabNum));
    m.code = p.byte(0);
    const int declared = p.byte(2);
    m.w3 = p.word(3);
    m.w5 = p.word(5);
    if (declared > 7) {
        m.w7 = p.word(7);
        m.w9 = p.word(9);
        m.w11 = p.word(11);
        m.w13 = p.word(13);
        m.w15 = p.word(15);
        m.w17 = p.word(17);
    }
    if (declared > 19)
        m.w19 = p.word(19);
    if (declared > 21)
        m.w21 = p.word(21);
    if (declared > 23) {
        m.w23 = p.word(23);
        m.w25 = p.word(25);
        m.w29 = p.word(29);
        m.w31 = p.word(31);
        m.w33 = p.word(33);
        m.gr = static_cast<std::int16_t>(p.word(35));
        m.w37 = p.word(37);
    }
    if (declared > 39) {
        m.w39 = parameterWord(p.word(39));
        m.w41 = parameterWord(p.word(41));
    }
    m.cnak = p.byte(24) == 5 ? p.word(25) : -1;

    // The whole six bytes are the key, NULs included.
    const int worker = directory_.FindWorkerByTabNum(header + 10);

    // Wraps instead of overflowing on a server that runs for months.
    received_ = static_cast<int>(static_cast<unsigned>(received_) + 1u);

    if (worker >= 0)
        states_[worker].silence = 0;

    if (flags_.traceOther && m.code != kCodeStatus)
        trace("%s  kMD=%x  RXP=%X  %X  %X  %X ", cp1251ToUtf8(m.tabText).c_str(), m.code, m.cls, m.w3, m.w5, m.w7);

    if (m.code == kCodeDataBlock) {
        // The tag and the worker index (-1: not in the directory) on one line.
        if (views_.checks.traceMonitor)
            trace("k9E iin= %d", worker);
        std::uint8_t block[48];
        p.copy(5, sizeof block, block);
        notifier_.NotifyBlock(kNotifyDataBlock, 0, m.tabNum, block);
    }

    if (m.cls == kClassService79) {
        notifier_.NotifyReply(m.cls, m.code, m.tabNum);
        if (m.code == kCodeDischargeRecord || m.code == kCodeChargeRecord) {
            std::uint8_t block[32];
            p.copy(5, sizeof block, block);
            notifier_.NotifyBlock(m.code == kCodeDischargeRecord ? kNotifyDischargeBlock : kNotifyChargeBlock, 0,
                                  m.tabNum, block);
        }
    }

    if (m.cls == kClassService7A)
        notifier_.NotifyReply(m.cls, m.code, m.tabNum, m.fabNum, table_.stationOfSlot(slot), m.w5, m.w7);

    if (m.cls == kClassPoll) {
        if (m.code == kCodeChargeRecord && worker >= 0)
            chargeRecord(m, worker);
        if (m.code == kCodeDischargeRecord && worker >= 0)
            dischargeRecord(m, worker);
        if (m.code == kCodeStatus)
            status(m, worker, slot);
    }
}

void Dispatcher::status(const Message& m, int worker, int slot)
{
    const int state = m.w11, nsp1 = m.w13, nsp2 = m.w15, event = m.w17, mode = m.w5;
    const int reading = readingBIsValid(state) ? m.w9 : m.w7;
    const int upw = m.w29, uzr = m.w31, u5v = m.w33, gr = m.gr;

    // The monitor hears every status, known worker or not.
    notifier_.NotifyStatus(state, nsp1, nsp2, 0, m.tabNum, event, mode, reading, m.w19, m.w21, m.w23, m.w25, upw, uzr,
                           u5v, gr);
    if (flags_.traceStatus)
        trace("%d  %s  DM92  RXP=%X  %X  %X  %X sob=%X", table_.stationOfSlot(slot), cp1251ToUtf8(m.tabText).c_str(),
              m.cls, state, nsp1, nsp2, event);
    if (worker < 0)
        return;

    WorkerState& w = states_[worker];
    if (w.awaitingReply == WorkerState::kAwaiting && links_)
        links_->pollAnswered(slot);
    w.awaitingReply = 0;
    const bool changed = (event != w.lastEvent && event != 0) || nsp1 != w.lastNSP1 || nsp2 != w.lastNSP2;

    w.UPW = upw;
    w.UZR = uzr;
    w.U5V = u5v;
    w.GR = gr;
    w.GRmax = std::max(w.GRmax, gr);
    w.GRmin = std::min(w.GRmin, gr);
    w.U5Vmax = std::max(w.U5Vmax, u5v);
    w.U5Vmin = std::min(w.U5Vmin, u5v);
    w.UPWmax = std::max(w.UPWmax, upw);
    w.UPWmin = std::min(w.UPWmin, upw);
    w.UZRmax = std::max(w.UZRmax, uzr);
    w.UZRmin = std::min(w.UZRmin, uzr);

    w.fabNum = m.fabNum;
    w.lastState = state;
    if (state == 1 && w.state1Count < INT_MAX)
        ++w.state1Count;
    w.lastMode = mode;
    w.lastReading = reading;

    if (changed) {
        const WorkerEntry& e = directory_.entry(worker);
        writers_.AddEvent(m.tabText, m.fabNum, event, nsp1, nsp2, 0, e.ST, e.UCH, e.BRIG, e.WTBNUM, m.w37, state, m.w39,
                          m.w41, 0, 0, 0);
        if (event == kEventDischarged && w.lastEvent != kEventDischarged)
            w.pendingRequest = kCodeDischargeRecord;
        if (event == kEventCharged && w.lastEvent != kEventCharged)
            w.pendingRequest = kCodeChargeRecord;
    }

    w.lastEvent = event;
    w.lastNSP1 = nsp1;
    w.lastNSP2 = nsp2;
}

void Dispatcher::chargeRecord(const Message& m, int worker)
{
    const WorkerEntry& e = directory_.entry(worker);
    WorkerState& w = states_[worker];
    const int tip = m.w5 >> 4 & 0x7;
    const int fzar = m.w5 >> 8 & 0xFF;

    writers_.AddAccCH(m.tabText, m.fabNum, m.w7, 0, tip, e.ST, e.UCH, e.BRIG, fzar, m.w13, m.w15, m.w17, m.w11, m.w21,
                      m.cnak);
    writers_.ChargeSummary(m.tabText, m.w7, 0, tip, m.cnak, e.ST, e.UCH, e.BRIG, m.w21);
    writers_.AddEvent(m.tabText, m.fabNum, kEventChargeRecord, 0, w.lastNSP1, w.lastNSP2, e.ST, e.UCH, e.BRIG, e.WTBNUM,
                      -1, w.lastState, m.cnak, m.w17, m.w11, 0, 0);
    // Cleared even when the record could not be stored: the station has handed it over.
    w.pendingRequest = 0;
}

void Dispatcher::dischargeRecord(const Message& m, int worker)
{
    const WorkerEntry& e = directory_.entry(worker);
    const int tip = m.w5 >> 4 & 0x7;
    const int fraz = m.w5 >> 8 & 0xFF;

    writers_.AddChDis(m.tabText, m.fabNum, m.w7, m.w9, m.w11, tip, e.ST, e.UCH, e.BRIG, fraz, m.w13, m.w15, m.w21);
    writers_.DischargeSummary(m.tabText, m.w7, m.w9, m.w11, tip, e.ST, e.UCH, e.BRIG, m.w21);
    states_[worker].pendingRequest = 0;
}

}  // namespace qel
