#pragma once
// The SQL test window's sample rows: one fixed row through each record writer for a
// personnel number of the operator's choice, and the fixed note lines that tell what was
// sent. The notes are fixed texts, not built from the values sent.
#include <functional>
#include <string_view>

namespace qel {

class RecordWriters;

enum class SampleRow {
    AddChall,   // "ADD-CHALL"
    UpdChall,   // "UPD-CHALL"
    AddDisAll,  // "ADD-DisAll"
    UpdDisAll,  // "UpdDisAll"
    BattCh,     // "BattCH"
    AccDis,     // "AccDIS"
    Stat,       // "Stat"
};

using NoteLine = std::function<void(std::string_view)>;

// Writes the sample row for personnelNumber (the bytes of the statement) and hands each
// note line, in order, to note; shownNumber is the personnel number as the note shows it.
// The notes follow the writer call, except those of "ADD-DisAll", which come first.
void WriteSampleRow(RecordWriters& writers, SampleRow row, std::string_view personnelNumber,
                    std::string_view shownNumber, const NoteLine& note);

}  // namespace qel
