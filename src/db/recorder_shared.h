#pragma once
// What the recorder's two threads and the main thread share, under one mutex: where to
// connect, the wake-ups, the stop, and the events that wait for the main thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "db/recorder_events.h"
#include "db/recorder_link.h"

namespace qel {

struct RecorderShared {
    // wake: called when events are waiting and none were before (see Recorder::wake).
    explicit RecorderShared(const std::function<void()>& wakeUp) : wake(wakeUp) {}

    // Events for the main thread, taken by take().
    void post(RecorderEvent e);
    void post(std::vector<RecorderEvent>& events);
    std::vector<RecorderEvent> take();
    // mutex held: t is another login than the target in place.
    bool otherLogin(const DbTarget& t) const
    {
        return t.host != target.host || t.port != target.port || t.hosts != target.hosts || t.user != target.user ||
               t.password != target.password;
    }

    mutable std::mutex mutex;
    std::condition_variable workCv;  // new work, configuration, stop
    std::condition_variable idleCv;  // a commit or an answer, for waitIdle
    DbTarget target;
    // The host the recorder's connection went to last (the second connection goes there
    // too); at is false before the first.
    DbHost at;
    bool hasAt = false;
    bool configured = false;
    bool targetChanged = false;
    bool stopping = false;
    bool abandon = false;
    bool done = false;

private:
    const std::function<void()>& wake;
    std::vector<RecorderEvent> events_;
};

}  // namespace qel
