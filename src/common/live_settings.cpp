#include "common/live_settings.h"

#include <cstdlib>

namespace qel {

int RepeatChargeSeconds(const LiveSettings& s)
{
    // Read like the dialog's number field: the leading decimal integer, 0 when there is none.
    long minutes = std::strtol(s.repeatChargeMin.c_str(), nullptr, 10);
    if (minutes < 0)
        minutes = 1;
    if (minutes > 35791394)  // keep minutes * 60 within 32 bits
        minutes = 35791394;
    return static_cast<int>(minutes) * 60;
}

int AutoChargeEnabled(const LiveSettings& s)
{
    return s.autoCharge ? 1 : 0;
}

}  // namespace qel
