#pragma once
// The recorder: one thread with its own connection that works through every job the core
// hands over, in exactly the order it came. Each job is first appended to the spool, so
// nothing the core produced depends on the database being there: what waits is written
// as one transaction (one commit for a whole burst), a lost connection is opened again by
// the recorder itself, and a job leaves the spool only once its transaction committed.
// Which of the spool's records a commit covered is kept in the database as well (table
// recorder_seq, updated in the same transaction), so a commit whose answer was lost is
// never replayed twice. Each server keeps that in a row of its own (its identity, see
// recorder_identity.h), so that servers sharing a database never skip each other's.
//
// What the operator must see (a refused statement with its label, an outage, a ping
// result) comes back as events, taken on the main thread.
//
// Its parts: the batch planner (batch_planner.h), the watermark and the server identity
// (recorder_watermark.h), the connection watch (connection_watch.h: outage, idle ping,
// stalls), the queue of operator reads with its second connection (operator_reads.h),
// and the refused statements kept in the dead-letter file (dead_letter_keeper.h). The
// main thread's side is in recorder.cpp, the recorder's thread in recorder_thread.cpp and its
// transactions in recorder_batch.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/db_status.h"
#include "db/batch_planner.h"
#include "db/commit_delay.h"
#include "db/connection_watch.h"
#include "db/db_job.h"
#include "db/dead_letter_keeper.h"
#include "db/operator_reads.h"
#include "db/recorder_events.h"
#include "db/recorder_link.h"
#include "db/recorder_shared.h"
#include "db/recorder_watermark.h"
#include "db/spool.h"

namespace qel {

class Recorder : public JobSink {
public:
    using LinkFactory = std::function<std::unique_ptr<RecorderLink>()>;
    // The factory makes the recorder's connection and the trial connections of
    // requestConnect. With a single link, a trial replaces that link's connection.
    Recorder(LinkFactory makeLink, RecorderOptions options);
    Recorder(std::unique_ptr<RecorderLink> link, RecorderOptions options);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the spool (see Spool::open) and the identity (OpenRecorderIdentity). Call once,
    // before start(). A file that cannot be used gives error and a spool in memory
    // instead; false only when not even that.
    bool open(std::string& notice, std::string& error);
    // The name of this server's row in recorder_seq (known after open()).
    const std::string& identity() const { return watermark_.id(); }
    bool spoolInMemory() const { return spool_.inMemory(); }
    const std::string& deadLetterPath() const { return deadLetters_.path(); }
    // Starts the thread. Without it, tests drive the recorder with step().
    void start();
    // Where to connect; until the first call nothing is written (jobs wait in the spool).
    void configure(const DbTarget& target);

    // Main thread: the job goes to the end of the spool; never waits for the database.
    void submit(DbJob job) override;
    // A ping on the recorder's connection, answered with a kPing event carrying tag.
    void requestPing(int tag);
    // Main thread: one statement on the recorder's connection, its rows answered through
    // then (a kAnswer event). afterRecords: only once every job submitted before has
    // committed, so that it reads them. A lost connection is opened again and the
    // statement run once more; without a connection the answer says so at once.
    //
    // While the recorder's thread is held inside a transaction (a lock another session
    // holds: each attempt may wait innodb_lock_wait_timeout inside one statement) for
    // longer than kHandOverMs, pings, reads and connection tests are answered on a second
    // connection with the same login instead, opened on use (with the same back-off) and
    // closed once the transaction is over. A read after records that still wait is given
    // kUnreadHandOverMs for them to commit; then it reads what has committed and says how
    // many it could not see (DbAnswer::unread).
    void requestQuery(std::string statement, bool afterRecords, DbAnswerHandler then);
    // Main thread: one connect attempt to target on a new connection. When it succeeds,
    // that connection and target become the recorder's; when it fails, everything stays
    // as it was. The answer carries the attempt's error.
    void requestConnect(const DbTarget& target, DbAnswerHandler then);

    // Called from the recorder's thread when events are waiting (set before start()).
    std::function<void()> wake;
    std::vector<RecorderEvent> takeEvents();

    // Waits until every job submitted so far has committed and every request has been
    // answered; false after timeoutMs.
    bool waitIdle(int timeoutMs);
    // Ends the thread: what waits is still written for up to graceMs, then a statement in
    // progress is broken off. What was not written stays in the spool for the next start.
    void stop(int graceMs);

    // One round of the thread's work (connect, pings, requests, one transaction): kAway
    // when there is no connection, kIdle when nothing waits. For tests without the thread.
    enum class Step { kWorked, kIdle, kAway };
    Step step();

    RecorderStats stats() const;
    // Where the records go, as told ("name" or "name:port"): the host the recorder's
    // connection went to last; empty before the first connection.
    std::string host() const;
    // The same host, for a connection of another part to follow: false before the first
    // connection.
    bool hostNow(DbHost& host) const;
    // The target has a host list (--db-hosts): the host is named where the connection is told.
    bool hostListed() const;
    const DbCounters& counters() const { return counters_; }

    // A transaction that waits this long for the database (a lock another session holds)
    // is told, and so is its end.
    static constexpr std::int64_t kStallMs = ConnectionWatch::kStallMs;
    // How long the recorder's thread may be inside one transaction before the second
    // connection answers the operator instead.
    static constexpr int kHandOverMs = OperatorReads::kHandOverMs;
    static constexpr int kUnreadHandOverMs = OperatorReads::kUnreadHandOverMs;
    // Main thread, from a periodic tick (nowMs: a steady clock). The recorder's thread may
    // be waiting inside a statement, so the watching is done from here: how long the
    // records at the head of the spool have waited for their commit, through retries and
    // quiet reconnects. Posts kStalled once that is longer than kStallMs, and kMoving at
    // the first call after they committed. An outage ends the wait untold (kLost says it).
    void watch(std::int64_t nowMs);

private:
    // The recorder's thread (recorder_thread.cpp, recorder_batch.cpp).
    void loop();
    void pause(int ms);
    bool ensureConnected();
    bool connectedNow(const DbHost& at, bool listed);
    // number, message: why, when known; with several hosts the loss is told and the next
    // connect goes to the next host.
    void connectionLost(int number = 0, const std::string& message = std::string());
    bool idlePing();
    void readTables();
    void serveRequests(bool connected);
    DbAnswer runQuery(const std::string& statement);
    DbAnswer tryTarget(const DbTarget& target);
    std::size_t insertRun(const std::vector<SpoolRecord>& batch, std::size_t first, std::string& merged);
    bool runBatch(std::vector<SpoolRecord>& batch);
    int runJob(const SpoolRecord& record, std::vector<RecorderEvent>& rejected);
    void committed(const std::vector<SpoolRecord>& batch, std::vector<RecorderEvent>& rejected);
    void post(std::optional<RecorderEvent> e);

    LinkFactory makeLink_;
    std::unique_ptr<RecorderLink> link_;  // swapped under shared_.mutex
    RecorderOptions options_;
    Spool spool_;
    RecorderWatermark watermark_;
    DeadLetterKeeper deadLetters_;
    DbCounters counters_;
    RecorderShared shared_;
    OperatorReads reads_;
    ConnectionWatch watch_;

    // Under shared_.mutex.
    std::uint64_t submitted_ = 0;  // jobs accepted into the spool since start
    bool sleeping_ = false;        // the thread waits for jobs: the next submit wakes it
    CommitDelay commitDelay_;

    // The recorder's thread's own.
    // Which of the target's hosts (HostsOf) the next connect goes to: the first after a new
    // target, then round robin past each host that failed or was lost.
    std::size_t hostIndex_ = 0;
    std::size_t hostCount_ = 1;
    MergePlan mergePlan_;  // where merged INSERTs may go on this connection (readTables)
    // The connection was lost in or just after a merged INSERT: its batch goes again one
    // statement each, so that no merged statement can keep the records from going in.
    bool unmergedOnce_ = false;

    // Spool-limit state (main thread).
    bool nearFullReported_ = false;
    std::uint64_t refusedRun_ = 0;

    std::atomic<std::uint64_t> committedJobs_{0}, commits_{0}, refused_{0}, rejected_{0}, retries_{0};
    std::thread thread_;
};

// The recorder_seq statements (RecorderSeqQuery, ...) are in recorder_watermark.h.

}  // namespace qel
