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

// Fields of the service window that the core writes.
struct ServiceFields {
    std::string EditSV;  // station socket state: "SOK" or "ERR"
    std::string Edit2;   // ping result
    std::string Edit9;   // last monitor command code
    std::string Edit10;  // length of the last monitor datagram
    std::string Edit11;  // longest poll tick, "%3.2f"
    std::string Edit12;  // monitor watchdog
    std::string Edit13;  // station watchdog
    bool visible = false;
};

// Check boxes of the service window that the core reads at the moment of use.
struct ServiceChecks {
    bool DM92 = false;     // trace status messages
    bool DMeX92K = false;  // trace all other messages
    bool kMon = false;     // trace data blocks and monitor commands
    bool OPROS = true;     // polling on (CheckOPR)
    bool PrnTX92 = false;  // trace polls (CheckPTX)
    bool IP = false;       // poll trace with the host text (CheckIP)
};

// Copies of DM92 and DMeX92K, refreshed every 500 ms by the watchdog tick and read by
// the message dispatcher.
struct TraceFlags {
    int DM92 = 0;
    int DMeX92K = 0;
};

// Fields of the main window that the core writes.
struct MainFields {
    std::string panel0;  // status bar panel 0: database retry counter
    std::string Edit1;   // "Зар.ячеек": rows of the last worker load
    std::string Edit2;   // "Кол.зар.ст": stations in the station table
    std::string Edit4;   // "Подкл.": workers with a non-zero state-1 count
    std::string Edit9;   // "Принято": received-message counter
    std::string Edit10;  // "Опрос": poll-cycle counter
    bool visible = true;
};

// Everything the core shows, in one place; owned by the server object.
struct Views {
    ServiceFields service;
    ServiceChecks checks;
    MainFields main;
    LineSink* serviceList = nullptr;  // ListBox1 of the service window
    MessageBoxes* boxes = nullptr;

    void serviceLine(std::string_view line) const
    {
        if (serviceList)
            serviceList->addLine(line);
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
