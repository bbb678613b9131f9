/*
 * Turns one battery's discharge history into a HealthEstimate. CheckDischarge first sets aside
 * records with impossible values. EstimateHealth keeps the newest plausible ones, takes medians of
 * the last few for capacity and runtime, and takes a Theil-Sen slope over all kept ones for the
 * trend. It then projects that trend to the replacement threshold and picks a verdict. Median
 * serves both the capacity figures and TheilSenSlope, and it reorders whatever vector it is
 * handed.
 */
#include "health/battery_health.h"

#include <algorithm>
#include <vector>

namespace qel {

namespace {

// Turns a slope in percent per second into percentage points per 30 days.
constexpr double kSecondsPer30Days = 30.0 * 24 * 3600;

// The median of values (reordered); values must not be empty.
double Median(std::vector<double>& values)
{
    // nth_element puts the value of index size/2 in place, with nothing greater before it. For an
    // even count the lower middle is the largest of that front part. Example: {4,1,3,2} gives
    // upper 3, front {1,2}, lower 2, median 2.5.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const double upper = *middle;
    if (values.size() % 2 != 0)
        return upper;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + upper) / 2;
}

}  // namespace

// The checks run in a fixed order, so a record with several faults reports only the first one. A
// record may be dated up to kFutureSlackSeconds past now.
Implausible CheckDischarge(const DischargePoint& point, std::int64_t now)
{
    if (point.ratedBase <= 0)
        return Implausible::NoRatedCapacity;
    if (point.minutes < 0)
        return Implausible::NegativeRuntime;
    if (point.percent < 0)
        return Implausible::NegativeCapacity;
    if (point.at > now + kFutureSlackSeconds)
        return Implausible::InTheFuture;
    return Implausible::None;
}

std::string_view ImplausibleName(Implausible why)
{
    switch (why) {
    case Implausible::None:
        return "plausible";
    case Implausible::NoRatedCapacity:
        return "no rated capacity";
    case Implausible::NegativeRuntime:
        return "negative runtime";
    case Implausible::NegativeCapacity:
        return "negative capacity";
    case Implausible::InTheFuture:
        return "dated in the future";
    }
    return "?";
}

std::string_view VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Unknown:
        return "unknown";
    case Verdict::Good:
        return "good";
    case Verdict::Watch:
        return "watch";
    case Verdict::Replace:
        return "replace";
    }
    return "?";
}

std::optional<double> TheilSenSlope(std::span<const DischargePoint> points)
{
    std::vector<double> slopes;
    // One slot per pair, n(n-1)/2; for an empty span the subtraction is skipped, so n-1 cannot
    // wrap.
    slopes.reserve(points.size() * (points.size() - (points.empty() ? 0 : 1)) / 2);
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const std::int64_t dt = points[j].at - points[i].at;
            // Pairs recorded at the same time give no slope, so a history all at one time has no
            // trend.
            if (dt != 0)
                slopes.push_back(static_cast<double>(points[j].percent - points[i].percent) / static_cast<double>(dt));
        }
    if (slopes.empty())
        return std::nullopt;
    return Median(slopes);
}

HealthEstimate EstimateHealth(std::span<const DischargePoint> history, std::int64_t now, const HealthOptions& options)
{
    HealthEstimate e;
    // The latest plausible discharges, at most as many as the trend reads, oldest first.
    std::vector<DischargePoint> recent;
    recent.reserve(std::min<std::size_t>(history.size(), kTrendPoints));
    // Walks newest to oldest, so the first kTrendPoints plausible records kept are the latest.
    // Every plausible record still counts in discharges, and every implausible one in leftOut.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (CheckDischarge(*it, now) != Implausible::None) {
            ++e.leftOut;
            continue;
        }
        ++e.discharges;
        if (recent.size() < static_cast<std::size_t>(kTrendPoints))
            recent.push_back(*it);
    }
    // Back to oldest first: latest.back() and the anchor depend on this order.
    std::reverse(recent.begin(), recent.end());
    if (recent.empty())
        return e;

    // Example: 12 plausible discharges fill recent with 12, and latest is the last 5 of them.
    const std::span<const DischargePoint> latest =
        std::span<const DischargePoint>(recent).last(std::min<std::size_t>(recent.size(), kCapacityPoints));
    e.capacityFrom = static_cast<int>(latest.size());
    std::vector<double> values;
    for (const DischargePoint& p : latest)
        values.push_back(p.percent);
    e.capacityNow = Median(values);
    values.clear();
    for (const DischargePoint& p : latest)
        values.push_back(p.minutes);
    e.runtimeMinutes = Median(values);
    e.lastsShift = *e.runtimeMinutes >= options.shiftMinutes;

    const std::optional<double> slope = TheilSenSlope(recent);
    if (slope)
        e.trendPer30Days = *slope * kSecondsPer30Days;

    // The capacity now stands for the middle of the discharges it is the median of; the
    // trend runs on from there.
    const std::int64_t anchor = latest[latest.size() / 2].at;
    // Already below the threshold: the crossing is dated at the newest discharge. Otherwise a
    // falling trend runs on from the anchor. Example: capacity 90, threshold 80, slope -1 point
    // per 30 days gives 300 days, which is kept when it falls within a year of now. A slope of
    // -0.5 gives 600 days, so replaceAt stays none.
    if (*e.capacityNow < options.replaceBelowPercent) {
        e.replaceAt = latest.back().at;
    } else if (slope && *slope < 0) {
        const double seconds = (*e.capacityNow - options.replaceBelowPercent) / -*slope;
        if (static_cast<double>(anchor) + seconds <= static_cast<double>(now + kPredictionHorizonSeconds))
            e.replaceAt = anchor + static_cast<std::int64_t>(seconds);
    }

    // Too few plausible discharges means "unknown", whatever the figures say. Otherwise "replace"
    // wins over "watch", which needs a crossing within watchDays of now.
    if (e.discharges < kVerdictPoints)
        e.verdict = Verdict::Unknown;
    else if (*e.capacityNow < options.replaceBelowPercent || !e.lastsShift)
        e.verdict = Verdict::Replace;
    else if (e.replaceAt && *e.replaceAt <= now + std::int64_t{options.watchDays} * 24 * 3600)
        e.verdict = Verdict::Watch;
    else
        e.verdict = Verdict::Good;
    return e;
}

}  // namespace qel
