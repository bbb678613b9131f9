#pragma once
// Headless mode: no windows. What a window would show goes to standard error, one
// UTF-8 line each; the signals are those of app/signals.h.
#include <string_view>

#include "common/views.h"

namespace qel {

struct ServerOptions;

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

// The headless mode's entry: runs the server until it ends; returns the process's exit code.
int runHeadless(int argc, char** argv, const ServerOptions& options);

}  // namespace qel
