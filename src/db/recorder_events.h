#pragma once
// What the recorder tells the main thread (its events and the answers to the operator's
// reads), how it is set up and what it counts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_status.h"
#include "db/commit_delay.h"

namespace qel {

// What an operator's read or connection test found on the recorder's connection (or, while
// that one waits inside a transaction, on the second one).
struct DbAnswer {
    bool connected = false;  // false: no connection could be had (number and text say why)
    int number = 0;          // 0, or the error number of the statement or the connect
    std::string text;        // the error text, in the connection's code page
    std::vector<std::vector<std::string>> rows;
    // A read asked to come after the records (afterRecords) but answered while their
    // transaction still waits: how many of them it could not see yet.
    std::uint64_t unread = 0;
};
using DbAnswerHandler = std::function<void(const DbAnswer&)>;

struct RecorderEvent {
    enum Kind {
        kRejected,       // a statement the server refused: number, text, label
        kLost,           // the database went away: number, text; records wait in the spool
        kBack,           // it answers again (or first, after a start with records left in the
                         // spool): count statements had waited; label the host, with several
        kHost,           // with several hosts: the records go to another host now, label
        kPing,           // the answer to requestPing(tag)
        kSpoolNearFull,  // the spool passed nine tenths of its limit
        kSpoolFull,      // a job was refused: the spool is full (count refused so far)
        kSpoolError,     // a job could not be written to the spool: text
        kSpoolAccepts,   // the spool takes jobs again after count were refused
        kAnswer,         // the answer to requestQuery or requestConnect: run then(answer)
        kStalled,        // a transaction has waited longer than kStallMs: count seconds so far
        kMoving,         // after kStalled, it committed: count seconds it had waited
        kNotKept,        // refused statements could not be kept: count of them, text why
    };
    Kind kind = kRejected;
    int number = 0;
    std::string text;
    std::string label;
    int tag = 0;
    PingResult ping;
    std::uint64_t count = 0;
    std::uint64_t seq = 0;  // kRejected: the statement's spool record (0: none, not kept)
    bool kept = false;      // kRejected: the statement is in the dead-letter file
    DbAnswer answer;
    DbAnswerHandler then;
};

// A kRejected event: the statement under label was refused with number and text.
RecorderEvent RejectedEvent(int number, const std::string& text, std::string_view label);

struct RecorderOptions {
    std::string spoolPath = "qel-spool.bin";
    std::string identityPath;  // empty: qel-server.id beside the spool
    std::uint64_t spoolLimit = 1ull << 30;
    std::size_t batchRecords = 1000;  // jobs per transaction at most
    int firstPauseMs = 250;           // between connect attempts, doubling
    int longestPauseMs = 5000;
    // A connection with nothing to do for this long is pinged, so that a database that
    // went away is noticed (and its return) while nothing is written.
    int idlePingMs = 5000;
    // Consecutive single-row INSERTs of a transaction into one table go as one multi-row
    // INSERT of at most this many bytes (and below the server's max_allowed_packet), one
    // round trip for the lot; 0: every statement on its own.
    std::size_t mergedInsertBytes = 1u << 20;
    // Where refused statements are kept (see dead_letters.h); empty: beside the spool.
    std::string deadLetterPath;
};

struct RecorderStats {
    std::uint64_t waiting = 0;    // jobs in the spool, not yet committed
    std::uint64_t committed = 0;  // jobs committed since start
    std::uint64_t commits = 0;    // transactions committed since start
    std::uint64_t outages = 0;
    std::uint64_t refused = 0;   // jobs refused because the spool was full
    std::uint64_t rejected = 0;  // statements the server refused
    std::uint64_t retries = 0;   // transactions run again after a deadlock or a lock-wait timeout
    bool connected = false;
    bool stalled = false;      // a transaction has waited longer than kStallMs (see watch)
    double waitSeconds = 0.0;  // how long the current transaction has waited, as watch measured
    // Refused statements appended to the dead-letter file since start.
    std::uint64_t deadLetters = 0;
    // From hand-over to commit, as CommitDelay times it.
    CommitDelayHistogram commitDelay;
};

}  // namespace qel
