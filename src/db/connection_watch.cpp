/*
 * Tracks the recorder connection's outages, back-off, idle pings and commit stalls, turning them
 * into operator events. The recorder thread reports connects, losses and spool moves; watch() on
 * the main thread compares the shared atomics with what it last saw to time the wait.
 * PingReopening pings with one reconnect.
 */
#include "db/connection_watch.h"

#include <algorithm>

namespace qel {

ConnectionWatch::ConnectionWatch(int firstPauseMs, int longestPauseMs, int idlePingMs)
    : firstPauseMs_(firstPauseMs),
      longestPauseMs_(longestPauseMs),
      idlePingMs_(idlePingMs)
{
}

std::optional<RecorderEvent> ConnectionWatch::connectFailed(int number, const std::string& message,
                                                            std::uint64_t waiting)
{
    std::optional<RecorderEvent> lost = hostLost(number, message, waiting);
    // The back-off doubles up to the longest pause: with 500 and 8000 the pauses go 500, 1000,
    // 2000, 4000, 8000, 8000, until connectAnswered() sets 0 again.
    pauseMs_ = pauseMs_ == 0 ? firstPauseMs_ : std::min(pauseMs_ * 2, longestPauseMs_);
    return lost;
}

std::optional<RecorderEvent> ConnectionWatch::hostLost(int number, const std::string& message, std::uint64_t waiting)
{
    lastError_ = number;
    lastErrorText_ = message;
    std::optional<RecorderEvent> lost;
    // Only the first loss of an outage yields kLost and counts; later failures only update the
    // last error until connected() ends the outage.
    if (!outage_) {
        outage_ = true;
        outages_.fetch_add(1);
        working_ = 0;  // no longer a wait for a commit: the outage is told
        RecorderEvent e;
        e.kind = RecorderEvent::kLost;
        e.number = number;
        e.text = message;
        e.count = waiting;
        lost = std::move(e);
    }
    return lost;
}

void ConnectionWatch::lostOnArrival(int number, const std::string& message)
{
    lastError_ = number;
    lastErrorText_ = message;
}

std::optional<RecorderEvent> ConnectionWatch::connected(std::uint64_t waiting, const std::string& host)
{
    // The first connection after a start with records left in the spool ends an outage
    // too: the one the server was away for.
    const bool leftOver = !connectedOnce_ && waitingAtOpen_ > 0;
    connectedOnce_ = true;
    if (!outage_ && !leftOver)
        return std::nullopt;
    outage_ = false;
    RecorderEvent e;
    e.kind = RecorderEvent::kBack;
    e.count = waiting;
    e.label = host;
    return e;
}

void ConnectionWatch::firstConnectFailed()
{
    if (connectedOnce_ || outage_)
        return;
    outage_ = true;
    outages_.fetch_add(1);
}

bool ConnectionWatch::idlePingDue() const
{
    return std::chrono::steady_clock::now() - lastTraffic_ >= std::chrono::milliseconds(idlePingMs_);
}

void ConnectionWatch::waitBegins()
{
    // A wait keeps its number over repeated calls until waitMoved() clears it, so retries of the
    // same records stay one wait.
    if (working_ == 0)
        working_ = ++waits_;
}

void ConnectionWatch::waitMoved()
{
    // moved_ before working_: see watch().
    moved_.fetch_add(1);
    working_ = 0;
}

std::vector<RecorderEvent> ConnectionWatch::watch(std::int64_t nowMs)
{
    // The order of the thread's stores (moved_ before working_) makes a changed wait
    // seen here come with its move.
    std::vector<RecorderEvent> told;
    const std::uint64_t working = working_.load();
    // A new wait number restarts the clock; the same number seen again keeps measuring from when
    // it first appeared.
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
            told.push_back(std::move(e));
        }
    }
    const std::int64_t waited = working != 0 ? nowMs - watchedSinceMs_ : 0;
    waitMs_ = waited;
    // Example: a wait first seen at 1000 ms and checked at 22000 ms has waited 21000 > 20000, so
    // kStalled is told with count 21.
    if (!stalled_ && working != 0 && waited > kStallMs) {
        stalled_ = true;
        stalledWait_ = working;
        stalledSinceMs_ = watchedSinceMs_;
        movedAtStall_ = moved_.load();
        outagesAtStall_ = outages_.load();
        RecorderEvent e;
        e.kind = RecorderEvent::kStalled;
        e.count = static_cast<std::uint64_t>(waited / 1000);
        told.push_back(std::move(e));
    }
    return told;
}

PingResult PingReopening(bool& connected, const std::function<int()>& ping, const std::function<bool()>& reopen)
{
    // Without a connection nothing is pinged or reopened: the answer is result 0 with the second
    // field 1.
    int result = connected ? ping() : 0;
    if (result != 0) {
        connected = reopen();
        result = connected ? ping() : 0;
    }
    return PingResult{result, connected ? 0 : 1};
}

}  // namespace qel
