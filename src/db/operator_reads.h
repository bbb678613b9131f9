#pragma once
// The queue of the operator's reads, pings and connection tests. The recorder's thread
// answers them between its transactions, on its own connection. While it is held inside
// a transaction (a lock another session holds: each attempt may wait
// innodb_lock_wait_timeout inside one statement) for longer than kHandOverMs, the reader
// thread answers them instead, on a second connection with the same login, opened on use
// (with the same back-off) and closed once the transaction is over. A read after records
// that still wait is given kUnreadHandOverMs for them to commit; then it reads what has
// committed and says how many it could not see (DbAnswer::unread).
//
// The queue lives under the recorder's one mutex (RecorderShared), so that the recorder's
// waits see it together with its own state.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/recorder_events.h"
#include "db/recorder_link.h"
#include "db/recorder_shared.h"
#include "db/spool.h"

namespace qel {

struct OperatorRequest {
    enum Kind { kQuery, kConnect } kind = kQuery;
    std::string statement;
    DbTarget target;
    std::uint64_t after = 0;  // the spool's committed total a query waits for
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
    DbAnswerHandler then;
};

class OperatorReads {
public:
    using LinkFactory = std::function<std::unique_ptr<RecorderLink>()>;
    // makeLink: the second connection's maker (empty: no reader thread, no second
    // connection). firstPauseMs, longestPauseMs: its back-off.
    OperatorReads(RecorderShared& shared, const Spool& spool, const LinkFactory& makeLink, int firstPauseMs,
                  int longestPauseMs);
    ~OperatorReads();
    OperatorReads(const OperatorReads&) = delete;
    OperatorReads& operator=(const OperatorReads&) = delete;

    // How long the recorder's thread may be inside one transaction before the second
    // connection answers the operator instead.
    static constexpr int kHandOverMs = 200;
    static constexpr int kUnreadHandOverMs = 500;

    // Main thread: asked, and both threads woken.
    void askPing(int tag);
    void ask(OperatorRequest request);

    // With the shared mutex held: something waits; how many are not answered yet.
    bool waiting() const { return !pings_.empty() || !requests_.empty(); }
    int inFlight() const { return inFlight_; }

    // The recorder's thread: every ping asked, and the first request it may answer now
    // (connected: a query waits for the records it asked after only on a connection).
    std::vector<int> takePings();
    std::optional<OperatorRequest> takeReady(bool connected);
    // Either thread: each tag answered with pingOnce() as a kPing event; a request's answer
    // as a kAnswer event.
    void answerPings(const std::vector<int>& tags, const std::function<PingResult()>& pingOnce);
    void answer(DbAnswer a, DbAnswerHandler then);
    // The recorder's thread is inside a transaction from transactionBegins() until
    // transactionEnds(): what the operator asks meanwhile may go to the second connection.
    void transactionBegins();
    void transactionEnds();

    // The reader thread (only with a link maker). stop() ends it once the recorder's
    // thread has ended, breaking off a statement in progress, and closes the connection.
    void start();
    void stop();

private:
    void readerLoop();
    bool takeForSecond(std::vector<int>& pings, std::optional<OperatorRequest>& request,
                       std::chrono::steady_clock::time_point& next);
    void serveOnSecond(std::vector<int> pings, std::optional<OperatorRequest> request);
    DbAnswer connectOnSecond(const DbTarget& target);
    DbAnswer queryOnSecond(const OperatorRequest& request);
    bool secondConnected(std::string& why, int& number);

    RecorderShared& shared_;
    const Spool& spool_;
    const LinkFactory& makeLink_;
    const int firstPauseMs_, longestPauseMs_;

    // Under shared_.mutex.
    std::vector<int> pings_;
    std::deque<OperatorRequest> requests_;
    int inFlight_ = 0;  // pings and requests asked for and not yet answered
    bool inTransaction_ = false;
    std::chrono::steady_clock::time_point transactionSince_;
    bool readerEnds_ = false;

    // The second connection, made on use by makeLink_ and used by the reader thread only;
    // swapped and interrupted under shared_.mutex.
    std::unique_ptr<RecorderLink> second_;
    std::thread reader_;
    std::condition_variable readerCv_;  // a transaction begins or ends, a request, stop
    // The second connection's back-off (reader thread only).
    int secondPauseMs_ = 0;
    std::chrono::steady_clock::time_point secondRetryAt_;
    int secondError_ = 0;
    std::string secondErrorText_;
};

}  // namespace qel
