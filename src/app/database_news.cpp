/*
 * Drains the events the recorder has queued and turns each into reports: error-sink entries,
 * service-list lines, event-log lines and calls to the owner's hooks. deliver takes all pending
 * events in one call and dispatches them by kind. lost, away and connectAnswered share tried_,
 * awayWhy_, awaySinceMs_ and lastOutage_, which facts() turns into the last error, the
 * disconnected time and the last outage. Refusals pass through refusals_. Repeats it holds back
 * are reported later as per-minute counts.
 */
#include "app/database_news.h"

#include <cstdio>

#include "common/cp1251.h"
#include "db/mariadb_connection.h"

namespace qel {

DatabaseNews::DatabaseNews(Parts parts, Hooks hooks)
    : p_(parts),
      hooks_(std::move(hooks)),
      awaySinceMs_(parts.clock.steadyMs())
{
}

void DatabaseNews::deliver()
{
    for (const RecorderEvent& e : p_.recorder.takeEvents()) {
        switch (e.kind) {
        case RecorderEvent::kRejected:
            // The server words its messages in the connection's code page.
            reportRepeatedRefusals();
            if (refusals_.refused(e.label, e.number, e.text, p_.clock.steadyMs())) {
                ReportSqlError(p_.errors, e.number, cp1251ToUtf8(e.text), e.label);
                // Only a refusal with kept set gets a service line, and that line ends with
                // deadLetterNote's count of kept statements.
                if (e.kept)
                    p_.views.serviceLine(e.label + " refused (" + std::to_string(e.number) + ")" + deadLetterNote());
            }
            break;
        case RecorderEvent::kNotKept: {
            // A count of 0: the file could not take the withdrawal of statements written after all.
            const std::string line =
                e.count > 0 ? std::to_string(e.count) + " refused statements could not be kept: " + e.text : e.text;
            ReportSqlError(p_.errors, 0, line, "dead letters");
            p_.views.serviceLine(line);
            break;
        }
        case RecorderEvent::kLost:
            lost(e);
            break;
        case RecorderEvent::kBack:
            // A reconnect clears the last error, so facts() stops reporting it; hooks_.back
            // receives e.count.
            awayWhy_.clear();
            hooks_.back(e.count);
            break;
        case RecorderEvent::kHost: {
            tell("MySQL-server: records go to " + e.label, false);
            break;
        }
        case RecorderEvent::kPing:
            // The tag decides which handler gets the ping result: kManualPing goes to
            // onManualPing, every other tag to onTimerPing.
            if (e.tag == kManualPing)
                p_.pings.onManualPing(e.ping);
            else
                p_.pings.onTimerPing(e.ping);
            break;
        case RecorderEvent::kSpoolNearFull: {
            char line[200];
            std::snprintf(line, sizeof line, "Spool nearly full: %llu of %llu bytes",
                          static_cast<unsigned long long>(e.count), static_cast<unsigned long long>(p_.spoolLimit));
            ReportSqlError(p_.errors, 0, line, "spool");
            p_.log.WriteLog(line);
            break;
        }
        case RecorderEvent::kSpoolFull:
        case RecorderEvent::kSpoolError: {
            const std::string line =
                std::string(e.kind == RecorderEvent::kSpoolFull ? "Spool full" : "Spool write failed") +
                ": new records are refused (" + e.text + ")";
            ReportSqlError(p_.errors, 0, line, e.label);
            p_.log.WriteLog(line);
            break;
        }
        case RecorderEvent::kSpoolAccepts: {
            tell("Spool takes records again, " + std::to_string(e.count) + " were refused", false);
            break;
        }
        case RecorderEvent::kAnswer:
            // The callback carried with the answer runs on the thread that calls deliver, and an
            // empty one is skipped.
            if (e.then)
                e.then(e.answer);
            break;
        case RecorderEvent::kStalled: {
            char line[160];
            std::snprintf(line, sizeof line, "a transaction has waited %llu s for the database",
                          static_cast<unsigned long long>(e.count));
            ReportSqlError(p_.errors, 0, line, "MySQL-server STALLED");
            std::snprintf(line, sizeof line,
                          "MySQL-server STALLED, a transaction has waited %llu s, statements are kept in the spool",
                          static_cast<unsigned long long>(e.count));
            tell(line, true);
            break;
        }
        case RecorderEvent::kMoving: {
            char line[160];
            std::snprintf(line, sizeof line, "MySQL-server MOVES AGAIN, the transaction waited %llu s",
                          static_cast<unsigned long long>(e.count));
            tell(line, true);
            break;
        }
        }
    }
}

void DatabaseNews::tell(const std::string& line, bool metricsNow)
{
    p_.log.WriteLog(line);
    p_.views.serviceLine(line);
    if (metricsNow)
        hooks_.metricsNow();  // a monitoring system sees it now, not at the next period
}

void DatabaseNews::lost(const RecorderEvent& e)
{
    ReportSqlError(p_.errors, e.number, cp1251ToUtf8(e.text), "MySQL-server LOST");
    // The wall-clock time is kept for facts() to show, while the steady-clock time measures how
    // long the connection has been away.
    lastOutage_ = p_.clock.now();
    awaySinceMs_ = p_.clock.steadyMs();
    away(e.number, e.text);
    char line[160];
    std::snprintf(line, sizeof line, "MySQL-server LOST, error %d, statements are kept in the spool", e.number);
    p_.log.WriteLog(line);
    hooks_.lost();
    p_.views.serviceLine(line);
    hooks_.metricsNow();  // a monitoring system sees it now, not at the next period
}

void DatabaseNews::away(int number, const std::string& text)
{
    tried_ = true;
    awayWhy_ = std::to_string(number) + " " + cp1251ToUtf8(text);
}

void DatabaseNews::connectAnswered(const DbAnswer& a, bool announced)
{
    tried_ = true;
    if (a.connected) {
        awayWhy_.clear();
        return;
    }
    // A failed connect that was not announced and comes before any LOST event sets lastOutage_
    // only once. Later failures leave that first time in place.
    away(a.number, a.text);
    // The outage the recorder counts from the first failed attempt on.
    if (!announced && !lastOutage_)
        lastOutage_ = p_.clock.now();
}

// How many refused statements the dead-letter file has taken, and how to write them.
std::string DatabaseNews::deadLetterNote() const
{
    const std::uint64_t kept = p_.recorder.stats().deadLetters;
    // With nothing kept, the note is empty, so refusal lines carry no replay hint.
    if (kept == 0)
        return std::string();
    return "; " + std::to_string(kept) + " refused statements kept in " + p_.recorder.deadLetterPath() +
           " since start, for qel-serverd --replay-dead-letters once the cause is mended";
}

void DatabaseNews::reportRepeatedRefusals()
{
    // endMinutes gets the current steady time. For each group of held-back repeats, it sends the
    // first text with the extra count to the error sink and adds a service line.
    refusals_.endMinutes(p_.clock.steadyMs(), [this](const RefusalDigest::Repeats& r) {
        ReportSqlError(p_.errors, r.number,
                       cp1251ToUtf8(r.text) + " (и ещё " + std::to_string(r.count) + " таких отказов за минуту)",
                       r.label);
        p_.views.serviceLine(std::to_string(r.count) + " more " + r.label + " refused within the minute" +
                             deadLetterNote());
    });
}

DatabaseFacts DatabaseNews::facts() const
{
    const RecorderStats r = p_.recorder.stats();
    DatabaseFacts f;
    f.connected = p_.recorder.counters().connected;
    f.tried = tried_;
    f.waiting = r.waiting;
    f.commits = r.commits;
    f.outages = r.outages;
    f.deadLetters = r.deadLetters;
    f.stalled = r.stalled;
    f.waitSeconds = r.waitSeconds;
    f.lastOutage = lastOutage_;
    f.host = p_.recorder.host();
    if (!f.connected) {
        // For example, LOST at steady 10,000 ms and facts() at 73,500 ms give 63 s, because
        // integer division truncates.
        f.disconnectedSeconds = (p_.clock.steadyMs() - awaySinceMs_) / 1000;
        f.lastError = awayWhy_;
    }
    return f;
}

}  // namespace qel
