#pragma once
// The ways out of the server: the operator's exit ("Выход", or a signal), whose last step
// reads the answers already on their way before the exit event and the end; and the end of
// a desktop session, the recorded shutdown sequence one second per step.
#include <functional>
#include <string>

#include "app/event_log.h"
#include "common/views.h"

namespace qel {

class ExitSequence {
public:
    struct Parts {
        Views& views;
        FileEventLog& log;
        std::string shutdownCommand;  // started at the end of a desktop session
    };
    // What the sequence has done elsewhere: the timers it starts and stops, the answers
    // read, the stop event, the end itself.
    struct Hooks {
        std::function<void()> stopPolls;          // the poll and repeat-charge timers
        std::function<void(bool)> closingTimer;   // on / off
        std::function<void(bool)> shutdownTimer;  // on / off
        std::function<void()> readAnswers;        // the station socket drained once more
        std::function<void()> stopEvent;          // the server's stop event recorded
        std::function<void(int)> terminate;
        std::function<void(bool)> showMainWindow;
    };
    ExitSequence(Parts parts, Hooks hooks) : p_(std::move(parts)), hooks_(std::move(hooks)) {}

    void requested();  // "Выход": asks, then exits
    // The exit itself: log line, polls stop, the answers already on their way are read
    // (closingTick, kClosingMs later), then the exit event and terminate(0).
    void confirmed();
    void closingTick();
    void sessionEnding();  // the desktop session ends: start the recorded shutdown
    void shutdownTick();

    // Polls have stopped: the server is on its way out.
    bool closing() const { return closing_; }

    // Between the end of polling and the exit event: one sweep's answers.
    static constexpr int kClosingMs = 100;
    // The shutdown sequence takes its steps in seconds.
    static constexpr int kShutdownTickMs = 1000;

private:
    void stopPolling();

    Parts p_;
    Hooks hooks_;
    bool closing_ = false;
    int shutdownStep_ = 0;
};

}  // namespace qel
