#pragma once
// How a simulated lamp battery wears: its true capacity fades with every charge, at a rate
// drawn for each battery (most slowly, a few fast, a few that lose a large part at once);
// each discharge measures it with some noise, and now and then one is cut short. A battery
// far enough gone is now and then replaced by a new one at full capacity, under the next
// battery number. The simulator knows the truth, so tests can compare the server's figures
// with it.
#include <cstdint>

namespace qel::sim {

class Rng;

// The test discharge: a battery of kRatedBase (Cet / 10) discharged at kTestCurrent runs
// kFullRuntimeMinutes when new, so that one at 80 % still lasts a 10-hour shift.
constexpr int kRatedBase = 700;                                     // cetBase: 7000 mAh
constexpr int kTestCurrent = 538;                                   // IDIS, mA
constexpr double kFullRuntimeMinutes = 7000.0 * 60 / kTestCurrent;  // TDIS of a new battery

struct BatteryLife {
    double capacity = 100;    // true capacity now, percent of the rating
    double fadePerCycle = 0;  // percentage points lost per charge
    int dropAtCycle = -1;     // the charge at which a large part goes at once; -1: never
    double dropBy = 0;        // how much goes then
    int cycles = 0;           // charges of this battery
};

// A new battery; its kind of wear drawn from rng.
BatteryLife newBattery(Rng& rng);

struct MeasuredDischarge {
    int percent = 0;  // what the station measured (Proc as the server derives it)
    int minutes = 0;  // TDIS
    bool cutShort = false;
};
// One discharge of the battery as the station measures it.
MeasuredDischarge measureDischarge(const BatteryLife& b, Rng& rng);

// One charge: the battery wears by its cycle. Returns true when the lamp room replaces the
// battery after it (the caller starts a new one under the next number).
bool chargeCycle(BatteryLife& b, Rng& rng);

// The verdict the truth gives, the way the server words it, with cyclesPerDay charges a
// day: "replace" below 80 % or when it would not last a 10-hour shift, "watch" when it
// crosses 80 % within 90 days, else "good".
const char* trueVerdict(const BatteryLife& b, double cyclesPerDay);

}  // namespace qel::sim
