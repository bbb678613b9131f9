/*
 * Keeps connection counters for 100 fixed station slots, updated by callers through the
 * LinkCounters overrides. cycleEnded rolls the per-cycle counts into the last cycle's figures.
 * listing and rows pair each slot with the station table entry of the same index and derive loss
 * shares and quiet times from the counters.
 */
#include "network/station_links.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "network/station_table.h"

namespace qel {

std::string StationAddressText(const StationEntry& e)
{
    std::string text(e.host, strnlen(e.host, sizeof e.host));
    for (char& c : text)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return text + ':' + std::to_string(e.port);
}

std::string LossListLine(int st, std::string_view paddedTabNum, int kZAPR, int nnLOSS)
{
    char line[128];
    // Produces the same text as the LossListLine of link_statistics.cpp.
    std::snprintf(line, sizeof line, "%2.2d   %.*s  %d  %d", st, static_cast<int>(paddedTabNum.size()),
                  paddedTabNum.data(), kZAPR, nnLOSS);
    return line;
}

StationLinks::StationLinks(const Clock& clock) : clock_(clock) {}

StationLinkCounters* StationLinks::at(int slot)
{
    // A slot of -1, as FindSlotByStation returns for an unknown station, falls here, so the update
    // methods silently do nothing.
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    return &slots_[static_cast<std::size_t>(slot)];
}

void StationLinks::requestSent(int slot)
{
    if (StationLinkCounters* s = at(slot))
        ++s->requests;
}

void StationLinks::frameReceived(int slot)
{
    if (StationLinkCounters* s = at(slot)) {
        ++s->frames;
        // The steady clock stamp lets secondsSinceLastFrame measure quiet time unaffected by
        // wall-clock changes.
        s->lastFrameMs = clock_.steadyMs();
    }
}

void StationLinks::pollAnswered(int slot)
{
    if (StationLinkCounters* s = at(slot)) {
        ++s->answered;
        ++s->cycleAnswered;
    }
}

void StationLinks::pollUnanswered(int slot)
{
    if (StationLinkCounters* s = at(slot)) {
        ++s->unanswered;
        ++s->cycleUnanswered;
    }
}

void StationLinks::cycleEnded()
{
    for (StationLinkCounters& s : slots_) {
        // All 100 slots are rolled, including those with no table entry.
        s.lastCycleAnswered = s.cycleAnswered;
        s.lastCycleUnanswered = s.cycleUnanswered;
        s.cycleAnswered = 0;
        s.cycleUnanswered = 0;
    }
}

double StationLinks::lossRatio(std::uint64_t answered, std::uint64_t unanswered)
{
    // With 7 answered and 1 unanswered, judged is 8 and the ratio 0.125, which figure shows as
    // "12.5" with scale 100. With no polls judged the result is -1 rather than a division by zero.
    const std::uint64_t judged = answered + unanswered;
    return judged == 0 ? -1.0 : static_cast<double>(unanswered) / static_cast<double>(judged);
}

double StationLinks::lossLastCycle(int i) const
{
    return lossRatio(slot(i).lastCycleAnswered, slot(i).lastCycleUnanswered);
}

double StationLinks::lossSinceStart(int i) const
{
    return lossRatio(slot(i).answered, slot(i).unanswered);
}

double StationLinks::secondsSinceLastFrame(int i) const
{
    const std::int64_t last = slot(i).lastFrameMs;
    // -1 marks a slot that has never received a frame; otherwise this is the elapsed steady time
    // in seconds.
    return last < 0 ? -1.0 : static_cast<double>(clock_.steadyMs() - last) / 1000.0;
}

std::uint64_t StationLinks::framesTotal() const
{
    std::uint64_t n = 0;
    for (const StationLinkCounters& s : slots_)
        n += s.frames;
    return n;
}

namespace {
// "12.5" or "-" for a figure that does not exist yet.
std::string figure(double v, double scale)
{
    // Every negative value means the figure does not exist yet.
    if (v < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v * scale);
    return text;
}
}  // namespace

std::vector<std::string> StationLinks::listing(const StationTable& table) const
{
    std::vector<std::string> lines;
    char line[256];
    std::snprintf(line, sizeof line, "%4s %3s  %-21s %8s %8s %8s %8s %9s %9s", "SLOT", "ST", "HOST:PORT", "REQ", "RECV",
                  "UNANS", "LAST,s", "LOSS%CYC", "LOSS%ALL");
    lines.emplace_back(line);
    // Counters are matched to table entries by index, so slot i must be the table's entry i. The
    // loop also stops at kSlots if the table holds more entries.
    for (int i = 0; i < table.count() && i < kSlots; ++i) {
        const StationEntry& e = table.entry(i);
        const StationLinkCounters& s = slot(i);
        const std::string host = StationAddressText(e);
        // PRIu64 gives the correct format for the 64-bit counters on every platform.
        std::snprintf(line, sizeof line, "%4d %3d  %-21s %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %8s %9s %9s", i,
                      static_cast<int>(e.station), host.c_str(), s.requests, s.frames, s.unanswered,
                      figure(secondsSinceLastFrame(i), 1.0).c_str(), figure(lossLastCycle(i), 100.0).c_str(),
                      figure(lossSinceStart(i), 100.0).c_str());
        lines.emplace_back(line);
    }
    return lines;
}

std::vector<StationLinkRow> StationLinks::rows(const StationTable& table) const
{
    std::vector<StationLinkRow> out;
    for (int i = 0; i < table.count() && i < kSlots; ++i) {
        const StationEntry& e = table.entry(i);
        const StationLinkCounters& s = slot(i);
        StationLinkRow& r = out.emplace_back();
        r.slot = i;
        r.station = static_cast<int>(e.station);
        r.address = StationAddressText(e);
        r.polls = s.requests;
        r.answers = s.answered;
        r.missed = s.unanswered;
        const double loss = lossSinceStart(i);
        // A missing figure stays -1 instead of being scaled to -100.
        r.lossPercent = loss < 0 ? -1.0 : loss * 100.0;
        r.lastHeardSeconds = secondsSinceLastFrame(i);
    }
    return out;
}

}  // namespace qel
