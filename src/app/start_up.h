#pragma once
// The start-up sequence, one step per start tick (300 ms apart), in this order. A step
// that waits for something (the database) is held: it runs again at the next tick until
// what it waits for has come, and only then does the sequence move on.
namespace qel {

// One step per tick; after a failed connection the sequence waits kRetryWaitTicks ticks
// (50 x 300 ms = 15 s) before the next of kMaxRetries attempts.
constexpr int kStartTickMs = 300;
constexpr int kMaxRetries = 5;
constexpr int kRetryWaitTicks = 50;

enum class StartStep {
    notStarted,
    firstTick,          // the windows settle; nothing runs
    singleInstance,     // a second copy of the program ends here
    loadConfig,         // the settings file, the log's first line, the spool's notices
    openMonitorSocket,  // the monitor client's port
    openStationSocket,  // the stations' port
    trayIcon,           // the tray icon is shown
    connectDatabase,    // held until the database answers or the attempts run out
    readHostTable,      // the directory cleared, the host file read
    loadDirectory,      // the worker directory asked for
    hideWindow,         // the main window hidden when so set; the statistics start
    settle,             // nothing runs
    done,               // the start timer stops
};

// Where the sequence stands: the last step that has run to its end.
class StartSequence {
public:
    StartStep reached() const { return reached_; }
    bool finished() const { return reached_ == StartStep::done; }
    // The step the next tick runs (done stays done).
    StartStep advance()
    {
        if (reached_ != StartStep::done)
            reached_ = static_cast<StartStep>(static_cast<int>(reached_) + 1);
        return reached_;
    }
    // The step just begun runs again at the next tick.
    void hold(StartStep step) { reached_ = static_cast<StartStep>(static_cast<int>(step) - 1); }
    // A held step has got what it waited for: the next tick runs the step after it.
    void complete(StartStep step) { reached_ = step; }

private:
    StartStep reached_ = StartStep::notStarted;
};

}  // namespace qel
