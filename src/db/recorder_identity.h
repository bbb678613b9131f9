#pragma once
// The recorder's identity: the name of this server's own row in recorder_seq. Several
// servers may record into one database (a lamp room each); each keeps the watermark of
// its own spool in its own row and reads back only that one.
//
// It is kept in a small file beside the spool (qel-server.id), made once with a random
// 128-bit name in hexadecimal; an operator may put a readable name there instead (letters,
// digits, '.', '_', '-', at most 64). A second line "takes-over-shared-row" says that this
// server recorded before the table had a row per server: the one row of then (name '')
// holds its watermark and becomes its own at the next connection.
#include <string>

namespace qel {

struct RecorderIdentity {
    std::string id;
    bool takesOverSharedRow = false;
    std::string path;  // the file it is kept in; empty when it could not be kept
};

constexpr const char* kRecorderIdentityFile = "qel-server.id";

// The identity file beside a spool: the same folder.
std::string RecorderIdentityPathFor(const std::string& spoolPath);

// True for a name that may stand in a row of recorder_seq as it is.
bool IsRecorderId(const std::string& id);

// Reads the identity at path; where there is none, makes one and keeps it there.
// spoolHasRecords: the spool already holds records, so a server recorded here before it
// had an identity; a new identity then takes over the shared row. A file that holds no
// identity is kept aside (path + ".bad-<time>") and a new one made. notice says what was
// made or found wrong; error, when the identity cannot be kept in the file (the
// identity then holds for this run only).
RecorderIdentity OpenRecorderIdentity(const std::string& path, bool spoolHasRecords, std::string& notice,
                                      std::string& error);

// The shared row is this server's now: the file stops asking for it.
bool SettleRecorderIdentity(RecorderIdentity& identity, std::string& error);

}  // namespace qel
