// The recorder's transactions: a batch of the spool's records run (merged where the
// planner allows), the watermark moved with them, refused statements kept, and committed.
#include <algorithm>
#include <string_view>

#include "db/recorder.h"
#include "db/sql_text.h"

namespace qel {

RecorderEvent RejectedEvent(int number, const std::string& text, std::string_view label)
{
    RecorderEvent e;
    e.kind = RecorderEvent::kRejected;
    e.number = number;
    e.text = text;
    e.label = label;
    return e;
}

void Recorder::readTables()
{
    mergePlan_ = MergePlan{};
    if (options_.mergedInsertBytes == 0)
        return;
    std::vector<std::vector<std::string>> rows;
    std::string message;
    if (link_->query(kMergeTablesQuery, message, rows) != 0)
        return;
    mergePlan_ = ReadMergePlan(rows, options_.mergedInsertBytes);
}

std::size_t Recorder::insertRun(const std::vector<SpoolRecord>& batch, std::size_t first, std::string& merged)
{
    if (unmergedOnce_)
        return 1;
    return PlanInsertRun(mergePlan_, batch, first, merged);
}

int Recorder::runJob(const SpoolRecord& record, std::vector<RecorderEvent>& rejected)
{
    const DbJob& job = record.job;
    std::string message;
    const auto refused = [&](int number, std::string_view label) {
        if (number == 0 || IsConnectionLoss(number) || IsTransactionRetry(number))
            return false;
        rejected.push_back(RejectedEvent(number, message, label));
        // A refused count loses nothing: the step goes on as if it had found no row.
        if (label != kCountLabel)
            rejected.back().seq = record.seq;
        return true;
    };
    bool insert = true;
    if (job.isSummary()) {
        std::string count;
        const int r = link_->run(job.count, message, &count);
        if (r != 0 && !refused(r, kCountLabel))
            return r;
        // A failed count reads as 0, as it always has.
        insert = r != 0 || ReadDecimalColumn(count) == 0;
    }
    const std::string& statement = insert ? job.statement : job.update;
    const std::string& label = insert ? job.label : job.updateLabel;
    const int r = link_->run(statement, message);
    if (r != 0 && !refused(r, label))
        return r;
    return 0;
}

// The batch's transaction has committed.
void Recorder::committed(const std::vector<SpoolRecord>& batch, std::vector<RecorderEvent>& rejected)
{
    post(deadLetters_.withdrawWritten(batch, rejected));
    unmergedOnce_ = false;
    spool_.committed(batch.back().end, batch.size());
    watch_.waitMoved();
    watch_.traffic();
    committedJobs_.fetch_add(batch.size());
    commits_.fetch_add(1);
    counters_.statements.fetch_add(batch.size(), std::memory_order_relaxed);
    counters_.failures.fetch_add(rejected.size(), std::memory_order_relaxed);
    rejected_.fetch_add(rejected.size());
    shared_.post(rejected);
    {
        // A waiter between its check and its wait must not miss this.
        std::lock_guard lock(shared_.mutex);
        commitDelay_.committedThrough(spool_.committedTotal(), SteadyMicroseconds());
    }
    shared_.idleCv.notify_all();
}

bool Recorder::runBatch(std::vector<SpoolRecord>& batch)
{
    watch_.waitBegins();
    reads_.transactionBegins();
    struct Ends {
        OperatorReads& reads;
        ~Ends() { reads.transactionEnds(); }
    } ends{reads_};
    for (int attempt = 0;; ++attempt) {
        std::vector<RecorderEvent> rejected;
        std::string message;
        std::string merged;
        int failure = 0;
        for (std::size_t i = 0; i < batch.size() && failure == 0;) {
            const std::size_t n = insertRun(batch, i, merged);
            if (n == 1) {
                failure = runJob(batch[i++], rejected);
                continue;
            }
            failure = link_->run(merged, message);
            if (failure != 0 && !IsConnectionLoss(failure) && !IsTransactionRetry(failure)) {
                // Refused, and undone as a whole: its statements again, one by one, so that
                // the one at fault is reported under its own label and the others go in.
                failure = 0;
                for (std::size_t k = i; k < i + n && failure == 0; ++k)
                    failure = runJob(batch[k], rejected);
            }
            if (IsConnectionLoss(failure))
                unmergedOnce_ = true;
            i += n;
        }
        if (failure == 0) {
            failure = link_->run(watermark_.update(batch.back().seq), message);
            if (failure != 0 && !IsConnectionLoss(failure) && !IsTransactionRetry(failure)) {
                if (watermark_.firstRefusal())
                    rejected.push_back(RejectedEvent(failure, message, "recorder_seq"));
                failure = 0;
            }
        }
        if (failure == 0)
            post(deadLetters_.keep(batch, rejected));
        if (failure == 0)
            failure = link_->run("COMMIT", message);
        if (failure == 0) {
            committed(batch, rejected);
            return true;
        }
        if (IsConnectionLoss(failure)) {
            spool_.rewind();
            connectionLost(failure, message);
            return false;
        }
        // Deadlock, lock wait or a refused commit: the server undid the transaction; again.
        link_->run("ROLLBACK", message);
        retries_.fetch_add(1);
        pause(std::min(250 * (attempt + 1), 2000));
        {
            // A new target (a connection test answered on the second connection) is taken
            // now, not once some other session lets go of its lock.
            std::lock_guard lock(shared_.mutex);
            if (shared_.abandon || shared_.targetChanged) {
                spool_.rewind();
                return false;
            }
        }
    }
}

}  // namespace qel
