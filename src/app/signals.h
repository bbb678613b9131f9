#pragma once
// The signals a running server answers, in either mode: SIGTERM and SIGINT end it like a
// confirmed exit, SIGUSR1 prints the station link table on standard error. On Windows the
// console's control events stand for them (Ctrl+Break for SIGUSR1).

namespace qel {

class Server;

// Routes SIGTERM and SIGINT into the event loop, where they end the server cleanly, and
// SIGUSR1, which prints the station link table on standard error ("links: " lines).
void installSignalHandlers(Server& server);

}  // namespace qel
