// The Windows build of signals.cpp (built on Windows in its place): the console's
// control events stand for the signals. Ctrl+C, the console window closed, the user
// logging off and the system shutting down end the server like a confirmed exit;
// Ctrl+Break prints the station link table on standard error, as SIGUSR1 does on Linux.
#include <windows.h>

#include <QMetaObject>
#include <QPointer>

#include <atomic>

#include "app/server.h"
#include "app/signals.h"
#include "common/stderr_queue.h"

namespace qel {

namespace {
QPointer<Server> signalServer;
std::atomic<bool> ending{false};

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onControl(DWORD event)
{
    if (event == CTRL_BREAK_EVENT) {
        QMetaObject::invokeMethod(
            signalServer.data(),
            [] {
                if (signalServer)
                    signalServer->console().printLinks();
            },
            Qt::QueuedConnection);
        return TRUE;
    }
    if (!ending.exchange(true)) {  // one clean exit, however many events follow
        // The server is asked on its own thread, as the signal pipe does on Linux.
        QMetaObject::invokeMethod(
            signalServer.data(),
            [] {
                if (signalServer)
                    signalServer->exitConfirmed();
            },
            Qt::QueuedConnection);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends as soon as this returns: it waits here while the exit is
        // recorded; the program's own end (or the system's time limit) ends the wait.
        Sleep(20000);
    }
    return TRUE;
}
}  // namespace

void installSignalHandlers(Server& server)
{
    signalServer = &server;
    if (!SetConsoleCtrlHandler(onControl, TRUE))
        PrintStderr("qel-server: Ctrl+C and the console's close cannot be caught; they end the server unrecorded");
}

}  // namespace qel
