#pragma once
// The event codes of the event table: those with a meaning for the server in the
// stations' status messages, and the server's own, recorded under its own name.
#include <cstdint>

namespace qel {

// In a station's status message.
constexpr int kEventCharged = 0x3404;     // a charge record is waiting at the station
constexpr int kEventDischarged = 0x3502;  // a discharge record is waiting at the station

// Written by the server (the charge record's writer writes 0x3414, "a charge record has
// arrived": db/station_record_writers.cpp).
constexpr int kEventSilent = 0x1040;  // a cell stopped answering its polls
constexpr int kEventServerStart = 0x4001;
constexpr int kEventServerStop = 0x4000;

// The server's own events are recorded under this personnel and factory number.
constexpr const char* kServerTabNum = "TARNEX";
constexpr std::uint64_t kServerFabNum = 21845;  // 0x5555

}  // namespace qel
