#pragma once
// The dead-letter file: every statement the database refused, kept with its label and
// the database's reason, so that it can be written once the cause is mended (a column
// widened, a table put back). It lives beside the spool as qel-dead-letters.txt, only
// grows while the server runs, and is plain text a person can read:
//
//     == dead letter ==
//     seq: 1234
//     refused: 2026-12-13 23:40:01 UTC
//     label: AddEvent
//     error: 1406 Data too long for column 'TabNum' at row 1
//     statement: 312 bytes
//     INSERT INTO event (...) VALUES (...);
//     == end ==
//
// A statement kept before a commit that did not happen, and written when its batch ran
// again (the cause mended meanwhile), is withdrawn by a later entry of its own:
//
//     == withdrawn ==
//     seq: 1234
//     written: 2026-12-13 23:52:10 UTC
//     == end ==
//
// seq is the statement's number in the spool. The texts after "statement:" (and, for the
// summary step of BATTALL, after "count:" and "update:", with "update-label:") are the
// statement's own bytes in the connection's code page (cp1251), exactly the number of
// bytes given, then a line end; "label:" and "error:" (the number, a space, the text) are
// one line each (a line end in the server's text reads as a space). An entry cut short by a power cut, or any other
// bytes between entries, are skipped by the reader and counted, never taken for an entry.
//
// The replay (ReplayDeadLetters, run by "qel-serverd --replay-dead-letters") moves the
// file aside, writes its entries in one transaction, and puts back only what is still
// refused, with its new reason. A guard row in recorder_seq, committed with the rows,
// makes a replay that was broken off after its commit finish without writing anything
// twice; entries of the same spool record and texts count once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_job.h"

namespace qel {

class RecorderLink;
struct DbTarget;

inline constexpr const char* kDeadLetterFileName = "qel-dead-letters.txt";

// qel-dead-letters.txt in the spool's folder.
std::string DeadLetterPathBeside(const std::string& spoolPath);

struct DeadLetter {
    std::uint64_t seq = 0;   // of the spool record
    std::string refused;     // when, as "YYYY-MM-DD hh:mm:ss UTC"
    std::string label;       // of the refused statement
    int number = 0;          // the database's error
    std::string error;       // its text (cp1251)
    DbJob job;               // as it was spooled: a summary step whole
    bool withdrawn = false;  // the statement went in after all (refused then holds when)
};

// "YYYY-MM-DD hh:mm:ss UTC" of the system clock now.
std::string DeadLetterTimeNow();

std::string EncodeDeadLetter(const DeadLetter& letter);

struct DeadLetterScan {
    std::vector<DeadLetter> letters;
    std::uint64_t skippedBytes = 0;  // bytes in no whole entry
    std::string why;                 // the first such place, for the report
};
// Reads any bytes; never reads past them.
DeadLetterScan ParseDeadLetters(std::string_view bytes);

// Each entry once: a later entry with the same seq and texts as an earlier one (the same
// statement refused again after a commit whose answer was lost) is left out, and so is
// every entry that a withdrawal after it names.
std::vector<DeadLetter> DistinctDeadLetters(std::vector<DeadLetter> letters);

struct DeadLetterReplay {
    bool ok = false;                 // the replay ran to its end (what it wrote is committed)
    std::uint64_t entries = 0;       // distinct entries taken
    std::uint64_t written = 0;       // of them, written now
    std::uint64_t stillRefused = 0;  // put back into the file, with their new reason
    std::uint64_t skippedBytes = 0;  // bytes of the file in no whole entry (kept aside)
    bool finishedEarlier = false;    // an earlier replay of the same file had committed
    std::string message;             // what went wrong, or a notice
};

// Replays path (see above) on link, connected here; path + ".replaying" is the file
// moved aside, path + ".remaining" what is still refused. A file moved aside by a replay
// that was broken off is finished first.
DeadLetterReplay ReplayDeadLetters(RecorderLink& link, const DbTarget& target, const std::string& path);

}  // namespace qel
