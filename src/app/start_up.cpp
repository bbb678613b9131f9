/*
 * Gives each start step a printable name, the same as its enumerator.
 */
#include "app/start_up.h"

namespace qel {

const char* StartStepName(StartStep step)
{
    switch (step) {
    case StartStep::notStarted:
        return "notStarted";
    case StartStep::firstTick:
        return "firstTick";
    case StartStep::singleInstance:
        return "singleInstance";
    case StartStep::loadConfig:
        return "loadConfig";
    case StartStep::openMonitorSocket:
        return "openMonitorSocket";
    case StartStep::openStationSocket:
        return "openStationSocket";
    case StartStep::trayIcon:
        return "trayIcon";
    case StartStep::connectDatabase:
        return "connectDatabase";
    case StartStep::readHostTable:
        return "readHostTable";
    case StartStep::loadDirectory:
        return "loadDirectory";
    case StartStep::hideWindow:
        return "hideWindow";
    case StartStep::settle:
        return "settle";
    case StartStep::done:
        return "done";
    }
    // Reached only for a value outside the enumeration, such as the -1 that
    // StartSequence::hold(StartStep::notStarted) would leave.
    return "?";
}

}  // namespace qel
