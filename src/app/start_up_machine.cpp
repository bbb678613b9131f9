#include "app/start_up_machine.h"

namespace qel {

StartUpMachine::Actions StartUpMachine::tick()
{
    switch (sequence_.advance()) {
    case StartStep::connectDatabase:
        return connectStep();
    case StartStep::readHostTable:
        // Cells polled from the directory copy keep being polled (and their answers
        // recognised) until the live directory replaces them.
        if (cells_ == Cells::fromCopy)
            return {{Do::readHosts}};
        return {{Do::clearCells}, {Do::readHosts}};
    case StartStep::loadDirectory:
        ++reads_;
        return {{Do::readDirectory}};
    default:
        return {{Do::runStep}};
    }
}

// The attempt is the recorder's (its connection is the server's one login), so the server
// never waits for a database that does not answer: the step is held until the answer
// comes, which with a reachable database is before the next tick.
StartUpMachine::Actions StartUpMachine::connectStep()
{
    sequence_.hold(StartStep::connectDatabase);
    if (database_ == Database::asking)
        return {};
    if (waitTicks_ > 0) {
        --waitTicks_;
        return {};
    }
    database_ = Database::asking;
    return {{Do::connect}};
}

StartUpMachine::Actions StartUpMachine::connectAnswered(bool connected, int cells)
{
    Actions out;
    if (connected) {
        database_ = Database::up;
        sequence_.complete(StartStep::connectDatabase);
        out.push_back({Do::announceStart});
        sayHeldBack(out);
        return out;
    }
    out.push_back({Do::tellConnectFailed});
    // The first attempt found no database: rather than wait for the attempts to run out,
    // the stations are polled from the start with the cells of the last directory copy,
    // and what they report waits in the spool. The sequence's own steps read both again
    // later (a directory read that fails for the same reason says nothing more).
    if (fallback_ == Fallback::notTaken && cells_ != Cells::live && cells == 0 && reads_ == 0) {
        fallback_ = Fallback::taken;
        failure_ = kDirectoryAway;
        out.push_back({Do::readCopy});
    }
    if (retries_ < kMaxRetries) {
        database_ = Database::waiting;
        waitTicks_ = kRetryWaitTicks;
        ++retries_;
        out.push_back({Do::waitToRetry});
        return out;
    }
    // The recorder keeps trying by itself; what the stations report waits in the spool.
    database_ = Database::gaveUp;
    sequence_.complete(StartStep::connectDatabase);
    out.push_back({Do::giveUp});
    sayHeldBack(out);
    return out;
}

void StartUpMachine::copyRead(bool ok)
{
    if (ok)
        cells_ = Cells::fromCopy;
}

// Start-up gave up on the database: once the recorder reaches it after all, that is said
// once, as a start would have said it, and the directory is read at once. Until a read
// has worked it is made again every kDirectoryRetryMs (whether start-up had the database
// or not); the cells polled meanwhile are those of the directory copy, where there is one.
StartUpMachine::Actions StartUpMachine::interval(bool connected, std::int64_t nowMs)
{
    Actions out;
    if (!pastConnect() || !connected)
        return out;
    if (database_ == Database::gaveUp) {
        database_ = Database::lateUp;
        nextReadMs_ = 0;
        out.push_back({Do::announceLate});
    }
    if (finished() && cells_ != Cells::live && reads_ == 0 && nowMs >= nextReadMs_) {
        ++reads_;
        out.push_back({Do::readDirectory});
    }
    return out;
}

void StartUpMachine::lost()
{
    outage_ = Outage::told;
}

// The database answers again, or for the first time after a start with records left in the
// spool: how many statements waited for it is said. During the start-up's attempt that
// comes after its "MySQL-server OK", after a start-up that gave up after the late one.
StartUpMachine::Actions StartUpMachine::back(std::uint64_t waited, bool connected, std::int64_t nowMs)
{
    // Said when it ends a "LOST" that was said, or when statements waited: a start-up whose
    // first attempt failed and nothing waited has only its "MySQL-server OK" to say.
    if (outage_ == Outage::told || waited > 0)
        heldBack_ = waited;
    outage_ = Outage::none;
    nextReadMs_ = 0;
    if (!pastConnect())
        return {};
    Actions out = interval(connected, nowMs);
    sayHeldBack(out);
    return out;
}

void StartUpMachine::sayHeldBack(Actions& out)
{
    if (!heldBack_)
        return;
    out.push_back({Do::sayBack, *heldBack_});
    heldBack_.reset();
}

void StartUpMachine::operatorRead()
{
    ++reads_;
}

// A read that failed: one of the server's own is made again kDirectoryRetryMs later
// (interval). It is said when it is the operator's ("Обновить") always, one of the server's
// own only when the database's reason differs from the last failed read's.
StartUpMachine::Directory StartUpMachine::directoryAnswered(bool ok, bool connected, const std::string& reason,
                                                            bool byOperator, std::int64_t nowMs, int cells)
{
    --reads_;
    if (ok) {
        cells_ = Cells::live;
        failure_.clear();
        return Directory::load;
    }
    // Without a connection the reason is the outage, which the connect attempts tell.
    const std::string why = connected ? reason : kDirectoryAway;
    const bool news = why != failure_;
    failure_ = why;
    if (!byOperator)
        nextReadMs_ = nowMs + kDirectoryRetryMs;
    if (!byOperator && !news)
        return Directory::quiet;
    return cells_ != Cells::live && cells == 0 ? Directory::toldReadCopy : Directory::told;
}

StartUpMachine::Actions StartUpMachine::testAnswered(bool connected)
{
    return {{connected ? Do::showTestOk : Do::showTestFailed}};
}

std::string StartUpMachine::noCells(bool connected, int cells) const
{
    if (cells != 0)
        return std::string();
    if (cells_ == Cells::live)
        return "no cell in the directory";
    if (!connected)
        return cells_ == Cells::fromCopy ? "no cell in the directory copy, and the database is away"
                                         : "no directory to poll from: the database is away and there is no copy";
    if (!failure_.empty())
        return "no directory to poll from: WORKER not read: " + failure_;
    return std::string();
}

}  // namespace qel
