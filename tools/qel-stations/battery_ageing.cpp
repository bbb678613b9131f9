#include "battery_ageing.h"

#include <algorithm>
#include <cmath>

#include "cell_life.h"

namespace qel::sim {

namespace {

// A uniform draw in [lo, hi] with a resolution of a thousandth.
double between(Rng& rng, double lo, double hi)
{
    return lo + (hi - lo) * rng.range(0, 1000) / 1000.0;
}

constexpr double kReplaceBelow = 80;
constexpr double kShiftMinutes = 600;

}  // namespace

BatteryLife newBattery(Rng& rng)
{
    BatteryLife b;
    b.capacity = between(rng, 98, 102);
    const int kind = rng.range(0, 99);
    if (kind < 80) {
        b.fadePerCycle = between(rng, 0.01, 0.04);  // wears out in years
    } else if (kind < 92) {
        b.fadePerCycle = between(rng, 0.08, 0.2);  // wears out in months
    } else {
        b.fadePerCycle = between(rng, 0.01, 0.04);  // a cell gives up at once
        b.dropAtCycle = rng.range(20, 200);
        b.dropBy = between(rng, 15, 30);
    }
    return b;
}

MeasuredDischarge measureDischarge(const BatteryLife& b, Rng& rng)
{
    MeasuredDischarge m;
    double percent = b.capacity + between(rng, -2, 2);
    if (rng.chance(0.03)) {  // taken off the charger early, or a bad contact
        percent *= between(rng, 0.3, 0.6);
        m.cutShort = true;
    }
    percent = std::max(0.0, percent);
    m.minutes = static_cast<int>(std::lround(percent / 100 * kFullRuntimeMinutes));
    // As the server derives it from the record: Cacc = IDIS * TDIS / 60, Proc = Cacc * 10 / cetBase.
    m.percent = kTestCurrent * m.minutes / 60 * 10 / kRatedBase;
    return m;
}

bool chargeCycle(BatteryLife& b, Rng& rng)
{
    ++b.cycles;
    b.capacity -= b.fadePerCycle;
    if (b.cycles == b.dropAtCycle)
        b.capacity -= b.dropBy;
    b.capacity = std::max(0.0, b.capacity);
    // A battery far gone is found and replaced in the end; now and then one goes early.
    return (b.capacity < kReplaceBelow - 3 && rng.chance(0.05)) || rng.chance(0.001);
}

const char* trueVerdict(const BatteryLife& b, double cyclesPerDay)
{
    if (b.capacity < kReplaceBelow || b.capacity / 100 * kFullRuntimeMinutes < kShiftMinutes)
        return "replace";
    const double perDay = b.fadePerCycle * cyclesPerDay;
    if (perDay > 0 && (b.capacity - kReplaceBelow) / perDay <= 90)
        return "watch";
    return "good";
}

}  // namespace qel::sim
