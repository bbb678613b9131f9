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

// The payload words as the declared length L (payload byte 2) makes them available: a
// word that L does not reach reads as 0, a parameter word as "none".
class DeclaredWords {
public:
    explicit DeclaredWords(const Payload& p) : p_(p), declared_(p.byte(2)) {}

    int word(int k) const { return reaches(k) ? p_.word(k) : 0; }
    int parameter(int k) const { return reaches(k) ? parameterWord(p_.word(k)) : -1; }

private:
    bool reaches(int k) const
    {
        if (k <= 5)
            return true;  // words 3 and 5
        if (k <= 17)
            return declared_ > 7;
        if (k <= 19)
            return declared_ > 19;
        if (k <= 21)
            return declared_ > 21;
        if (k <= 37)
            return declared_ > 23;  // words 23 to 37
        return declared_ > 39;      // words 39 and 41
    }

    const Payload& p_;
    int declared_;
};

// A status (code 0x92).
struct StatusMessage {
    int mode = 0;       // word 5
    int reading = 0;    // word 9 (reading B) in the states that carry it, word 7 (reading A) otherwise
    int state = 0;      // word 11
    int nsp1 = 0;       // word 13
    int nsp2 = 0;       // word 15
    int eventCode = 0;  // word 17, "sob" in the trace
    // Words 19, 21, 23 and 25: only passed on to the monitor.
    int further19 = 0, further21 = 0, further23 = 0, further25 = 0;
    int upw = 0;          // word 29
    int uzr = 0;          // word 31
    int u5v = 0;          // word 33
    int gr = 0;           // bytes 35-36, signed
    int age = 0;          // word 37: tens of seconds since the event happened
    int parameter1 = -1;  // word 39, -1 for none
    int parameter2 = -1;  // word 41, -1 for none
};

// A charge record (code 0x94).
struct ChargeRecordMessage {
    int batteryType = 0;       // word 5, bits 4-6
    int fzar = 0;              // word 5, bits 8-15
    int chargeCount = 0;       // word 7
    int i2z = 0;               // word 11
    int voltage = 0;           // word 13
    int current = 0;           // word 15
    int v2z = 0;               // word 17
    int batteryNumber = 0;     // word 21
    int chargedCapacity = -1;  // bytes 25-26 when byte 24 is 5, -1 otherwise
};

// A discharge record (code 0x93).
struct DischargeRecordMessage {
    int batteryType = 0;       // word 5, bits 4-6
    int fraz = 0;              // word 5, bits 8-15
    int dischargeCurrent = 0;  // word 7
    int dischargeTime = 0;     // word 9
    int cetBase = 0;           // word 11
    int voltage = 0;           // word 13
    int current = 0;           // word 15
    int batteryNumber = 0;     // word 21
};

StatusMessage decodeStatus(const DeclaredWords& w)
{
    StatusMessage s;
    s.mode = w.word(5);
    s.state = w.word(11);
    s.reading = readingBIsValid(s.state) ? w.word(9) : w.word(7);
    s.nsp1 = w.word(13);
    s.nsp2 = w.word(15);
    s.eventCode = w.word(17);
    s.further19 = w.word(19);
    s.further21 = w.word(21);
    s.further23 = w.word(23);
    s.further25 = w.word(25);
    s.upw = w.word(29);
    s.uzr = w.word(31);
    s.u5v = w.word(33);
    s.gr = static_cast<std::int16_t>(w.word(35));
    s.age = w.word(37);
    s.parameter1 = w.parameter(39);
    s.parameter2 = w.parameter(41);
    return s;
}

ChargeRecordMessage decodeChargeRecord(const Payload& p, const DeclaredWords& w)
{
    ChargeRecordMessage r;
    r.batteryType = w.word(5) >> 4 & 0x7;
    r.fzar = w.word(5) >> 8 & 0xFF;
    r.chargeCount = w.word(7);
    r.i2z = w.word(11);
    r.voltage = w.word(13);
    r.current = w.word(15);
    r.v2z = w.word(17);
    r.batteryNumber = w.word(21);
    // Bytes 24-26 are read as they came, whatever the declared length.
    r.chargedCapacity = p.byte(24) == 5 ? p.word(25) : -1;
    return r;
}

DischargeRecordMessage decodeDischargeRecord(const DeclaredWords& w)
{
    DischargeRecordMessage r;
    r.batteryType = w.word(5) >> 4 & 0x7;
    r.fraz = w.word(5) >> 8 & 0xFF;
    r.dischargeCurrent = w.word(7);
    r.dischargeTime = w.word(9);
    r.cetBase = w.word(11);
    r.voltage = w.word(13);
    r.current = w.word(15);
    r.batteryNumber = w.word(21);
    return r;
}

}  // namespace

// One frame, decoded once: the header fields, words 3, 5 and 7 as the trace and the 0x7A
// reply show them whatever the kind, and the fields of the kind its code names.
struct Dispatcher::Message {
    int cls = 0;               // header byte 1
    int code = 0;              // payload byte 0
    std::uint64_t fabNum = 0;  // header bytes 2-9
    char tabNum[7] = {};       // header bytes 10-15 and a NUL; an inner NUL ends the text
    int word3 = 0, word5 = 0, word7 = 0;
    StatusMessage status;              // code 0x92
    ChargeRecordMessage charge;        // code 0x94
    DischargeRecordMessage discharge;  // code 0x93

    static Message decode(const std::uint8_t* header, const Payload& p);
    std::string_view tabText() const { return {tabNum, std::strlen(tabNum)}; }  // up to its first NUL
};

Dispatcher::Message Dispatcher::Message::decode(const std::uint8_t* header, const Payload& p)
{
    Message m;
    m.cls = header[1];
    for (int i = 7; i >= 0; --i)
        m.fabNum = m.fabNum << 8 | header[2 + i];
    std::memcpy(m.tabNum, header + 10, 6);
    m.code = p.byte(0);

    const DeclaredWords words(p);
    m.word3 = words.word(3);
    m.word5 = words.word(5);
    m.word7 = words.word(7);
    if (m.code == kCodeStatus)
        m.status = decodeStatus(words);
    else if (m.code == kCodeChargeRecord)
        m.charge = decodeChargeRecord(p, words);
    else if (m.code == kCodeDischargeRecord)
        m.discharge = decodeDischargeRecord(words);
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

    const Message m = Message::decode(header, p);

    // The whole six bytes are the key, NULs included.
    const int worker = directory_.FindWorkerByTabNum(header + 10);

    // Wraps instead of overflowing on a server that runs for months.
    received_ = static_cast<int>(static_cast<unsigned>(received_) + 1u);

    if (worker >= 0)
        states_[worker].silence = 0;

    if (flags_.traceOther && m.code != kCodeStatus)
        trace("%s  kMD=%x  RXP=%X  %X  %X  %X ", cp1251ToUtf8(m.tabText()).c_str(), m.code, m.cls, m.word3, m.word5,
              m.word7);

    if (m.code == kCodeDataBlock) {
        // The tag and the worker index (-1: not in the directory) on one line.
        if (views_.checks.traceMonitor)
            trace("k9E iin= %d", worker);
        std::uint8_t block[48];
        p.copy(5, sizeof block, block);
        notifier_.NotifyBlock(kNotifyDataBlock, 0, m.tabNum, block);
    }

    if (m.cls == kClass79) {
        notifier_.NotifyReply(m.cls, m.code, m.tabNum);
        if (m.code == kCodeDischargeRecord || m.code == kCodeChargeRecord) {
            std::uint8_t block[32];
            p.copy(5, sizeof block, block);
            notifier_.NotifyBlock(m.code == kCodeDischargeRecord ? kNotifyDischargeBlock : kNotifyChargeBlock, 0,
                                  m.tabNum, block);
        }
    }

    if (m.cls == kClass7A)
        notifier_.NotifyReply(m.cls, m.code, m.tabNum, m.fabNum, table_.stationOfSlot(slot), m.word5, m.word7);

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
    const StatusMessage& s = m.status;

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
    if (w.awaitingReply == WorkerState::kAwaiting && links_)
        links_->pollAnswered(slot);
    w.awaitingReply = 0;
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
    if (s.state == 1 && w.state1Count < INT_MAX)
        ++w.state1Count;
    w.lastMode = s.mode;
    w.lastReading = s.reading;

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
        if (s.eventCode == kEventDischarged && w.lastEvent != kEventDischarged)
            w.pendingRequest = kCodeDischargeRecord;
        if (s.eventCode == kEventCharged && w.lastEvent != kEventCharged)
            w.pendingRequest = kCodeChargeRecord;
    }

    w.lastEvent = s.eventCode;
    w.lastNSP1 = s.nsp1;
    w.lastNSP2 = s.nsp2;
}

void Dispatcher::chargeRecord(const Message& m, int worker)
{
    const ChargeRecordMessage& r = m.charge;
    const WorkerEntry& e = directory_.entry(worker);
    WorkerState& w = states_[worker];

    writers_.AddAccCH({.tabNum = m.tabText(),
                       .fabNum = m.fabNum,
                       .chargeCount = r.chargeCount,
                       .kzrb = 0,
                       .batteryType = r.batteryType,
                       .station = e.ST,
                       .section = e.UCH,
                       .brigade = e.BRIG,
                       .fzar = r.fzar,
                       .voltage = r.voltage,
                       .current = r.current,
                       .v2z = r.v2z,
                       .i2z = r.i2z,
                       .batteryNumber = r.batteryNumber,
                       .chargedCapacity = r.chargedCapacity});
    writers_.ChargeSummary({.tabNum = m.tabText(),
                            .chargeCount = r.chargeCount,
                            .kzrb = 0,
                            .batteryType = r.batteryType,
                            .chargedCapacity = r.chargedCapacity,
                            .station = e.ST,
                            .section = e.UCH,
                            .brigade = e.BRIG,
                            .batteryNumber = r.batteryNumber});
    // Deliberately one column on, as this event has always been written: NSP1 gets 0, NSP2
    // the worker's last NSP1 and FL its last NSP2 (the state events do the same).
    writers_.AddEvent({.age = -1,
                       .tabNum = m.tabText(),
                       .fabNum = m.fabNum,
                       .eventCode = kEventChargeRecord,
                       .nsp1 = 0,
                       .nsp2 = w.lastNSP1,
                       .state = w.lastState,
                       .parameter1 = r.chargedCapacity,
                       .parameter2 = r.v2z,
                       .parameter3 = r.i2z,
                       .fl = w.lastNSP2,
                       .station = e.ST,
                       .section = e.UCH,
                       .brigade = e.BRIG,
                       .wtbNum = e.WTBNUM});
    // Cleared even when the record could not be stored: the station has handed it over.
    w.pendingRequest = 0;
}

void Dispatcher::dischargeRecord(const Message& m, int worker)
{
    const DischargeRecordMessage& r = m.discharge;
    const WorkerEntry& e = directory_.entry(worker);

    writers_.AddChDis({.tabNum = m.tabText(),
                       .fabNum = m.fabNum,
                       .dischargeCurrent = r.dischargeCurrent,
                       .dischargeTime = r.dischargeTime,
                       .cetBase = r.cetBase,
                       .batteryType = r.batteryType,
                       .station = e.ST,
                       .section = e.UCH,
                       .brigade = e.BRIG,
                       .fraz = r.fraz,
                       .voltage = r.voltage,
                       .current = r.current,
                       .batteryNumber = r.batteryNumber});
    writers_.DischargeSummary({.tabNum = m.tabText(),
                               .dischargeCurrent = r.dischargeCurrent,
                               .dischargeTime = r.dischargeTime,
                               .cetBase = r.cetBase,
                               .batteryType = r.batteryType,
                               .station = e.ST,
                               .section = e.UCH,
                               .brigade = e.BRIG,
                               .batteryNumber = r.batteryNumber});
    states_[worker].pendingRequest = 0;
}

}  // namespace qel
