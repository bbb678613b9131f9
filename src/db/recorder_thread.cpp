// The recorder's own thread: its rounds of work (connect, pings, the operator's requests,
// one transaction: see recorder_batch.cpp) and its connection.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "db/recorder.h"
#include "db/sql_text.h"

namespace qel {

void Recorder::post(std::optional<RecorderEvent> e)
{
    if (e)
        shared_.post(std::move(*e));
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
        std::lock_guard lock(shared_.mutex);
        if (!shared_.configured)
            return false;
        target = shared_.target;
        shared_.targetChanged = false;
    }
    std::string message;
    const int number = link_->connect(target, message);
    if (number != 0) {
        post(watch_.connectFailed(number, message, spool_.waitingRecords()));
        return false;
    }
    watch_.connectAnswered();
    return connectedNow();
}

// A new connection is in place: what committed before is skipped (a commit whose answer
// was lost must not run again), and the end of an outage is told.
bool Recorder::connectedNow()
{
    watch_.traffic();
    readTables();
    std::string message;
    std::string seq;
    const int r = watermark_.read(*link_, seq, message);
    if (r == 0) {
        if (!seq.empty() && spool_.skipCommittedThrough(std::strtoull(seq.c_str(), nullptr, 10)) > 0)
            watch_.waitMoved();  // they had committed after all
        watermark_.commitRead(*link_, message);
    } else if (IsConnectionLoss(r)) {
        link_->close();
        watch_.lostOnArrival(r, message);
        return false;
    } else {
        if (watermark_.firstRefusal())
            shared_.post(RejectedEvent(r, message, "recorder_seq"));
        link_->run("ROLLBACK", message);
    }
    counters_.connected = true;
    post(watch_.connected(spool_.waitingRecords()));
    return true;
}

Recorder::Step Recorder::step()
{
    {
        std::lock_guard lock(shared_.mutex);
        if (shared_.targetChanged && link_->isConnected()) {
            link_->close();
            counters_.connected = false;
        }
    }
    const std::vector<int> pings = reads_.takePings();
    bool connected = ensureConnected();
    reads_.answerPings(pings, [this, &connected] {
        return PingReopening(
            connected, [this] { return link_->ping(); },
            [this] {
                // Dropped by the server while idle: the answer is the new connection's.
                connectionLost();
                return ensureConnected();
            });
    });
    if (!pings.empty())
        watch_.traffic();
    if (connected && watch_.idlePingDue())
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
    watch_.traffic();
    if (link_->ping() == 0)
        return true;
    connectionLost();
    return ensureConnected();
}

void Recorder::serveRequests(bool connected)
{
    while (std::optional<OperatorRequest> r = reads_.takeReady(connected)) {
        DbAnswer a;
        if (r->kind == OperatorRequest::kConnect) {
            a = tryTarget(r->target);
            connected = link_->isConnected();
        } else if (connected) {
            a = runQuery(r->statement);
            connected = link_->isConnected();
        } else {
            a.number = watch_.lastError();
            a.text = watch_.lastErrorText();
        }
        reads_.answer(std::move(a), std::move(r->then));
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
        watch_.traffic();
        if (!IsConnectionLoss(a.number)) {
            // A read leaves no transaction open behind it (and no snapshot for the next batch).
            link_->run("ROLLBACK", message);
            return a;
        }
        // A connection the server dropped (idled out, killed) is opened again once.
        connectionLost();
    }
    DbAnswer none;
    none.number = watch_.lastError() != 0 ? watch_.lastError() : a.number;
    none.text = watch_.lastError() != 0 ? watch_.lastErrorText() : a.text;
    return none;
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
            watch_.firstConnectFailed();
            return a;
        }
        std::unique_ptr<RecorderLink> old;
        {
            std::lock_guard lock(shared_.mutex);
            old = std::move(link_);
            link_ = std::move(trial);
            shared_.target = target;
            shared_.configured = true;
            shared_.targetChanged = false;
        }
        old->close();
    } else {
        link_->close();
        counters_.connected = false;
        a.number = link_->connect(target, message);
        if (a.number != 0) {
            // The old target stays; the next round connects to it again.
            a.text = message;
            watch_.firstConnectFailed();
            return a;
        }
        std::lock_guard lock(shared_.mutex);
        shared_.target = target;
        shared_.configured = true;
        shared_.targetChanged = false;
    }
    watch_.connectAnswered();
    a.connected = connectedNow();
    return a;
}

void Recorder::pause(int ms)
{
    std::unique_lock lock(shared_.mutex);
    shared_.workCv.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return shared_.abandon || shared_.targetChanged; });
}

void Recorder::loop()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::lock_guard lock(shared_.mutex);
            seen = submitted_;
            if (shared_.abandon || (shared_.stopping && spool_.waitingRecords() == 0 && reads_.inFlight() == 0))
                break;
        }
        const Step s = step();
        if (s == Step::kWorked)
            continue;
        spool_.sync();
        std::unique_lock lock(shared_.mutex);
        if (s == Step::kAway) {
            const int ms = watch_.pauseMs() > 0 ? watch_.pauseMs() : options_.firstPauseMs;
            shared_.workCv.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return shared_.abandon || shared_.targetChanged || reads_.waiting(); });
        } else {
            // Idle: the spool reaches the disk at least once a second.
            sleeping_ = true;
            shared_.workCv.wait_for(lock, std::chrono::seconds(1), [this, seen] {
                return shared_.abandon || shared_.stopping || submitted_ != seen || reads_.waiting() ||
                       shared_.targetChanged;
            });
            sleeping_ = false;
        }
    }
    spool_.sync();
    {
        std::lock_guard lock(shared_.mutex);
        shared_.done = true;
    }
    shared_.idleCv.notify_all();
}

}  // namespace qel
