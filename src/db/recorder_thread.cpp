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
// With several hosts the loss is an outage told at once, and that connect goes to the next
// host: the node may be gone (killed, frozen, outside the cluster's primary component).
void Recorder::connectionLost(int number, const std::string& message)
{
    link_->close();
    counters_.connected = false;
    if (hostCount_ > 1) {
        post(watch_.hostLost(number != 0 ? number : 2013, message.empty() ? "Lost connection" : message,
                             spool_.waitingRecords()));
        hostIndex_ = (hostIndex_ + 1) % hostCount_;
    }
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
        if (shared_.targetChanged)
            hostIndex_ = 0;
        target = shared_.target;
        shared_.targetChanged = false;
    }
    const std::vector<DbHost> hosts = HostsOf(target);
    hostCount_ = hosts.size();
    if (hostIndex_ >= hostCount_)
        hostIndex_ = 0;
    const DbHost at = hosts[hostIndex_];
    std::string message;
    const int number = link_->connect(AtHost(target, at), message);
    if (number != 0) {
        post(watch_.connectFailed(number, message, spool_.waitingRecords()));
        hostIndex_ = (hostIndex_ + 1) % hostCount_;
        return false;
    }
    watch_.connectAnswered();
    if (connectedNow(at, !target.hosts.empty()))
        return true;
    hostIndex_ = (hostIndex_ + 1) % hostCount_;
    return false;
}

// A new connection is in place: what committed before is skipped (a commit whose answer
// was lost must not run again), and the end of an outage is told. at: where it went;
// listed: the target has a host list (the host is told).
bool Recorder::connectedNow(const DbHost& at, bool listed)
{
    watch_.traffic();
    readTables();
    std::string message;
    std::string seq;
    // Read on this connection's node: after a move to another node of a cluster, the
    // watermark there says whether the last transaction on the old one committed.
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
    const std::string told = listed ? DbHostText(at) : std::string();
    bool moved = false;
    {
        std::lock_guard lock(shared_.mutex);
        moved = listed && (!shared_.hasAt || !(shared_.at == at));
        shared_.at = at;
        shared_.hasAt = true;
    }
    post(watch_.connected(spool_.waitingRecords(), told));
    if (moved) {
        RecorderEvent e;
        e.kind = RecorderEvent::kHost;
        e.label = told;
        shared_.post(std::move(e));
    }
    return true;
}

Recorder::Step Recorder::step()
{
    {
        std::lock_guard lock(shared_.mutex);
        if (shared_.targetChanged && link_->isConnected()) {
            link_->close();
            counters_.connected = false;
            hostIndex_ = 0;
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
    if (const int r = link_->ping(); r == 0)
        return true;
    connectionLost(2013, "no answer to a ping");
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
        connectionLost(a.number, a.text);
    }
    DbAnswer none;
    none.number = watch_.lastError() != 0 ? watch_.lastError() : a.number;
    none.text = watch_.lastError() != 0 ? watch_.lastErrorText() : a.text;
    return none;
}

// A trial connect to target, host after host in its order until one answers (the start-up's
// attempt, the operator's test). The first that answers becomes the recorder's connection;
// when none does, everything stays as it was and the answer is the last host's error.
DbAnswer Recorder::tryTarget(const DbTarget& target)
{
    DbAnswer a;
    std::string message;
    const std::vector<DbHost> hosts = HostsOf(target);
    std::size_t answered = 0;
    for (; answered < hosts.size(); ++answered) {
        const DbTarget at = AtHost(target, hosts[answered]);
        if (makeLink_) {
            std::unique_ptr<RecorderLink> trial = makeLink_();
            a.number = trial->connect(at, message);
            if (a.number != 0) {
                a.text = message;
                continue;
            }
            std::unique_ptr<RecorderLink> old;
            {
                std::lock_guard lock(shared_.mutex);
                old = std::move(link_);
                link_ = std::move(trial);
            }
            old->close();
        } else {
            link_->close();
            counters_.connected = false;
            a.number = link_->connect(at, message);
            if (a.number != 0) {
                // The old target stays; the next round connects to it again.
                a.text = message;
                continue;
            }
        }
        break;
    }
    if (answered == hosts.size()) {
        watch_.firstConnectFailed();
        return a;
    }
    {
        std::lock_guard lock(shared_.mutex);
        shared_.target = target;
        shared_.configured = true;
        shared_.targetChanged = false;
    }
    hostIndex_ = answered;
    hostCount_ = hosts.size();
    watch_.connectAnswered();
    a.connected = connectedNow(hosts[answered], !target.hosts.empty());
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
