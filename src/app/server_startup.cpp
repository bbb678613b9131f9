#include <QFileInfo>

#include <cstdio>
#include <string>

#include "app/platform.h"
#include "app/server.h"
#include "common/cp1251.h"
#include "protocol/event_codes.h"

// The start-up sequence of the server: one named step per start tick.
namespace qel {

void Server::startTick()
{
    switch (startUp_.advance()) {
    case StartStep::notStarted:
    case StartStep::firstTick:
    case StartStep::settle:
        break;
    case StartStep::singleInstance:
        if (options_.singleInstanceCheck &&
            (anotherInstanceRunning(options_.executablePath) || countInstances(options_.siblingExecutablePath) > 0)) {
            startTimer_.stop();
            intervalTimer_.stop();
            // This instance ends once the operator has read the box.
            views_.informationThen("ОШИБКА", "Программа уже загружена!", [this] { terminate(1); });
        }
        break;
    case StartStep::loadConfig:
        config_.LoadConfig();
        config_.ApplyConfig(pollPeriod_);
        // The log holds the start-up lines one after another; the notices of the
        // spool, the recorder identity and the status endpoint go to the service list
        // (and a spool fault to the error window).
        log_.startUpBegins();
        log_.writeStartUpLine("Start  Programm");
        for (const std::string* line : {&spoolNotice_, &spoolError_})
            if (!line->empty())
                views_.serviceLine(*line);
        if (!spoolError_.empty())
            ReportSqlError(errors_, 0, spoolError_, "spool");
        if (!httpNotice_.empty())
            views_.serviceLine(httpNotice_);
        break;
    case StartStep::openMonitorSocket:
        logResult(endpoints_.OpenMonitorSocket(), "Monitor-socet OK", "Monitor-socet ERROR");
        break;
    case StartStep::openStationSocket:
        logResult(endpoints_.OpenStationSocket(), "QEL-socet OK", "QEL-socet ERROR");
        break;
    case StartStep::trayIcon:
        trayIcon_ = true;
        break;
    case StartStep::connectDatabase:
        connectDatabaseStep();
        break;
    case StartStep::readHostTable:
        // Cells polled from the directory copy keep being polled (and their answers
        // recognised) until the live directory replaces them.
        if (!directoryFromCopy_)
            directory_.ClearWorkerDirectory();
        stations_.ReadHostTable();
        break;
    case StartStep::loadDirectory:
        loadDirectory(false);
        break;
    case StartStep::hideWindow:
        if (settings_.hideAtStart) {
            views_.main.visible = false;
            if (showMainWindow)
                showMainWindow(false);
        }
        states_.resetStatistics();
        break;
    case StartStep::done:
        startTimer_.stop();
        break;
    }
}

// The attempt is the recorder's (its connection is the server's one login), so this
// thread never waits for a database that does not answer: the step is held until the
// answer comes, which with a reachable database is before the next tick.
void Server::connectDatabaseStep()
{
    startUp_.hold(StartStep::connectDatabase);
    if (connectAsked_)
        return;
    if (startWait_ > 0) {
        --startWait_;
        return;
    }
    connectAsked_ = true;
    recorder_->requestConnect(databaseTarget(), [this](const DbAnswer& a) { connectAnswered(a); });
}

void Server::connectAnswered(const DbAnswer& a)
{
    connectAsked_ = false;
    dbTried_ = true;
    if (a.connected)
        dbAwayWhy_.clear();
    else
        databaseAway(a.number, a.text);
    if (!a.connected) {
        // The outage the recorder counts from the first failed attempt on.
        if (!databaseAnnounced_ && !lastOutage_)
            lastOutage_ = clock_.now();
        // The database's own words for why, on every attempt: in the error window and
        // the service list (the log keeps its start-up lines together).
        ReportFailedConnect(errors_, a.number, cp1251ToUtf8(a.text));
        views_.serviceLine("MySQL-server: connect ERR " + std::to_string(a.number) + " " + cp1251ToUtf8(a.text));
        startWithoutDatabase();
    }
    errors_.hideErrorWindow();
    if (a.connected) {
        log_.writeStartUpLine("MySQL-server OK");
        log_.startUpEnds();
        databaseAnnounced_ = true;
        recordServerEvent(kEventServerStart);
        startUp_.complete(StartStep::connectDatabase);
        sayHeldBack();
    } else if (dbRetry_ < kMaxRetries) {
        startWait_ = kRetryWaitTicks;
        ++dbRetry_;
    } else {
        log_.writeStartUpLine("MySQL-server ERROR");
        log_.startUpEnds();
        errors_.ShowErrorWindow();
        // The recorder keeps trying by itself; what the stations report waits in the spool.
        // It is the same outage still: the recorder neither counts nor tells it again.
        configureRecorder();
        startUp_.complete(StartStep::connectDatabase);
        sayHeldBack();
    }
    views_.main.dbRetries = std::to_string(dbRetry_);
}

// The first attempt found no database: rather than wait for the attempts to run out, the
// stations are polled from the start with the cells of the last directory copy, and what
// they report waits in the spool. The sequence's own steps read both again later (a
// directory read that fails for the same reason says nothing more).
void Server::startWithoutDatabase()
{
    if (directoryCopyTried_ || directoryLoaded_ || directory_.count() > 0 || directoryReads_ > 0)
        return;
    directoryCopyTried_ = true;
    directoryFailure_ = kDirectoryAway;
    if (stations_.count() == 0 && QFileInfo(QString::fromStdString(stations_.hostFilePath())).isFile())
        stations_.ReadHostTable();
    loadDirectoryCopy();
}

// Start-up gave up on the database: once the recorder reaches it after all, that is said
// once, as a start would have said it, and the directory is read at once. Until a read
// has worked it is made again every kDirectoryRetryMs (whether start-up had the database
// or not); the cells polled meanwhile are those of the directory copy, where there is one.
void Server::lateDatabase()
{
    if (startUp_.reached() < StartStep::connectDatabase || !recorder_->counters().connected)
        return;
    if (!databaseAnnounced_) {
        databaseAnnounced_ = true;
        log_.WriteLog("MySQL-server OK");
        recordServerEvent(kEventServerStart);
        nextDirectoryReadMs_ = 0;
    }
    if (startUp_.finished() && !directoryLoaded_ && directoryReads_ == 0 && clock_.steadyMs() >= nextDirectoryReadMs_)
        loadDirectory(false);
}

// The database answers again, or for the first time after a start with records left in the
// spool: how many statements waited for it is said. During the start-up's attempt that
// comes after its "MySQL-server OK", after a start-up that gave up after the late one.
void Server::databaseBack(std::uint64_t waited)
{
    dbAwayWhy_.clear();
    // Said when it ends a "LOST" that was said, or when statements waited: a start-up whose
    // first attempt failed and nothing waited has only its "MySQL-server OK" to say.
    if (lostTold_ || waited > 0) {
        char line[160];
        std::snprintf(line, sizeof line, "MySQL-server BACK, %llu statements waited",
                      static_cast<unsigned long long>(waited));
        heldBack_ = line;
    }
    lostTold_ = false;
    nextDirectoryReadMs_ = 0;
    if (startUp_.reached() >= StartStep::connectDatabase) {
        lateDatabase();
        sayHeldBack();
    }
}

void Server::sayHeldBack()
{
    if (heldBack_.empty())
        return;
    log_.WriteLog(heldBack_);
    views_.serviceLine(heldBack_);
    heldBack_.clear();
    metricsTick();
}

}  // namespace qel
