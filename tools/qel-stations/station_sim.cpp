/*
 * Simulates a set of stations answering a server's datagrams. The constructor lays each station's
 * cells out contiguously in cells_, recording the range in firstCell_ and endCell_. onDatagram
 * splits a datagram into frames, and handleFrame sends each frame to handlePoll or handleCommand.
 * Every reply is built in the shared payload_ and frame_ buffers and handed to the Outbox before
 * the next one is built. Configured probabilities inject faults along the way. Counters, and an
 * optional ledger file, record what happened.
 */
#include "station_sim.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qel::sim {

namespace {

// A cell's factory number is this base plus station × 10000 plus its index: station 3, cell 2
// gives 7000030002. The station itself uses index 0.
constexpr std::uint64_t kFabBase = 7000000000ULL;
// Gaps between datagrams above 106 ms count as late.
constexpr std::int64_t kLateGapMs = 96 + 10;  // the server's poll tick and the lateness allowed

// Six header bytes as printable text: stops at the first NUL, other bytes outside
// the printable ASCII range appear as \xHH so that a line stays one token.
void printableTab(const char* tab6, char* out)
{
    // Each escape takes four characters, so six bytes need at most 25 with the NUL. Blank and
    // backslash are escaped too: "12 4" becomes "12\x204".
    char* p = out;
    for (int i = 0; i < 6 && tab6[i] != '\0'; ++i) {
        const auto b = static_cast<unsigned char>(tab6[i]);
        if (b > 0x20 && b < 0x7F && b != '\\')
            *p++ = static_cast<char>(b);
        else
            p += std::snprintf(p, 5, "\\x%02X", b);
    }
    *p = '\0';
}

// dst is zero-filled first, so shorter names are NUL-padded and dst[6] is always NUL. Names longer
// than six bytes are cut to six.
void copyTab(char dst[7], const std::string& src)
{
    std::memset(dst, 0, 7);
    std::memcpy(dst, src.data(), src.size() < 6 ? src.size() : 6);
}

}  // namespace

StationSim::StationSim(const SimConfig& cfg, const std::vector<StationDef>& stations,
                       const std::vector<WorkerDef>& workers, std::int64_t nowMs)
    : cfg_(cfg),
      rng_(cfg.seed),
      stations_(stations)
{
    if (stations_.size() > static_cast<std::size_t>(kMaxStations))
        stations_.resize(kMaxStations);
    // Cells never exceed kMaxCells, so push_back below never reallocates and pointers into cells_
    // stay put.
    cells_.reserve(kMaxCells);
    firstCell_.assign(stations_.size(), 0);
    endCell_.assign(stations_.size(), 0);
    // Each worker is placed at most once, even if its station is listed twice.
    std::vector<bool> placed(workers.size(), false);
    for (std::size_t si = 0; si < stations_.size(); ++si) {
        firstCell_[si] = static_cast<int>(cells_.size());
        const int number = stations_[si].number;
        // A station number listed twice: the first entry plays its workers, as the server
        // sends only to the first.
        bool earlier = false;
        // A repeated station number gets an empty cell range, with firstCell_ equal to endCell_.
        for (std::size_t k = 0; k < si; ++k)
            earlier = earlier || stations_[k].number == number;
        // k numbers the station's cells from 1 and feeds both fab and numbatt; station 5, cell 3
        // gets numbatt 503.
        int k = 0;
        for (std::size_t w = 0; w < workers.size() && !earlier; ++w) {
            if (workers[w].station != number || placed[w] || cells_.size() >= kMaxCells)
                continue;
            placed[w] = true;
            Cell c;
            copyTab(c.tab, workers[w].tab);
            c.station = number;
            c.stationIndex = static_cast<int>(si);
            ++k;
            c.fab = kFabBase + static_cast<std::uint64_t>(number) * 10000 + static_cast<std::uint64_t>(k);
            c.numbatt = static_cast<std::uint16_t>(number * 100 + k);
            // All draws come from the one generator seeded with cfg.seed, in worker order.
            // Reordering these calls shifts every later draw. The time already spent in the phase
            // is capped at 1000000 ms to fit the int range.
            const Phase first = cfg_.randomStart ? static_cast<Phase>(rng_.range(0, kPhaseCount - 1)) : cfg_.startPhase;
            const std::int64_t spent =
                cfg_.randomStart && cfg_.life.phaseMs > 0
                    ? rng_.range(0, static_cast<int>(cfg_.life.phaseMs > 1000000 ? 1000000 : cfg_.life.phaseMs))
                    : 0;
            startLife(c, first, nowMs, spent, rng_);
            if (cfg_.life.ageing)
                startAgeing(c, cfg_.life, rng_);
            cells_.push_back(c);
        }
        endCell_[si] = static_cast<int>(cells_.size());
    }
    // Counts workers whose station is not listed or that did not fit under kMaxCells.
    for (bool p : placed)
        unplaced_ += p ? 0 : 1;
    // Names are padded and cut like the cells' tabs, so a name longer than six bytes silences by
    // its first six. A match on any station counts.
    for (const std::string& s : cfg_.silent) {
        char tab[7];
        copyTab(tab, s);
        for (Cell& c : cells_)
            if (std::memcmp(c.tab, tab, 6) == 0)
                c.silent = true;
    }
    // A personnel number that no worker has, for the unknown-TabNum fault.
    for (int n = 0; n < 100000; ++n) {
        std::snprintf(unknownTab_, sizeof unknownTab_, "X%05d", n);
        bool taken = false;
        for (const WorkerDef& w : workers) {
            char tab[7];
            copyTab(tab, w.tab);
            taken = taken || std::memcmp(tab, unknownTab_, 6) == 0;
        }
        if (!taken)
            break;
    }
}

// Searches only the station's own range, so a repeated station entry never finds a cell.
Cell* StationSim::findCell(int si, const char* tab6)
{
    if (si < 0 || si >= stationCount())
        return nullptr;
    for (int i = firstCell_[static_cast<std::size_t>(si)]; i < endCell_[static_cast<std::size_t>(si)]; ++i)
        if (std::memcmp(cells_[static_cast<std::size_t>(i)].tab, tab6, 6) == 0)
            return &cells_[static_cast<std::size_t>(i)];
    return nullptr;
}

bool StationSim::knownAnywhere(const char* tab6) const
{
    for (const Cell& c : cells_)
        if (std::memcmp(c.tab, tab6, 6) == 0)
            return true;
    return false;
}

// si is not checked here; callers reach this only after onDatagram has validated it.
std::uint64_t StationSim::stationFab(int si) const
{
    return kFabBase + static_cast<std::uint64_t>(stations_[static_cast<std::size_t>(si)].number) * 10000;
}

void StationSim::forgetServer()
{
    // Clears the record of what the server was last shown, so each cell's next status is ledgered
    // again.
    seen_.assign(cells_.size(), ServerView{});
}

void StationSim::ledger(const char* format, ...)
{
    if (!ledger_)
        return;
    // Each ledger line starts with wall-clock milliseconds since the epoch.
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::fprintf(ledger_, "%lld ", ms);
    va_list args;
    va_start(args, format);
    std::vfprintf(ledger_, format, args);
    va_end(args);
    std::fputc('\n', ledger_);
}

void StationSim::onDatagram(int si, const std::uint8_t* data, std::size_t length, std::int64_t nowMs, Outbox& out,
                            TraceOut* trace)
{
    if (si < 0 || si >= stationCount())
        return;
    // The first datagram only sets the baseline. Gaps are measured across all stations together.
    if (lastDatagramMs_ >= 0) {
        const std::int64_t gap = nowMs - lastDatagramMs_;
        if (gap > counters_.maxGapMs)
            counters_.maxGapMs = static_cast<long>(gap);
        if (gap > kLateGapMs)
            ++counters_.lateGaps;
        if (gap > 150)
            ledger("gap %lld", static_cast<long long>(gap));
    }
    // Datagrams to different stations may be read out of their arrival order.
    lastDatagramMs_ = std::max(lastDatagramMs_, nowMs);
    ParsedDatagram parsed;
    parseServerDatagram(data, length, parsed);
    counters_.bad += parsed.bad;
    for (int i = 0; i < parsed.count; ++i)
        handleFrame(si, parsed.frames[i], nowMs, out, trace);
}

void StationSim::handleFrame(int si, const ServerFrame& f, std::int64_t nowMs, Outbox& out, TraceOut* trace)
{
    // Every frame counts as received, even one of a class that is then dropped.
    ++counters_.rx;
    const int st = stations_[static_cast<std::size_t>(si)].number;
    char tab[32];
    printableTab(f.tab, tab);
    if (cfg_.verbose && trace != nullptr) {
        std::snprintf(line_, sizeof line_, "rx st=%d class=%X code=%X tab=%s p1=%d p2=%d sel=%d", st, f.cls, f.code,
                      tab, f.p1, f.p2, f.selector);
        trace->line(line_);
    }
    Cell* c = findCell(si, f.tab);
    // Poll-class frames with the status, discharge or charge code are polls; other poll codes fall
    // through as commands. The two monitor classes and the service class always go to
    // handleCommand.
    switch (f.cls) {
    case kClassPoll:
        if (f.code == kCodeStatus || f.code == kCodeDischarge || f.code == kCodeCharge) {
            handlePoll(si, f, c, nowMs, out);
            return;
        }
        break;
    case kClassMon79:
    case kClassMon7A:
    case kClassService:
        break;
    default:
        return;  // not a class a station knows
    }
    // Commands: everything of the service classes, and the odd code in the poll class.
    ++counters_.commands;
    if (cfg_.verbose && trace != nullptr) {
        int n = std::snprintf(line_, sizeof line_,
                              "cmd st=%d class=%X code=%X p1=%X p2=%X tab=%s sel=%d p3=%X fab=%" PRIu64 " len=%zu", st,
                              f.cls, f.code, f.p1, f.p2, tab, f.selector, f.p3, f.fab, f.payloadLength);
        // Only payloads longer than nine bytes are dumped, from byte 5 on. The loop stops when
        // fewer than three bytes of room remain, enough for one hex pair and the NUL.
        if (f.payloadLength > 9 && n > 0) {
            n += std::snprintf(line_ + n, sizeof line_ - static_cast<std::size_t>(n), " data=");
            for (std::size_t i = 5; i < f.payloadLength && n + 3 < static_cast<int>(sizeof line_); ++i)
                n += std::snprintf(line_ + n, sizeof line_ - static_cast<std::size_t>(n), "%02X", f.payload[i]);
        }
        trace->line(line_);
    }
    handleCommand(si, f, c, nowMs, out);
}

void StationSim::handlePoll(int si, const ServerFrame& f, Cell* c, std::int64_t nowMs, Outbox& out)
{
    // Counted before any check, so polls for unknown, silent or lost cells still show up here.
    if (f.code == kCodeStatus)
        ++counters_.polls;
    else
        ++counters_.requests;
    if (c == nullptr) {
        ++counters_.foreign;
        return;
    }
    // Visits include polls that then go unanswered. Silence is checked before loss, so a silent
    // cell draws nothing from the generator.
    ++c->visits;
    if (c->silent) {
        ++counters_.silent;
        return;
    }
    if (rng_.chance(cfg_.loss)) {
        ++counters_.lost;
        return;
    }
    if (f.code == kCodeStatus) {
        answerStatus(si, *c, nowMs, out);
        return;
    }
    // Sends whatever record the cell currently holds; the life model is not advanced here, unlike
    // for status.
    const std::size_t n = f.code == kCodeCharge ? buildChargePayload(payload_, c->lastCharge)
                                                : buildDischargePayload(payload_, c->lastDischarge);
    sendFrame(si, kClassPoll, c->fab, c->tab, payload_, n, out, true);
    ++counters_.records;
    if (f.code == kCodeCharge)
        ledger("charge %s %d", c->tab, c->lastCharge.kzr);
    else
        ledger("discharge %s %d %d", c->tab, c->lastDischarge.idis, c->lastDischarge.tdis);
    if (f.code != kCodeCharge && c->ageing)  // the truth behind the record
        ledger("battery %s %d %.2f %.4f %d", c->tab, c->lastDischarge.numbatt, c->battery.capacity,
               c->battery.fadePerCycle, c->battery.cycles);
}

void StationSim::answerStatus(int si, Cell& c, std::int64_t nowMs, Outbox& out)
{
    // The cell's life is brought up to nowMs before its status is read.
    advanceLife(c, nowMs, cfg_.life, rng_);
    const StatusFields s = reportStatus(c, nowMs, cfg_.life, rng_);
    if (ledger_) {
        // seen_ is sized lazily because forgetServer may never have been called. The index comes
        // from c's position, so c must be an element of cells_.
        if (seen_.size() != cells_.size())
            seen_.resize(cells_.size());
        ServerView& v = seen_[static_cast<std::size_t>(&c - cells_.data())];
        // A return to event 0 alone is not ledgered: with event 3 seen and 0 now, and nsp
        // unchanged, no line appears, but the view still becomes 0.
        if ((s.event != v.event && s.event != 0) || s.nsp1 != v.nsp1 || s.nsp2 != v.nsp2)
            ledger("status %s %d %d %d", c.tab, s.event, s.nsp1, s.nsp2);
        v = ServerView{s.event, s.nsp1, s.nsp2};
    }
    const std::size_t n = buildStatusPayload(payload_, s);
    const char* tab = c.tab;
    // The frame keeps the cell's fab; only the personnel number is replaced.
    if (rng_.chance(cfg_.faultUnknownTab)) {
        tab = unknownTab_;
        ++counters_.faults;
    }
    std::size_t len = buildStationFrame(frame_, kClassPoll, c.fab, tab, payload_, n);
    if (rng_.chance(cfg_.faultDouble)) {
        // Two frames in one datagram: the status twice, or the status and a data block.
        ++counters_.faults;
        if (rng_.chance(0.5)) {
            // The copy goes to the bytes right after the frame, so source and target do not
            // overlap; frame_ must hold two frames.
            std::memcpy(frame_ + len, frame_, len);
            len *= 2;
        } else {
            std::uint8_t data[48];
            fillDataBlock(si, &c, data);
            std::uint8_t block[kMaxPayload];
            const std::size_t bn = buildDataBlockPayload(block, 0, data);
            len += buildStationFrame(frame_ + len, kClassPoll, c.fab, c.tab, block, bn);
        }
    }
    ++counters_.answers;
    // The remaining faults act on the datagram as it stands.
    sendFrame(si, 0, 0, nullptr, frame_, len, out, true);
}

// With tab == nullptr the payload is a ready datagram; otherwise a frame is built around it.
void StationSim::sendFrame(int si, std::uint8_t cls, std::uint64_t fab, const char* tab, const std::uint8_t* payload,
                           std::size_t n, Outbox& out, bool mayFault)
{
    std::size_t len = n;
    if (tab != nullptr)
        len = buildStationFrame(frame_, cls, fab, tab, payload, n);
    else if (payload != frame_)
        std::memcpy(frame_, payload, n);
    if (mayFault && rng_.chance(cfg_.faultBadCrc)) {
        frame_[len - 1] ^= 0x5A;  // the high CRC byte of the last frame
        ++counters_.faults;
    }
    // The cut lies between 1 and len − 1, so both parts are non-empty; hence the len > 1 test.
    if (mayFault && len > 1 && rng_.chance(cfg_.faultSplit)) {
        const std::size_t cut = static_cast<std::size_t>(rng_.range(1, static_cast<int>(len) - 1));
        ++counters_.faults;
        out.send(si, frame_, cut);
        out.send(si, frame_ + cut, len - cut);
        return;
    }
    out.send(si, frame_, len);
}

void StationSim::handleCommand(int si, const ServerFrame& f, Cell* c, std::int64_t nowMs, Outbox& out)
{
    // When the tab matches no cell, the factory number is tried within this station only.
    if (c == nullptr && f.fab != 0) {
        for (int i = firstCell_[static_cast<std::size_t>(si)]; i < endCell_[static_cast<std::size_t>(si)]; ++i)
            if (cells_[static_cast<std::size_t>(i)].fab == f.fab)
                c = &cells_[static_cast<std::size_t>(i)];
    }
    // With no cell found and an empty or unknown tab, the station answers for itself.
    if (c == nullptr) {
        // A command for a cell of another station is not ours to answer; one for nobody
        // in particular gets one answer from every station.
        if (f.tab[0] != '\0' && knownAnywhere(f.tab))
            return;
    } else if (c->silent) {
        ++counters_.silent;
        return;
    }
    // Charge control only acts on a cell; otherwise the command is just acknowledged.
    if (c != nullptr && f.code == kCodeChargeControl)
        chargeControl(*c, f.p2, nowMs, rng_);
    reply(si, f.cls, f, c, out);
}

void StationSim::reply(int si, std::uint8_t cls, const ServerFrame& f, const Cell* c, Outbox& out)
{
    std::size_t n = 0;
    // Without a cell, a data block carries only the station number and filler. Discharge or charge
    // requests without a cell fall through to an acknowledgement.
    if (f.code == kCodeDataBlock) {
        std::uint8_t data[48];
        fillDataBlock(si, c, data);
        n = buildDataBlockPayload(payload_, f.p1, data);
    } else if (f.code == kCodeDischarge && c != nullptr) {
        n = buildDischargePayload(payload_, c->lastDischarge);
    } else if (f.code == kCodeCharge && c != nullptr) {
        n = buildChargePayload(payload_, c->lastCharge);
    } else {
        // Acknowledgement: word 3 the cell's state, words 5 and 7 echo P1 and P2.
        n = buildAckPayload(payload_, f.code, c != nullptr ? phaseState(c->phase) : 0, f.p1, f.p2);
    }
    // The reply echoes the request's class. It uses the cell's fab and tab, or else the station's
    // fab and the tab as received.
    sendFrame(si, cls, c != nullptr ? c->fab : stationFab(si), c != nullptr ? c->tab : f.tab, payload_, n, out, true);
    ++counters_.replies;
}

void StationSim::fillDataBlock(int si, const Cell* c, std::uint8_t data[48]) const
{
    std::uint16_t v[24];
    // Unset words are filler 0x1000 + index, so word 10 reads 0x100A. Words 1 to 6 are filled only
    // when a cell is given.
    for (int k = 0; k < 24; ++k)
        v[k] = static_cast<std::uint16_t>(0x1000 + k);
    v[0] = static_cast<std::uint16_t>(stations_[static_cast<std::size_t>(si)].number);
    if (c != nullptr) {
        v[1] = phaseState(c->phase);
        v[2] = phaseEvent(c->phase);
        v[3] = c->kzr;
        v[4] = c->numbatt;
        v[5] = c->nsp1;
        v[6] = c->nsp2;
    }
    for (int k = 0; k < 24; ++k)
        putWord(data, static_cast<std::size_t>(2 * k), v[k]);
}

std::string StationSim::summary(const Counters& c)
{
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "polls=%ld answers=%ld requests=%ld records=%ld commands=%ld replies=%ld lost=%ld "
                  "silent=%ld foreign=%ld faults=%ld rx=%ld bad=%ld maxgap=%ldms lategaps=%ld",
                  c.polls, c.answers, c.requests, c.records, c.commands, c.replies, c.lost, c.silent, c.foreign,
                  c.faults, c.rx, c.bad, c.maxGapMs, c.lateGaps);
    return buf;
}

std::string StationSim::coverage() const
{
    // least starts from the first cell's visits. With no cells, all three figures stay 0.
    long visited = 0, least = 0, most = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const long v = cells_[i].visits;
        visited += v > 0 ? 1 : 0;
        least = i == 0 || v < least ? v : least;
        most = v > most ? v : most;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "cells=%zu visited=%ld minvisits=%ld maxvisits=%ld", cells_.size(), visited, least,
                  most);
    return buf;
}

}  // namespace qel::sim
