#pragma once
// A battery's health from its own discharge history: what capacity it still gives, how
// fast it is losing it, when it will cross the replacement threshold, and whether it still
// lasts a shift. Pure arithmetic on the recorded figures; no clock, no database.
//
// A discharge record carries the measured capacity as a share of the rated one (Proc, in
// percent) and the time the battery ran at the test current (TDIS, in minutes). Both are
// read robustly: the capacity as a median of the last few discharges, the trend as a
// Theil-Sen slope (the median of the slopes between every pair of discharges), so that one
// discharge cut short moves neither.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qel {

// One discharge record as the history holds it. Times are seconds on the records' own
// clock (their Date and Time columns read as local time).
struct DischargePoint {
    std::int64_t at = 0;  // when it was recorded
    int percent = 0;      // Proc: the measured capacity, percent of the rated one
    int minutes = 0;      // TDIS: how long the battery ran at the test current
    int ratedBase = 0;    // cetBase: the rated capacity the share was taken of (Cet / 10)
};

// Why a discharge record is left out of an estimate. Each is counted, never fatal.
enum class Implausible { None, NoRatedCapacity, NegativeRuntime, NegativeCapacity, InTheFuture };
// A record is from the future when it is more than this ahead of now: the clocks of the
// servers that share a database may differ by a little.
constexpr std::int64_t kFutureSlackSeconds = 24 * 3600;
Implausible CheckDischarge(const DischargePoint& point, std::int64_t now);
std::string_view ImplausibleName(Implausible why);

struct HealthOptions {
    double replaceBelowPercent = 80;  // batteries are replaced at this share of their rating
    int shiftMinutes = 600;           // a lamp must last a shift: 10 h
    int watchDays = 90;               // "watch" when the threshold is crossed within this
};

enum class Verdict { Unknown, Good, Watch, Replace };
std::string_view VerdictName(Verdict verdict);  // "unknown", "good", "watch", "replace"

// The figures are estimated from at most this many of the latest discharges.
constexpr int kCapacityPoints = 5;  // capacity now and runtime: a median of these
constexpr int kTrendPoints = 60;    // the trend: every pair of these
constexpr int kVerdictPoints = 3;   // fewer plausible discharges: the verdict is "unknown"
constexpr std::int64_t kPredictionHorizonSeconds = 365 * 24 * 3600;

struct HealthEstimate {
    int discharges = 0;                    // plausible discharges the estimate read
    int leftOut = 0;                       // implausible ones, left out
    std::optional<double> capacityNow;     // percent; none without a plausible discharge
    int capacityFrom = 0;                  // how many discharges the capacity is the median of
    std::optional<double> trendPer30Days;  // percentage points; none without two distinct times
    std::optional<double> runtimeMinutes;  // at the test current, a median like the capacity
    bool lastsShift = true;                // false when the runtime is below the shift
    // When the trend crosses the threshold; none when it does not within a year of now (or
    // there is no trend). At or before the last discharge when the capacity is already below.
    std::optional<std::int64_t> replaceAt;
    Verdict verdict = Verdict::Unknown;
};

// history: the battery's discharges, oldest first (records at one time in any order).
HealthEstimate EstimateHealth(std::span<const DischargePoint> history, std::int64_t now,
                              const HealthOptions& options = {});

// The Theil-Sen slope of percent against time, in percent per second: the median of the
// slopes between every pair of points at distinct times. None when no such pair exists.
std::optional<double> TheilSenSlope(std::span<const DischargePoint> points);

}  // namespace qel
