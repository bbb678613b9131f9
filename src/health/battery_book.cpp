/*
 * Keeps one record per worker, found by personnel number: the current battery, an oldest-first
 * window of at most kTrendPoints plausible discharge points, a cycle count, the latest charge time
 * and a cached health estimate. Every accepted record goes through take(), which creates the
 * worker, starts a fresh battery when the number changes and drops the cached estimate. The
 * estimate is rebuilt lazily by estimate(), battery() or refresh() once it is missing or older
 * than kEstimateLifeSeconds.
 */
#include "health/battery_book.h"

#include <algorithm>

namespace qel {

BatteryBook::Worker* BatteryBook::take(std::string_view tabNum, int batteryNumber, std::int64_t at)
{
    auto it = workers_.find(tabNum);
    if (it == workers_.end())
        it = workers_.emplace(std::string(tabNum), Worker{}).first;
    Worker& w = it->second;
    // A different battery number: if the record is older than the newest one seen, it belongs to
    // an earlier battery and is refused. Example: battery 7 with latest 1000, then battery 5 at
    // 900, gives nullptr; battery 5 at 1100 starts afresh with firstSeen and latest 1100.
    if (w.hasBattery && w.battery.batteryNumber != batteryNumber) {
        if (at < w.latest) {
            ++counts_.replaced;
            return nullptr;
        }
        w.hasBattery = false;  // a new battery: its history starts here
    }
    if (!w.hasBattery) {
        w.battery = Battery{};
        w.battery.tabNum = std::string(tabNum);
        w.battery.batteryNumber = batteryNumber;
        w.battery.firstSeen = at;
        w.battery.discharges.reserve(kTrendPoints);
        w.hasBattery = true;
        w.latest = at;
    }
    // Records may come out of order, so firstSeen and latest widen in both directions.
    w.battery.firstSeen = std::min(w.battery.firstSeen, at);
    w.latest = std::max(w.latest, at);
    w.estimate.reset();
    return &w;
}

void BatteryBook::addDischarge(std::string_view tabNum, int batteryNumber, const DischargePoint& point,
                               std::int64_t now)
{
    // Implausible points always count in the book's totals, but count against a battery only when
    // it is the worker's current one.
    if (CheckDischarge(point, now) != Implausible::None) {
        ++counts_.leftOut;
        // Counted against the battery when it is the one the worker has now.
        auto it = workers_.find(tabNum);
        if (it != workers_.end() && it->second.hasBattery && it->second.battery.batteryNumber == batteryNumber)
            ++it->second.battery.leftOut;
        return;
    }
    Worker* w = take(tabNum, batteryNumber, point.at);
    if (!w)
        return;
    std::vector<DischargePoint>& kept = w->battery.discharges;
    // Oldest first; a record older than the newest kept goes to its place.
    const auto at = std::upper_bound(kept.begin(), kept.end(), point.at,
                                     [](std::int64_t t, const DischargePoint& p) { return t < p.at; });
    // A full window keeps the newest points. Example with three kept, at 10, 20 and 30: a point at
    // 25 gives upper_bound index 2 and place 1, and after 10 is erased the window is 20, 25, 30. A
    // point at 5 is dropped but still counts as seen.
    if (kept.size() == static_cast<std::size_t>(kTrendPoints)) {
        ++w->battery.dischargesSeen;
        if (at == kept.begin())
            return;                                // older than every one kept
        const auto place = at - kept.begin() - 1;  // its place once the oldest is gone
        kept.erase(kept.begin());
        kept.insert(kept.begin() + place, point);
        return;
    }
    kept.insert(at, point);
    ++w->battery.dischargesSeen;
}

void BatteryBook::addCharge(std::string_view tabNum, int batteryNumber, std::int64_t at, std::int64_t now)
{
    if (at > now + kFutureSlackSeconds) {
        ++counts_.leftOut;
        return;
    }
    // take() returns null only for a refused, replaced battery, and the worker then already
    // exists, so the find below cannot miss; such a charge adds no cycle.
    Worker* w = take(tabNum, batteryNumber, at);
    if (w)
        ++w->battery.cycles;
    else  // a battery already replaced: its charge still says when the lamp was charged
        w = &workers_.find(tabNum)->second;
    // value_or(at) lets the first charge set the time; after that only a later charge moves it.
    w->lastCharge = std::max(w->lastCharge.value_or(at), at);
}

const BatteryBook::Battery* BatteryBook::battery(std::string_view tabNum) const
{
    const auto it = workers_.find(tabNum);
    return it == workers_.end() || !it->second.hasBattery ? nullptr : &it->second.battery;
}

bool BatteryBook::estimateKept(const Worker& w, std::int64_t now) const
{
    // The now >= estimatedAt test makes a clock that went back rebuild the estimate.
    return w.estimate && now >= w.estimatedAt && now - w.estimatedAt < kEstimateLifeSeconds;
}

HealthEstimate BatteryBook::makeEstimate(const Worker& w, std::int64_t now) const
{
    HealthEstimate e = EstimateHealth(w.battery.discharges, now, options_);
    e.discharges = w.battery.dischargesSeen;
    e.leftOut = w.battery.leftOut;
    // Writes the cache through a const Worker, which lets the const lookups fill it.
    w.estimate = e;
    w.estimatedAt = now;
    return e;
}

HealthEstimate BatteryBook::estimate(std::string_view tabNum, std::int64_t now) const
{
    const auto it = workers_.find(tabNum);
    if (it == workers_.end() || !it->second.hasBattery)
        return {};
    return estimateKept(it->second, now) ? *it->second.estimate : makeEstimate(it->second, now);
}

const BatteryBook::Battery* BatteryBook::battery(std::string_view tabNum, std::int64_t now,
                                                 HealthEstimate& estimate) const
{
    const auto it = workers_.find(tabNum);
    if (it == workers_.end() || !it->second.hasBattery)
        return nullptr;
    estimate = estimateKept(it->second, now) ? *it->second.estimate : makeEstimate(it->second, now);
    return &it->second.battery;
}

// Rebuilds at most max stale estimates, walking from the beginning on each call, and returns how
// many it made so the caller can spread the work.
int BatteryBook::refresh(std::int64_t now, int max)
{
    int made = 0;
    for (auto it = workers_.begin(); it != workers_.end() && made < max; ++it)
        if (it->second.hasBattery && !estimateKept(it->second, now)) {
            makeEstimate(it->second, now);
            ++made;
        }
    return made;
}

std::optional<std::int64_t> BatteryBook::lastCharge(std::string_view tabNum) const
{
    const auto it = workers_.find(tabNum);
    return it == workers_.end() ? std::nullopt : it->second.lastCharge;
}

std::vector<BatteryBook::NotCharged> BatteryBook::notCharged(const std::vector<std::string>& workers, std::int64_t now,
                                                             int hours) const
{
    std::vector<NotCharged> out;
    // Example: hours 24 and now 100000 give a limit of 13600, so a last charge at 13599 is listed
    // and one at 13600 is not.
    const std::int64_t limit = now - std::int64_t{hours} * 3600;
    for (const std::string& tabNum : workers) {
        const std::optional<std::int64_t> last = lastCharge(tabNum);
        if (!last || *last < limit)
            out.push_back({tabNum, last});
    }
    // Workers never charged sort first, as INT64_MIN, then the oldest charge; equal times fall
    // back to the personnel number.
    std::sort(out.begin(), out.end(), [](const NotCharged& a, const NotCharged& b) {
        const std::int64_t ta = a.lastCharge.value_or(INT64_MIN), tb = b.lastCharge.value_or(INT64_MIN);
        return ta != tb ? ta < tb : a.tabNum < b.tabNum;
    });
    return out;
}

void BatteryBook::clear()
{
    workers_.clear();
    counts_ = {};
}

}  // namespace qel
