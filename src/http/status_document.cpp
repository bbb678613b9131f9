/*
 * Builds the status document as one JSON object, written by hand into a string the caller keeps.
 * ClassifyCell and CellStateName turn a cell's state record into a label, and JudgeServer and
 * JudgeDatabase turn the server's and the database's facts into a health and a reason.
 * RenderStatusDocument writes the sections in a fixed order (server, database, stations, cells,
 * errors, service lines) and calls the two judges while it goes. Station rows and the rest go
 * through Json, which writes into out. Cell rows are built in a stack buffer by putInt and
 * putTabNum and appended to the same string, so they land between Json's writes in order.
 */
#include "http/status_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/cp1251.h"
#include "common/recent_lines.h"
#include "common/record_time.h"
#include "common/worker_state.h"
#include "db/worker_directory.h"
#include "http/json_text.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "protocol/event_codes.h"

#ifndef QEL_VERSION
// When the build gives no version, server.version in the document reads "unknown".
#define QEL_VERSION "unknown"
#endif

namespace qel {

namespace {

// The event codes by what they say of a cell.
constexpr int kChargeCodes = 0x3400;     // 0x3400..0x34FF: charging (0x3404: charged)
// A code belongs to a group when its bits above the low byte match the base. For example, 0x3512 &
// ~0xFF gives 0x3500, which is discharging.
constexpr int kDischargeCodes = 0x3500;  // 0x3500..0x35FF: discharging or testing

// A cell's personnel number as a JSON string at p; p after it. The usual number is plain
// ASCII and is copied as it stands; anything else takes the general way (at most 7 bytes,
// each at most 6 when escaped).
char* putTabNum(char* p, std::string_view tab)
{
    // Printable ASCII without a quote or backslash needs neither escaping nor conversion, so it is
    // copied between quotes. The caller's buffer must have room for the longest escaped form.
    if (std::all_of(tab.begin(), tab.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
        *p++ = '"';
        std::memcpy(p, tab.data(), tab.size());
        p += tab.size();
        *p++ = '"';
        return p;
    }
    std::string text;
    // The general way has Json write the quoted, escaped and converted text into a temporary
    // string, which is then copied to p.
    Json(text).cp1251Text(tab);
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* putInt(char* p, std::int32_t v)
{
    // The widest int32_t, "-2147483648", takes exactly 11 characters, so to_chars always fits. No
    // terminator is written; the returned ptr is the end.
    return std::to_chars(p, p + 11, v).ptr;
}

void lines(Json& j, const RecentLines& list)
{
    // A JSON array of the list's lines as escaped strings, or "[]" when the list is empty.
    j.raw('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            j.raw(',');
        j.text(list.line(i));
    }
    j.raw(']');
}

// Percent of the judged polls left unanswered; 0 while none was judged.
double lossPercent(double ratio)
{
    // A negative ratio marks a station with no judged polls. Otherwise a ratio of 0.25 gives 25.
    return ratio < 0 ? 0 : ratio * 100;
}

std::string localTimeText(const LocalTime& t)
{
    return std::string(TimeText(t).view());
}

}  // namespace

CellState ClassifyCell(const WorkerState& w)
{
    // The order of the tests decides the label. A cell silent for kCellSilentVisits or more visits
    // is silent even when its last status carried a fault flag or an event.
    if (w.silence >= kCellSilentVisits)
        return CellState::silent;
    if (w.lastEvent == WorkerState::kNoEvent)
        return CellState::unknown;
    // Either fault flag outranks the event code, so a charged event with a flag set still reads
    // fault.
    if (w.lastNSP1 != 0 || w.lastNSP2 != 0)
        return CellState::fault;
    // The charged code lies inside the charging range (see the codes above), so it is tested
    // before the range.
    if (w.lastEvent == kEventCharged)
        return CellState::charged;
    if ((w.lastEvent & ~0xFF) == kChargeCodes)
        return CellState::charging;
    if ((w.lastEvent & ~0xFF) == kDischargeCodes)
        return CellState::discharging;
    return CellState::idle;
}

std::string_view CellStateName(CellState state)
{
    switch (state) {
    case CellState::charging:
        return "charging";
    case CellState::charged:
        return "charged";
    case CellState::discharging:
        return "discharging";
    case CellState::fault:
        return "fault";
    case CellState::idle:
        return "idle";
    case CellState::silent:
        return "silent";
    case CellState::unknown:
        // Unknown, and any value outside the enum, fall through to "unknown".
        break;
    }
    return "unknown";
}

std::string_view HealthName(Health health)
{
    switch (health) {
    case Health::ok:
        return "ok";
    case Health::warning:
        return "warning";
    case Health::fault:
        // Fault, and any value outside the enum, fall through to "fault".
        break;
    }
    return "fault";
}

Judgement JudgeServer(const ServerFacts& server, const StationTable& stations, const StationLinks& links)
{
    // Start-up, the polling switch and a pause are each reported before any station figure is
    // looked at.
    if (!server.startUpDone)
        return {Health::warning, "start-up not done"};
    if (!server.pollingOn)
        return {Health::warning, "polling switched off"};
    if (server.pollingPaused)
        return {Health::warning, "polling paused"};
    // A station counts once a complete cycle has judged polls to it; a station with no
    // cell in the directory is never polled and never counts.
    int polled = 0, silent = 0;
    // Only stations that have a link slot are judged; table entries past StationLinks::kSlots
    // never count.
    const int slots = std::min(stations.count(), StationLinks::kSlots);
    for (int i = 0; i < slots; ++i) {
        const StationLinkCounters& c = links.slot(i);
        // A slot with neither answered nor unanswered polls in the last complete cycle is left out
        // of both counts.
        if (c.lastCycleAnswered + c.lastCycleUnanswered == 0)
            continue;
        ++polled;
        if (c.lastCycleAnswered == 0)
            ++silent;
    }
    // Tested after the loop: with no stations, the loop ran zero times and polled is 0.
    if (stations.count() == 0)
        return {Health::warning, "no station in the host table"};
    // With nothing polled, the reason the directory gives no cell turns into a fault whose reason
    // is that text.
    if (polled == 0 && !server.noCells.empty())
        return {Health::fault, server.noCells};
    if (polled == 0)
        return {Health::warning, "no station polled yet"};
    const std::string counts = std::to_string(silent) + " of " + std::to_string(polled) + " stations silent";
    // For example, 10 silent of 10 polled is a fault "10 of 10 stations silent"; 3 of 10 is a
    // warning.
    if (silent == polled)
        return {Health::fault, counts};
    if (silent > 0)
        return {Health::warning, counts};
    return {Health::ok, "all " + std::to_string(polled) + " stations answer"};
}

Judgement JudgeDatabase(const DatabaseFacts& db)
{
    // Before the first attempt a missing link is only a warning. After it, the reason reads like
    // "disconnected for 12 s", followed by the database's message when there is one.
    if (!db.connected) {
        if (!db.tried)
            return {Health::warning, "not connected yet"};
        std::string reason = "disconnected for " + std::to_string(db.disconnectedSeconds) + " s";
        if (!db.lastError.empty())
            reason += ": " + db.lastError;
        return {Health::fault, reason};
    }
    // A stalled transaction outranks the spool count. The cast drops the fraction, so 4.9 s reads
    // "4 s".
    if (db.stalled)
        return {Health::warning,
                "a transaction has waited " + std::to_string(static_cast<long long>(db.waitSeconds)) + " s"};
    // At kWaitingWarning (1000) statements or more, the database counts as behind.
    if (db.waiting >= kWaitingWarning)
        return {Health::warning, std::to_string(db.waiting) + " statements waiting"};
    if (db.waiting == 0)
        return {Health::ok, "connected, nothing waiting"};
    return {Health::ok, "connected, " + std::to_string(db.waiting) + " statements waiting"};
}

void RenderStatusDocument(const StatusSources& s, const ServerFacts& server, const DatabaseFacts& db, std::string& out)
{
    const int slots = std::min(s.stations.count(), StationLinks::kSlots);
    const int cells = s.directory.count();
    // clear() keeps the capacity. The reserve is sized from the stations, cells and lines, so one
    // render mostly writes without reallocating.
    out.clear();
    out.reserve(4096 + static_cast<std::size_t>(slots) * 192 + static_cast<std::size_t>(cells) * 48 +
                (s.errors.size() + s.serviceLines.size()) * 160);
    Json j(out);

    const PollScheduler& p = s.scheduler;
    std::uint64_t cycleJudged = 0, cycleUnanswered = 0;
    // Sums over the same slots that JudgeServer and the stations array use, so lastCycle.requests
    // agrees with the per-station figures.
    for (int i = 0; i < slots; ++i) {
        const StationLinkCounters& c = s.links.slot(i);
        cycleJudged += c.lastCycleAnswered + c.lastCycleUnanswered;
        cycleUnanswered += c.lastCycleUnanswered;
    }
    const Judgement serverState = JudgeServer(server, s.stations, s.links);
    j.raw("{\"server\":{");
    j.key("version");
    j.text(QEL_VERSION);
    j.raw(',');
    j.key("uptimeSeconds");
    j.integer(server.uptimeSeconds);
    j.raw(',');
    j.key("startUpDone");
    j.boolean(server.startUpDone);
    j.raw(',');
    j.key("pollPeriod");
    j.integer(server.pollPeriod);
    j.raw(",\"lastCycle\":{");
    j.key("visits");
    j.integer(p.lastCycleVisits);
    j.raw(',');
    j.key("sweeps");
    j.integer(p.lastCycleSweeps);
    j.raw(',');
    j.key("requests");
    j.integer(static_cast<std::int64_t>(cycleJudged));
    j.raw(',');
    j.key("unanswered");
    j.integer(static_cast<std::int64_t>(cycleUnanswered));
    j.raw("},");
    j.key("longestTickMs");
    j.number(p.longestTickMs, 3);
    j.raw(',');
    j.key("state");
    j.text(HealthName(serverState.state));
    j.raw(',');
    j.key("reason");
    j.text(serverState.reason);

    const Judgement dbState = JudgeDatabase(db);
    j.raw("},\"database\":{");
    j.key("connected");
    j.boolean(db.connected);
    j.raw(',');
    j.key("host");
    // An empty host is written as null: not known yet.
    if (db.host.empty())
        j.null();
    else
        j.text(db.host);
    j.raw(',');
    j.key("waiting");
    j.integer(static_cast<std::int64_t>(db.waiting));
    j.raw(',');
    j.key("commits");
    j.integer(static_cast<std::int64_t>(db.commits));
    j.raw(',');
    j.key("outages");
    j.integer(static_cast<std::int64_t>(db.outages));
    j.raw(',');
    j.key("deadLetters");
    j.integer(static_cast<std::int64_t>(db.deadLetters));
    j.raw(',');
    j.key("lastOutage");
    // Null while no outage has happened since start.
    if (db.lastOutage)
        j.text(localTimeText(*db.lastOutage));
    else
        j.null();
    j.raw(',');
    j.key("state");
    j.text(HealthName(dbState.state));
    j.raw(',');
    j.key("reason");
    j.text(dbState.reason);

    j.raw("},\"stations\":[");
    for (int i = 0; i < slots; ++i) {
        const StationEntry& e = s.stations.entry(i);
        const StationLinkCounters& c = s.links.slot(i);
        if (i > 0)
            j.raw(',');
        j.raw('{');
        j.key("number");
        j.integer(e.station);
        j.raw(',');
        j.key("address");
        // The host field is a fixed array that may fill its whole size without a terminator, so
        // strnlen bounds the length. Its code-page text is converted to UTF-8.
        j.cp1251Text(std::string_view(e.host, strnlen(e.host, sizeof e.host)));
        j.raw(',');
        j.key("requests");
        j.integer(static_cast<std::int64_t>(c.requests));
        j.raw(',');
        j.key("frames");
        j.integer(static_cast<std::int64_t>(c.frames));
        j.raw(',');
        j.key("unanswered");
        j.integer(static_cast<std::int64_t>(c.unanswered));
        j.raw(',');
        j.key("lossLastCycle");
        j.number(lossPercent(s.links.lossLastCycle(i)), 2);
        j.raw(',');
        j.key("lossTotal");
        j.number(lossPercent(s.links.lossSinceStart(i)), 2);
        j.raw(',');
        j.key("secondsSinceFrame");
        // A negative value means no frame has come from the station, written as null.
        if (const double quiet = s.links.secondsSinceLastFrame(i); quiet >= 0)
            j.number(quiet, 3);
        else
            j.null();
        j.raw('}');
    }

    // Each cell is written as an array whose positions follow cellFields, not as an object with
    // keys.
    j.raw("],\"cellFields\":[\"station\",\"position\",\"tabNum\",\"lastEvent\",\"state\",\"silence\"],\"cells\":[");
    // 6000 of them: each is put together in a small buffer and appended at once.
    for (int i = 0; i < cells; ++i) {
        const WorkerEntry& e = s.directory.entry(i);
        const WorkerState& w = s.states[i];
        char cell[160];  // at most 2 + 4 x 11 + 44 + 13 + 5 bytes
        char* p = cell;
        if (i > 0)
            *p++ = ',';
        *p++ = '[';
        p = putInt(p, e.ST);
        *p++ = ',';
        p = putInt(p, e.WTBNUM);
        *p++ = ',';
        // TABNUM is a fixed array like the host, bounded by strnlen in the same way.
        p = putTabNum(p, std::string_view(e.TABNUM, strnlen(e.TABNUM, sizeof e.TABNUM)));
        *p++ = ',';
        // A cell that has sent no status since start has null in place of an event code.
        if (w.lastEvent == WorkerState::kNoEvent) {
            std::memcpy(p, "null", 4);
            p += 4;
        } else {
            p = putInt(p, w.lastEvent);
        }
        *p++ = ',';
        *p++ = '"';
        // The state names are plain ASCII words, so they are copied without escaping.
        const std::string_view state = CellStateName(ClassifyCell(w));
        std::memcpy(p, state.data(), state.size());
        p += state.size();
        *p++ = '"';
        *p++ = ',';
        p = putInt(p, w.silence);
        *p++ = ']';
        // Appended straight to out, which j also writes into, so the row follows whatever j wrote
        // last.
        out.append(cell, static_cast<std::size_t>(p - cell));
    }

    // The last two members are string arrays; the final brace closes the top-level object.
    j.raw("],\"errors\":");
    lines(j, s.errors);
    j.raw(",\"serviceLines\":");
    lines(j, s.serviceLines);
    j.raw('}');
}

}  // namespace qel
