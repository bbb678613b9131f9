#pragma once
// Every worker's battery as its records tell it: the latest discharges of the battery the
// worker has now, how many charges it has had, when it was first seen, and when the
// worker's lamp was last charged to the end. Fed from the database's history at start and
// then by each record as it is written; asked for estimates and for the lamps not back on
// charge. No clock and no database of its own: the caller says what time it is.
//
// A worker's battery is known by its number (NUMBATT): a record with another number,
// newer than everything of the battery before, starts a new battery's history. A record
// older than that belongs to a battery already replaced and is not counted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "health/battery_health.h"

namespace qel {

class BatteryBook {
public:
    explicit BatteryBook(const HealthOptions& options = {}) : options_(options) {}
    const HealthOptions& options() const { return options_; }

    struct Counts {
        std::uint64_t leftOut = 0;   // records with an impossible value, left out
        std::uint64_t replaced = 0;  // records of a battery already replaced, left out
    };

    // A discharge record of worker tabNum's battery number batteryNumber.
    void addDischarge(std::string_view tabNum, int batteryNumber, const DischargePoint& point, std::int64_t now);
    // A completed charge record.
    void addCharge(std::string_view tabNum, int batteryNumber, std::int64_t at, std::int64_t now);

    struct Battery {
        std::string tabNum;
        int batteryNumber = 0;
        std::int64_t firstSeen = 0;  // the battery's first record
        int cycles = 0;              // charges recorded for it
        int leftOut = 0;             // its records with an impossible value
        // Its latest plausible discharges, oldest first (at most kTrendPoints): for the
        // estimate and for a sparkline of its capacity.
        std::vector<DischargePoint> discharges;
        int dischargesSeen = 0;  // every plausible discharge, also those no longer kept
    };
    // The worker's present battery; null when none is known.
    const Battery* battery(std::string_view tabNum) const;
    // The battery's estimate as of now. Kept once made, until the battery's next discharge
    // or for kEstimateLifeSeconds (what an estimate says depends on the day a little).
    HealthEstimate estimate(std::string_view tabNum, std::int64_t now) const;
    static constexpr std::int64_t kEstimateLifeSeconds = 3600;
    // The worker's present battery and its estimate as of now, found once; null when none
    // is known (a report asks this of every worker).
    const Battery* battery(std::string_view tabNum, std::int64_t now, HealthEstimate& estimate) const;
    // Makes at most max of the estimates that are not kept (or too old) now, so that a
    // report finds them ready; returns how many it made.
    int refresh(std::int64_t now, int max);

    // The worker's last completed charge; none when the history holds none.
    std::optional<std::int64_t> lastCharge(std::string_view tabNum) const;

    struct NotCharged {
        std::string tabNum;
        std::optional<std::int64_t> lastCharge;  // none: no charge in the history at all
    };
    // Of workers, those with no completed charge for more than hours, worst first (never
    // charged first, then the longest ago; equal ones by personnel number).
    std::vector<NotCharged> notCharged(const std::vector<std::string>& workers, std::int64_t now, int hours) const;

    const Counts& counts() const { return counts_; }
    std::size_t size() const { return workers_.size(); }
    void clear();

private:
    struct Worker {
        Battery battery;
        bool hasBattery = false;
        std::int64_t latest = 0;  // the battery's newest record
        std::optional<std::int64_t> lastCharge;
        // The last estimate of the battery, and when it was made; none after a change.
        mutable std::optional<HealthEstimate> estimate;
        mutable std::int64_t estimatedAt = 0;
    };
    bool estimateKept(const Worker& w, std::int64_t now) const;
    HealthEstimate makeEstimate(const Worker& w, std::int64_t now) const;
    // The worker's entry for a record of batteryNumber at time at; null when the record
    // belongs to a battery already replaced.
    Worker* take(std::string_view tabNum, int batteryNumber, std::int64_t at);

    // Found by a personnel number's view, without a string made for each look.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };

    HealthOptions options_;
    std::unordered_map<std::string, Worker, KeyHash, std::equal_to<>> workers_;
    Counts counts_;
};

}  // namespace qel
