#include <gtest/gtest.h>

#include "app/sample_rows.h"
#include "db/record_writers.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"

using namespace qel;
using namespace qel::test;

// Which statements each test button sends, and whether its notes come before them: only
// "ADD-DisAll" writes its notes first. The note texts are checked in the window's tests.
TEST(SampleRows, EachButtonsStatementsAndWhereItsNotesGo)
{
    const struct {
        SampleRow row;
        std::vector<std::string> labels;
        int notes;
        bool notesFirst;
    } cases[] = {
        {SampleRow::AddChall, {"AddCHALL"}, 4, false},
        {SampleRow::UpdChall, {"UpdCHALL"}, 4, false},
        {SampleRow::AddDisAll, {"AddDISSALL"}, 4, true},
        {SampleRow::UpdDisAll, {"UpdDISSALL"}, 0, false},
        {SampleRow::BattCh, {"AddAccCH", "AddAccCH Rep"}, 4, false},
        {SampleRow::AccDis, {"AddChDis", "AddChDis Rep"}, 3, false},
        {SampleRow::Stat, {"AddStat"}, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labels[0]);
        FakeClock clock;
        StatementRecorder db;
        RecordWriters writers(db, clock);
        std::vector<std::size_t> sentAtNote;  // statements already sent at each note
        std::vector<std::string> notes;
        WriteSampleRow(writers, c.row, "T\"1", "shown", [&](std::string_view line) {
            sentAtNote.push_back(db.statements.size());
            notes.emplace_back(line);
        });
        EXPECT_EQ(db.labels(), c.labels);
        ASSERT_EQ(static_cast<int>(notes.size()), c.notes);
        for (std::size_t n : sentAtNote)
            EXPECT_EQ(n, c.notesFirst ? 0u : c.labels.size());
        if (c.notes > 0) {
            EXPECT_EQ(notes[1], "shown");  // the personnel number as typed, second
        }
        for (const auto& s : db.statements)
            EXPECT_NE(s.text.find("\"T\\\"1\""), std::string::npos) << s.text;  // the bytes given, quoted
    }
}

TEST(SampleRows, WithoutAConnectionOnlyTheNotes)
{
    FakeClock clock;
    StatementRecorder db;
    db.connected = false;
    RecordWriters writers(db, clock);
    int notes = 0;
    WriteSampleRow(writers, SampleRow::AddChall, "TEST", "TEST", [&](std::string_view) { ++notes; });
    EXPECT_EQ(notes, 4);
    EXPECT_TRUE(db.statements.empty());
}
