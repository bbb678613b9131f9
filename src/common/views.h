#pragma once
// Views are fed, not read: the core writes the texts the windows show into these
// small state objects and line sinks; the windows render them, headless mode prints
// the lines. All texts are UTF-8.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qel {

// A list box the core appends to (the service list, the error list ...).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void addLine(std::string_view line) = 0;
};

// Modal message boxes behind a seam, so that no test ever blocks in one.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A box with an OK button only. It never holds up the handler that raised it.
    virtual void information(std::string_view caption, std::string_view text) = 0;
    // An OK box that must be read before something happens (the end of the program):
    // then runs once the box is closed. By default right after information().
    virtual void informationThen(std::string_view caption, std::string_view text, std::function<void()> then)
    {
        information(caption, text);
        then();
    }
    // A box with Yes and No; true for Yes.
    virtual bool question(std::string_view caption, std::string_view text) = 0;
};

// What the core writes for the service window.
struct ServiceFields {
    std::string stationSocketState;  // "SOK" or "ERR"
    std::string lastPingText;        // the last database ping: result, fault flag, successful pings
    std::string lastMonitorCommand;  // code of the last monitor command record
    std::string lastMonitorLength;   // length of the last monitor datagram
    std::string longestTickMs;       // longest poll tick, "%3.2f"
    std::string monitorWatchdog;     // monitor socket watchdog, seconds left
    std::string stationWatchdog;     // station socket watchdog, seconds left
    bool visible = false;
};

// The service window's switches, read by the core at the moment of use.
struct ServiceChecks {
    bool traceStatus = false;    // trace status messages
    bool traceOther = false;     // trace all other messages
    bool traceMonitor = false;   // trace data blocks and monitor commands
    bool pollingOn = true;       // polling on
    bool tracePolls = false;     // trace polls
    bool traceHostText = false;  // poll trace with the host text
};

// Copies of traceStatus and traceOther, refreshed every 500 ms by the watchdog tick and
// read by the message dispatcher.
struct TraceFlags {
    int traceStatus = 0;
    int traceOther = 0;
};

// What the core writes for the main window.
struct MainFields {
    std::string dbRetries;         // database connect retries at start-up
    std::string workerRows;        // rows of the last worker load
    std::string stationCount;      // stations in the station table
    std::string connectedWorkers;  // workers with a non-zero state-1 count
    std::string messagesReceived;  // received-message counter
    std::string pollCycles;        // poll-cycle counter
    bool visible = true;
};

// Everything the core shows, in one place; owned by the server object.
struct Views {
    ServiceFields service;
    ServiceChecks checks;
    MainFields main;
    LineSink* serviceList = nullptr;      // the service list
    LineSink* serviceListCopy = nullptr;  // every service-list line as well, whoever shows the list
    MessageBoxes* boxes = nullptr;

    void serviceLine(std::string_view line) const
    {
        if (serviceList)
            serviceList->addLine(line);
        if (serviceListCopy)
            serviceListCopy->addLine(line);
    }
    void information(std::string_view caption, std::string_view text) const
    {
        if (boxes)
            boxes->information(caption, text);
    }
    void informationThen(std::string_view caption, std::string_view text, std::function<void()> then) const
    {
        if (boxes)
            boxes->informationThen(caption, text, std::move(then));
        else
            then();
    }
};

}  // namespace qel
