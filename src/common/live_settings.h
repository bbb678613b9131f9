#pragma once
// The live settings: the values of the configuration dialog's controls. The dialog
// edits this object in place (every edit takes effect at once, saved or not) and the
// core reads it at the moment of use. Headless mode fills it from ddport.sbp.
#include <array>
#include <string>

namespace qel {

struct LiveSettings {
    std::string dbHost = "localhost";                                          // EditH
    std::string dbUser = "root";                                               // EditU
    std::string dbPassword = "m618";                                           // EditP
    bool hideAtStart = false;                                                  // CheckHIDE
    bool logOn = false;                                                        // CheckLOG
    int pollPeriod = 5;                                                        // UpTT position, 5..60
    std::array<bool, 4> stateTimeOn{true, false, false, false};                // CheckT1..CheckT4
    std::array<std::string, 4> stateTime{"01:00", "07:00", "13:00", "19:00"};  // MaskEdit1..4
    bool autoCharge = true;                                                    // CheckAUTOZ
    std::string repeatChargeMin = "120";                                       // EditPZR text
    bool autostart = false;                                                    // CheckAUTO
};

// EditPZR read as a decimal integer, a negative number taken as 1, times 60 (0 stays 0).
int RepeatChargeSeconds(const LiveSettings& s);
// 1 when CheckAUTOZ is checked, else 0.
int AutoChargeEnabled(const LiveSettings& s);

}  // namespace qel
