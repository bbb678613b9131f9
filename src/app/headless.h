#pragma once
// Headless mode: no windows. What a window would show goes to standard error, one
// UTF-8 line each; SIGTERM and SIGINT end the server like a confirmed exit, SIGUSR1
// prints the station link table.
#include <string_view>

#include "common/views.h"

namespace qel {

class Server;

// Service-list lines and message-box texts as lines on standard error.
class StderrLines final : public LineSink {
public:
    explicit StderrLines(const char* prefix) : prefix_(prefix) {}
    void addLine(std::string_view line) override;

private:
    const char* prefix_;
};

class StderrBoxes final : public MessageBoxes {
public:
    void information(std::string_view caption, std::string_view text) override;
    bool question(std::string_view caption, std::string_view text) override;  // answers Yes
};

// Routes SIGTERM and SIGINT into the event loop, where they end the server cleanly, and
// SIGUSR1, which prints the station link table on standard error ("links: " lines).
void installTerminationHandler(Server& server);

} // namespace qel
