/*
 * Keeps two separate counts of successful database pings, one for the timer and one for the manual
 * button, and writes the latest result with its count as text into the service view. Every timer
 * ping also advances an hour counter, and every kPingsPerHour timer pings the timer count goes to
 * the event log.
 */
#include "network/db_ping_figures.h"

#include <cstdio>

#include "common/sinks.h"
#include "common/views.h"

namespace qel {

namespace {

bool succeeded(const PingResult& r)
{
    // A ping counts as successful only when both the result and the fault flag are zero; any other
    // result is still shown, but not counted.
    return r.result == 0 && r.fault == 0;
}
}  // namespace

DbPingFigures::DbPingFigures(Views& views, EventLog& log) : views_(views), log_(log) {}

void DbPingFigures::show(const PingResult& r, int count)
{
    // A failed ping shows its result and fault flag as they are.
    char text[64];
    // Result and fault are printed in hex and the count in decimal, so result 0, fault 0 and count
    // 7 give "0 0  7".
    std::snprintf(text, sizeof text, "%X %X  %d", static_cast<unsigned>(r.result), static_cast<unsigned>(r.fault),
                  count);
    views_.service.lastPingText = text;
}

void DbPingFigures::onTimerPing(const PingResult& r)
{
    if (succeeded(r))
        ++successfulPings;
    show(r, successfulPings);
    // Failed pings advance the hour counter too, so the log entry follows every sixth timer ping
    // whatever its outcome.
    if (++hourCounter >= kPingsPerHour) {
        hourCounter = 0;
        char text[32];
        std::snprintf(text, sizeof text, "kPING=%d", successfulPings);
        log_.WriteLog(text);
    }
}

void DbPingFigures::onManualPing(const PingResult& r)
{
    if (succeeded(r))
        ++manualPings;
    show(r, manualPings);
}

}  // namespace qel
