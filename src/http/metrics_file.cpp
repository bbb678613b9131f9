/*
 * Renders the server's figures as Prometheus exposition text and writes that text to a file.
 * RenderMetrics builds each station slot's label prefix once, then appends one family after
 * another: a HELP and TYPE header from family(), followed by its samples. The recorder, endpoint
 * and battery families appear only when their source pointer or function is set. MetricsFile::tick
 * gets the text from render(), writes it to a ".tmp" file beside the target and renames it over
 * the target. On any failure the temporary file is removed, and only the first failure of a
 * failing run is reported to the problem sink.
 */
#include "http/metrics_file.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/db_status.h"
#include "common/posix_io.h"
#include "common/stderr_queue.h"
#include "common/views.h"
#include "db/recorder.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"

namespace qel {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text)
{
    // Backslash and double quote each get a backslash put before them, and a line feed becomes the
    // two characters backslash and n; for example, the text a"b becomes a\"b.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes the two header lines of a family; the help text goes out as given, so it must not contain
// a line feed.
void family(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The labels go directly after the name, so they must be empty or a whole brace group; the value
// follows after one space and ends the line.
void sample(std::string& out, const char* name, const std::string& labels, std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, " %" PRIu64 "\n", value);
    out += name;
    out += labels;
    out += text;
}

// %.6g keeps six significant digits, so 12.3456789 is written as 12.3457 and 0.5 as 0.5.
void sample(std::string& out, const char* name, const std::string& labels, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, " %.6g\n", value);
    out += name;
    out += labels;
    out += text;
}

// A histogram's buckets (cumulative, as the exposition format counts them), sum and count.
void histogram(std::string& out, const char* name, const CommitDelayHistogram& h)
{
    const std::string base = name;
    // Each bucket's sample is the running total, not its own count: counts {2, 3, 1} with two
    // bounds {0.1, 1} give le 0.1 = 2, le 1 = 5 and +Inf = 6.
    std::uint64_t cumulative = 0;
    char le[48];
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        cumulative += h.counts[i];
        // Any count past the last bound is labelled +Inf.
        if (i < h.kBounds.size())
            std::snprintf(le, sizeof le, "{le=\"%g\"}", h.kBounds[i]);
        else
            std::snprintf(le, sizeof le, "{le=\"+Inf\"}");
        sample(out, (base + "_bucket").c_str(), le, cumulative);
    }
    sample(out, (base + "_sum").c_str(), "", h.sumSeconds);
    sample(out, (base + "_count").c_str(), "", h.count);
}

// Loops because write() may take only part of the text; on a failure other than EINTR it returns
// false with errno still set, and tick() reads errno from there.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

MetricsFile::MetricsFile(std::string path, MetricsSources sources, LineSink* problems)
    : path_(std::move(path)),
      s_(sources),
      problems_(problems)
{
}

std::string RenderMetrics(const MetricsSources& src)
{
    // The slot count is capped by both the station table and StationLinks::kSlots, so labels[i]
    // and links.slot(i) stay in range for every i.
    const int slots = std::min(src.stations.count(), StationLinks::kSlots);
    // Each slot's labels, the closing brace left off so that one more label can follow.
    std::vector<std::string> labels;
    for (int i = 0; i < slots; ++i) {
        const StationEntry& e = src.stations.entry(i);
        // This gives, for example, {slot="0",station="5",address="…" with no closing brace, so a
        // loss sample can add ,window="…" before closing it.
        labels.push_back("{slot=\"" + std::to_string(i) + "\",station=\"" + std::to_string(e.station) +
                         "\",address=\"" + labelValue(StationAddressText(e)) + "\"");
    }

    std::string out;
    // The reservation is only an estimate that avoids most regrowth; the string still grows if the
    // text is longer.
    out.reserve(static_cast<std::size_t>(slots) * 800 + 2048);

    // The pointer to a member lets one loop write all three per-slot counter families from the
    // same StationLinkCounters record.
    struct Counter {
        const char* name;
        const char* help;
        std::uint64_t StationLinkCounters::*field;
    };
    for (const Counter& c :
         {Counter{"qel_station_requests_total", "Datagrams sent to the station.", &StationLinkCounters::requests},
          Counter{"qel_station_frames_total", "Frames received from the station with a good CRC.",
                  &StationLinkCounters::frames},
          Counter{"qel_station_unanswered_polls_total", "Status polls found unanswered at the worker's next visit.",
                  &StationLinkCounters::unanswered}}) {
        family(out, c.name, "counter", c.help);
        for (int i = 0; i < slots; ++i)
            sample(out, c.name, labels[static_cast<std::size_t>(i)] + "}", src.links.slot(i).*c.field);
    }

    family(out, "qel_station_seconds_since_last_frame", "gauge",
           "Seconds since the last frame from the station; absent before the first.");
    for (int i = 0; i < slots; ++i)
        if (const double quiet = src.links.secondsSinceLastFrame(i); quiet >= 0)
            sample(out, "qel_station_seconds_since_last_frame", labels[static_cast<std::size_t>(i)] + "}", quiet);

    family(out, "qel_station_loss_ratio", "gauge",
           "Share of the judged status polls left unanswered, in the last complete poll cycle and since start; "
           "absent while none was judged.");
    for (int i = 0; i < slots; ++i) {
        const std::string& l = labels[static_cast<std::size_t>(i)];
        // Each window is checked on its own, so a slot can have one loss sample, both, or neither.
        if (const double loss = src.links.lossLastCycle(i); loss >= 0)
            sample(out, "qel_station_loss_ratio", l + ",window=\"last_cycle\"}", loss);
        if (const double loss = src.links.lossSinceStart(i); loss >= 0)
            sample(out, "qel_station_loss_ratio", l + ",window=\"since_start\"}", loss);
    }

    family(out, "qel_frames_received_total", "counter", "Frames received from all stations with a good CRC.");
    sample(out, "qel_frames_received_total", "", src.links.framesTotal());

    family(out, "qel_db_connected", "gauge", "1 while the database connection answers, else 0.");
    // With a host list (--db-hosts), the host the records go to, as a label.
    const std::string dbHost = src.recorder && src.recorder->hostListed() ? src.recorder->host() : std::string();
    sample(out, "qel_db_connected", dbHost.empty() ? std::string() : "{host=\"" + labelValue(dbHost) + "\"}",
           std::uint64_t{src.db.connected ? 1u : 0u});
    family(out, "qel_db_statements_total", "counter", "Statements sent to the database.");
    sample(out, "qel_db_statements_total", "", src.db.statements.load());
    family(out, "qel_db_failures_total", "counter", "Statements the database refused or that broke off.");
    sample(out, "qel_db_failures_total", "", src.db.failures.load());
    // None of the recorder's families are written without a recorder, so scrapers see them as
    // absent, not as zero.
    if (src.recorder) {
        const RecorderStats r = src.recorder->stats();
        family(out, "qel_spool_in_memory", "gauge",
               "1 when the spool file cannot be used and waiting statements are kept in memory only.");
        sample(out, "qel_spool_in_memory", "", std::uint64_t{src.recorder->spoolInMemory() ? 1u : 0u});
        family(out, "qel_recorder_waiting", "gauge", "Statements in the spool, not yet committed.");
        sample(out, "qel_recorder_waiting", "", r.waiting);
        family(out, "qel_recorder_commits_total", "counter", "Transactions the recorder committed.");
        sample(out, "qel_recorder_commits_total", "", r.commits);
        family(out, "qel_recorder_outages_total", "counter", "Times the database went away.");
        sample(out, "qel_recorder_outages_total", "", r.outages);
        family(out, "qel_recorder_refused_total", "counter", "Statements refused because the spool was full.");
        sample(out, "qel_recorder_refused_total", "", r.refused);
        family(out, "qel_recorder_dead_letters_total", "counter",
               "Statements the database refused, kept in the dead-letter file for a replay.");
        sample(out, "qel_recorder_dead_letters_total", "", r.deadLetters);
        // This string is static, so it is built once on the first render, from kStallMs in whole
        // seconds.
        static const std::string stalledHelp = "1 while a transaction of the recorder has waited more than " +
                                               std::to_string(Recorder::kStallMs / 1000) +
                                               " s for the database (a lock another session holds), else 0.";
        family(out, "qel_recorder_stalled", "gauge", stalledHelp.c_str());
        sample(out, "qel_recorder_stalled", "", std::uint64_t{r.stalled ? 1u : 0u});
        family(out, "qel_recorder_transaction_wait_seconds", "gauge",
               "How long the recorder's current transaction has waited for the database; 0 when none waits.");
        sample(out, "qel_recorder_transaction_wait_seconds", "", r.waitSeconds);
        family(out, "qel_recorder_commit_delay_seconds", "histogram",
               "From a statement's hand-over to the recorder to the commit that wrote it; one statement timed "
               "per transaction, its oldest.");
        histogram(out, "qel_recorder_commit_delay_seconds", r.commitDelay);
    }

    if (src.endpoints) {
        // What the running server drops rather than wait for: strangers on its station
        // port, and lines for a standard error nobody reads.
        family(out, "qel_stderr_lines_dropped_total", "counter",
               "Lines for standard error dropped because nobody read it (a full pipe).");
        sample(out, "qel_stderr_lines_dropped_total", "", StderrLinesDropped());
        family(out, "qel_station_socket_dropped_total", "counter",
               "Datagrams the station socket read and dropped: from addresses not in the station table, or empty.");
        sample(out, "qel_station_socket_dropped_total", "{reason=\"foreign\"}", src.endpoints->foreignDatagrams);
        sample(out, "qel_station_socket_dropped_total", "{reason=\"empty\"}", src.endpoints->emptyDatagrams);
    }

    if (src.batteries) {
        const BatteryCounts b = src.batteries();
        family(out, "qel_batteries", "gauge",
               "Batteries of the server's workers by verdict (from their own discharge records).");
        // The loop runs over the verdicts 0 to 3 and writes one sample each, labelled by
        // VerdictName, from the matching entry of b.verdicts.
        for (int v = 0; v < 4; ++v)
            sample(out, "qel_batteries", "{verdict=\"" + std::string(VerdictName(static_cast<Verdict>(v))) + "\"}",
                   static_cast<std::uint64_t>(b.verdicts[static_cast<std::size_t>(v)]));
        family(out, "qel_lamps_not_charged", "gauge",
               "Lamps of the server's workers with no completed charge for longer than the limit.");
        sample(out, "qel_lamps_not_charged", "", static_cast<std::uint64_t>(b.notCharged));
    }

    const PollScheduler& p = src.scheduler;
    family(out, "qel_poll_cycles_total", "counter", "Poll cycles completed.");
    sample(out, "qel_poll_cycles_total", "", static_cast<std::uint64_t>(p.completedCycles));
    family(out, "qel_poll_last_cycle_sweeps", "gauge", "Sweeps of the last complete poll cycle.");
    sample(out, "qel_poll_last_cycle_sweeps", "", static_cast<std::uint64_t>(p.lastCycleSweeps));
    family(out, "qel_poll_last_cycle_visits", "gauge", "Cells visited in the last complete poll cycle.");
    sample(out, "qel_poll_last_cycle_visits", "", static_cast<std::uint64_t>(p.lastCycleVisits));
    family(out, "qel_poll_tick_longest_seconds", "gauge", "Longest poll tick since start.");
    // The scheduler keeps milliseconds, and the metric is in seconds, so 96 ms is written as
    // 0.096.
    sample(out, "qel_poll_tick_longest_seconds", "", p.longestTickMs / 1000.0);
    family(out, "qel_poll_tick_gap_longest_seconds", "gauge",
           "Longest time from one poll tick to the next since start (the tick is due every 0.096 s).");
    sample(out, "qel_poll_tick_gap_longest_seconds", "", p.longestTickGapMs / 1000.0);
    return out;
}

bool MetricsFile::tick()
{
    const std::string text = render();
    const std::string temp = path_ + ".tmp";
    int error = 0;
    // O_TRUNC empties a temporary file that a failed earlier run may have left, so no old text
    // mixes with the new.
    const int fd = os::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
    } else {
        // errno is read at once, before close() or unlink() can overwrite it.
        if (!writeAll(fd, text))
            error = errno;
        // The descriptor is closed even after a failed write; a close error is kept only if
        // nothing failed before it.
        if (::close(fd) != 0 && error == 0)
            error = errno;
        // The rename runs only after a complete write and close, and it replaces the target in one
        // step, so a reader sees either the old file or the new one.
        if (error == 0 && os::rename(temp.c_str(), path_.c_str()) != 0)
            error = errno;
        // Any failure removes the temporary file and leaves the last good file at path_ untouched.
        if (error != 0)
            ::unlink(temp.c_str());
    }
    // Told once; the next failure after a good write is told again.
    if (error != 0 && !failing_ && problems_)
        problems_->addLine("metrics: " + path_ + ": " + os::errorText(error));
    // Reset by every successful write, so the next failure after a success is reported again.
    failing_ = error != 0;
    return error == 0;
}

}  // namespace qel
