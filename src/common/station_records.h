#pragma once
// What a station's records carry once decoded, as the station means them, and the cell
// each came from. The kinds of station message, with their codes, the event that
// announces a record and its decoder, stand in one table: protocol/message_kinds.h. The
// decoders (protocol/record_decoders.cpp) make these from the payload; the writers
// (db/station_record_writers.cpp) turn each into its rows.
#include <cstdint>
#include <string_view>
#include <variant>

namespace qel {

// The cell a record came from: the frame's numbers, the worker's directory entry and the
// cell's last status.
struct RecordSource {
    std::string_view tabNum = {};  // the personnel number, up to its first NUL
    std::uint64_t fabNum = 0;      // the factory number of the frame
    int station = 0;               // ST, UCH, BRIG and WTBNUM of the directory entry
    int section = 0;
    int brigade = 0;
    int wtbNum = 0;
    int lastState = 0;  // state, NSP1 and NSP2 of the cell's last status
    int lastNsp1 = 0;
    int lastNsp2 = 0;
};

// A charge record (code 0x94).
struct ChargeRecord {
    int batteryType = 0;       // word 5, bits 4-6
    int fzar = 0;              // word 5, bits 8-15
    int chargeCount = 0;       // word 7: the charges so far
    int i2z = 0;               // word 11, a current
    int voltage = 0;           // word 13
    int current = 0;           // word 15
    int v2z = 0;               // word 17, a voltage
    int batteryNumber = 0;     // word 21
    int chargedCapacity = -1;  // bytes 25-26 when byte 24 is 5, -1 otherwise
};

// A discharge record (code 0x93).
struct DischargeRecord {
    int batteryType = 0;       // word 5, bits 4-6
    int fraz = 0;              // word 5, bits 8-15
    int dischargeCurrent = 0;  // word 7
    int dischargeTime = 0;     // word 9
    int cetBase = 0;           // word 11: the writers derive the capacities from it
    int voltage = 0;           // word 13
    int current = 0;           // word 15
    int batteryNumber = 0;     // word 21
};

// Every record a station hands over when asked: one alternative per record kind.
using StationRecord = std::variant<ChargeRecord, DischargeRecord>;

}  // namespace qel
