// The writers of the station records, one per kind of record: each turns what the
// station handed over into its rows. The kinds themselves stand in
// protocol/message_kinds.cpp; a record reaches its writer here by its type, so that a
// kind without a writer does not compile.
#include <variant>

#include "db/record_writers.h"

namespace qel {

namespace {

// The event recorded when a charge record has arrived.
constexpr int kEventChargeRecord = 0x3414;

// accumch and battchrep, the battery's BATTALL row, and the event.
void write(RecordWriters& w, const RecordSource& source, const ChargeRecord& r)
{
    w.AddAccCH({.tabNum = source.tabNum,
                .fabNum = source.fabNum,
                .chargeCount = r.chargeCount,
                .kzrb = 0,
                .batteryType = r.batteryType,
                .station = source.station,
                .section = source.section,
                .brigade = source.brigade,
                .fzar = r.fzar,
                .voltage = r.voltage,
                .current = r.current,
                .v2z = r.v2z,
                .i2z = r.i2z,
                .batteryNumber = r.batteryNumber,
                .chargedCapacity = r.chargedCapacity});
    w.ChargeSummary({.tabNum = source.tabNum,
                     .chargeCount = r.chargeCount,
                     .kzrb = 0,
                     .batteryType = r.batteryType,
                     .chargedCapacity = r.chargedCapacity,
                     .station = source.station,
                     .section = source.section,
                     .brigade = source.brigade,
                     .batteryNumber = r.batteryNumber});
    // Deliberately one column on, as this event has always been written: NSP1 gets 0, NSP2
    // the cell's last NSP1 and FL its last NSP2 (the state events do the same).
    w.AddEvent({.age = -1,
                .tabNum = source.tabNum,
                .fabNum = source.fabNum,
                .eventCode = kEventChargeRecord,
                .nsp1 = 0,
                .nsp2 = source.lastNsp1,
                .state = source.lastState,
                .parameter1 = r.chargedCapacity,
                .parameter2 = r.v2z,
                .parameter3 = r.i2z,
                .fl = source.lastNsp2,
                .station = source.station,
                .section = source.section,
                .brigade = source.brigade,
                .wtbNum = source.wtbNum});
}

// accumdis and battdisrep, and the battery's BATTALL row.
void write(RecordWriters& w, const RecordSource& source, const DischargeRecord& r)
{
    w.AddChDis({.tabNum = source.tabNum,
                .fabNum = source.fabNum,
                .dischargeCurrent = r.dischargeCurrent,
                .dischargeTime = r.dischargeTime,
                .cetBase = r.cetBase,
                .batteryType = r.batteryType,
                .station = source.station,
                .section = source.section,
                .brigade = source.brigade,
                .fraz = r.fraz,
                .voltage = r.voltage,
                .current = r.current,
                .batteryNumber = r.batteryNumber});
    w.DischargeSummary({.tabNum = source.tabNum,
                        .dischargeCurrent = r.dischargeCurrent,
                        .dischargeTime = r.dischargeTime,
                        .cetBase = r.cetBase,
                        .batteryType = r.batteryType,
                        .station = source.station,
                        .section = source.section,
                        .brigade = source.brigade,
                        .batteryNumber = r.batteryNumber});
}

}  // namespace

void RecordWriters::AddRecord(const RecordSource& source, const StationRecord& record)
{
    std::visit([&](const auto& r) { write(*this, source, r); }, record);
}

}  // namespace qel
