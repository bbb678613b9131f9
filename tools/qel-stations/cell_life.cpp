/*
 * Drives one simulated cell around a fixed ring of five phases: idle, discharged, waiting,
 * charging, charged, and back to idle. advanceLife moves a cell on only once its phase has lasted
 * phaseMs and has given enough status answers, which reportStatus counts. chargeControl jumps a
 * cell into or out of charging on the server's command. Every phase change goes through enter,
 * which resets the phase clock and answer count and makes the records that belong to the new
 * phase. reportStatus builds the status fields from the phase, its progress through phaseMs and
 * the last records, plus noise drawn from Rng.
 */
#include "cell_life.h"

#include <algorithm>
#include <cstring>

namespace qel::sim {

namespace {

// Indexed by the Phase value, so its order must match the enum; phaseName and phaseFromName both
// rely on that.
const char* const kPhaseNames[kPhaseCount] = {"idle", "discharged", "waiting", "charging", "charged"};

// The successor in the ring; the return after the switch is reached only for a value outside the
// five enum members.
Phase nextPhase(Phase p)
{
    switch (p) {
    case Phase::Idle:
        return Phase::Discharged;
    case Phase::Discharged:
        return Phase::Waiting;
    case Phase::Waiting:
        return Phase::Charging;
    case Phase::Charging:
        return Phase::Charged;
    case Phase::Charged:
        return Phase::Idle;
    }
    return Phase::Idle;
}

// The cell came back from a shift: what the discharge looked like.
void makeDischargeRecord(Cell& c, Rng& rng)
{
    // Overwrites lastDischarge, which reportStatus reads in the discharged phase until the next
    // discharge replaces it.
    DischargeRecord& r = c.lastDischarge;
    r.tip = c.tip;
    r.fraz = 1;
    r.idis = static_cast<std::uint16_t>(rng.range(250, 350));
    r.tdis = static_cast<std::uint16_t>(rng.range(420, 540));
    r.cetBase = static_cast<std::uint16_t>(rng.range(80, 100));
    r.vreal = static_cast<std::uint16_t>(rng.range(3580, 3660));
    // IREAL stays 0 to 20 below the drawn IDIS, e.g. idis 300 gives 280..300.
    r.ireal = static_cast<std::uint16_t>(r.idis - rng.range(0, 20));
    r.numbatt = c.numbatt;
    // With ageing, current, rating and runtime come from the battery model, while fraz, vreal and
    // numbatt from above are kept.
    if (c.ageing) {  // the test discharge of a battery that wears
        const MeasuredDischarge m = measureDischarge(c.battery, rng);
        r.idis = kTestCurrent;
        r.tdis = static_cast<std::uint16_t>(m.minutes);
        r.cetBase = kRatedBase;
        r.ireal = static_cast<std::uint16_t>(kTestCurrent - rng.range(0, 10));
    }
}

// The charge just ended: what it put into the cell.
void makeChargeRecord(Cell& c, Rng& rng)
{
    ChargeRecord& r = c.lastCharge;
    r.tip = c.tip;
    r.fzar = 1;
    // kzr is read after enter has counted this charge, so the record carries the new count.
    r.kzr = c.kzr;
    r.i2z = static_cast<std::uint16_t>(rng.range(140, 160));
    r.vreal = static_cast<std::uint16_t>(rng.range(4140, 4190));
    r.ireal = static_cast<std::uint16_t>(rng.range(760, 800));
    r.v2z = 4200;
    r.numbatt = c.numbatt;
    r.cnak = static_cast<std::uint16_t>(rng.range(1800, 2200));
}

// Phase changes made by advanceLife and chargeControl all pass through here; startLife sets its
// first phase directly and makes no records through this path.
void enter(Cell& c, Phase p, std::int64_t nowMs, Rng& rng)
{
    c.phase = p;
    c.phaseStartMs = nowMs;
    c.reportsInPhase = 0;
    if (p == Phase::Discharged)
        makeDischargeRecord(c, rng);
    // Order matters: kzr is counted before the charge record copies it, and wear (which may change
    // numbatt) comes after, so the record keeps the number of the battery just charged.
    if (p == Phase::Charged) {
        ++c.kzr;
        makeChargeRecord(c, rng);
        if (c.ageing) {
            // -1 means the lamp always comes back, so only positive counts go down; at 0
            // advanceLife holds the cell once it reaches idle.
            if (c.chargesLeft > 0)
                --c.chargesLeft;
            if (chargeCycle(c.battery, rng)) {  // replaced after this charge
                ++c.numbatt;
                c.battery = newBattery(rng);
            }
        }
    }
}

// Waiting needs at least waitingPolls answers and never fewer than phasePolls: phasePolls 3 with
// waitingPolls 4 gives 4, phasePolls 5 gives 5.
int pollsNeeded(Phase p, const LifeConfig& cfg)
{
    return p == Phase::Waiting ? std::max(cfg.phasePolls, cfg.waitingPolls) : cfg.phasePolls;
}

}  // namespace

const char* phaseName(Phase p)
{
    // The cast indexes the name table directly, so p must be one of the five enum members.
    return kPhaseNames[static_cast<int>(p)];
}

bool phaseFromName(const char* name, Phase& out)
{
    // Linear match against the printed names; out is left untouched when nothing matches.
    for (int i = 0; i < kPhaseCount; ++i)
        if (std::strcmp(name, kPhaseNames[i]) == 0) {
            out = static_cast<Phase>(i);
            return true;
        }
    return false;
}

std::uint16_t phaseState(Phase p)
{
    switch (p) {
    case Phase::Idle:
        return 0x0000;
    case Phase::Discharged:
        return 0x0002;
    case Phase::Waiting:
        return 0x0001;
    case Phase::Charging:
        return 0x0102;
    case Phase::Charged:
        return 0x0202;
    }
    return 0;
}

std::uint16_t phaseEvent(Phase p)
{
    switch (p) {
    case Phase::Idle:
        return kEventIdle;
    case Phase::Discharged:
        return kEventDischarged;
    case Phase::Waiting:
        return kEventWaiting;
    case Phase::Charging:
        return kEventCharging;
    case Phase::Charged:
        return kEventCharged;
    }
    return 0;
}

void startLife(Cell& c, Phase first, std::int64_t nowMs, std::int64_t alreadySpentMs, Rng& rng)
{
    // The charge count starts somewhere in 10..200, so cells do not all begin at zero.
    c.kzr = static_cast<std::uint16_t>(rng.range(10, 200));
    makeDischargeRecord(c, rng);
    makeChargeRecord(c, rng);
    c.phase = first;
    // Back-dating the phase start lets a cell begin part-way through its phase: with phaseMs 20000
    // and 15000 already spent, it may move on after 5 s once it has enough answers.
    c.phaseStartMs = nowMs - alreadySpentMs;
    c.reportsInPhase = 0;
}

void startAgeing(Cell& c, const LifeConfig& cfg, Rng& rng)
{
    c.ageing = true;
    c.battery = newBattery(rng);
    // Only a share notBackShare of cells get 1 to 3 charges left; the others keep -1.
    if (rng.chance(cfg.notBackShare))
        c.chargesLeft = rng.range(1, 3);
    // Made again so the discharge record measures the new battery rather than the made-up figures
    // startLife left.
    makeDischargeRecord(c, rng);
}

bool advanceLife(Cell& c, std::int64_t nowMs, const LifeConfig& cfg, Rng& rng)
{
    // Only a cell that has reached idle is held; one elsewhere in the ring still finishes its
    // cycle.
    if (c.chargesLeft == 0 && c.phase == Phase::Idle)
        return false;  // the lamp is not brought back
    bool moved = false;
    // Without a poll count a long pause could span many phases; a few steps are enough
    // to show the cell moving, then the new phase starts now.
    for (int step = 0; step < kPhaseCount; ++step) {
        // Time alone or answers alone are not enough. Because enter resets reportsInPhase to 0, a
        // second step in one call happens only when the new phase needs no answers.
        if (c.reportsInPhase < pollsNeeded(c.phase, cfg) || nowMs - c.phaseStartMs < cfg.phaseMs)
            return moved;
        // A phase ended by its answers starts the next one now; one ended by time alone
        // keeps the clock of the cell running.
        const std::int64_t start = pollsNeeded(c.phase, cfg) > 0 ? nowMs : c.phaseStartMs + cfg.phaseMs;
        enter(c, nextPhase(c.phase), start, rng);
        moved = true;
    }
    // Reached only after five steps in one call, which needs zero required answers in every phase
    // passed; restarting the clock keeps the cell from racing the ring again on the next call.
    c.phaseStartMs = nowMs;
    return moved;
}

StatusFields reportStatus(Cell& c, std::int64_t nowMs, const LifeConfig& cfg, Rng& rng)
{
    if (rng.chance(cfg.nspChange)) {
        if (rng.chance(0.5))
            c.nsp1 ^= 0x0001;
        else
            c.nsp2 ^= 0x0010;
    }
    // Clamped so a phase start later than nowMs counts as no time spent.
    const std::int64_t spent = std::max<std::int64_t>(0, nowMs - c.phaseStartMs);
    // Progress runs 0..1 over phaseMs, and phaseMs 0 counts as complete. The charging voltage uses
    // it: about 3700 at the start, 4200 at the end and 3950 halfway.
    const double progress =
        cfg.phaseMs > 0 ? std::min(1.0, static_cast<double>(spent) / static_cast<double>(cfg.phaseMs)) : 1.0;

    StatusFields s;
    s.state = phaseState(c.phase);
    s.event = phaseEvent(c.phase);
    s.nsp1 = c.nsp1;
    s.nsp2 = c.nsp2;
    s.upw = static_cast<std::uint16_t>(12000 + rng.range(-150, 150));
    s.u5v = static_cast<std::uint16_t>(5000 + rng.range(-40, 40));
    s.gr = static_cast<std::int16_t>(20 + rng.range(-30, 40));
    // Tens of seconds since the event; an event younger than that is reported as "now".
    const std::int64_t tens = spent / 10000;
    // 30000 marks an event under 10 s old; 125 s spent gives 12, and any age past 29999 tens is
    // capped there.
    s.age = tens == 0 ? 30000 : static_cast<std::uint16_t>(std::min<std::int64_t>(tens, 29999));
    s.extra[0] = c.kzr;
    s.extra[1] = c.numbatt;
    // Whole minutes in the phase, capped to fit 16 bits.
    s.extra[2] = static_cast<std::uint16_t>(std::min<std::int64_t>(spent / 60000, 0xFFFF));
    s.extra[3] = 0x0103;  // firmware version
    switch (c.phase) {
    case Phase::Idle:  // cell out with its worker: nothing to measure
        s.mode = 0x0000;
        s.uzr = 0;
        s.withParms = false;
        break;
    case Phase::Discharged:
        s.mode = 0x0010;
        s.uzr = static_cast<std::uint16_t>(c.lastDischarge.vreal + rng.range(0, 20));
        s.readingB = 0;
        // The record keeps Cet in tenths; with ageing 700 becomes 7000.
        s.parm1 = static_cast<std::uint16_t>(c.lastDischarge.cetBase * 10);
        s.parm2 = c.lastDischarge.tdis;
        break;
    case Phase::Waiting:
        s.mode = 0x0011;
        s.uzr = static_cast<std::uint16_t>(3650 + rng.range(0, 30));
        s.withParms = false;
        break;
    case Phase::Charging:
        s.mode = 0x0013;
        s.uzr = static_cast<std::uint16_t>(3700 + static_cast<int>(500 * progress) + rng.range(-10, 10));
        s.readingB = static_cast<std::uint16_t>(800 + rng.range(-20, 20));
        s.parm1 = s.readingB;
        s.parm2 = s.uzr;
        break;
    case Phase::Charged:
        s.mode = 0x0012;
        s.uzr = static_cast<std::uint16_t>(4200 + rng.range(-10, 10));
        s.readingB = static_cast<std::uint16_t>(30 + rng.range(-5, 5));
        s.parm1 = c.lastCharge.cnak;
        s.parm2 = c.kzr;
        break;
    }
    s.readingA = s.uzr;
    // Counted on every call, which is why a call must match one status actually answered;
    // advanceLife compares this count with pollsNeeded.
    ++c.reportsInPhase;
    return s;
}

bool chargeControl(Cell& c, std::uint16_t p2, std::int64_t nowMs, Rng& rng)
{
    // A start is also accepted straight from discharged, skipping the waiting phase.
    if (p2 == 0x0101 && (c.phase == Phase::Waiting || c.phase == Phase::Discharged)) {
        enter(c, Phase::Charging, nowMs, rng);
        return true;
    }
    // A stop goes back to waiting, not to charged, so no charge record is made, kzr stays and the
    // battery does not wear.
    if ((p2 == 0 || p2 == 7) && c.phase == Phase::Charging) {
        enter(c, Phase::Waiting, nowMs, rng);
        return true;
    }
    // Any other command, or a command in another phase, leaves the cell as it is.
    return false;
}

}  // namespace qel::sim
