/*
 * Builds the recorder_seq statements for one server's row and reads that row on a new connection.
 * read first takes over the shared row when the identity asks, then queries its own row. On an
 * unknown column it rolls back, runs kRecorderSeqUpgrade and tries once more. commitRead then
 * commits and settles the identity.
 */
#include "db/recorder_watermark.h"

#include "db/recorder_link.h"

namespace qel {

// The name is one IsRecorderId accepts: nothing in it needs quoting.
std::string RecorderSeqQuery(const std::string& server)
{
    return "SELECT seq FROM recorder_seq WHERE server='" + server + "'";
}

std::string RecorderSeqUpdate(const std::string& server, std::uint64_t seq)
{
    return "INSERT INTO recorder_seq (server, seq) VALUES ('" + server + "', " + std::to_string(seq) +
           ") ON DUPLICATE KEY UPDATE seq=VALUES(seq)";
}

std::string RecorderSeqTakeOver(const std::string& server)
{
    return "UPDATE recorder_seq SET server='" + server + "' WHERE server=''";
}

void RecorderWatermark::open(const std::string& path, bool spoolHasRecords, std::string& notice, std::string& error)
{
    identity_ = OpenRecorderIdentity(path, spoolHasRecords, notice, error);
}

int RecorderWatermark::read(RecorderLink& link, std::string& seq, std::string& message)
{
    // upgraded is false on the first pass and true on the second, so the upgrade runs at most once
    // per read and a second unknown column is returned.
    for (bool upgraded = false;; upgraded = true) {
        int r = 0;
        if (identity_.takesOverSharedRow) {
            r = link.run(RecorderSeqTakeOver(identity_.id), message);
            if (r != 0 && !IsUnknownColumn(r) && !IsConnectionLoss(r))
                r = 0;  // no row to take over is no reason to stop: this server's own row counts
        }
        if (r == 0)
            r = link.run(RecorderSeqQuery(identity_.id), message, &seq);
        if (r == 0 || upgraded || !IsUnknownColumn(r))
            return r;
        // Ends the transaction the failed statements opened before the ALTER TABLE statements run.
        link.run("ROLLBACK", message);
        for (const char* statement : kRecorderSeqUpgrade) {
            r = link.run(statement, message);
            if (r != 0)
                return r;
        }
    }
}

void RecorderWatermark::commitRead(RecorderLink& link, std::string& message)
{
    // The file loses its take-over line only after the commit succeeds. SettleRecorderIdentity's
    // error is dropped, so a failed write leaves the line for the next start.
    if (link.run("COMMIT", message) == 0 && identity_.takesOverSharedRow) {
        std::string error;
        SettleRecorderIdentity(identity_, error);
    }
}

bool RecorderWatermark::firstRefusal()
{
    if (refusalTold_)
        return false;
    refusalTold_ = true;
    return true;
}

}  // namespace qel
