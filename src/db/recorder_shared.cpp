/*
 * Queues events for the main thread under the shared mutex. wake is called outside the lock and
 * only when the queue goes from empty to non-empty, so a burst of posts wakes the main thread once
 * until take() swaps the queue out empty.
 */
#include "db/recorder_shared.h"

namespace qel {

void RecorderShared::post(RecorderEvent e)
{
    bool first = false;
    {
        std::lock_guard lock(mutex);
        first = events_.empty();
        events_.push_back(std::move(e));
    }
    if (first && wake)
        wake();
}

void RecorderShared::post(std::vector<RecorderEvent>& events)
{
    if (events.empty())
        return;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        first = events_.empty();
        for (RecorderEvent& e : events)
            events_.push_back(std::move(e));
    }
    events.clear();
    if (first && wake)
        wake();
}

std::vector<RecorderEvent> RecorderShared::take()
{
    std::lock_guard lock(mutex);
    std::vector<RecorderEvent> out;
    out.swap(events_);
    return out;
}

}  // namespace qel
