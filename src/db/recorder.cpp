#include "db/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "db/dead_letters.h"
#include "db/durable_file.h"
#include "db/insert_rows.h"
#include "db/sql_text.h"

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

namespace {
// The tables of the recorder's database, with their engines, and the largest packet the
// server takes.
constexpr std::string_view kTablesQuery =
    "SELECT TABLE_NAME, ENGINE, @@max_allowed_packet FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()";
// Room in a packet for what goes with a statement.
constexpr std::uint64_t kPacketSpare = 1024;

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

RecorderEvent Rejected(int number, const std::string& text, std::string_view label)
{
    RecorderEvent e;
    e.kind = RecorderEvent::kRejected;
    e.number = number;
    e.text = text;
    e.label = label;
    return e;
}
}  // namespace

// A database without the table still gets its records; it is told once.
std::optional<RecorderEvent> Recorder::seqTableRefused(int number, const std::string& message)
{
    if (seqTableReported_)
        return std::nullopt;
    seqTableReported_ = true;
    return Rejected(number, message, "recorder_seq");
}

Recorder::Recorder(LinkFactory makeLink, RecorderOptions options)
    : makeLink_(std::move(makeLink)),
      link_(makeLink_()),
      options_(std::move(options)),
      deadLetterPath_(options_.deadLetterPath.empty() ? DeadLetterPathBeside(options_.spoolPath)
                                                      : options_.deadLetterPath)
{
}

Recorder::Recorder(std::unique_ptr<RecorderLink> link, RecorderOptions options)
    : link_(std::move(link)),
      options_(std::move(options)),
      deadLetterPath_(options_.deadLetterPath.empty() ? DeadLetterPathBeside(options_.spoolPath)
                                                      : options_.deadLetterPath)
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
        opened = spool_.openInMemory(options_.spoolLimit, memoryError);
        if (opened)
            error += "; records wait in memory instead (at most " + std::to_string(spool_.limitBytes()) +
                     " bytes), not across a restart";
        else
            error += "; " + memoryError;
    }
    waitingAtOpen_ = spool_.waitingRecords();
    std::string identityNotice, identityError;
    identity_ = OpenRecorderIdentity(options_.identityPath.empty() ? RecorderIdentityPathFor(options_.spoolPath)
                                                                   : options_.identityPath,
                                     spool_.waitingRecords() > 0, identityNotice, identityError);
    for (auto [text, out] : {std::pair{&identityNotice, &notice}, std::pair{&identityError, &error}})
        if (!text->empty())
            *out += (out->empty() ? "" : "; ") + *text;
    return opened;
}

void Recorder::start()
{
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { loop(); });
    if (makeLink_)
        reader_ = std::thread([this] { readerLoop(); });
}

void Recorder::configure(const DbTarget& target)
{
    {
        std::lock_guard lock(mutex_);
        targetChanged_ = configured_ && (target.host != target_.host || target.user != target_.user ||
                                         target.password != target_.password);
        target_ = target;
        configured_ = true;
    }
    workCv_.notify_all();
}

void Recorder::submit(DbJob job)
{
    const Spool::Append result = spool_.append(job);
    if (result == Spool::Append::kOk) {
        // Only the first job after the thread went to sleep wakes it: the jobs that follow
        // in the same tick are taken with it or by the rounds it runs without sleeping.
        bool wakeThread = false;
        {
            std::lock_guard lock(mutex_);
            ++submitted_;
            wakeThread = sleeping_;
            sleeping_ = false;
        }
        if (wakeThread)
            workCv_.notify_one();
        const std::uint64_t size = spool_.backlogBytes();
        if (!nearFullReported_ && size >= spool_.limitBytes() / 10 * 9) {
            nearFullReported_ = true;
            RecorderEvent e;
            e.kind = RecorderEvent::kSpoolNearFull;
            e.count = size;
            post(std::move(e));
        } else if (nearFullReported_ && size < spool_.limitBytes() / 10 * 8) {
            nearFullReported_ = false;
        }
        if (refusedRun_ > 0) {
            RecorderEvent e;
            e.kind = RecorderEvent::kSpoolAccepts;
            e.count = refusedRun_;
            refusedRun_ = 0;
            post(std::move(e));
        }
        return;
    }
    refused_.fetch_add(1, std::memory_order_relaxed);
    if (refusedRun_++ == 0) {
        RecorderEvent e;
        e.kind = result == Spool::Append::kFull ? RecorderEvent::kSpoolFull : RecorderEvent::kSpoolError;
        e.text = spool_.path();
        e.label = job.label;
        post(std::move(e));
    }
}

void Recorder::requestPing(int tag)
{
    {
        std::lock_guard lock(mutex_);
        pings_.push_back(tag);
        ++inFlight_;
    }
    workCv_.notify_one();
    readerCv_.notify_one();
}

void Recorder::requestQuery(std::string statement, bool afterRecords, DbAnswerHandler then)
{
    Request r;
    r.kind = Request::kQuery;
    r.statement = std::move(statement);
    r.after = afterRecords ? spool_.appendedTotal() : 0;
    r.then = std::move(then);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        ++inFlight_;
    }
    workCv_.notify_one();
    readerCv_.notify_one();
}

void Recorder::requestConnect(const DbTarget& target, DbAnswerHandler then)
{
    Request r;
    r.kind = Request::kConnect;
    r.target = target;
    r.then = std::move(then);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        ++inFlight_;
    }
    workCv_.notify_one();
    readerCv_.notify_one();
}

std::vector<RecorderEvent> Recorder::takeEvents()
{
    std::lock_guard lock(mutex_);
    std::vector<RecorderEvent> out;
    out.swap(events_);
    return out;
}

void Recorder::post(RecorderEvent e)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = events_.empty();
        events_.push_back(std::move(e));
    }
    if (first && wake)
        wake();
}

void Recorder::post(std::vector<RecorderEvent>& events)
{
    if (events.empty())
        return;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = events_.empty();
        for (RecorderEvent& e : events)
            events_.push_back(std::move(e));
    }
    events.clear();
    if (first && wake)
        wake();
}

bool Recorder::waitIdle(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return spool_.waitingRecords() == 0 && inFlight_ == 0; });
}

RecorderStats Recorder::stats() const
{
    RecorderStats s;
    s.waiting = spool_.waitingRecords();
    s.committed = committedJobs_.load();
    s.commits = commits_.load();
    s.outages = outages_.load();
    s.refused = refused_.load();
    s.rejected = rejected_.load();
    s.retries = retries_.load();
    s.deadLetters = deadLetters_.load();
    s.connected = counters_.connected.load();
    s.stalled = stalled_.load();
    s.waitSeconds = static_cast<double>(waitMs_.load()) / 1000.0;
    return s;
}

void Recorder::watch(std::int64_t nowMs)
{
    // The order of the thread's stores (moved_ before working_) makes a changed wait
    // seen here come with its move.
    const std::uint64_t working = working_.load();
    if (working != watched_) {
        watched_ = working;
        watchedSinceMs_ = nowMs;
    }
    if (stalled_ && working != stalledWait_) {
        stalled_ = false;
        // An outage in between told the end itself.
        if (moved_.load() != movedAtStall_ && outages_.load() == outagesAtStall_) {
            RecorderEvent e;
            e.kind = RecorderEvent::kMoving;
            e.count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, nowMs - stalledSinceMs_) / 1000);
            post(std::move(e));
        }
    }
    const std::int64_t waited = working != 0 ? nowMs - watchedSinceMs_ : 0;
    waitMs_ = waited;
    if (!stalled_ && working != 0 && waited > kStallMs) {
        stalled_ = true;
        stalledWait_ = working;
        stalledSinceMs_ = watchedSinceMs_;
        movedAtStall_ = moved_.load();
        outagesAtStall_ = outages_.load();
        RecorderEvent e;
        e.kind = RecorderEvent::kStalled;
        e.count = static_cast<std::uint64_t>(waited / 1000);
        post(std::move(e));
    }
}

// The loss itself is answered by one connect at once, quietly: a connection the server
// dropped for idling is no outage. When that connect fails, ensureConnected reports it.
void Recorder::connectionLost()
{
    link_->close();
    counters_.connected = false;
}

bool Recorder::ensureConnected()
{
    if (link_->isConnected())
        return true;
    DbTarget target;
    {
        std::lock_guard lock(mutex_);
        if (!configured_)
            return false;
        target = target_;
        targetChanged_ = false;
    }
    std::string message;
    const int number = link_->connect(target, message);
    if (number != 0) {
        lastConnectError_ = number;
        lastConnectText_ = message;
        if (!outage_) {
            outage_ = true;
            outages_.fetch_add(1);
            working_ = 0;  // no longer a wait for a commit: the outage is told
            RecorderEvent e;
            e.kind = RecorderEvent::kLost;
            e.number = number;
            e.text = message;
            e.count = spool_.waitingRecords();
            post(std::move(e));
        }
        pauseMs_ = pauseMs_ == 0 ? options_.firstPauseMs : std::min(pauseMs_ * 2, options_.longestPauseMs);
        return false;
    }
    pauseMs_ = 0;
    return connectedNow();
}

// This server's watermark (seq: empty when it has no row yet). The table of before, one
// row for every server, is upgraded on the way; a server that owned that row takes it over.
int Recorder::readWatermark(std::string& seq, std::string& message)
{
    for (bool upgraded = false;; upgraded = true) {
        int r = 0;
        if (identity_.takesOverSharedRow) {
            r = link_->run(RecorderSeqTakeOver(identity_.id), message);
            if (r != 0 && !IsUnknownColumn(r) && !IsConnectionLoss(r))
                r = 0;  // no row to take over is no reason to stop: this server's own row counts
        }
        if (r == 0)
            r = link_->run(RecorderSeqQuery(identity_.id), message, &seq);
        if (r == 0 || upgraded || !IsUnknownColumn(r))
            return r;
        link_->run("ROLLBACK", message);
        for (const char* statement : kRecorderSeqUpgrade) {
            r = link_->run(statement, message);
            if (r != 0)
                return r;
        }
    }
}

// A new connection is in place: what committed before is skipped (a commit whose answer
// was lost must not run again), and the end of an outage is told.
bool Recorder::connectedNow()
{
    lastTraffic_ = std::chrono::steady_clock::now();
    readTables();
    std::string message;
    std::string seq;
    const int r = readWatermark(seq, message);
    if (r == 0) {
        if (!seq.empty() && spool_.skipCommittedThrough(std::strtoull(seq.c_str(), nullptr, 10)) > 0) {
            // They had committed after all.
            moved_.fetch_add(1);
            working_ = 0;
        }
        if (link_->run("COMMIT", message) == 0 && identity_.takesOverSharedRow) {
            // Taken over, for good: a second attempt after a crash before this finds no
            // shared row and changes nothing.
            std::string error;
            SettleRecorderIdentity(identity_, error);
        }
    } else if (IsConnectionLoss(r)) {
        link_->close();
        lastConnectError_ = r;
        lastConnectText_ = message;
        return false;
    } else {
        if (auto e = seqTableRefused(r, message))
            post(std::move(*e));
        link_->run("ROLLBACK", message);
    }
    counters_.connected = true;
    // The first connection after a start with records left in the spool ends an outage
    // too: the one the server was away for.
    const bool leftOver = !connectedOnce_ && waitingAtOpen_ > 0;
    connectedOnce_ = true;
    if (outage_ || leftOver) {
        outage_ = false;
        RecorderEvent e;
        e.kind = RecorderEvent::kBack;
        e.count = spool_.waitingRecords();
        post(std::move(e));
    }
    return true;
}

// Where merged INSERTs may go on this connection: into tables that undo a refused
// statement whole (InnoDB), so that its statements can run again one by one and none of
// its rows is there twice. A table that keeps the rows before the refused one (MyISAM)
// gets one statement each, and so does every table when the server does not say.
void Recorder::readTables()
{
    mergeTables_.clear();
    mergeBytes_ = 0;
    if (options_.mergedInsertBytes == 0)
        return;
    std::vector<std::vector<std::string>> rows;
    std::string message;
    if (link_->query(kTablesQuery, message, rows) != 0)
        return;
    // Names that differ only in case may be one table (on a server that folds them) or
    // two: merged only when every one of them is InnoDB.
    std::map<std::string, bool> whole;
    std::uint64_t packet = 0;
    for (const std::vector<std::string>& row : rows) {
        if (row.size() != 3)
            continue;
        const bool innoDb = lowerCase(row[1]) == "innodb";
        const auto [at, added] = whole.try_emplace(lowerCase(row[0]), innoDb);
        if (!added)
            at->second = at->second && innoDb;
        packet = std::strtoull(row[2].c_str(), nullptr, 10);
    }
    for (const auto& [name, innoDb] : whole)
        if (innoDb)
            mergeTables_.insert(name);
    if (packet > 2 * kPacketSpare)
        mergeBytes_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(options_.mergedInsertBytes, packet - kPacketSpare));
}

// How many statements from first on go as one: more than one when they are single-row
// INSERTs of one head in a row, merged then holding their multi-row INSERT.
std::size_t Recorder::insertRun(const std::vector<SpoolRecord>& batch, std::size_t first, std::string& merged)
{
    if (mergeBytes_ == 0 || unmergedOnce_ || batch[first].job.isSummary())
        return 1;
    const std::optional<InsertRow> lead = SplitInsertRow(batch[first].job.statement);
    if (!lead || mergeTables_.count(lowerCase(std::string(lead->table))) == 0)
        return 1;
    std::size_t bytes = lead->head.size() + lead->row.size();
    std::size_t n = 1;
    for (; first + n < batch.size(); ++n) {
        const DbJob& job = batch[first + n].job;
        if (job.isSummary())
            break;
        const std::optional<InsertRow> next = SplitInsertRow(job.statement);
        if (!next || next->head != lead->head || next->values != lead->values ||
            bytes + 1 + next->row.size() > mergeBytes_)
            break;
        bytes += 1 + next->row.size();
    }
    if (n == 1)
        return 1;
    merged.clear();
    merged.reserve(bytes);
    merged += lead->head;
    merged += lead->row;
    for (std::size_t k = first + 1; k < first + n; ++k) {
        merged += ',';
        merged += SplitInsertRow(batch[k].job.statement)->row;
    }
    return n;
}

int Recorder::runJob(const SpoolRecord& record, std::vector<RecorderEvent>& rejected)
{
    const DbJob& job = record.job;
    std::string message;
    const auto refused = [&](int number, std::string_view label) {
        if (number == 0 || IsConnectionLoss(number) || IsTransactionRetry(number))
            return false;
        rejected.push_back(Rejected(number, message, label));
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

// Kept before the commit, so that a server killed in between loses none of them; should
// the commit not happen after all, the batch runs again and the same record is kept once
// more, which the replay takes once (DistinctDeadLetters).
void Recorder::keepRefused(const std::vector<SpoolRecord>& batch, std::vector<RecorderEvent>& rejected)
{
    std::string bytes;
    std::uint64_t count = 0;
    for (const RecorderEvent& e : rejected) {
        if (e.seq == 0)
            continue;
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
        return;
    std::string why;
    if (!AppendDurably(deadLetterPath_, bytes, why)) {
        RecorderEvent e;
        e.kind = RecorderEvent::kNotKept;
        e.count = count;
        e.text = deadLetterPath_ + ": " + why;
        post(std::move(e));
        return;
    }
    for (RecorderEvent& e : rejected) {
        e.kept = e.seq != 0;
        if (e.kept)
            keptUncommitted_.insert(e.seq);
    }
    deadLetters_.fetch_add(count);
}

// The batch has committed. A statement kept when an earlier run of it was refused, and
// written now (the cause was mended while the commit was lost or undone), is withdrawn
// from the dead-letter file, so that a replay does not write it a second time.
void Recorder::withdrawWritten(const std::vector<SpoolRecord>& batch, const std::vector<RecorderEvent>& rejected)
{
    if (keptUncommitted_.empty())
        return;
    std::string bytes, withdrawnSeqs;
    std::uint64_t withdrawn = 0;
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
    if (withdrawn > 0 && !AppendDurably(deadLetterPath_, bytes, why)) {
        RecorderEvent e;
        e.kind = RecorderEvent::kNotKept;
        e.count = 0;
        e.text = deadLetterPath_ + ": " + why + "; " + std::to_string(withdrawn) +
                 " statements in it were written after all: take them out before a replay (seq " + withdrawnSeqs + ")";
        post(std::move(e));
    }
}

bool Recorder::runBatch(std::vector<SpoolRecord>& batch)
{
    // The same records may come again after a lost connection: still the same wait.
    if (working_ == 0)
        working_ = ++waits_;
    transactionBegins();
    struct Ends {
        Recorder* r;
        ~Ends() { r->transactionEnds(); }
    } ends{this};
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
            failure = link_->run(RecorderSeqUpdate(identity_.id, batch.back().seq), message);
            if (failure != 0 && !IsConnectionLoss(failure) && !IsTransactionRetry(failure)) {
                if (auto e = seqTableRefused(failure, message))
                    rejected.push_back(std::move(*e));
                failure = 0;
            }
        }
        if (failure == 0)
            keepRefused(batch, rejected);
        if (failure == 0)
            failure = link_->run("COMMIT", message);
        if (failure == 0) {
            withdrawWritten(batch, rejected);
            unmergedOnce_ = false;
            spool_.committed(batch.back().end, batch.size());
            moved_.fetch_add(1);
            working_ = 0;
            lastTraffic_ = std::chrono::steady_clock::now();
            committedJobs_.fetch_add(batch.size());
            commits_.fetch_add(1);
            counters_.statements.fetch_add(batch.size(), std::memory_order_relaxed);
            counters_.failures.fetch_add(rejected.size(), std::memory_order_relaxed);
            rejected_.fetch_add(rejected.size());
            post(rejected);
            {
                // A waiter between its check and its wait must not miss this.
                std::lock_guard lock(mutex_);
            }
            idleCv_.notify_all();
            return true;
        }
        if (IsConnectionLoss(failure)) {
            spool_.rewind();
            connectionLost();
            return false;
        }
        // Deadlock, lock wait or a refused commit: the server undid the transaction; again.
        link_->run("ROLLBACK", message);
        retries_.fetch_add(1);
        pause(std::min(250 * (attempt + 1), 2000));
        {
            // A new target (a connection test answered on the second connection) is taken
            // now, not once some other session lets go of its lock.
            std::lock_guard lock(mutex_);
            if (abandon_ || targetChanged_) {
                spool_.rewind();
                return false;
            }
        }
    }
}

Recorder::Step Recorder::step()
{
    {
        std::lock_guard lock(mutex_);
        if (targetChanged_ && link_->isConnected()) {
            link_->close();
            counters_.connected = false;
        }
    }
    std::vector<int> pings;
    {
        std::lock_guard lock(mutex_);
        pings.swap(pings_);
    }
    bool connected = ensureConnected();
    for (const int tag : pings) {
        int result = connected ? link_->ping() : 0;
        if (result != 0) {
            // Dropped by the server while idle: the answer is the new connection's.
            connectionLost();
            connected = ensureConnected();
            result = connected ? link_->ping() : 0;
        }
        RecorderEvent e;
        e.kind = RecorderEvent::kPing;
        e.tag = tag;
        e.ping = PingResult{result, connected ? 0 : 1};
        post(std::move(e));
    }
    if (!pings.empty()) {
        lastTraffic_ = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= static_cast<int>(pings.size());
        }
        idleCv_.notify_all();
    }
    if (connected && std::chrono::steady_clock::now() - lastTraffic_ >= std::chrono::milliseconds(options_.idlePingMs))
        connected = idlePing();
    serveRequests(connected);
    connected = link_->isConnected();
    if (!connected)
        return Step::kAway;
    std::vector<SpoolRecord> batch;
    if (spool_.read(batch, options_.batchRecords) == 0)
        return Step::kIdle;
    return runBatch(batch) ? Step::kWorked : Step::kAway;
}

// Nothing went over the connection for a while: a database that went away is found now,
// not by the next record.
bool Recorder::idlePing()
{
    lastTraffic_ = std::chrono::steady_clock::now();
    if (link_->ping() == 0)
        return true;
    connectionLost();
    return ensureConnected();
}

void Recorder::serveRequests(bool connected)
{
    for (;;) {
        Request r;
        {
            std::lock_guard lock(mutex_);
            const std::uint64_t committed = spool_.committedTotal();
            const auto ready = std::find_if(requests_.begin(), requests_.end(), [&](const Request& q) {
                return q.kind == Request::kConnect || !connected || q.after <= committed;
            });
            if (ready == requests_.end())
                return;
            r = std::move(*ready);
            requests_.erase(ready);
        }
        DbAnswer a;
        if (r.kind == Request::kConnect) {
            a = tryTarget(r.target);
            connected = link_->isConnected();
        } else if (connected) {
            a = runQuery(r.statement);
            connected = link_->isConnected();
        } else {
            a.number = lastConnectError_;
            a.text = lastConnectText_;
        }
        answer(std::move(a), std::move(r.then));
    }
}

DbAnswer Recorder::runQuery(const std::string& statement)
{
    DbAnswer a;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ensureConnected())
            break;
        std::string message;
        a.number = link_->query(statement, message, a.rows);
        a.connected = true;
        a.text = a.number != 0 ? message : std::string();
        lastTraffic_ = std::chrono::steady_clock::now();
        if (!IsConnectionLoss(a.number)) {
            // A read leaves no transaction open behind it (and no snapshot for the next batch).
            link_->run("ROLLBACK", message);
            return a;
        }
        // A connection the server dropped (idled out, killed) is opened again once.
        connectionLost();
    }
    DbAnswer none;
    none.number = lastConnectError_ != 0 ? lastConnectError_ : a.number;
    none.text = lastConnectError_ != 0 ? lastConnectText_ : a.text;
    return none;
}

// Before the recorder ever had a connection, a failed attempt is the start of the one
// outage that lasts until the database answers: counted here, and neither counted nor
// told again when the recorder's own attempts fail too (the attempt's answer tells it).
void Recorder::firstConnectFailed()
{
    if (connectedOnce_ || outage_)
        return;
    outage_ = true;
    outages_.fetch_add(1);
}

DbAnswer Recorder::tryTarget(const DbTarget& target)
{
    DbAnswer a;
    std::string message;
    if (makeLink_) {
        std::unique_ptr<RecorderLink> trial = makeLink_();
        a.number = trial->connect(target, message);
        if (a.number != 0) {
            a.text = message;
            firstConnectFailed();
            return a;
        }
        std::unique_ptr<RecorderLink> old;
        {
            std::lock_guard lock(mutex_);
            old = std::move(link_);
            link_ = std::move(trial);
            target_ = target;
            configured_ = true;
            targetChanged_ = false;
        }
        old->close();
    } else {
        link_->close();
        counters_.connected = false;
        a.number = link_->connect(target, message);
        if (a.number != 0) {
            // The old target stays; the next round connects to it again.
            a.text = message;
            firstConnectFailed();
            return a;
        }
        std::lock_guard lock(mutex_);
        target_ = target;
        configured_ = true;
        targetChanged_ = false;
    }
    pauseMs_ = 0;
    a.connected = connectedNow();
    return a;
}

void Recorder::answer(DbAnswer a, DbAnswerHandler then)
{
    RecorderEvent e;
    e.kind = RecorderEvent::kAnswer;
    e.answer = std::move(a);
    e.then = std::move(then);
    post(std::move(e));
    {
        std::lock_guard lock(mutex_);
        --inFlight_;
    }
    idleCv_.notify_all();
}

void Recorder::pause(int ms)
{
    std::unique_lock lock(mutex_);
    workCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return abandon_ || targetChanged_; });
}

void Recorder::loop()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            seen = submitted_;
            if (abandon_ || (stopping_ && spool_.waitingRecords() == 0 && inFlight_ == 0))
                break;
        }
        const Step s = step();
        if (s == Step::kWorked)
            continue;
        spool_.sync();
        std::unique_lock lock(mutex_);
        if (s == Step::kAway) {
            const int ms = pauseMs_ > 0 ? pauseMs_ : options_.firstPauseMs;
            workCv_.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return abandon_ || targetChanged_ || !pings_.empty() || !requests_.empty(); });
        } else {
            // Idle: the spool reaches the disk at least once a second.
            sleeping_ = true;
            workCv_.wait_for(lock, std::chrono::seconds(1), [this, seen] {
                return abandon_ || stopping_ || submitted_ != seen || !pings_.empty() || !requests_.empty() ||
                       targetChanged_;
            });
            sleeping_ = false;
        }
    }
    spool_.sync();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    idleCv_.notify_all();
}

void Recorder::stop(int graceMs)
{
    if (!thread_.joinable())
        return;
    const auto endReader = [this] {
        {
            std::lock_guard lock(mutex_);
            readerEnds_ = true;
            if (second_)  // the recorder's thread has ended: nothing more is asked of it
                second_->interrupt();
        }
        readerCv_.notify_all();
        if (reader_.joinable())
            reader_.join();
        if (second_)
            second_->close();
    };
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        workCv_.notify_all();
        if (!idleCv_.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return done_; }))
            abandon_ = true;
    }
    workCv_.notify_all();
    {
        std::lock_guard lock(mutex_);
        if (abandon_)
            link_->interrupt();
    }
    thread_.join();
    link_->close();
    endReader();
}

// The recorder's thread is inside a transaction from here until transactionEnds(): what
// the operator asks meanwhile may go to the second connection.
void Recorder::transactionBegins()
{
    {
        std::lock_guard lock(mutex_);
        inTransaction_ = true;
        transactionSince_ = std::chrono::steady_clock::now();
    }
    readerCv_.notify_one();
}

void Recorder::transactionEnds()
{
    {
        std::lock_guard lock(mutex_);
        inTransaction_ = false;
    }
    readerCv_.notify_one();
}

// mutex_ held. Every ping, and the first request that may be answered now: the others
// stay for the recorder's thread should its transaction end meanwhile. next: when a read
// after records that still wait may go, if none may now.
bool Recorder::takeForSecond(std::vector<int>& pings, std::optional<Request>& request,
                             std::chrono::steady_clock::time_point& next)
{
    pings.swap(pings_);
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t committed = spool_.committedTotal();
    next = std::chrono::steady_clock::time_point::max();
    for (auto r = requests_.begin(); r != requests_.end(); ++r) {
        const auto at = r->asked + std::chrono::milliseconds(kUnreadHandOverMs);
        if (r->kind == Request::kConnect || r->after <= committed || now >= at) {
            request = std::move(*r);
            requests_.erase(r);
            break;
        }
        next = std::min(next, at);
    }
    return !pings.empty() || request;
}

// The reader thread: it sleeps until the recorder's thread has been inside one
// transaction for kHandOverMs with pings or requests waiting, answers them on the second
// connection, and closes that connection when the transaction is over.
void Recorder::readerLoop()
{
    std::unique_lock lock(mutex_);
    while (!readerEnds_ && !abandon_) {
        const bool asked = !pings_.empty() || !requests_.empty();
        if (!inTransaction_ || !asked) {
            if (!inTransaction_ && second_ && second_->isConnected()) {
                lock.unlock();
                second_->close();
                lock.lock();
                continue;
            }
            readerCv_.wait(lock);
            continue;
        }
        const auto handOver = transactionSince_ + std::chrono::milliseconds(kHandOverMs);
        if (std::chrono::steady_clock::now() < handOver) {
            readerCv_.wait_until(lock, handOver);
            continue;
        }
        std::vector<int> pings;
        std::optional<Request> request;
        std::chrono::steady_clock::time_point next;
        if (!takeForSecond(pings, request, next)) {
            readerCv_.wait_until(lock, next);
            continue;
        }
        lock.unlock();
        serveOnSecond(std::move(pings), std::move(request));
        lock.lock();
    }
}

// The second connection, opened when there is none, at most once per back-off pause;
// number and why: the last failed attempt's error.
bool Recorder::secondConnected(std::string& why, int& number)
{
    if (second_ && second_->isConnected())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (secondPauseMs_ > 0 && now < secondRetryAt_) {
        number = secondError_;
        why = secondErrorText_;
        return false;
    }
    DbTarget target;
    {
        std::lock_guard lock(mutex_);
        target = target_;
        if (!second_)
            second_ = makeLink_();
    }
    std::string message;
    const int r = second_->connect(target, message);
    if (r == 0) {
        secondPauseMs_ = 0;
        return true;
    }
    secondError_ = number = r;
    secondErrorText_ = why = message;
    secondPauseMs_ =
        secondPauseMs_ == 0 ? options_.firstPauseMs : std::min(secondPauseMs_ * 2, options_.longestPauseMs);
    secondRetryAt_ = now + std::chrono::milliseconds(secondPauseMs_);
    return false;
}

void Recorder::serveOnSecond(std::vector<int> pings, std::optional<Request> request)
{
    std::string why;
    int number = 0;
    for (const int tag : pings) {
        bool connected = secondConnected(why, number);
        int result = connected ? second_->ping() : 0;
        if (result != 0) {
            // Idled out by the server: the answer is the new connection's.
            second_->close();
            connected = secondConnected(why, number);
            result = connected ? second_->ping() : 0;
        }
        RecorderEvent e;
        e.kind = RecorderEvent::kPing;
        e.tag = tag;
        e.ping = PingResult{result, connected ? 0 : 1};
        post(std::move(e));
    }
    if (!pings.empty()) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= static_cast<int>(pings.size());
        }
        idleCv_.notify_all();
    }
    if (!request)
        return;
    DbAnswer a;
    if (request->kind == Request::kConnect) {
        // A trial on a new connection: when it answers it becomes the second connection,
        // and its target the recorder's (taken by the recorder's thread as a new target).
        std::unique_ptr<RecorderLink> trial = makeLink_();
        std::string message;
        a.number = trial->connect(request->target, message);
        if (a.number != 0) {
            a.text = message;
        } else {
            std::unique_ptr<RecorderLink> old;
            {
                std::lock_guard lock(mutex_);
                old = std::move(second_);
                second_ = std::move(trial);
                targetChanged_ = targetChanged_ || request->target.host != target_.host ||
                                 request->target.user != target_.user || request->target.password != target_.password;
                target_ = request->target;
                configured_ = true;
            }
            if (old)
                old->close();
            secondPauseMs_ = 0;
            a.connected = true;
            workCv_.notify_all();
        }
    } else {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!secondConnected(why, number)) {
                a = DbAnswer{};
                a.number = number;
                a.text = why;
                break;
            }
            std::string message;
            a.number = second_->query(request->statement, message, a.rows);
            a.connected = true;
            a.text = a.number != 0 ? message : std::string();
            if (!IsConnectionLoss(a.number)) {
                second_->run("ROLLBACK", message);
                break;
            }
            second_->close();
        }
        if (IsConnectionLoss(a.number))
            a.connected = false;  // lost twice: no connection could be had
        const std::uint64_t committed = spool_.committedTotal();
        if (a.connected && request->after > committed)
            a.unread = request->after - committed;
    }
    answer(std::move(a), std::move(request->then));
}

}  // namespace qel
