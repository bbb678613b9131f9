#pragma once
// The database ping of the service window: every ten minutes (and on demand) the server
// asks whether the database still answers, counts the answers and logs the count once an
// hour. Making the ping is the caller's business (it may come back later from elsewhere);
// this part takes its result.
#include "common/db_status.h"

namespace qel {

class EventLog;
struct Views;

class DbPingFigures {
public:
    // The ten-minute ping, and how many of them make the hour the count is logged for.
    static constexpr int kPingPeriodMs = 600000;
    static constexpr int kPingsPerHour = 3600000 / kPingPeriodMs;
    static_assert(kPingsPerHour * kPingPeriodMs == 3600000, "the pings fill the hour");

    DbPingFigures(Views& views, EventLog& log);

    // The result of the ten-minute ping: counted when the database answered, shown as
    // the last ping in the service window, and every sixth time the count goes to the
    // event log.
    void onTimerPing(const PingResult& r);
    // The result of the PING button: its own count, shown the same way, never logged.
    void onManualPing(const PingResult& r);

    int successfulPings = 0;  // successful ten-minute pings since start
    int manualPings = 0;      // successful PING-button pings since start
    int hourCounter = 0;      // ten-minute pings since the last "kPING=%d" entry, 0..5

private:
    void show(const PingResult& r, int count);

    Views& views_;
    EventLog& log_;
};

}  // namespace qel
