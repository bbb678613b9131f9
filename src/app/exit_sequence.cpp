#include "app/exit_sequence.h"

#include "app/platform.h"

namespace qel {

void ExitSequence::requested()
{
    if (p_.views.boxes && p_.views.boxes->question("Выход", "Вы уверены?"))
        confirmed();
}

void ExitSequence::confirmed()
{
    if (closing_)
        return;
    p_.log.startUpEnds();  // what waited for the start-up lines comes before
    p_.log.WriteLog("Exit  Programm");
    stopPolling();
    hooks_.closingTimer(true);
}

// No poll goes out from here on; the receive tick goes on reading what the stations
// already answered.
void ExitSequence::stopPolling()
{
    closing_ = true;
    hooks_.stopPolls();
}

void ExitSequence::closingTick()
{
    hooks_.closingTimer(false);
    hooks_.readAnswers();
    hooks_.stopEvent();
    // What waits for the database is written while the server object goes (the
    // recorder's stop), or stays in the spool for the next start.
    hooks_.terminate(0);
}

void ExitSequence::sessionEnding()
{
    stopPolling();
    hooks_.shutdownTimer(true);
}

void ExitSequence::shutdownTick()
{
    switch (++shutdownStep_) {
    case 2:
        p_.views.main.visible = true;
        hooks_.showMainWindow(true);
        p_.log.startUpEnds();
        p_.log.WriteLog("ShutDown Computer");
        hooks_.stopEvent();
        break;
    case 4:
        if (!p_.shutdownCommand.empty())
            startDetached(p_.shutdownCommand);
        break;
    case 8:
        hooks_.shutdownTimer(false);
        hooks_.terminate(0);
        break;
    default:
        break;
    }
}

}  // namespace qel
