#include "db/operator_reads.h"

#include <algorithm>

#include "db/connection_watch.h"

namespace qel {

OperatorReads::OperatorReads(RecorderShared& shared, const Spool& spool, const LinkFactory& makeLink, int firstPauseMs,
                             int longestPauseMs)
    : shared_(shared),
      spool_(spool),
      makeLink_(makeLink),
      firstPauseMs_(firstPauseMs),
      longestPauseMs_(longestPauseMs)
{
}

OperatorReads::~OperatorReads()
{
    if (reader_.joinable())
        stop();
}

void OperatorReads::askPing(int tag)
{
    {
        std::lock_guard lock(shared_.mutex);
        pings_.push_back(tag);
        ++inFlight_;
    }
    shared_.workCv.notify_one();
    readerCv_.notify_one();
}

void OperatorReads::ask(OperatorRequest request)
{
    {
        std::lock_guard lock(shared_.mutex);
        requests_.push_back(std::move(request));
        ++inFlight_;
    }
    shared_.workCv.notify_one();
    readerCv_.notify_one();
}

std::vector<int> OperatorReads::takePings()
{
    std::vector<int> pings;
    std::lock_guard lock(shared_.mutex);
    pings.swap(pings_);
    return pings;
}

std::optional<OperatorRequest> OperatorReads::takeReady(bool connected)
{
    std::lock_guard lock(shared_.mutex);
    const std::uint64_t committed = spool_.committedTotal();
    const auto ready = std::find_if(requests_.begin(), requests_.end(), [&](const OperatorRequest& q) {
        return q.kind == OperatorRequest::kConnect || !connected || q.after <= committed;
    });
    if (ready == requests_.end())
        return std::nullopt;
    OperatorRequest r = std::move(*ready);
    requests_.erase(ready);
    return r;
}

void OperatorReads::answerPings(const std::vector<int>& tags, const std::function<PingResult()>& pingOnce)
{
    for (const int tag : tags) {
        RecorderEvent e;
        e.kind = RecorderEvent::kPing;
        e.tag = tag;
        e.ping = pingOnce();
        shared_.post(std::move(e));
    }
    if (tags.empty())
        return;
    {
        std::lock_guard lock(shared_.mutex);
        inFlight_ -= static_cast<int>(tags.size());
    }
    shared_.idleCv.notify_all();
}

void OperatorReads::answer(DbAnswer a, DbAnswerHandler then)
{
    RecorderEvent e;
    e.kind = RecorderEvent::kAnswer;
    e.answer = std::move(a);
    e.then = std::move(then);
    shared_.post(std::move(e));
    {
        std::lock_guard lock(shared_.mutex);
        --inFlight_;
    }
    shared_.idleCv.notify_all();
}

void OperatorReads::transactionBegins()
{
    {
        std::lock_guard lock(shared_.mutex);
        inTransaction_ = true;
        transactionSince_ = std::chrono::steady_clock::now();
    }
    readerCv_.notify_one();
}

void OperatorReads::transactionEnds()
{
    {
        std::lock_guard lock(shared_.mutex);
        inTransaction_ = false;
    }
    readerCv_.notify_one();
}

void OperatorReads::start()
{
    if (makeLink_ && !reader_.joinable())
        reader_ = std::thread([this] { readerLoop(); });
}

void OperatorReads::stop()
{
    {
        std::lock_guard lock(shared_.mutex);
        readerEnds_ = true;
        if (second_)  // the recorder's thread has ended: nothing more is asked of it
            second_->interrupt();
    }
    readerCv_.notify_all();
    if (reader_.joinable())
        reader_.join();
    if (second_)
        second_->close();
}

// shared_.mutex held. Every ping, and the first request that may be answered now: the
// others stay for the recorder's thread should its transaction end meanwhile. next: when a
// read after records that still wait may go, if none may now.
bool OperatorReads::takeForSecond(std::vector<int>& pings, std::optional<OperatorRequest>& request,
                                  std::chrono::steady_clock::time_point& next)
{
    pings.swap(pings_);
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t committed = spool_.committedTotal();
    next = std::chrono::steady_clock::time_point::max();
    for (auto r = requests_.begin(); r != requests_.end(); ++r) {
        const auto at = r->asked + std::chrono::milliseconds(kUnreadHandOverMs);
        if (r->kind == OperatorRequest::kConnect || r->after <= committed || now >= at) {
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
void OperatorReads::readerLoop()
{
    std::unique_lock lock(shared_.mutex);
    while (!readerEnds_ && !shared_.abandon) {
        if (!inTransaction_ || !waiting()) {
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
        std::optional<OperatorRequest> request;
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
bool OperatorReads::secondConnected(std::string& why, int& number)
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
        std::lock_guard lock(shared_.mutex);
        // Where the recorder's connection went last: with several hosts, a node that answers.
        target = AtHost(shared_.target, shared_.hasAt ? shared_.at : HostsOf(shared_.target).front());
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
    secondPauseMs_ = secondPauseMs_ == 0 ? firstPauseMs_ : std::min(secondPauseMs_ * 2, longestPauseMs_);
    secondRetryAt_ = now + std::chrono::milliseconds(secondPauseMs_);
    return false;
}

void OperatorReads::serveOnSecond(std::vector<int> pings, std::optional<OperatorRequest> request)
{
    std::string why;
    int number = 0;
    answerPings(pings, [&] {
        bool connected = secondConnected(why, number);
        return PingReopening(
            connected, [&] { return second_->ping(); },
            [&] {
                // Idled out by the server: the answer is the new connection's.
                second_->close();
                return secondConnected(why, number);
            });
    });
    if (!request)
        return;
    DbAnswer a =
        request->kind == OperatorRequest::kConnect ? connectOnSecond(request->target) : queryOnSecond(*request);
    answer(std::move(a), std::move(request->then));
}

// A trial on a new connection: when it answers it becomes the second connection, and its
// target the recorder's (taken by the recorder's thread as a new target).
DbAnswer OperatorReads::connectOnSecond(const DbTarget& target)
{
    DbAnswer a;
    std::unique_ptr<RecorderLink> trial = makeLink_();
    std::string message;
    a.number = trial->connect(target, message);
    if (a.number != 0) {
        a.text = message;
        return a;
    }
    std::unique_ptr<RecorderLink> old;
    {
        std::lock_guard lock(shared_.mutex);
        old = std::move(second_);
        second_ = std::move(trial);
        shared_.targetChanged = shared_.targetChanged || shared_.otherLogin(target);
        shared_.target = target;
        shared_.configured = true;
    }
    if (old)
        old->close();
    secondPauseMs_ = 0;
    a.connected = true;
    shared_.workCv.notify_all();
    return a;
}

DbAnswer OperatorReads::queryOnSecond(const OperatorRequest& request)
{
    DbAnswer a;
    std::string why;
    int number = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!secondConnected(why, number)) {
            a = DbAnswer{};
            a.number = number;
            a.text = why;
            break;
        }
        std::string message;
        a.number = second_->query(request.statement, message, a.rows);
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
    if (a.connected && request.after > committed)
        a.unread = request.after - committed;
    return a;
}

}  // namespace qel
