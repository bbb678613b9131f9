#pragma once
// The recorder's watermark: which of the spool's records have committed, kept in the
// database as well (table recorder_seq, updated in the same transaction as the records),
// so that a commit whose answer was lost is never replayed twice. Each server keeps it in
// a row of its own, named by its identity (see recorder_identity.h), so that servers
// sharing a database never skip each other's records.
#include <cstdint>
#include <string>

#include "db/recorder_identity.h"

namespace qel {

class RecorderLink;

// The recorder_seq statements of one server's row.
std::string RecorderSeqQuery(const std::string& server);
std::string RecorderSeqUpdate(const std::string& server, std::uint64_t seq);
// The row all servers shared before there was one per server (name '') becomes server's.
std::string RecorderSeqTakeOver(const std::string& server);
// The table of one shared row (key id) becomes the table of a row per server, its row
// the shared one; nothing happens to a table that has a row per server already. As in
// db/schema.sql.
constexpr const char* kRecorderSeqUpgrade[] = {
    "ALTER TABLE recorder_seq ADD COLUMN IF NOT EXISTS server VARBINARY(64) NOT NULL DEFAULT '' FIRST, "
    "DROP COLUMN IF EXISTS id",
    "ALTER TABLE recorder_seq ADD PRIMARY KEY IF NOT EXISTS (server)"};

// This server's row: its identity, read once at open, and the statements on its row. Used
// by the recorder's thread only (after open).
class RecorderWatermark {
public:
    // Reads the identity at path or makes one (OpenRecorderIdentity); notice and error as
    // there.
    void open(const std::string& path, bool spoolHasRecords, std::string& notice, std::string& error);
    const std::string& id() const { return identity_.id; }

    // On a new connection: this server's watermark (seq: empty when it has no row yet), or
    // the error number. The table of before, one row for every server, is upgraded on the
    // way; a server that owned that row takes it over.
    int read(RecorderLink& link, std::string& seq, std::string& message);
    // After read: the reading is committed, and a row taken over is this server's for good
    // (a second attempt after a crash before this finds no shared row and changes nothing).
    void commitRead(RecorderLink& link, std::string& message);
    // The statement that moves the watermark to seq, in the records' transaction.
    std::string update(std::uint64_t seq) const { return RecorderSeqUpdate(identity_.id, seq); }
    // A database without the table still gets its records; it is told once: true the
    // first time only.
    bool firstRefusal();

private:
    RecorderIdentity identity_;
    bool refusalTold_ = false;
};

}  // namespace qel
