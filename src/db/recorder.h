#pragma once
// The recorder: one thread with its own connection that works through every job the core
// hands over, in exactly the order it came. Each job is first appended to the spool, so
// nothing the core produced depends on the database being there: what waits is written
// as one transaction (one commit for a whole burst), a lost connection is opened again by
// the recorder itself, and a job leaves the spool only once its transaction committed.
// Which of the spool's records a commit covered is kept in the database as well (table
// recorder_seq, updated in the same transaction), so a commit whose answer was lost is
// never replayed twice.
//
// What the operator must see (a refused statement with its label, an outage, a ping
// result) comes back as events, taken on the main thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/db_status.h"
#include "db/db_job.h"
#include "db/recorder_link.h"
#include "db/spool.h"

namespace qel {

struct RecorderEvent {
    enum Kind {
        kRejected,      // a statement the server refused: number, text, label
        kLost,          // the database went away: number, text; records wait in the spool
        kBack,          // it answers again: count statements had waited
        kPing,          // the answer to requestPing(tag)
        kSpoolNearFull, // the spool passed nine tenths of its limit
        kSpoolFull,     // a job was refused: the spool is full (count refused so far)
        kSpoolError,    // a job could not be written to the spool: text
        kSpoolAccepts,  // the spool takes jobs again after count were refused
    };
    Kind kind = kRejected;
    int number = 0;
    std::string text;
    std::string label;
    int tag = 0;
    PingResult ping;
    std::uint64_t count = 0;
};

struct RecorderOptions {
    std::string spoolPath = "qel-spool.bin";
    std::uint64_t spoolLimit = 1ull << 30;
    std::size_t batchRecords = 1000;  // jobs per transaction at most
    int firstPauseMs = 250;           // between connect attempts, doubling
    int longestPauseMs = 5000;
};

struct RecorderStats {
    std::uint64_t waiting = 0;    // jobs in the spool, not yet committed
    std::uint64_t committed = 0;  // jobs committed since start
    std::uint64_t commits = 0;    // transactions committed since start
    std::uint64_t outages = 0;
    std::uint64_t refused = 0;    // jobs refused because the spool was full
    std::uint64_t rejected = 0;   // statements the server refused
    bool connected = false;
};

class Recorder : public JobSink {
public:
    Recorder(std::unique_ptr<RecorderLink> link, RecorderOptions options);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the spool (see Spool::open). Call once, before start().
    bool open(std::string& notice, std::string& error);
    // Starts the thread. Without it, tests drive the recorder with step().
    void start();
    // Where to connect; until the first call nothing is written (jobs wait in the spool).
    void configure(const DbTarget& target);

    // Main thread: the job goes to the end of the spool; never waits for the database.
    void submit(DbJob job) override;
    // A ping on the recorder's connection, answered with a kPing event carrying tag.
    void requestPing(int tag);

    // Called from the recorder's thread when events are waiting (set before start()).
    std::function<void()> wake;
    std::vector<RecorderEvent> takeEvents();

    // Waits until every job submitted so far has committed; false after timeoutMs.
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

private:
    bool ensureConnected();
    void connectionLost();
    std::optional<RecorderEvent> seqTableRefused(int number, const std::string& message);
    bool runBatch(std::vector<SpoolRecord>& batch);
    int runJob(const DbJob& job, std::vector<RecorderEvent>& rejected);
    void post(RecorderEvent e);
    void post(std::vector<RecorderEvent>& events);
    void loop();
    void pause(int ms);

    std::unique_ptr<RecorderLink> link_;
    RecorderOptions options_;
    Spool spool_;
    DbCounters counters_;

    mutable std::mutex mutex_;
    std::condition_variable workCv_;   // new work, configuration, stop
    std::condition_variable idleCv_;   // a commit, for waitIdle
    DbTarget target_;
    bool configured_ = false;
    bool targetChanged_ = false;
    std::vector<int> pings_;
    int pingsInFlight_ = 0;  // requested and not yet answered
    std::vector<RecorderEvent> events_;
    bool stopping_ = false;
    bool abandon_ = false;
    bool done_ = false;
    std::uint64_t submitted_ = 0;      // jobs accepted into the spool since start

    // The thread's own state.
    bool outage_ = false;
    int pauseMs_ = 0;
    bool seqTableReported_ = false;

    // Spool-limit state (main thread).
    bool nearFullReported_ = false;
    std::uint64_t refusedRun_ = 0;

    std::atomic<std::uint64_t> committedJobs_{0}, commits_{0}, outages_{0}, refused_{0}, rejected_{0};
    std::thread thread_;
};

// The recorder_seq statements.
std::string RecorderSeqUpdate(std::uint64_t seq);
constexpr const char* kRecorderSeqQuery = "SELECT seq FROM recorder_seq WHERE id=1";

} // namespace qel
