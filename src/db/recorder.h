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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db_status.h"
#include "db/db_job.h"
#include "db/recorder_identity.h"
#include "db/recorder_link.h"
#include "db/spool.h"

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
                         // spool): count statements had waited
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
};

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
    const std::string& identity() const { return identity_.id; }
    bool spoolInMemory() const { return spool_.inMemory(); }
    const std::string& deadLetterPath() const { return deadLetterPath_; }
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

    // One round of the thread's work (connect, ping, one transaction); false when there
    // For tests without the thread.
    enum class Step { kWorked, kIdle, kAway };
    Step step();

    RecorderStats stats() const;
    const DbCounters& counters() const { return counters_; }

    // A transaction that waits this long for the database (a lock another session holds)
    // is told, and so is its end.
    static constexpr std::int64_t kStallMs = 20000;
    // How long the recorder's thread may be inside one transaction before the second
    // connection answers the operator instead.
    static constexpr int kHandOverMs = 200;
    static constexpr int kUnreadHandOverMs = 500;
    // Main thread, from a periodic tick (nowMs: a steady clock). The recorder's thread may
    // be waiting inside a statement, so the watching is done from here: how long the
    // records at the head of the spool have waited for their commit, through retries and
    // quiet reconnects. Posts kStalled once that is longer than kStallMs, and kMoving at
    // the first call after they committed. An outage ends the wait untold (kLost says it).
    void watch(std::int64_t nowMs);

private:
    struct Request {
        enum Kind { kQuery, kConnect } kind = kQuery;
        std::string statement;
        DbTarget target;
        std::uint64_t after = 0;  // the spool's committed total a query waits for
        std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
        DbAnswerHandler then;
    };
    bool ensureConnected();
    bool connectedNow();
    int readWatermark(std::string& seq, std::string& message);
    void serveRequests(bool connected);
    DbAnswer runQuery(const std::string& statement);
    DbAnswer tryTarget(const DbTarget& target);
    void firstConnectFailed();
    void answer(DbAnswer a, DbAnswerHandler then);
    bool idlePing();
    void connectionLost();
    std::optional<RecorderEvent> seqTableRefused(int number, const std::string& message);
    void readTables();
    std::size_t insertRun(const std::vector<SpoolRecord>& batch, std::size_t first, std::string& merged);
    bool runBatch(std::vector<SpoolRecord>& batch);
    int runJob(const SpoolRecord& record, std::vector<RecorderEvent>& rejected);
    // The refused statements of a batch, into the dead-letter file before its commit.
    void keepRefused(const std::vector<SpoolRecord>& batch, std::vector<RecorderEvent>& rejected);
    void withdrawWritten(const std::vector<SpoolRecord>& batch, const std::vector<RecorderEvent>& rejected);
    void post(RecorderEvent e);
    void post(std::vector<RecorderEvent>& events);
    void loop();
    void pause(int ms);
    // The second connection (its own thread): requests and pings while a transaction waits.
    void readerLoop();
    void serveOnSecond(std::vector<int> pings, std::optional<Request> request);
    bool secondConnected(std::string& why, int& number);
    bool takeForSecond(std::vector<int>& pings, std::optional<Request>& request,
                       std::chrono::steady_clock::time_point& next);
    void transactionBegins();
    void transactionEnds();

    LinkFactory makeLink_;
    std::unique_ptr<RecorderLink> link_;
    RecorderOptions options_;
    std::string deadLetterPath_;
    Spool spool_;
    RecorderIdentity identity_;
    DbCounters counters_;

    mutable std::mutex mutex_;
    std::condition_variable workCv_;  // new work, configuration, stop
    std::condition_variable idleCv_;  // a commit, for waitIdle
    DbTarget target_;
    bool configured_ = false;
    bool targetChanged_ = false;
    std::vector<int> pings_;
    std::deque<Request> requests_;
    int inFlight_ = 0;  // pings and requests asked for and not yet answered
    std::vector<RecorderEvent> events_;
    bool stopping_ = false;
    bool abandon_ = false;
    bool done_ = false;
    std::uint64_t submitted_ = 0;  // jobs accepted into the spool since start
    bool sleeping_ = false;        // the thread waits for jobs: the next submit wakes it

    // The thread's own state.
    bool outage_ = false;
    int pauseMs_ = 0;
    bool seqTableReported_ = false;
    bool connectedOnce_ = false;       // a connection has been had since the start
    std::uint64_t waitingAtOpen_ = 0;  // records the spool held from before the start
    int lastConnectError_ = 0;
    std::string lastConnectText_;
    // Merged INSERTs on this connection (readTables): the tables they may go to (names in
    // lower case) and their largest size, 0 while none may be sent.
    std::set<std::string> mergeTables_;
    // Spool records kept in the dead-letter file whose transaction has not committed yet
    // (recorder thread only): should one go in when its batch runs again, it is withdrawn.
    std::set<std::uint64_t> keptUncommitted_;
    std::size_t mergeBytes_ = 0;
    // The connection was lost in or just after a merged INSERT: its batch goes again one
    // statement each, so that no merged statement can keep the records from going in.
    bool unmergedOnce_ = false;
    std::chrono::steady_clock::time_point lastTraffic_ = std::chrono::steady_clock::now();

    // Spool-limit state (main thread).
    bool nearFullReported_ = false;
    std::uint64_t refusedRun_ = 0;

    // The wait for a commit: the thread numbers each (working_, 0 while none) and counts
    // the times the head of the spool moved on; watch() measures on the main thread.
    std::atomic<std::uint64_t> working_{0}, moved_{0};
    std::uint64_t waits_ = 0;
    std::uint64_t watched_ = 0, stalledWait_ = 0, movedAtStall_ = 0, outagesAtStall_ = 0;
    std::int64_t watchedSinceMs_ = 0, stalledSinceMs_ = 0;
    std::atomic<bool> stalled_{false};
    std::atomic<std::int64_t> waitMs_{0};

    // The second connection, made on use by makeLink_ (none without a factory) and used by
    // the reader thread only; swapped and interrupted under mutex_.
    std::unique_ptr<RecorderLink> second_;
    std::thread reader_;
    std::condition_variable readerCv_;  // a transaction begins or ends, a request, stop
    bool inTransaction_ = false;        // under mutex_: the recorder's thread is in runBatch
    std::chrono::steady_clock::time_point transactionSince_;
    bool readerEnds_ = false;
    // The second connection's back-off (reader thread only).
    int secondPauseMs_ = 0;
    std::chrono::steady_clock::time_point secondRetryAt_;
    int secondError_ = 0;
    std::string secondErrorText_;

    std::atomic<std::uint64_t> committedJobs_{0}, commits_{0}, outages_{0}, refused_{0}, rejected_{0}, retries_{0};
    std::atomic<std::uint64_t> deadLetters_{0};
    std::thread thread_;
};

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

}  // namespace qel
