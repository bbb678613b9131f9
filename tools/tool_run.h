#pragma once
// What both tools need to run until they are told to stop: a flag that SIGINT and
// SIGTERM raise, and a steady millisecond clock for their deadlines.
#include <chrono>
#include <csignal>
#include <cstdint>

namespace qel::tools {

inline volatile std::sig_atomic_t gStop = 0;

inline void onStopSignal(int)
{
    gStop = 1;
}

// SIGINT and SIGTERM set gStop; the main loop ends at its next turn.
inline void catchStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

inline std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace qel::tools
