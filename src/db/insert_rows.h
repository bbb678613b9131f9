#pragma once
// Single-row INSERTs taken apart, so that the recorder can send a run of them into one
// table as one multi-row INSERT: one round trip instead of one per row, the same rows in
// the same order. This only reads the statements; which run is merged, and up to what
// size, is db/batch_planner.h's.
//
// Only the plainest form is taken: INSERT INTO table [(columns)] VALUES (row) with an
// optional ";" after the row, where every value is a literal (a number, a quoted text,
// NULL). Anything else (another verb, IGNORE, several rows, a SELECT, ON DUPLICATE KEY,
// a function, a variable, a comment, a quoted name) is no such statement, and a statement
// the reading is not sure of runs as it stands.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel {

struct InsertRow {
    // Everything before the row, "INSERT INTO event (Date , ...) VALUES ": statements with
    // the same head insert into the same columns of the same table.
    std::string_view head;
    std::string_view table;  // as written
    std::string_view row;    // "(...)", its parentheses included
    std::size_t values = 0;  // in the row
};

// The parts of statement, which must stay alive while they are used; nothing when it is
// not a plain single-row INSERT of literal values. Quoted texts are read with backslash
// escapes, as the recorder's session has them.
std::optional<InsertRow> SplitInsertRow(std::string_view statement);

}  // namespace qel
