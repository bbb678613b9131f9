#include "app/server.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/platform.h"
#include "common/cp1251.h"
#include "common/stderr_queue.h"
#include "db/dead_letters.h"
#include "db/directory_copy.h"
#include "db/sql_text.h"
#include "http/http_status.h"
#include "protocol/event_codes.h"

namespace qel {

namespace {
// The periods of the server's own timers; the network and database parts name theirs.
// The interval tick counts the poll period's seconds; the shutdown sequence takes its
// steps in seconds too.
constexpr int kIntervalTickMs = 1000;
constexpr int kShutdownTickMs = 1000;
constexpr int kMetricsTickMs = 10000;

// A file of the server's own beside svreport.txt.
std::string besideLog(const ServerOptions& o, const char* name)
{
    const std::size_t slash = o.logPath.rfind('/');
    return (slash == std::string::npos ? std::string() : o.logPath.substr(0, slash + 1)) + name;
}

std::string spoolPathOf(const ServerOptions& o)
{
    return o.spoolPath.empty() ? besideLog(o, "qel-spool.bin") : o.spoolPath;
}

RecorderOptions recorderOptions(const ServerOptions& o)
{
    RecorderOptions r;
    r.spoolPath = spoolPathOf(o);
    r.spoolLimit = o.spoolLimit;
    r.deadLetterPath = DeadLetterPathOf(o);
    return r;
}

constexpr int kTimerPing = 0;
constexpr int kManualPing = 1;

EndpointConfig endpointConfig(const ServerOptions& o)
{
    EndpointConfig c;
    c.stationPort = o.stationPort;
    c.monitorPort = o.monitorPort;
    return c;
}
}  // namespace

std::string DeadLetterPathOf(const ServerOptions& options)
{
    return DeadLetterPathBeside(spoolPathOf(options));
}

Server::Server(ServerOptions options, const Clock& clock, MessageBoxes& boxes, LineSink& serviceList)
    : options_(std::move(options)),
      clock_(clock),
      startedMs_(clock.steadyMs()),
      log_(clock, options_.logPath),
      recorder_(std::make_unique<Recorder>(Recorder::LinkFactory(MakeMariaDbLink), recorderOptions(options_))),
      config_(options_.dir, settings_, log_, &errors_),
      stations_(options_.dir, views_),
      writers_(*recorder_, clock),
      links_(clock),
      endpoints_(stations_, framers_, views_, flags_, endpointConfig(options_)),
      frameWriter_(stations_, endpoints_.stationSocket()),
      sender_(frameWriter_),
      notifier_(endpoints_.monitorSocket(), clock, options_.monitorPeerPort),
      dispatcher_(directory_, states_, writers_, notifier_, stations_, views_, flags_, receivedMessages_),
      monitor_(endpoints_, sender_, views_),
      scheduler_(PollSchedulerParts{sender_, notifier_, directory_, states_, stations_, links_, writers_, endpoints_,
                                    log_, settings_, views_, clock, pollCycleRequest_}),
      stateRecording_(settings_, clock, directory_, states_, writers_),
      dbPings_(views_, log_)
{
    views_.boxes = &boxes;
    views_.serviceList = &serviceList;
    views_.serviceListCopy = &recentServiceLines_;
    dbAwaySinceMs_ = startedMs_;
    recorder_->wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { deliverRecords(); }, Qt::QueuedConnection);
    };
    // A spool file that cannot be used is no reason to stop recording: the recorder then
    // keeps what waits in memory. Said here for whoever reads standard error, and at
    // start-up in the log and the error window.
    if (recorder_->open(spoolNotice_, spoolError_))
        recorder_->start();
    if (!spoolError_.empty())
        PrintStderr("qel-server: %s", spoolError_.c_str());
    config_.setViews(&views_);
    framers_.setDispatcher(&dispatcher_);
    framers_.setLinks(&links_);
    frameWriter_.setLinks(&links_);
    dispatcher_.setLinks(&links_);
    if (!options_.metricsFile.empty())
        metrics_ = std::make_unique<MetricsFile>(options_.metricsFile, metricsSources(), &currentServiceList_);
    if (options_.httpPort != 0)
        startHttp();
    endpoints_.setMonitorHandler(&monitor_);
    endpoints_.onStationSocketChanged = [this] { followStationSocket(); };
    terminate = [](int code) { QCoreApplication::exit(code); };

    // What the service window sets up when it is created.
    endpoints_.StartSockets();
    states_.resetForServiceWindow();

    const struct {
        QTimer* timer;
        int ms;
        void (Server::*handler)();
    } timers[] = {
        {&receiveTimer_, UdpEndpoints::kReceiveTickMs, &Server::receiveTick},
        {&watchdogTimer_, UdpEndpoints::kWatchdogTickMs, &Server::watchdogTick},
        {&pollTimer_, PollScheduler::kTickMs, &Server::pollTick},
        {&pingTimer_, DbPingFigures::kPingPeriodMs, &Server::pingTick},
        {&statTimer_, StateRecording::kTickMs, &Server::statTick},
        {&repeatTimer_, PollScheduler::kRepeatTickMs, &Server::repeatChargeTick},
        {&startTimer_, kStartTickMs, &Server::startTick},
        {&intervalTimer_, kIntervalTickMs, &Server::intervalTick},
        {&shutdownTimer_, kShutdownTickMs, &Server::shutdownTick},
        {&metricsTimer_, kMetricsTickMs, &Server::metricsTick},
        {&closingTimer_, kClosingMs, &Server::closingTick},
        {&httpTimer_, HttpStatus::kSweepTickMs, &Server::httpTick},
    };
    for (const auto& t : timers) {
        t.timer->setInterval(t.ms);
        t.timer->setTimerType(Qt::PreciseTimer);
        connect(t.timer, &QTimer::timeout, this, t.handler);
    }
}

Server::~Server()
{
    // What is still waiting gets a moment to reach the database; the rest stays in the
    // spool for the next start.
    recorder_->stop(3000);
    if (directoryCopyWriter_.joinable())
        directoryCopyWriter_.join();
}

void Server::startTimers()
{
    for (QTimer* t : {&receiveTimer_, &watchdogTimer_, &pollTimer_, &pingTimer_, &statTimer_, &repeatTimer_,
                      &startTimer_, &intervalTimer_})
        t->start();
    if (metrics_)
        metricsTimer_.start();
    if (http_)
        httpTimer_.start();
    reading_ = true;
    if (stationReadable_)
        stationReadable_->setEnabled(true);
}

void Server::stopTimers()
{
    for (QTimer* t : {&receiveTimer_, &watchdogTimer_, &pollTimer_, &pingTimer_, &statTimer_, &repeatTimer_,
                      &startTimer_, &intervalTimer_, &shutdownTimer_, &metricsTimer_, &httpTimer_})
        t->stop();
    reading_ = false;
    if (stationReadable_)
        stationReadable_->setEnabled(false);
}

// The answers of a sweep are dispatched, recorded and relayed to the monitor client as
// they arrive, one datagram at a time in arrival order; the receive tick still drains the
// socket too (and reads the monitor socket), so nothing depends on the notifier alone.
void Server::followStationSocket()
{
    stationReadable_.reset();
    const int fd = endpoints_.stationSocket().fd();
    if (fd < 0)
        return;
    stationReadable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    stationReadable_->setEnabled(reading_);
    connect(stationReadable_.get(), &QSocketNotifier::activated, this, [this] { endpoints_.readStation(); });
}

void Server::receiveTick()
{
    endpoints_.receiveTick();
}
void Server::watchdogTick()
{
    endpoints_.watchdogTick();
}
void Server::pollTick()
{
    if (!closing_)
        scheduler_.pollTick();
}

void Server::repeatChargeTick()
{
    if (!closing_)
        scheduler_.repeatChargeTick();
}

void Server::statTick()
{
    stateRecording_.tick();
}

// The pings go to the recorder's connection, the one that carries the records; the
// answer comes back through deliverRecords().
void Server::pingTick()
{
    recorder_->requestPing(kTimerPing);
}

void Server::manualPing()
{
    recorder_->requestPing(kManualPing);
}

bool Server::flushRecords(int timeoutMs)
{
    const bool done = recorder_->waitIdle(timeoutMs);
    deliverRecords();
    return done;
}

void Server::deliverRecords()
{
    for (const RecorderEvent& e : recorder_->takeEvents()) {
        switch (e.kind) {
        case RecorderEvent::kRejected:
            // The server words its messages in the connection's code page.
            reportRepeatedRefusals();
            if (refusals_.refused(e.label, e.number, e.text, clock_.steadyMs())) {
                ReportSqlError(errors_, e.number, cp1251ToUtf8(e.text), e.label);
                if (e.kept)
                    views_.serviceLine(e.label + " refused (" + std::to_string(e.number) + ")" + deadLetterNote());
            }
            break;
        case RecorderEvent::kNotKept: {
            // A count of 0: the file could not take the withdrawal of statements written after all.
            const std::string line =
                e.count > 0 ? std::to_string(e.count) + " refused statements could not be kept: " + e.text : e.text;
            ReportSqlError(errors_, 0, line, "dead letters");
            views_.serviceLine(line);
            break;
        }
        case RecorderEvent::kLost: {
            ReportSqlError(errors_, e.number, cp1251ToUtf8(e.text), "MySQL-server LOST");
            lastOutage_ = clock_.now();
            dbAwaySinceMs_ = clock_.steadyMs();
            databaseAway(e.number, e.text);
            char line[160];
            std::snprintf(line, sizeof line, "MySQL-server LOST, error %d, statements are kept in the spool", e.number);
            log_.WriteLog(line);
            lostTold_ = true;
            views_.serviceLine(line);
            metricsTick();  // a monitoring system sees it now, not at the next period
            break;
        }
        case RecorderEvent::kBack:
            databaseBack(e.count);
            break;
        case RecorderEvent::kPing:
            if (e.tag == kManualPing)
                dbPings_.onManualPing(e.ping);
            else
                dbPings_.onTimerPing(e.ping);
            break;
        case RecorderEvent::kSpoolNearFull: {
            char line[200];
            std::snprintf(line, sizeof line, "Spool nearly full: %llu of %llu bytes",
                          static_cast<unsigned long long>(e.count),
                          static_cast<unsigned long long>(options_.spoolLimit));
            ReportSqlError(errors_, 0, line, "spool");
            log_.WriteLog(line);
            break;
        }
        case RecorderEvent::kSpoolFull:
        case RecorderEvent::kSpoolError: {
            const std::string line =
                std::string(e.kind == RecorderEvent::kSpoolFull ? "Spool full" : "Spool write failed") +
                ": new records are refused (" + e.text + ")";
            ReportSqlError(errors_, 0, line, e.label);
            log_.WriteLog(line);
            break;
        }
        case RecorderEvent::kSpoolAccepts: {
            const std::string line = "Spool takes records again, " + std::to_string(e.count) + " were refused";
            log_.WriteLog(line);
            views_.serviceLine(line);
            break;
        }
        case RecorderEvent::kAnswer:
            if (e.then)
                e.then(e.answer);
            break;
        case RecorderEvent::kStalled: {
            char line[160];
            std::snprintf(line, sizeof line, "a transaction has waited %llu s for the database",
                          static_cast<unsigned long long>(e.count));
            ReportSqlError(errors_, 0, line, "MySQL-server STALLED");
            std::snprintf(line, sizeof line,
                          "MySQL-server STALLED, a transaction has waited %llu s, statements are kept in the spool",
                          static_cast<unsigned long long>(e.count));
            log_.WriteLog(line);
            views_.serviceLine(line);
            metricsTick();
            break;
        }
        case RecorderEvent::kMoving: {
            char line[160];
            std::snprintf(line, sizeof line, "MySQL-server MOVES AGAIN, the transaction waited %llu s",
                          static_cast<unsigned long long>(e.count));
            log_.WriteLog(line);
            views_.serviceLine(line);
            metricsTick();
            break;
        }
        }
    }
}

// The host, login and password of the configuration dialog as they stand now.
DbTarget Server::databaseTarget() const
{
    return DbTarget{utf8ToCp1251(settings_.dbHost), utf8ToCp1251(settings_.dbUser), utf8ToCp1251(settings_.dbPassword)};
}

void Server::configureRecorder()
{
    recorder_->configure(databaseTarget());
}

void Server::testConnection()
{
    recorder_->requestConnect(databaseTarget(), [this](const DbAnswer& a) {
        config_.showTestResult(a.connected);
        if (a.connected)
            return;
        ReportFailedConnect(errors_, a.number, cp1251ToUtf8(a.text));
        views_.serviceLine(std::string("Тест: нет подключения (") + std::to_string(a.number) + " " +
                           cp1251ToUtf8(a.text) + "), сервер работает с прежним подключением");
    });
}

void Server::lossList()
{
    views_.serviceLine(kLossListHeader);
    for (int i = 0; i < directory_.count(); ++i) {
        const WorkerEntry& e = directory_.entry(i);
        const WorkerState& w = states_[i];
        views_.serviceLine(LossListLine(e.ST, cp1251ToUtf8(PaddedTabNum(e.TABNUM)), w.silence, w.missed1));
    }
}

void Server::clearLoss()
{
    for (int i = 0; i < directory_.count(); ++i)
        states_[i].missed1 = 0;
}

std::vector<std::string> Server::linkListing() const
{
    return links_.listing(stations_);
}

void Server::listLinks()
{
    for (const std::string& line : linkListing())
        views_.serviceLine(line);
}

void Server::metricsTick()
{
    if (metrics_)
        metrics_->tick();
}

MetricsSources Server::metricsSources() const
{
    return MetricsSources{stations_, links_, recorder_->counters(), scheduler_, recorder_.get(), &endpoints_};
}

// The endpoint listens from the start; where it cannot, the server runs on without it and
// says why at start-up.
void Server::startHttp()
{
    http_ = std::make_unique<HttpStatus>(clock_, HttpStatusSources{[this](std::string& out) { statusDocument(out); },
                                                                   [this] { return RenderMetrics(metricsSources()); }});
    const QHostAddress address(QString::fromStdString(options_.httpAddress));
    // An IPv6 address goes in brackets in a URL.
    const std::string host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + options_.httpAddress + "]" : options_.httpAddress;
    const std::string where = host + ":" + std::to_string(options_.httpPort);
    std::string why;
    if (http_->listen(address, options_.httpPort, why)) {
        httpNotice_ = "HTTP status on http://" + where + "/";
        return;
    }
    http_.reset();
    httpNotice_ = "HTTP status not started, " + where + ": " + why;
}

void Server::httpTick()
{
    if (http_)
        http_->sweepTick();
}

void Server::databaseAway(int number, const std::string& text)
{
    dbTried_ = true;
    dbAwayWhy_ = std::to_string(number) + " " + cp1251ToUtf8(text);
}

ServerFacts Server::serverFacts() const
{
    ServerFacts f;
    f.uptimeSeconds = (clock_.steadyMs() - startedMs_) / 1000;
    f.startUpDone = startUp_.finished();
    f.pollPeriod = effectivePollPeriod();
    f.pollingOn = views_.checks.pollingOn;
    f.pollingPaused = endpoints_.pollPause > 0;
    if (directory_.count() == 0) {
        if (directoryLoaded_)
            f.noCells = "no cell in the directory";
        else if (!recorder_->counters().connected)
            f.noCells = directoryFromCopy_ ? "no cell in the directory copy, and the database is away"
                                           : "no directory to poll from: the database is away and there is no copy";
        else if (!directoryFailure_.empty())
            f.noCells = "no directory to poll from: WORKER not read: " + directoryFailure_;
    }
    return f;
}

DatabaseFacts Server::databaseFacts() const
{
    const RecorderStats r = recorder_->stats();
    DatabaseFacts f;
    f.connected = recorder_->counters().connected;
    f.tried = dbTried_;
    f.waiting = r.waiting;
    f.commits = r.commits;
    f.outages = r.outages;
    f.deadLetters = r.deadLetters;
    f.stalled = r.stalled;
    f.waitSeconds = r.waitSeconds;
    f.lastOutage = lastOutage_;
    if (!f.connected) {
        f.disconnectedSeconds = (clock_.steadyMs() - dbAwaySinceMs_) / 1000;
        f.lastError = dbAwayWhy_;
    }
    return f;
}

void Server::statusDocument(std::string& out) const
{
    RenderStatusDocument(
        StatusSources{stations_, links_, scheduler_, directory_, states_, errors_.recentReports(), recentServiceLines_},
        serverFacts(), databaseFacts(), out);
}

void Server::logResult(int result, const char* ok, const char* error)
{
    log_.writeStartUpLine(result == 0 ? ok : error);
}

void Server::recordServerEvent(int ksob)
{
    writers_.AddEvent(
        {.age = -1, .tabNum = kServerTabNum, .fabNum = kServerFabNum, .eventCode = ksob, .parameter1 = -1});
}

// How many refused statements the dead-letter file has taken, and how to write them.
std::string Server::deadLetterNote() const
{
    const std::uint64_t kept = recorder_->stats().deadLetters;
    if (kept == 0)
        return std::string();
    return "; " + std::to_string(kept) + " refused statements kept in " + recorder_->deadLetterPath() +
           " since start, for qel-serverd --replay-dead-letters once the cause is mended";
}

void Server::reportRepeatedRefusals()
{
    refusals_.endMinutes(clock_.steadyMs(), [this](const RefusalDigest::Repeats& r) {
        ReportSqlError(errors_, r.number,
                       cp1251ToUtf8(r.text) + " (и ещё " + std::to_string(r.count) + " таких отказов за минуту)",
                       r.label);
        views_.serviceLine(std::to_string(r.count) + " more " + r.label + " refused within the minute" +
                           deadLetterNote());
    });
}

void Server::intervalTick()
{
    reportRepeatedRefusals();
    if (pollCycleRequest_ != 1)
        ++seconds_;
    if (static_cast<unsigned>(seconds_) >= static_cast<unsigned>(effectivePollPeriod())) {
        seconds_ = 0;
        ++pollCycles_;
        pollCycleRequest_ = 1;
    }
    views_.main.pollCycles = std::to_string(pollCycles_);
    views_.main.messagesReceived = std::to_string(receivedMessages_);
    views_.main.connectedWorkers = std::to_string(states_.state1NonZero());
    lateDatabase();
    // The recorder's thread may be stuck in a statement: its wait is watched from here.
    recorder_->watch(clock_.steadyMs());
}

int Server::effectivePollPeriod() const
{
    // A negative stored period, compared as unsigned, would never be reached and the poll
    // cycles would stop for good; such a record gets the default period instead.
    return pollPeriod_ >= 0 ? pollPeriod_ : 5;
}

void Server::exitRequested()
{
    if (views_.boxes && views_.boxes->question("Выход", "Вы уверены?"))
        exitConfirmed();
}

void Server::exitConfirmed()
{
    if (closing_)
        return;
    log_.startUpEnds();  // what waited for the start-up lines comes before
    log_.WriteLog("Exit  Programm");
    stopPolling();
    closingTimer_.start();
}

// No poll goes out from here on; the receive tick goes on reading what the stations
// already answered.
void Server::stopPolling()
{
    closing_ = true;
    pollTimer_.stop();
    repeatTimer_.stop();
}

void Server::closingTick()
{
    closingTimer_.stop();
    endpoints_.receiveTick();
    recordServerEvent(kEventServerStop);
    // What waits for the database is written while the server object goes (the
    // recorder's stop), or stays in the spool for the next start.
    terminate(0);
}

void Server::sessionEnding()
{
    stopPolling();
    shutdownTimer_.start();
}

void Server::shutdownTick()
{
    switch (++shutdownStep_) {
    case 2:
        views_.main.visible = true;
        if (showMainWindow)
            showMainWindow(true);
        log_.startUpEnds();
        log_.WriteLog("ShutDown Computer");
        recordServerEvent(kEventServerStop);
        break;
    case 4:
        if (!options_.shutdownCommand.empty())
            startDetached(options_.shutdownCommand);
        break;
    case 8:
        shutdownTimer_.stop();
        terminate(0);
        break;
    default:
        break;
    }
}

void Server::refreshDirectory()
{
    loadDirectory(true);
}

void Server::loadDirectory(bool thenHosts)
{
    ++directoryReads_;
    recorder_->requestQuery(std::string(WorkerDirectory::kQuery), false,
                            [this, thenHosts](const DbAnswer& a) { directoryAnswered(a, thenHosts); });
}

// The rows replace the directory only when they came: a read that failed keeps every
// cell polled and recorded as before.
// Every live load is kept beside the log, written off this thread; a write that fails
// is said in the service list and leaves the last copy as it was.
void Server::keepDirectoryCopy(const std::vector<std::vector<std::string>>& rows)
{
    if (directoryCopyWriter_.joinable())
        directoryCopyWriter_.join();
    // The thread takes the encoded text (a fifth of the rows' size), not a copy of the rows.
    directoryCopyWriter_ = std::thread([this, bytes = EncodeDirectoryCopy(rows), path = directoryCopyPath()] {
        std::string why;
        if (WriteDirectoryCopyBytes(path, bytes, why))
            return;
        QMetaObject::invokeMethod(
            this, [this, line = "Копия справочника не записана: " + why] { views_.serviceLine(line); },
            Qt::QueuedConnection);
    });
}

// The database cannot be read: the cells are those of the last live load, so that the
// stations are polled and what they report waits in the spool.
void Server::loadDirectoryCopy()
{
    DirectoryRows rows;
    std::string why;
    std::string line;
    if (ReadDirectoryCopy(directoryCopyPath(), rows, why)) {
        directory_.ClearWorkerDirectory();
        directory_.LoadRows(rows);
        directoryFromCopy_ = true;
        line = "Справочник из копии " + directoryCopyPath() + ": " + std::to_string(directory_.count()) +
               " ячеек, база данных недоступна";
    } else {
        line = "Справочник не прочитан, копии нет (" + why + ")";
    }
    views_.serviceLine(line);
}

std::string Server::directoryCopyPath() const
{
    return besideLog(options_, "qel-workers.txt");
}

// A read that failed: one of the server's own is made again kDirectoryRetryMs later
// (lateDatabase). True when the failure is to be said: the operator's read ("Обновить",
// byOperator) always, one of the server's own only when the database's reason differs
// from the last failed read's.
bool Server::directoryReadFailed(const DbAnswer& a, bool byOperator)
{
    // Without a connection the reason is the outage, which the connect attempts tell.
    const std::string why = a.connected ? std::to_string(a.number) + " " + cp1251ToUtf8(a.text) : kDirectoryAway;
    const bool news = why != directoryFailure_;
    directoryFailure_ = why;
    if (!byOperator)
        nextDirectoryReadMs_ = clock_.steadyMs() + kDirectoryRetryMs;
    return byOperator || news;
}

void Server::directoryAnswered(const DbAnswer& a, bool thenHosts)
{
    --directoryReads_;
    if (a.connected && a.number == 0) {
        directoryLoaded_ = true;
        directoryFailure_.clear();
        directoryFromCopy_ = false;
        directory_.ClearWorkerDirectory();
        directory_.LoadRows(a.rows);
        keepDirectoryCopy(a.rows);
    } else if (!directoryReadFailed(a, thenHosts)) {
        // Said already: the cells polled stay as they are.
        views_.main.workerRows = std::to_string(directory_.rowsRead());
        views_.main.stationCount = std::to_string(stations_.count());
        return;
    } else {
        if (a.connected)
            ReportSqlError(errors_, a.number, cp1251ToUtf8(a.text), WorkerDirectory::kLabel);
        if (!directoryLoaded_ && directory_.count() == 0) {
            loadDirectoryCopy();
        } else if (thenHosts) {
            char line[200];
            std::snprintf(line, sizeof line, "Справочник не прочитан (ошибка %d): оставлены прежние %d ячеек", a.number,
                          directory_.count());
            views_.serviceLine(line);
        }
    }
    views_.main.workerRows = std::to_string(directory_.rowsRead());
    views_.main.stationCount = std::to_string(stations_.count());

    // A station with more workers than the shortest cycle has sweeps holds the cycle open
    // until each has been visited: say so when that makes the cycle longer than the poll period.
    const int sweeps = scheduler_.leastSweepsPerCycle();
    const double cycleSeconds = sweeps * PollScheduler::kTickMs / 1000.0;
    if (sweeps > PollScheduler::kLeastSweepsPerCycle && cycleSeconds > effectivePollPeriod()) {
        char line[160];
        std::snprintf(line, sizeof line, "Цикл опроса %d шагов (%.2f с) длиннее периода %d с: на станции %d %d ячеек",
                      sweeps, cycleSeconds, effectivePollPeriod(), directory_.busiestStation(),
                      directory_.busiestStationWorkers());
        views_.serviceLine(line);
    }
    if (thenHosts)
        stations_.ReadHostTable();
}

void Server::pausePolling(const std::string& minutesText)
{
    // Not a number reads as 0: no pause. The watchdog tick caps the product at the longest
    // pause; a number too large for seconds in 32 bits is the longest pause straight away.
    const long minutes = std::strtol(minutesText.c_str(), nullptr, 10);
    if (minutes > INT_MAX / 60 || minutes < -(INT_MAX / 60))
        endpoints_.pollPause = UdpEndpoints::kPollPauseMax;
    else
        endpoints_.pollPause = static_cast<int>(minutes) * 60;
}

}  // namespace qel
