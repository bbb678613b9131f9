#pragma once
// How well each station is connected, per station slot: what was sent to it, what came
// back, how many status polls went unanswered and how long it has been quiet. Kept by the
// frame writer (requests), the receive framers (frames), the dispatcher (answered polls)
// and the poll scheduler (unanswered polls, end of a poll cycle). For commissioning: the
// "links" listing of the service list and the metrics file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/link_counters.h"

namespace qel {

class Clock;
class StationTable;
struct StationEntry;

// "host:port" of a station entry, every byte outside printable ASCII shown as '?': the
// host file may hold anything, a listing or a metrics label must stay plain text.
std::string StationAddressText(const StationEntry& e);

// The loss list of the service window: how often each loaded worker's cell went unheard.
constexpr std::string_view kLossListHeader = "ST IndNum kZAPR  nnLOSS";

// One loss-list line: station number (at least two digits), the personnel number padded
// to eight characters, the silence count and the first missed-reply counter.
std::string LossListLine(int st, std::string_view paddedTabNum, int kZAPR, int nnLOSS);

struct StationLinkCounters {
    std::uint64_t requests = 0;     // datagrams sent to the station
    std::uint64_t frames = 0;       // frames received from it with a good CRC
    std::uint64_t answered = 0;     // status polls answered
    std::uint64_t unanswered = 0;   // status polls found unanswered at the worker's next visit
    std::int64_t lastFrameMs = -1;  // steady time of the last frame; -1 before the first
    // Status polls judged in the poll cycle running now, and in the last complete one.
    std::uint64_t cycleAnswered = 0, cycleUnanswered = 0;
    std::uint64_t lastCycleAnswered = 0, lastCycleUnanswered = 0;
};

// One station's line of the link table, as figures (the table sorts by them).
struct StationLinkRow {
    int slot = 0;
    int station = 0;
    std::string address;           // "host:port", plain text
    std::uint64_t polls = 0;       // datagrams sent to the station
    std::uint64_t answers = 0;     // status polls answered
    std::uint64_t missed = 0;      // status polls found unanswered
    double lossPercent = -1;       // missed share of the judged polls since start; negative when none judged
    double lastHeardSeconds = -1;  // since the station's last good frame; negative when none came yet
};

class StationLinks : public LinkCounters {
public:
    static constexpr int kSlots = 100;

    explicit StationLinks(const Clock& clock);

    // Slots outside 0..99 are ignored.
    void requestSent(int slot) override;
    void frameReceived(int slot) override;
    void pollAnswered(int slot) override;
    void pollUnanswered(int slot) override;
    // A poll cycle is complete: its figures become the last cycle's.
    void cycleEnded() override;

    const StationLinkCounters& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    // Share of judged status polls that went unanswered, 0..1; negative when none was judged.
    static double lossRatio(std::uint64_t answered, std::uint64_t unanswered);
    double lossLastCycle(int slot) const;
    double lossSinceStart(int slot) const;
    // Seconds since the slot's last frame; negative when none came yet.
    double secondsSinceLastFrame(int slot) const;
    std::uint64_t framesTotal() const;

    // The listing: a header and one line per valid entry of the station table.
    std::vector<std::string> listing(const StationTable& table) const;
    // The same stations as figures, one row per valid entry of the station table.
    std::vector<StationLinkRow> rows(const StationTable& table) const;

private:
    StationLinkCounters* at(int slot);

    const Clock& clock_;
    std::array<StationLinkCounters, kSlots> slots_{};
};

}  // namespace qel
