// The recorder's main-thread side: opening, starting and stopping it, the jobs and the
// operator's requests handed over, its events and figures taken. The recorder's own
// thread is in recorder_thread.cpp.
#include "db/recorder.h"

#include <chrono>
#include <utility>

#include "db/dead_letters.h"

namespace qel {

namespace {

// Runs the recorder from the main thread. open sets up the spool, falling back to memory, and the
// identity watermark; start launches the worker thread and the operator-read queue; stop ends
// both, and the destructor calls stop(0). submit appends each job to the spool, wakes the worker
// only when it sleeps, and posts spool-limit events through shared_. Pings, reads and connection
// tests go to reads_. Values the worker also uses (target, sleeping_, commitDelay_, the current
// host) are read and changed here under shared_.mutex.
std::string deadLetterPathOf(const RecorderOptions& options)
{
    return options.deadLetterPath.empty() ? DeadLetterPathBeside(options.spoolPath) : options.deadLetterPath;
}

}  // namespace

// Members are built in declaration order, so makeLink_ exists before link_ calls it, and
// deadLetterPathOf reads the member options_ after it was moved in.
Recorder::Recorder(LinkFactory makeLink, RecorderOptions options)
    : makeLink_(std::move(makeLink)),
      link_(makeLink_()),
      options_(std::move(options)),
      deadLetters_(deadLetterPathOf(options_)),
      shared_(wake),
      reads_(shared_, spool_, makeLink_, options_.firstPauseMs, options_.longestPauseMs),
      watch_(options_.firstPauseMs, options_.longestPauseMs, options_.idlePingMs)
{
}

// makeLink_ stays empty here, and reads_ gets it empty.
Recorder::Recorder(std::unique_ptr<RecorderLink> link, RecorderOptions options)
    : link_(std::move(link)),
      options_(std::move(options)),
      deadLetters_(deadLetterPathOf(options_)),
      shared_(wake),
      reads_(shared_, spool_, makeLink_, options_.firstPauseMs, options_.longestPauseMs),
      watch_(options_.firstPauseMs, options_.longestPauseMs, options_.idlePingMs)
{
}

Recorder::~Recorder()
{
    stop(0);
}

bool Recorder::open(std::string& notice, std::string& error)
{
    bool opened = spool_.open(options_.spoolPath, options_.spoolLimit, notice, error);
    if (!opened) {
        // Recording goes on all the same; only a restart before the database took the
        // records would lose them.
        std::string memoryError;
        // The in-memory spool gets the same byte limit. Its result replaces opened, so open
        // returns false only when both spools failed.
        opened = spool_.openInMemory(options_.spoolLimit, memoryError);
        if (opened)
            error += "; records wait in memory instead (at most " + std::to_string(spool_.limitBytes()) +
                     " bytes), not across a restart";
        else
            error += "; " + memoryError;
    }
    // Whether records already wait in the spool tells the watch and the watermark that work was
    // left from before.
    watch_.opened(spool_.waitingRecords());
    std::string identityNotice, identityError;
    watermark_.open(options_.identityPath.empty() ? RecorderIdentityPathFor(options_.spoolPath) : options_.identityPath,
                    spool_.waitingRecords() > 0, identityNotice, identityError);
    // Each non-empty identity text is appended to the matching output, after "; " when that
    // already holds text. Identity problems never change the result.
    for (auto [text, out] : {std::pair{&identityNotice, &notice}, std::pair{&identityError, &error}})
        if (!text->empty())
            *out += (out->empty() ? "" : "; ") + *text;
    return opened;
}

void Recorder::start()
{
    // A second start is ignored.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { loop(); });
    reads_.start();
}

void Recorder::configure(const DbTarget& target)
{
    {
        std::lock_guard lock(shared_.mutex);
        // Only a change of login after an earlier configure sets targetChanged; the first call
        // never does.
        shared_.targetChanged = shared_.configured && shared_.otherLogin(target);
        shared_.target = target;
        shared_.configured = true;
    }
    shared_.workCv.notify_all();
}

void Recorder::submit(DbJob job)
{
    const Spool::Append result = spool_.append(job);
    if (result == Spool::Append::kOk) {
        // Only the first job after the thread went to sleep wakes it: the jobs that follow
        // in the same tick are taken with it or by the rounds it runs without sleeping.
        bool wakeThread = false;
        {
            std::lock_guard lock(shared_.mutex);
            ++submitted_;
            wakeThread = sleeping_;
            sleeping_ = false;
            // The delay is measured against the spool position after this job: committed plus
            // waiting.
            commitDelay_.handedOver(spool_.committedTotal() + spool_.waitingRecords(), SteadyMicroseconds());
        }
        if (wakeThread)
            shared_.workCv.notify_one();
        const std::uint64_t size = spool_.backlogBytes();
        // Hysteresis in whole tenths: with a 1000-byte limit the warning comes at 900 bytes and is
        // re-armed only below 800, so a backlog hovering near the mark does not repeat it.
        if (!nearFullReported_ && size >= spool_.limitBytes() / 10 * 9) {
            nearFullReported_ = true;
            RecorderEvent e;
            e.kind = RecorderEvent::kSpoolNearFull;
            e.count = size;
            shared_.post(std::move(e));
        } else if (nearFullReported_ && size < spool_.limitBytes() / 10 * 8) {
            nearFullReported_ = false;
        }
        // The first accepted job after refusals reports how many were refused, then restarts the
        // count.
        if (refusedRun_ > 0) {
            RecorderEvent e;
            e.kind = RecorderEvent::kSpoolAccepts;
            e.count = refusedRun_;
            refusedRun_ = 0;
            shared_.post(std::move(e));
        }
        return;
    }
    // Every refusal is counted, but only the first of a run posts kSpoolFull or kSpoolError,
    // naming the spool and that job's label.
    refused_.fetch_add(1, std::memory_order_relaxed);
    if (refusedRun_++ == 0) {
        RecorderEvent e;
        e.kind = result == Spool::Append::kFull ? RecorderEvent::kSpoolFull : RecorderEvent::kSpoolError;
        e.text = spool_.path();
        e.label = job.label;
        shared_.post(std::move(e));
    }
}

void Recorder::requestPing(int tag)
{
    reads_.askPing(tag);
}

void Recorder::requestQuery(std::string statement, bool afterRecords, DbAnswerHandler then)
{
    OperatorRequest r;
    r.kind = OperatorRequest::kQuery;
    r.statement = std::move(statement);
    // The read waits for everything appended so far; 0 means no wait.
    r.after = afterRecords ? spool_.appendedTotal() : 0;
    r.then = std::move(then);
    reads_.ask(std::move(r));
}

void Recorder::requestConnect(const DbTarget& target, DbAnswerHandler then)
{
    OperatorRequest r;
    r.kind = OperatorRequest::kConnect;
    r.target = target;
    r.then = std::move(then);
    reads_.ask(std::move(r));
}

std::vector<RecorderEvent> Recorder::takeEvents()
{
    return shared_.take();
}

bool Recorder::waitIdle(int timeoutMs)
{
    std::unique_lock lock(shared_.mutex);
    // The predicate is checked under shared_.mutex, the lock committed() holds before notifying,
    // so a commit between the check and the wait is not missed.
    return shared_.idleCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return spool_.waitingRecords() == 0 && reads_.inFlight() == 0; });
}

RecorderStats Recorder::stats() const
{
    RecorderStats s;
    s.waiting = spool_.waitingRecords();
    s.committed = committedJobs_.load();
    s.commits = commits_.load();
    s.outages = watch_.outages();
    s.refused = refused_.load();
    s.rejected = rejected_.load();
    s.retries = retries_.load();
    s.deadLetters = deadLetters_.kept();
    s.connected = counters_.connected.load();
    s.stalled = watch_.stalled();
    s.waitSeconds = static_cast<double>(watch_.waitMs()) / 1000.0;
    {
        std::lock_guard lock(shared_.mutex);
        // The histogram is copied under the lock because submit and committed() change it.
        s.commitDelay = commitDelay_.histogram();
    }
    return s;
}

std::string Recorder::host() const
{
    std::lock_guard lock(shared_.mutex);
    return shared_.hasAt ? DbHostText(shared_.at) : std::string();
}

bool Recorder::hostNow(DbHost& host) const
{
    std::lock_guard lock(shared_.mutex);
    if (shared_.hasAt)
        host = shared_.at;
    return shared_.hasAt;
}

bool Recorder::hostListed() const
{
    std::lock_guard lock(shared_.mutex);
    return !shared_.target.hosts.empty();
}

void Recorder::watch(std::int64_t nowMs)
{
    std::vector<RecorderEvent> told = watch_.watch(nowMs);
    for (RecorderEvent& e : told)
        shared_.post(std::move(e));
}

void Recorder::stop(int graceMs)
{
    if (!thread_.joinable())
        return;
    {
        std::unique_lock lock(shared_.mutex);
        shared_.stopping = true;
        shared_.workCv.notify_all();
        // With graceMs 0, as from the destructor, the thread is abandoned unless it has already
        // finished.
        if (!shared_.idleCv.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return shared_.done; }))
            shared_.abandon = true;
    }
    shared_.workCv.notify_all();
    {
        std::lock_guard lock(shared_.mutex);
        // interrupt breaks off a statement in progress, so the join below does not wait on the
        // database.
        if (shared_.abandon)
            link_->interrupt();
    }
    thread_.join();
    // The link is closed only after join, once the thread can no longer use it.
    link_->close();
    reads_.stop();
}

}  // namespace qel
