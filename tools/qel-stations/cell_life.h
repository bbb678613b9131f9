#pragma once
// The life of one simulated charging cell: out in use, returned discharged, waiting in the
// rack for a charge start, charging, charged, and out again. Driven by wall time and by the
// number of status answers the cell has given in its current phase, so that a slow poll cycle
// still sees every phase and every event code.
#include <cstdint>
#include <random>

#include "battery_ageing.h"
#include "station_wire.h"

namespace qel::sim {

enum class Phase : std::uint8_t { Idle, Discharged, Waiting, Charging, Charged };
constexpr int kPhaseCount = 5;

const char* phaseName(Phase p);
// Parses a phase name as printed by phaseName; false when unknown.
bool phaseFromName(const char* name, Phase& out);

// State and event code the status message carries in each phase.
constexpr std::uint16_t kEventIdle = 0x3000;
constexpr std::uint16_t kEventDischarged = 0x3502;  // the server asks for the discharge record
constexpr std::uint16_t kEventWaiting = 0x3401;
constexpr std::uint16_t kEventCharging = 0x3402;
constexpr std::uint16_t kEventCharged = 0x3404;  // the server asks for the charge record

std::uint16_t phaseState(Phase p);
std::uint16_t phaseEvent(Phase p);

struct LifeConfig {
    std::int64_t phaseMs = 20000;  // wall time a phase lasts at least
    int phasePolls = 3;            // status answers a phase needs before it may end
    int waitingPolls = 4;          // the same for the waiting phase (state 1), so that the
                                   // server's automatic charge start has its chance first
    double nspChange = 0.01;       // chance per status answer that NSP1 or NSP2 changes
    // Batteries that wear (battery_ageing.h): the discharge records measure each battery's
    // true capacity, and a few lamps stop coming back for their charge.
    bool ageing = false;
    double notBackShare = 0.02;  // share of lamps that stop coming back, after a few charges
};

class Rng {
public:
    explicit Rng(std::uint32_t seed) : gen_(seed) {}
    // True with probability p.
    bool chance(double p) { return p > 0.0 && (p >= 1.0 || unit_(gen_) < p); }
    // Uniform integer in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(gen_() % static_cast<unsigned>(hi - lo + 1)); }

private:
    std::mt19937 gen_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

struct Cell {
    char tab[7] = {};
    int station = 0;       // station number (ST)
    int stationIndex = 0;  // index in the simulator's station list
    std::uint64_t fab = 0;
    std::uint16_t numbatt = 0;
    std::uint8_t tip = 2;
    bool silent = false;
    long visits = 0;  // status polls and record requests the server sent for the cell

    Phase phase = Phase::Idle;
    std::int64_t phaseStartMs = 0;
    int reportsInPhase = 0;
    std::uint16_t nsp1 = 0, nsp2 = 0;
    std::uint16_t kzr = 0;  // charges so far
    ChargeRecord lastCharge;
    DischargeRecord lastDischarge;

    bool ageing = false;  // the battery below wears; off: the records are made up
    BatteryLife battery;
    int chargesLeft = -1;  // charges before the lamp stops coming back; -1: it always does
};

// Puts a new cell into its first phase; its records are made up so that a request made
// before its first full cycle gets a plausible answer.
void startLife(Cell& c, Phase first, std::int64_t nowMs, std::int64_t alreadySpentMs, Rng& rng);

// Gives the cell a wearing battery (and, for a few, a last charge). Call after startLife.
void startAgeing(Cell& c, const LifeConfig& cfg, Rng& rng);

// Moves the cell on when its phase has lasted long enough; returns true when it moved.
bool advanceLife(Cell& c, std::int64_t nowMs, const LifeConfig& cfg, Rng& rng);

// The status the cell reports now. Counts the answer for its phase and now and then
// changes NSP1/NSP2 (call once per status actually answered).
StatusFields reportStatus(Cell& c, std::int64_t nowMs, const LifeConfig& cfg, Rng& rng);

// Charge control from the server: start (P2 0x0101) from the waiting or discharged phase,
// stop (P2 0 or 7) while charging. Returns true when the phase changed.
bool chargeControl(Cell& c, std::uint16_t p2, std::int64_t nowMs, Rng& rng);

}  // namespace qel::sim
