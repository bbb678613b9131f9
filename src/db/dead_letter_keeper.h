#pragma once
// The recorder's side of the dead-letter file (see dead_letters.h): the statements a batch
// had refused are kept there before its commit, so that a server killed in between loses
// none of them; should the commit not happen after all, the batch runs again and the same
// record is kept once more, which the replay takes once (DistinctDeadLetters). A statement
// kept when an earlier run of it was refused, and written when its batch ran again, is
// withdrawn after the commit. Used by the recorder's thread only.
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/recorder_events.h"
#include "db/spool.h"

namespace qel {

class DeadLetterKeeper {
public:
    explicit DeadLetterKeeper(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Before the commit: the kRejected events of batch that name a spool record are kept,
    // and marked kept. kNotKept when the file could not take them.
    std::optional<RecorderEvent> keep(const std::vector<SpoolRecord>& batch, std::vector<RecorderEvent>& rejected);
    // batch has committed with these statements refused: those kept from an earlier run
    // and written now are withdrawn. kNotKept when the withdrawal could not be written.
    std::optional<RecorderEvent> withdrawWritten(const std::vector<SpoolRecord>& batch,
                                                 const std::vector<RecorderEvent>& rejected);
    // Refused statements appended to the file since start (any thread).
    std::uint64_t kept() const { return kept_.load(); }

private:
    const std::string path_;
    // Spool records kept in the file whose transaction has not committed yet: should one go
    // in when its batch runs again, it is withdrawn.
    std::set<std::uint64_t> keptUncommitted_;
    std::atomic<std::uint64_t> kept_{0};
};

}  // namespace qel
