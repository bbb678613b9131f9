#pragma once
// How the recorder's connection is doing, as the operator is told it:
// - the outage: kLost when a connect fails and none was lost before, kBack when the
//   database answers again (or first, after a start with records left in the spool), and
//   the back-off between the connect attempts meanwhile;
// - the idle ping: a connection with nothing to do for idlePingMs is pinged, so that a
//   database that went away is noticed (and its return) while nothing is written;
// - the stall watch: how long the records at the head of the spool have waited for their
//   commit, through retries and quiet reconnects, measured from the main thread because
//   the recorder's thread may be waiting inside a statement.
// The recorder's thread tells it what happens; the main thread calls watch() and reads
// the figures. It sends nothing itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/recorder_events.h"

namespace qel {

class ConnectionWatch {
public:
    ConnectionWatch(int firstPauseMs, int longestPauseMs, int idlePingMs);

    // A transaction that waits this long for the database (a lock another session holds)
    // is told, and so is its end.
    static constexpr std::int64_t kStallMs = 20000;

    // Recorder's thread: the outage.
    // The spool held this many records at open: the first connection ends the outage the
    // server was away for.
    void opened(std::uint64_t waitingAtOpen) { waitingAtOpen_ = waitingAtOpen; }
    // A connect failed (waiting: records in the spool): kLost when it starts an outage.
    std::optional<RecorderEvent> connectFailed(int number, const std::string& message, std::uint64_t waiting);
    // With several hosts, a connection lost is an outage at once (the recorder goes on at the
    // next host, and the move is told): kLost when it starts one. The back-off stays.
    std::optional<RecorderEvent> hostLost(int number, const std::string& message, std::uint64_t waiting);
    // A connect answered: the back-off starts over.
    void connectAnswered() { pauseMs_ = 0; }
    // The new connection was lost before it could be used: its error is the last one.
    void lostOnArrival(int number, const std::string& message);
    // The connection is in place (host: where, as told; empty with one host only): kBack
    // when it ends an outage, its label the host.
    std::optional<RecorderEvent> connected(std::uint64_t waiting, const std::string& host = std::string());
    // Before the recorder ever had a connection, a failed attempt (an operator's test) is the
    // start of the one outage that lasts until the database answers: counted here, and
    // neither counted nor told again when the recorder's own attempts fail too (the
    // attempt's answer tells it).
    void firstConnectFailed();
    int pauseMs() const { return pauseMs_; }
    int lastError() const { return lastError_; }
    const std::string& lastErrorText() const { return lastErrorText_; }

    // Recorder's thread: the idle ping.
    void traffic() { lastTraffic_ = std::chrono::steady_clock::now(); }
    bool idlePingDue() const;

    // Recorder's thread: the wait for a commit. The same records may come again after a
    // lost connection: still the same wait.
    void waitBegins();
    // The head of the spool moved on (a commit, or records found committed).
    void waitMoved();

    // Main thread, from a periodic tick (nowMs: a steady clock): kStalled once the wait is
    // longer than kStallMs, and kMoving at the first call after it committed. An outage
    // ends the wait untold (kLost says it).
    std::vector<RecorderEvent> watch(std::int64_t nowMs);

    // Any thread.
    std::uint64_t outages() const { return outages_.load(); }
    bool stalled() const { return stalled_.load(); }
    std::int64_t waitMs() const { return waitMs_.load(); }

private:
    const int firstPauseMs_, longestPauseMs_, idlePingMs_;

    // The recorder's thread's own.
    bool outage_ = false;
    int pauseMs_ = 0;
    bool connectedOnce_ = false;       // a connection has been had since the start
    std::uint64_t waitingAtOpen_ = 0;  // records the spool held from before the start
    int lastError_ = 0;
    std::string lastErrorText_;
    std::chrono::steady_clock::time_point lastTraffic_ = std::chrono::steady_clock::now();
    std::uint64_t waits_ = 0;

    // The wait for a commit: the thread numbers each (working_, 0 while none) and counts
    // the times the head of the spool moved on; watch() measures on the main thread.
    std::atomic<std::uint64_t> working_{0}, moved_{0}, outages_{0};
    std::uint64_t watched_ = 0, stalledWait_ = 0, movedAtStall_ = 0, outagesAtStall_ = 0;
    std::int64_t watchedSinceMs_ = 0, stalledSinceMs_ = 0;
    std::atomic<bool> stalled_{false};
    std::atomic<std::int64_t> waitMs_{0};
};

// One ping's answer. connected: whether a connection is there (and afterwards, whether
// one was). A connection that fails the ping (dropped by the server while idle) is opened
// again once through reopen, and the answer is the new connection's.
PingResult PingReopening(bool& connected, const std::function<int()>& ping, const std::function<bool()>& reopen);

}  // namespace qel
