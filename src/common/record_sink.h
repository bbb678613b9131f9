#pragma once
// Where the dispatcher and the poll scheduler hand what they record: events and the
// station records (common/station_records.h). The database side turns each into its
// statements; none of these calls waits for the database.
//
// The row structs below are what the writers take for one table's row; the statement
// heads in db/record_writers.cpp name the columns (a test holds them to db/schema.sql).
// Date and Time are the writer's: its clock, for an event less the event's age. Where the
// station's meaning of a column is not known here, the field keeps the column's name.
// Texts are views: they need to live only for the call.
#include <cstdint>
#include <string_view>

#include "common/station_records.h"

namespace qel {

// A row of table event.
struct EventRow {
    // How long ago the event happened, in tens of seconds; the row's Date and Time come
    // from it. -1, and 30000 or more, mean now.
    int age = -1;
    std::string_view tabNum = {};  // TabNum: the personnel number ("TARNEX" for the server's own)
    std::uint64_t fabNum = 0;      // FabNum: the cell's factory number
    int eventCode = 0;             // KSOB
    int nsp1 = 0;                  // NSP1
    int nsp2 = 0;                  // NSP2
    int state = 0;                 // PSTAT: the cell's state
    int parameter1 = 0;            // PARM1 to PARM5: what the event code gives them
    int parameter2 = 0;
    int parameter3 = 0;
    int parameter4 = 0;
    int parameter5 = 0;
    int fl = 0;       // FL
    int station = 0;  // ST: the worker's station number
    int section = 0;  // UCH
    int brigade = 0;  // BRIG
    int wtbNum = 0;   // WTBNUM
};

// A charge result: a row of accumch and the worker's row of battchrep.
struct ChargeRow {
    std::string_view tabNum = {};  // TabNum
    std::uint64_t fabNum = 0;      // FabNum
    int chargeCount = 0;           // KZR: the charges so far
    int kzrb = 0;                  // KZRB
    int batteryType = 0;           // Tip
    int station = 0;               // ST
    int section = 0;               // UCH
    int brigade = 0;               // BRIG
    int fzar = 0;                  // FZAR
    int voltage = 0;               // VREAL
    int current = 0;               // IREAL
    int v2z = 0;                   // V2Z, a voltage
    int i2z = 0;                   // I2Z, a current
    int batteryNumber = 0;         // NUMBATT
    int chargedCapacity = 0;       // CNAK: -1 when the record carries none
};

// A discharge result: a row of accumdis and the worker's row of battdisrep.
struct DischargeRow {
    std::string_view tabNum = {};  // TabNum
    std::uint64_t fabNum = 0;      // FabNum
    int dischargeCurrent = 0;      // IDIS
    int dischargeTime = 0;         // TDIS
    int cetBase = 0;               // the writers derive Cacc, Cet and Proc from it
    int batteryType = 0;           // Tip
    int station = 0;               // ST
    int section = 0;               // UCH
    int brigade = 0;               // BRIG
    int fraz = 0;                  // FRAZ
    int voltage = 0;               // VREAL
    int current = 0;               // IREAL
    int batteryNumber = 0;         // NUMBATT
};

// The charge columns of the worker's BATTALL row.
struct ChargeSummaryRow {
    std::string_view tabNum = {};  // TabNum
    int chargeCount = 0;           // KZR
    int kzrb = 0;                  // KZRB
    int batteryType = 0;           // TIP
    int chargedCapacity = 0;       // CNAK
    int station = 0;               // ST
    int section = 0;               // UCH
    int brigade = 0;               // BRIG
    int batteryNumber = 0;         // NUMBATT
};

// The discharge columns of the worker's BATTALL row.
struct DischargeSummaryRow {
    std::string_view tabNum = {};  // TabNum
    int dischargeCurrent = 0;      // IDIS
    int dischargeTime = 0;         // TDIS
    int cetBase = 0;               // the writers derive CACC, CET and PROC from it
    int batteryType = 0;           // TIP
    int station = 0;               // ST
    int section = 0;               // UCH
    int brigade = 0;               // BRIG
    int batteryNumber = 0;         // NUMBATT
};

// A row of statcell: a cell's measurements since the recording before.
struct CellStatisticsRow {
    std::string_view indNum = {};  // IndNum: the personnel number padded to eight characters
    std::uint64_t fabNum = 0;      // FabNum
    int upw = 0;                   // UPW, UZR, U5V, GR: the latest values
    int uzr = 0;
    int u5v = 0;
    int gr = 0;
    int upwMin = 0;         // UPWMIN
    int upwMax = 0;         // UPWMAX
    int uzrMin = 0;         // UZRMIN
    int uzrMax = 0;         // UZRMAX
    int u5vMin = 0;         // U5VMIN
    int u5vMax = 0;         // U5VMAX
    int grMin = 0;          // GRMIN
    int grMax = 0;          // GRMAX
    int missedReplies = 0;  // FLN: polls left unanswered since the statistics row before
};

class RecordSink {
public:
    virtual ~RecordSink() = default;

    virtual void AddEvent(const EventRow& row) = 0;
    // A record the station handed over, with the rows its kind's writer makes of it.
    virtual void AddRecord(const RecordSource& source, const StationRecord& record) = 0;
};

}  // namespace qel
