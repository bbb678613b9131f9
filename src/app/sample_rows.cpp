#include "app/sample_rows.h"

#include <initializer_list>

#include "db/record_writers.h"

namespace qel {

namespace {
constexpr std::uint64_t kSampleFabNum = 1155;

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
    switch (row) {
    case SampleRow::AddChall:
        w.AddCHALL(tab, 5, 1, 3, 650, 1, 2, 3, 21);
        notes(note, shown, {"TABLE battall"},
              {"INDSS, KZR, KZRB, Tip,CNAK, ST, UCH, BRIG, NUMBATT", "        5,  1,    3,  650,  1,  2,   3,    21"});
        break;
    case SampleRow::UpdChall:
        w.UpdCHALL(tab, 5, 1, 3, 650, 1, 2, 3, 21);
        notes(
            note, shown, {"UPDATE battall SET "},
            {"INDSS, KZR, KZRB, TIP, CNAK, ST, UCH, BRIG, NUMBATT", "       5,   1,    3,   650,   1,  2,   3,    21"});
        break;
    case SampleRow::AddDisAll:
        notes(note, shown, {"INSERT INTO  battall "},
              {" fn  IDIS, TDIS, CACC,  CET, PROC, TIP, ST, UCH, BRIG, NUMBATT",
               "1155,101,  300,   640,   800,  80, 3,   1,  2,   3 ,   21 "});
        w.AddDISSALL(tab, 240, 20, 100, 1, 2, 3, 4, 16);
        break;
    case SampleRow::UpdDisAll:
        w.UpdDISSALL(tab, 240, 20, 100, 1, 2, 3, 4, 16);
        break;
    case SampleRow::BattCh:
        w.AddAccCH(tab, kSampleFabNum, 101, 0, 2, 1, 2, 3, 17, 600, 30, 4300, 1100, 1, 1400);
        notes(note, shown, {"INSERT INTO  accumch "},
              {" fn,  KZR, KZRB, Tip, ST,UCH,BR,FZR, VREAL, IREAL,V2Z, I2Z,NUMBATT,CNAK",
               " 1155,101, 0,    2,   1,  2, 3, 17,  4200,   30,  4400,11,  1,     1400 "});
        break;
    case SampleRow::AccDis:
        w.AddChDis(tab, kSampleFabNum, 400, 60, 120, 2, 1, 5, 6, 1, 950, 2000, 13);
        notes(note, shown, {"INSERT INTO accumdis  "}, {"1155, 400, 60, 120, 2, 1, 5, 6, 1, 950, 2000, 13"});
        break;
    case SampleRow::Stat:
        w.AddStat(tab, kSampleFabNum, 12000, 12001, 5001, 25, 11900, 12010, 11800, 12200, 4990, 5005, 19, 48, 7);
        notes(note, shown, {"TABLE  statcell"},
              {" 1155,  12000,12001 ,5001  , 25,  11900, 12010, 11800, 12200,  4990, 5005, 19, 48, 7"});
        break;
    }
}

}  // namespace qel
