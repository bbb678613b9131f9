#pragma once
// The start-up with or without the database, and the directory that goes with it, as one
// machine: its states are named below, and every transition is one of its event methods.
// It decides and remembers; it does nothing itself. Each event returns the actions the
// server carries out, in order. No clock of its own: the time comes with the events.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/start_up.h"

namespace qel {

class StartUpMachine {
public:
    // The database as the start-up sees it.
    enum class Database {
        waiting,  // ticks to wait before the next attempt (two before the first)
        asking,   // an attempt waits for its answer; the step is held
        up,       // an attempt succeeded: "MySQL-server OK" said at start-up
        gaveUp,   // the attempts ran out: "MySQL-server ERROR"; the recorder goes on trying
        lateUp,   // the recorder reached it after start-up gave up: "MySQL-server OK" said late
    };
    // What the cells polled are.
    enum class Cells {
        none,      // nothing loaded
        fromCopy,  // the directory copy's, until a live load replaces them
        live,      // a directory read from the database (it may hold no row)
    };
    // The start without the database: the stations and the copy read at a failed attempt, once.
    enum class Fallback { notTaken, taken };
    // An outage said in the log ("MySQL-server LOST") whose "BACK" is not yet said.
    enum class Outage { none, told };

    enum class Do {
        runStep,            // the step step() names runs (those without a decision here)
        clearCells,         // readHostTable: the directory cleared (not the copy's cells)
        readHosts,          // readHostTable: the host file read
        connect,            // a connect attempt with the configuration dialog's fields
        tellConnectFailed,  // the database's reason in the error window and the service list
        readCopy,           // the host file (when none is read yet) and the directory copy
        announceStart,      // "MySQL-server OK" with the start-up lines, the start event
        waitToRetry,        // the next attempt kRetryWaitTicks later
        giveUp,             // "MySQL-server ERROR", the error window, the recorder left to try
        announceLate,       // "MySQL-server OK" in the log, the start event
        sayBack,            // "MySQL-server BACK, <count> statements waited"
        readDirectory,      // a directory read of the server's own
        showTestOk,         // "Тест": the status field says connected
        showTestFailed,     // "Тест": the status field, the error window, the service list
    };
    struct Action {
        Do what;
        std::uint64_t count = 0;  // sayBack: the statements that waited
        bool operator==(const Action&) const = default;
    };
    using Actions = std::vector<Action>;

    // What a directory answer leads to.
    enum class Directory {
        load,          // the rows replace the cells (and are kept in the copy)
        quiet,         // a failure said already: the cells stay as they are
        told,          // a failure to say; the cells stay
        toldReadCopy,  // a failure to say, and no cells: the copy is read
    };

    // Until a directory read has worked it is made again every kDirectoryRetryMs; the
    // reason a read failed is told again only when it changes.
    static constexpr std::int64_t kDirectoryRetryMs = 60000;
    static constexpr const char* kDirectoryAway = "the database is away";

    // Events.
    Actions tick();  // one start tick
    // The start-up's attempt answered; cells: how many the directory holds now.
    Actions connectAnswered(bool connected, int cells);
    void copyRead(bool ok);  // the directory copy read (readCopy, toldReadCopy)
    // The interval tick: the database as the recorder has it now.
    Actions interval(bool connected, std::int64_t nowMs);
    void lost();  // the recorder said the database is gone
    // The recorder has the database again; waited: the statements that waited for it.
    Actions back(std::uint64_t waited, bool connected, std::int64_t nowMs);
    void operatorRead();  // "Обновить": a directory read of the operator's
    // A directory read answered (ok: the rows came); reason: the database's words when
    // it was connected. byOperator: the read was "Обновить"'s.
    Directory directoryAnswered(bool ok, bool connected, const std::string& reason, bool byOperator, std::int64_t nowMs,
                                int cells);
    // "Тест" of the configuration dialog answered, during start-up or after: it changes
    // nothing here (a login that works reaches the machine as back()).
    static Actions testAnswered(bool connected);

    // Where things stand.
    StartStep step() const { return sequence_.reached(); }
    bool finished() const { return sequence_.finished(); }
    Database database() const { return database_; }
    Cells cells() const { return cells_; }
    Fallback fallback() const { return fallback_; }
    Outage outage() const { return outage_; }
    int retries() const { return retries_; }
    int directoryReads() const { return reads_; }
    bool announced() const { return database_ == Database::up || database_ == Database::lateUp; }
    // Past the connect step: the attempts have succeeded or run out.
    bool pastConnect() const { return announced() || database_ == Database::gaveUp; }
    // Why the last directory read failed (UTF-8); empty after one that worked.
    const std::string& directoryFailure() const { return failure_; }
    // Why no cell can be polled, for the status document; empty while there are cells.
    std::string noCells(bool connected, int cells) const;

private:
    Actions connectStep();
    void sayHeldBack(Actions& out);

    StartSequence sequence_;
    Database database_ = Database::waiting;
    Cells cells_ = Cells::none;
    Fallback fallback_ = Fallback::notTaken;
    Outage outage_ = Outage::none;
    int waitTicks_ = 2;
    int retries_ = 0;
    int reads_ = 0;  // directory reads asked for and not yet answered
    std::int64_t nextReadMs_ = 0;
    std::string failure_;
    // The end of an outage, said after "MySQL-server OK": the statements that waited.
    std::optional<std::uint64_t> heldBack_;
};

}  // namespace qel
