/*
 * Builds every part of the server from its options, hands each part references to the others, and
 * binds one precise QTimer to each periodic handler; the timers do not run until startTimers. The
 * recorder works on its own thread and, through its wake hook, posts deliverRecords back onto this
 * object's thread. The start-up, exit, database-news and console parts are created last, with
 * hooks that call back into the server's timers, exit function and window callback. intervalTick
 * counts seconds toward the poll period and raises pollCycleRequest_, an int the scheduler shares
 * by reference. The destructor gives the recorder a bounded wait before it stops.
 */
#include "app/server.h"

#include <QCoreApplication>
#include <QHostAddress>

#include "app/server_events.h"
#include "common/stderr_queue.h"
#include "db/dead_letters.h"
#include "http/http_status.h"

namespace qel {

namespace {
// The periods of the server's own timers; the other parts name theirs. The interval tick
// counts the poll period's seconds.
constexpr int kIntervalTickMs = 1000;
constexpr int kMetricsTickMs = 10000;

// A file of the server's own beside svreport.txt.
std::string besideLog(const ServerOptions& o, const char* name)
{
    // The directory part is kept with its trailing slash: "logs/svreport.txt" with "qel-spool.bin"
    // gives "logs/qel-spool.bin". A log path with no slash gives the bare name, which resolves
    // against the current directory.
    const std::size_t slash = o.logPath.rfind('/');
    return (slash == std::string::npos ? std::string() : o.logPath.substr(0, slash + 1)) + name;
}

std::string spoolPathOf(const ServerOptions& o)
{
    // An empty spool option puts the spool beside the log. The recorder and the dead-letter path
    // both derive it from here, so they always agree.
    return o.spoolPath.empty() ? besideLog(o, "qel-spool.bin") : o.spoolPath;
}

BatteryWatchOptions batteryOptions(const ServerOptions& o)
{
    return BatteryWatchOptions{o.batteryHealth, o.notChargedHours};
}

RecorderOptions recorderOptions(const ServerOptions& o)
{
    RecorderOptions r;
    r.spoolPath = spoolPathOf(o);
    r.spoolLimit = o.spoolLimit;
    // The dead-letter file follows the spool file, so moving the spool also moves the dead
    // letters.
    r.deadLetterPath = DeadLetterPathOf(o);
    return r;
}

// The service list as it is now: the windows may take it over after the start.
class CurrentServiceList final : public LineSink {
public:
    // Keeps only a reference to views_. Each line goes through Views::serviceLine when it arrives,
    // so whatever list the windows attach later receives it.
    explicit CurrentServiceList(const Views& views) : views_(views) {}
    void addLine(std::string_view line) override { views_.serviceLine(line); }

private:
    const Views& views_;
};

EndpointConfig endpointConfig(const ServerOptions& o)
{
    EndpointConfig c;
    c.stationPort = o.stationPort;
    c.monitorPort = o.monitorPort;
    return c;
}
}  // namespace

// Uses the same spool path the recorder gets, so the dead-letter file named here is the one the
// recorder writes.
std::string DeadLetterPathOf(const ServerOptions& options)
{
    return DeadLetterPathBeside(spoolPathOf(options));
}

// Members are built in their order of declaration in the header, not the order of this list. Each
// part here takes references only to members declared above it. The initializers read options_
// because the parameter has already been moved into it.
Server::Server(ServerOptions options, const Clock& clock, MessageBoxes& boxes, LineSink& serviceList)
    : options_(std::move(options)),
      clock_(clock),
      startedMs_(clock.steadyMs()),
      currentServiceList_(std::make_unique<CurrentServiceList>(views_)),
      log_(clock, options_.logPath),
      recorder_(std::make_unique<Recorder>(Recorder::LinkFactory(MakeMariaDbLink), recorderOptions(options_))),
      config_(options_.dir, settings_, log_, &errors_),
      stations_(options_.dir, views_),
      writers_(*recorder_, clock),
      batteries_(clock, directory_, batteryOptions(options_)),
      links_(clock),
      endpoints_(stations_, framers_, views_, flags_, endpointConfig(options_)),
      frameWriter_(stations_, endpoints_.stationSocket()),
      sender_(frameWriter_),
      notifier_(endpoints_.monitorSocket(), clock, options_.monitorPeerPort),
      dispatcher_(directory_, states_, batteryRecords_, notifier_, stations_, views_, flags_, receivedMessages_),
      monitor_(endpoints_, sender_, views_),
      scheduler_(PollSchedulerParts{sender_, notifier_, directory_, states_, stations_, links_, writers_, endpoints_,
                                    log_, settings_, views_, clock, pollCycleRequest_}),
      stateRecording_(settings_, clock, directory_, states_, writers_),
      dbPings_(views_, log_)
{
    views_.boxes = &boxes;
    views_.serviceList = &serviceList;
    views_.serviceListCopy = &recentServiceLines_;
    // The hook only queues a call. deliverRecords then runs on this object's thread, whatever
    // thread raised the hook, so the views are touched from one thread.
    recorder_->wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { deliverRecords(); }, Qt::QueuedConnection);
    };
    // A spool file that cannot be used is no reason to stop recording: the recorder then
    // keeps what waits in memory. Said here for whoever reads standard error, and at
    // start-up in the log and the error window.
    if (recorder_->open(spoolNotice_, spoolError_))
        recorder_->start();
    // Both strings are also kept and handed to ServerStartUp below, which reports them again
    // during start-up.
    if (!spoolError_.empty())
        PrintStderr("qel-server: %s", spoolError_.c_str());
    // These links are set after construction because some parts are built before the parts they
    // point to; for example, framers_ exists before dispatcher_.
    config_.setViews(&views_);
    log_.setProblems(currentServiceList_.get());
    framers_.setDispatcher(&dispatcher_);
    framers_.setLinks(&links_);
    frameWriter_.setLinks(&links_);
    dispatcher_.setLinks(&links_);
    // Without a metrics file metrics_ stays null. metricsTick then does nothing, and startTimers
    // leaves the metrics timer off.
    if (!options_.metricsFile.empty())
        metrics_ = std::make_unique<MetricsFile>(options_.metricsFile, metricsSources(), currentServiceList_.get());
    // Port 0 means no HTTP endpoint. After a failed listen, http_ is null as well.
    if (options_.httpPort != 0)
        startHttp();
    endpoints_.setMonitorHandler(&monitor_);
    // This is set before StartSockets below, so every station-socket change from here on rebuilds
    // the read notifier.
    endpoints_.onStationSocketChanged = [this] { followStationSocket(); };
    terminate = [](int code) { QCoreApplication::exit(code); };
    // Calls through terminate each time rather than copying it. A replacement assigned after
    // construction, such as a test's, is therefore honoured.
    const auto end = [this](int code) { terminate(code); };
    // Checks showMainWindow when called, because the window assigns it only after the server
    // exists.
    const auto show = [this](bool shown) {
        if (showMainWindow)
            showMainWindow(shown);
    };
    const auto metricsNow = [this] { metricsTick(); };

    // The first two hooks dereference startUp_ only when they run. startUp_ is assigned just
    // below, before any timer can start.
    news_ = std::make_unique<DatabaseNews>(
        DatabaseNews::Parts{*recorder_, errors_, views_, log_, dbPings_, clock_, options_.spoolLimit},
        DatabaseNews::Hooks{[this] { startUp_->lost(); }, [this](std::uint64_t waited) { startUp_->back(waited); },
                            metricsNow});
    startUp_ = std::make_unique<ServerStartUp>(
        ServerStartUp::Parts{clock_, views_, settings_, errors_, log_, config_, *recorder_, writers_, stations_,
                             directory_, states_, endpoints_, scheduler_, *news_, pollPeriod_},
        ServerStartUp::Options{options_.singleInstanceCheck, options_.executablePath, options_.siblingExecutablePath,
                               besideLog(options_, "qel-workers.txt"), options_.ownStationsOnly, options_.dbHosts},
        ServerStartUp::Notices{spoolNotice_, spoolError_, httpNotice_},
        ServerStartUp::Hooks{[this] { startTimer_.stop(), intervalTimer_.stop(); }, [this] { startTimer_.stop(); }, end,
                             show, metricsNow});
    // Turns a timer into a bool switch for ExitSequence: true starts it, false stops it.
    const auto onOff = [](QTimer& t) { return [&t](bool on) { on ? t.start() : t.stop(); }; };
    exit_ = std::make_unique<ExitSequence>(
        ExitSequence::Parts{views_, log_, options_.shutdownCommand},
        ExitSequence::Hooks{[this] { pollTimer_.stop(), repeatTimer_.stop(); }, onOff(closingTimer_),
                            onOff(shutdownTimer_), [this] { endpoints_.receiveTick(); },
                            [this] { RecordServerEvent(writers_, kEventServerStop); }, end, show});
    console_ = std::make_unique<ServerConsole>(ServerConsole::Parts{views_, errors_, *recorder_, stations_, directory_,
                                                                    states_, writers_, links_, endpoints_, frameWriter_,
                                                                    sender_, notifier_, scheduler_});

    // What the service window sets up when it is created.
    endpoints_.StartSockets();
    // The 12 timers are given their periods, made precise and connected here, but not started.
    // startTimers starts them; the exit sequence switches the closing and shutdown timers.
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
        {&shutdownTimer_, ExitSequence::kShutdownTickMs, &Server::shutdownTick},
        {&metricsTimer_, kMetricsTickMs, &Server::metricsTick},
        {&closingTimer_, ExitSequence::kClosingMs, &Server::closingTick},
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
}

void Server::startTimers()
{
    // The shutdown and closing timers are not started here; the exit sequence drives them. Metrics
    // and HTTP timers start only when their parts exist.
    for (QTimer* t : {&receiveTimer_, &watchdogTimer_, &pollTimer_, &pingTimer_, &statTimer_, &repeatTimer_,
                      &startTimer_, &intervalTimer_})
        t->start();
    if (metrics_)
        metricsTimer_.start();
    if (http_)
        httpTimer_.start();
    // Remembered so that a notifier created later by followStationSocket starts enabled or
    // disabled to match.
    reading_ = true;
    if (stationReadable_)
        stationReadable_->setEnabled(true);
}

void Server::stopTimers()
{
    // closingTimer_ is not in this list, so stopTimers leaves it to the exit sequence.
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
    // The old notifier is dropped first, so no notifier is left watching a closed descriptor. With
    // a negative descriptor, only the receive tick reads the socket.
    stationReadable_.reset();
    const int fd = endpoints_.stationSocket().fd();
    if (fd < 0)
        return;
    stationReadable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    stationReadable_->setEnabled(reading_);
    connect(stationReadable_.get(), &QSocketNotifier::activated, this, [this] { endpoints_.readStation(); });
}

void Server::pollTick()
{
    // Once an exit is under way, no new sweep or repeat hold is started.
    if (!exit_->closing())
        scheduler_.pollTick();
}

void Server::repeatChargeTick()
{
    if (!exit_->closing())
        scheduler_.repeatChargeTick();
}

bool Server::flushRecords(int timeoutMs)
{
    const bool done = recorder_->waitIdle(timeoutMs);
    // Delivery runs even after a timeout, so answers that did arrive still reach the views.
    deliverRecords();
    return done;
}

void Server::metricsTick()
{
    if (metrics_)
        metrics_->tick();
}

MetricsSources Server::metricsSources() const
{
    // Battery counts are passed as a function, so each reader of the sources gets the figures at
    // that moment.
    return MetricsSources{stations_, links_, recorder_->counters(), scheduler_, recorder_.get(), &endpoints_, [this] {
                              return batteries_.counts();
                          }};
}

// The endpoint listens from the start; where it cannot, the server runs on without it and
// says why at start-up.
void Server::startHttp()
{
    http_ =
        std::make_unique<HttpStatus>(clock_, HttpStatusSources{[this](std::string& out) { statusDocument(out); },
                                                               [this] { return RenderMetrics(metricsSources()); },
                                                               [this](std::string& out) { batteries_.document(out); },
                                                               [this](std::string& out) { batteries_.csv(out); }});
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
    // On failure the part is dropped, so httpTick and startTimers see no endpoint. The reason
    // waits in httpNotice_ for start-up.
    http_.reset();
    httpNotice_ = "HTTP status not started, " + where + ": " + why;
}

void Server::httpTick()
{
    if (http_)
        http_->sweepTick();
}

ServerFacts Server::serverFacts() const
{
    ServerFacts f;
    // Whole seconds since construction, truncated: 2500 ms of steady time gives 2.
    f.uptimeSeconds = (clock_.steadyMs() - startedMs_) / 1000;
    f.startUpDone = startUp_->machine().finished();
    f.pollPeriod = ServerStartUp::EffectivePollPeriod(pollPeriod_);
    f.pollingOn = views_.checks.pollingOn;
    f.pollingPaused = endpoints_.pollPause > 0;
    f.noCells = startUp_->machine().noCells(recorder_->counters().connected, directory_.count());
    return f;
}

void Server::statusDocument(std::string& out) const
{
    RenderStatusDocument(
        StatusSources{stations_, links_, scheduler_, directory_, states_, errors_.recentReports(), recentServiceLines_},
        serverFacts(), databaseFacts(), out);
}

void Server::intervalTick()
{
    news_->reportRepeatedRefusals();
    // While pollCycleRequest_ is 1, a cycle has been asked for and the count of seconds pauses
    // until the request is set back. With period 5 and no request, ticks give 1, 2, 3, 4, 5. The
    // fifth tick resets the count to 0, counts a cycle and sets the request.
    if (pollCycleRequest_ != 1)
        ++seconds_;
    if (static_cast<unsigned>(seconds_) >= static_cast<unsigned>(ServerStartUp::EffectivePollPeriod(pollPeriod_))) {
        seconds_ = 0;
        ++pollCycles_;
        pollCycleRequest_ = 1;
    }
    // The main window's counters are refreshed as text once a second.
    views_.main.pollCycles = std::to_string(pollCycles_);
    views_.main.messagesReceived = std::to_string(receivedMessages_);
    views_.main.connectedWorkers = std::to_string(states_.state1NonZero());
    startUp_->interval();
    // The recorder's thread may be stuck in a statement: its wait is watched from here.
    recorder_->watch(clock_.steadyMs());
    // The batteries' history is read once the database is up, from the host the records go
    // to (with a host list); what came of it is told.
    DbTarget historyFrom = startUp_->databaseTarget();
    // When the recorder currently has a host, the history is read starting at that host; otherwise
    // the start-up's target is used as it is.
    if (DbHost at; recorder_->hostNow(at))
        historyFrom = StartingAt(std::move(historyFrom), at);
    // Only non-empty news is reported, once to the service list and once to standard error.
    if (const std::string news = batteries_.tick(historyFrom, recorder_->counters().connected); !news.empty()) {
        currentServiceList_->addLine(news);
        PrintStderr("qel-server: %s", news.c_str());
    }
}

}  // namespace qel
