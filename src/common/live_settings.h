#pragma once
// The live settings: the values of the configuration dialog's controls. The dialog
// edits this object in place (every edit takes effect at once, saved or not) and the
// core reads it at the moment of use. Headless mode fills it from ddport.sbp.
#include <array>
#include <string>

namespace qel {

struct LiveSettings {
    std::string dbHost = "localhost";
    std::string dbUser = "root";
    std::string dbPassword = "m618";
    bool hideAtStart = false;                                                  // main window hidden at start
    bool logOn = false;                                                        // the event log file is written
    int pollPeriod = 5;                                                        // seconds between poll cycles, 5..60
    std::array<bool, 4> stateTimeOn{true, false, false, false};                // which state-record times are on
    std::array<std::string, 4> stateTime{"01:00", "07:00", "13:00", "19:00"};  // the state-record times, "hh:mm"
    bool autoCharge = true;                                                    // automatic charge starts
    std::string repeatChargeMin = "120";  // minutes before a charge start is repeated, as typed
    bool autostart = false;               // started with the session
};

// repeatChargeMin read as a decimal integer, a negative number taken as 1, times 60 (0
// stays 0).
int RepeatChargeSeconds(const LiveSettings& s);
// 1 when autoCharge is on, else 0.
int AutoChargeEnabled(const LiveSettings& s);

}  // namespace qel
