/*
 * Keeps a batch's refused statements in the dead-letter file before its commit, and withdraws them
 * after a commit in which they went in. keep turns each kRejected event that matches a spool
 * record of the batch into an entry, and appends them all in one durable append. The seqs it marks
 * kept wait in keptUncommitted_ until withdrawWritten runs after a commit and either writes a
 * withdrawal for them or drops them.
 */
#include "db/dead_letter_keeper.h"

#include <algorithm>

#include "db/dead_letters.h"
#include "db/durable_file.h"

namespace qel {

std::optional<RecorderEvent> DeadLetterKeeper::keep(const std::vector<SpoolRecord>& batch,
                                                    std::vector<RecorderEvent>& rejected)
{
    std::string bytes;
    std::uint64_t count = 0;
    for (const RecorderEvent& e : rejected) {
        // seq 0 names no spool record, so such an event has nothing to keep.
        if (e.seq == 0)
            continue;
        // The binary search needs batch sorted by ascending seq. An event whose seq is not in
        // batch is passed over.
        const auto record = std::lower_bound(batch.begin(), batch.end(), e.seq,
                                             [](const SpoolRecord& r, std::uint64_t seq) { return r.seq < seq; });
        if (record == batch.end() || record->seq != e.seq)
            continue;
        DeadLetter d;
        d.seq = e.seq;
        d.refused = DeadLetterTimeNow();
        d.label = e.label;
        d.number = e.number;
        d.error = e.text;
        d.job = record->job;
        bytes += EncodeDeadLetter(d);
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    std::string why;
    // On failure nothing is marked kept and keptUncommitted_ stays as it was; the event carries
    // the number of entries that were lost and the file's reason.
    if (!AppendDurably(path_, bytes, why)) {
        RecorderEvent e;
        e.kind = RecorderEvent::kNotKept;
        e.count = count;
        e.text = path_ + ": " + why;
        return e;
    }
    for (RecorderEvent& e : rejected) {
        e.kept = e.seq != 0;
        if (e.kept)
            keptUncommitted_.insert(e.seq);
    }
    // kept_ grows only after the bytes are durably appended, so readers on other threads never
    // count an entry the file lacks.
    kept_.fetch_add(count);
    return std::nullopt;
}

// A statement kept when an earlier run of it was refused, and written now (the cause was
// mended while the commit was lost or undone), is withdrawn from the file, so that a
// replay does not write it a second time.
std::optional<RecorderEvent> DeadLetterKeeper::withdrawWritten(const std::vector<SpoolRecord>& batch,
                                                               const std::vector<RecorderEvent>& rejected)
{
    if (keptUncommitted_.empty())
        return std::nullopt;
    std::string bytes, withdrawnSeqs;
    std::uint64_t withdrawn = 0;
    // Walks keptUncommitted_ in ascending order up to the batch's last seq, and erases each seq it
    // passes. Example: kept {5,7,9,12}, batch seqs 6..10, rejected names 9. Then 5 is dropped
    // (below the batch), 7 gets a withdrawal, 9 is dropped and its entry stands, and 12 waits.
    for (auto it = keptUncommitted_.begin(); it != keptUncommitted_.end() && *it <= batch.back().seq;) {
        const std::uint64_t seq = *it;
        const bool inBatch = seq >= batch.front().seq;
        const bool refusedAgain =
            std::any_of(rejected.begin(), rejected.end(), [seq](const RecorderEvent& e) { return e.seq == seq; });
        if (inBatch && !refusedAgain) {
            DeadLetter d;
            d.withdrawn = true;
            d.seq = seq;
            d.refused = DeadLetterTimeNow();
            bytes += EncodeDeadLetter(d);
            withdrawnSeqs += (withdrawn++ > 0 ? " " : "") + std::to_string(seq);
        }
        it = keptUncommitted_.erase(it);
    }
    std::string why;
    // With nothing withdrawn, no append is made. When the append fails, the event counts 0 and
    // lists the withdrawn seqs, so a person can take them out by hand.
    if (withdrawn == 0 || AppendDurably(path_, bytes, why))
        return std::nullopt;
    RecorderEvent e;
    e.kind = RecorderEvent::kNotKept;
    e.count = 0;
    e.text = path_ + ": " + why + "; " + std::to_string(withdrawn) +
             " statements in it were written after all: take them out before a replay (seq " + withdrawnSeqs + ")";
    return e;
}

}  // namespace qel
