#pragma once
// The decoders of the station messages: each reads one kind's payload into what the
// station means by it. Pure functions of the received bytes; the kinds that use them
// stand in protocol/message_kinds.cpp.
#include "common/station_records.h"
#include "protocol/station_payload.h"

namespace qel {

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

StatusMessage DecodeStatus(const Payload& p);

// The records a station hands over when asked.
StationRecord DecodeChargeRecord(const Payload& p);
StationRecord DecodeDischargeRecord(const Payload& p);

}  // namespace qel
