#pragma once
// The server object: the composition root. It owns every part, hands each the
// references it needs, and connects one timer to each periodic handler. The handlers
// are plain methods, so tests drive them directly. What the operator does lives in the
// parts: the console's operations, the start-up, the exit, the database's news.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The parts' headers bring those of what they are given.
#include "app/battery_watch.h"
#include "app/database_news.h"
#include "app/exit_sequence.h"
#include "app/server_console.h"
#include "app/server_options.h"
#include "app/server_startup.h"
#include "common/recent_lines.h"
#include "db/state_recording.h"
#include "http/metrics_file.h"
#include "network/monitor_channel.h"
#include "protocol/dispatcher.h"
#include "protocol/frame_codec.h"

namespace qel {

class HttpStatus;

// Large (fixed tables of 6000 workers): create it on the heap.
class Server : public QObject {
public:
    Server(ServerOptions options, const Clock& clock, MessageBoxes& boxes, LineSink& serviceList);
    ~Server() override;

    // Starts the timers of both windows (the start-up sequence runs from here on).
    void startTimers();
    void stopTimers();

    // Timer handlers; the periods are named beside what each tick drives.
    void receiveTick() { endpoints_.receiveTick(); }                       // the sockets drained
    void watchdogTick() { endpoints_.watchdogTick(); }                     // socket watchdogs, poll pause
    void pollTick();                                                       // one sweep
    void pingTick() { recorder_->requestPing(DatabaseNews::kTimerPing); }  // the connection kept alive
    void statTick() { stateRecording_.tick(); }                            // the scheduled state recording
    void repeatChargeTick();                                               // the repeat-charge holds
    void startTick() { startUp_->tick(); }                                 // the start-up sequence
    void intervalTick();                                                   // poll period and counters
    void shutdownTick() { exit_->shutdownTick(); }                         // the end-of-session shutdown sequence
    void metricsTick();                                                    // the metrics file (when one is given)
    void httpTick();                              // the HTTP endpoint's time limit (when it listens)
    void closingTick() { exit_->closingTick(); }  // the end of an exit: the last answers, the exit event

    // The parts that hold the operator's actions.
    ServerConsole& console() { return *console_; }  // service window, SQL test window
    const ServerConsole& console() const { return *console_; }
    ExitSequence& exitSequence() { return *exit_; }  // "Выход", the end of a session
    ServerStartUp& startUp() { return *startUp_; }   // "Тест", "Обновить"
    void testConnection() { startUp_->testConnection(); }
    void refreshDirectory() { startUp_->refreshDirectory(); }
    void exitConfirmed() { exit_->confirmed(); }
    void resetPollCycleCounter() { pollCycles_ = 0; }
    void resetReceivedCounter() { receivedMessages_ = 0; }
    // For tests and tools: waits (at most timeoutMs) until everything recorded and asked
    // so far has been written and answered, then takes the answers. False when the
    // database is away or slower.
    bool flushRecords(int timeoutMs = 5000);
    // Takes what the recorder reports to the error window, the log and the database ping
    // figures. Runs on the main thread by itself.
    void deliverRecords() { news_->deliver(); }

    // Called to end the process with an exit code; QCoreApplication::exit by default.
    std::function<void(int)> terminate;
    // Called when the main window should be shown or hidden (tray, hide at start).
    std::function<void(bool)> showMainWindow;

    // Parts, for the windows and the tests.
    Views& views() { return views_; }
    LiveSettings& settings() { return settings_; }
    ErrorReports& errors() { return errors_; }
    FileEventLog& log() { return log_; }
    bool databaseConnected() const { return recorder_->counters().connected; }
    ConfigStore& config() { return config_; }
    StationTable& stations() { return stations_; }
    WorkerDirectory& directory() { return directory_; }
    WorkerStates& states() { return states_; }
    RecordWriters& writers() { return writers_; }
    Recorder& recorder() { return *recorder_; }
    UdpEndpoints& endpoints() { return endpoints_; }
    CommandSender& sender() { return sender_; }
    Notifier& notifier() { return notifier_; }
    PollScheduler& scheduler() { return scheduler_; }
    Framers& framers() { return framers_; }
    StateRecording& stateRecording() { return stateRecording_; }
    DbPingFigures& dbPingFigures() { return dbPings_; }
    StationLinks& links() { return links_; }
    BatteryWatch& batteries() { return batteries_; }
    const DbCounters& dbCounters() const { return recorder_->counters(); }
    MetricsFile* metricsFile() { return metrics_.get(); }
    MetricsSources metricsSources() const;
    HttpStatus* http() { return http_.get(); }
    // The status document (GET /api/status) into out, as things stand now.
    void statusDocument(std::string& out) const;
    ServerFacts serverFacts() const;
    DatabaseFacts databaseFacts() const { return news_->facts(); }
    // The last service-list lines, for the status document.
    static constexpr std::size_t kRecentServiceLines = 50;
    const RecentLines& recentServiceLines() const { return recentServiceLines_; }

    int pollPeriod() const { return pollPeriod_; }
    int& pollCycleRequest() { return pollCycleRequest_; }
    int pollCycles() const { return pollCycles_; }
    int receivedMessages() const { return receivedMessages_; }
    StartStep startStep() const { return startUp_->machine().step(); }
    int databaseRetries() const { return startUp_->machine().retries(); }
    bool startTimerActive() const { return startTimer_.isActive(); }
    bool closing() const { return exit_->closing(); }
    bool trayIconShown() const { return startStep() >= StartStep::trayIcon; }
    int successfulPings() const { return dbPings_.successfulPings; }

private:
    void startHttp();
    // The station socket read when it is readable, while the timers run; it follows the
    // socket through every reopening.
    void followStationSocket();

    ServerOptions options_;
    const Clock& clock_;
    std::int64_t startedMs_;
    Views views_;
    RecentLines recentServiceLines_{kRecentServiceLines};
    std::unique_ptr<LineSink> currentServiceList_;  // the service list as it is now
    TraceFlags flags_;
    LiveSettings settings_;
    ErrorReports errors_;
    FileEventLog log_;
    std::unique_ptr<Recorder> recorder_;
    std::string spoolNotice_, spoolError_;
    ConfigStore config_;
    StationTable stations_;
    WorkerDirectory directory_;
    WorkerStates states_;
    RecordWriters writers_;
    BatteryWatch batteries_;
    BatteryRecordTee batteryRecords_{writers_, batteries_};  // what the dispatcher records
    StationLinks links_;
    Framers framers_;
    UdpEndpoints endpoints_;
    FrameWriter frameWriter_;
    CommandSender sender_;
    Notifier notifier_;
    int receivedMessages_ = 0;
    Dispatcher dispatcher_;
    MonitorChannel monitor_;
    int pollCycleRequest_ = 0;
    PollScheduler scheduler_;
    StateRecording stateRecording_;
    DbPingFigures dbPings_;
    std::unique_ptr<MetricsFile> metrics_;
    std::unique_ptr<HttpStatus> http_;
    std::string httpNotice_;  // where it listens, or why it does not: told at start-up
    int pollPeriod_ = 5;
    int seconds_ = 0;
    int pollCycles_ = 0;
    std::unique_ptr<DatabaseNews> news_;
    std::unique_ptr<ServerStartUp> startUp_;
    std::unique_ptr<ExitSequence> exit_;
    std::unique_ptr<ServerConsole> console_;

    QTimer receiveTimer_, watchdogTimer_, pollTimer_, pingTimer_, statTimer_, repeatTimer_;
    QTimer startTimer_, intervalTimer_, shutdownTimer_, metricsTimer_, closingTimer_, httpTimer_;
    std::unique_ptr<QSocketNotifier> stationReadable_;
    bool reading_ = false;
};

}  // namespace qel
