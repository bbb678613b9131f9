/*
 * Sends one fixed sample row through the chosen RecordWriters method and hands fixed note lines to
 * the caller's callback. Charge and discharge summaries share their values between insert and
 * update through two builder functions. notes emits the lines that come before the shown number,
 * then the number, then the lines after it. Only the personnel number varies; every other field is
 * a constant.
 */
#include "app/sample_rows.h"

#include <initializer_list>

#include "db/record_writers.h"

namespace qel {

namespace {
// The factory number put into every sample row that has one.
constexpr std::uint64_t kSampleFabNum = 1155;

// The same numbers for the insert and the update of a summary row.
ChargeSummaryRow sampleChargeSummary(std::string_view tab)
{
    return {.tabNum = tab,
            .chargeCount = 5,
            .kzrb = 1,
            .batteryType = 3,
            .chargedCapacity = 650,
            .station = 1,
            .section = 2,
            .brigade = 3,
            .batteryNumber = 21};
}

DischargeSummaryRow sampleDischargeSummary(std::string_view tab)
{
    return {.tabNum = tab,
            .dischargeCurrent = 240,
            .dischargeTime = 20,
            .cetBase = 100,
            .batteryType = 1,
            .station = 2,
            .section = 3,
            .brigade = 4,
            .batteryNumber = 16};
}

// For ADD-CHALL this emits "TABLE battall", the shown number, the column line and then the values
// line, each as a separate call to note.
void notes(const NoteLine& note, std::string_view shownNumber, std::initializer_list<std::string_view> before,
           std::initializer_list<std::string_view> after)
{
    for (std::string_view line : before)
        note(line);
    note(shownNumber);
    for (std::string_view line : after)
        note(line);
}
}  // namespace

void WriteSampleRow(RecordWriters& w, SampleRow row, std::string_view tab, std::string_view shown, const NoteLine& note)
{
    // Each case calls exactly one writer method; every case except UpdDisAll also emits notes.
    switch (row) {
    case SampleRow::AddChall:
        w.AddCHALL(sampleChargeSummary(tab));
        notes(note, shown, {"TABLE battall"},
              {"INDSS, KZR, KZRB, Tip,CNAK, ST, UCH, BRIG, NUMBATT", "        5,  1,    3,  650,  1,  2,   3,    21"});
        break;
    case SampleRow::UpdChall:
        w.UpdCHALL(sampleChargeSummary(tab));
        notes(
            note, shown, {"UPDATE battall SET "},
            {"INDSS, KZR, KZRB, TIP, CNAK, ST, UCH, BRIG, NUMBATT", "       5,   1,    3,   650,   1,  2,   3,    21"});
        break;
    case SampleRow::AddDisAll:
        notes(note, shown, {"INSERT INTO  battall "},
              {" fn  IDIS, TDIS, CACC,  CET, PROC, TIP, ST, UCH, BRIG, NUMBATT",
               "1155,101,  300,   640,   800,  80, 3,   1,  2,   3 ,   21 "});
        w.AddDISSALL(sampleDischargeSummary(tab));
        break;
    case SampleRow::UpdDisAll:
        // This update is written without any note lines.
        w.UpdDISSALL(sampleDischargeSummary(tab));
        break;
    case SampleRow::BattCh:
        // Detail rows carry the fixed factory number alongside the chosen personnel number.
        w.AddAccCH({.tabNum = tab,
                    .fabNum = kSampleFabNum,
                    .chargeCount = 101,
                    .kzrb = 0,
                    .batteryType = 2,
                    .station = 1,
                    .section = 2,
                    .brigade = 3,
                    .fzar = 17,
                    .voltage = 600,
                    .current = 30,
                    .v2z = 4300,
                    .i2z = 1100,
                    .batteryNumber = 1,
                    .chargedCapacity = 1400});
        notes(note, shown, {"INSERT INTO  accumch "},
              {" fn,  KZR, KZRB, Tip, ST,UCH,BR,FZR, VREAL, IREAL,V2Z, I2Z,NUMBATT,CNAK",
               " 1155,101, 0,    2,   1,  2, 3, 17,  4200,   30,  4400,11,  1,     1400 "});
        break;
    case SampleRow::AccDis:
        w.AddChDis({.tabNum = tab,
                    .fabNum = kSampleFabNum,
                    .dischargeCurrent = 400,
                    .dischargeTime = 60,
                    .cetBase = 120,
                    .batteryType = 2,
                    .station = 1,
                    .section = 5,
                    .brigade = 6,
                    .fraz = 1,
                    .voltage = 950,
                    .current = 2000,
                    .batteryNumber = 13});
        notes(note, shown, {"INSERT INTO accumdis  "}, {"1155, 400, 60, 120, 2, 1, 5, 6, 1, 950, 2000, 13"});
        break;
    case SampleRow::Stat:
        // Stat takes the personnel number as indNum rather than tabNum. Each min/max pair brackets
        // its current reading, e.g. upw 12000 lies between 11900 and 12010.
        w.AddStat({.indNum = tab,
                   .fabNum = kSampleFabNum,
                   .upw = 12000,
                   .uzr = 12001,
                   .u5v = 5001,
                   .gr = 25,
                   .upwMin = 11900,
                   .upwMax = 12010,
                   .uzrMin = 11800,
                   .uzrMax = 12200,
                   .u5vMin = 4990,
                   .u5vMax = 5005,
                   .grMin = 19,
                   .grMax = 48,
                   .missedReplies = 7});
        notes(note, shown, {"TABLE  statcell"},
              {" 1155,  12000,12001 ,5001  , 25,  11900, 12010, 11800, 12200,  4990, 5005, 19, 48, 7"});
        break;
    }
}

}  // namespace qel
