#pragma once
// What the recorder reports from its thread (refused statements, outages, stalls, ping
// answers, the spool's state, the answers to reads), taken on the main thread and told
// where each belongs: the error window, the log, the service list, the ping figures. It
// keeps the database link as the status document tells it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/error_reports.h"
#include "app/event_log.h"
#include "app/refusal_digest.h"
#include "common/clock.h"
#include "common/views.h"
#include "db/recorder.h"
#include "http/status_document.h"
#include "network/db_ping_figures.h"

namespace qel {

class DatabaseNews {
public:
    // The tags of the two pings.
    static constexpr int kTimerPing = 0;
    static constexpr int kManualPing = 1;

    struct Parts {
        Recorder& recorder;
        ErrorReports& errors;
        Views& views;
        FileEventLog& log;
        DbPingFigures& pings;
        const Clock& clock;
        std::uint64_t spoolLimit;
    };
    // What the news leads to elsewhere: the start-up hears of LOST and BACK; the metrics
    // file is written at once on news a monitoring system wants now.
    struct Hooks {
        std::function<void()> lost;
        std::function<void(std::uint64_t waited)> back;
        std::function<void()> metricsNow;
    };
    DatabaseNews(Parts parts, Hooks hooks);

    // Takes what the recorder reports and tells it.
    void deliver();
    // The repeats of a refused statement, once its minute is over.
    void reportRepeatedRefusals();
    // The start-up's connect attempt answered; announced: "MySQL-server OK" was said.
    void connectAnswered(const DbAnswer& answer, bool announced);

    DatabaseFacts facts() const;

private:
    // A line for the log and the service list; metricsNow: the metrics are written at once.
    void tell(const std::string& line, bool metricsNow);
    void lost(const RecorderEvent& e);
    void away(int number, const std::string& text);
    std::string deadLetterNote() const;

    Parts p_;
    Hooks hooks_;
    RefusalDigest refusals_;
    bool tried_ = false;            // a connect attempt has been answered (or the link lost)
    std::int64_t awaySinceMs_ = 0;  // since when it is away (the start, or the last outage)
    std::string awayWhy_;           // the database's words for why, UTF-8
    std::optional<LocalTime> lastOutage_;
};

}  // namespace qel
