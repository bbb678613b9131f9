#pragma once
// The server object: the composition root. It owns every part, hands each the
// references it needs, and connects one timer to each periodic handler. The handlers
// are plain methods, so tests drive them directly.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/config_store.h"
#include "app/console_input.h"
#include "app/error_reports.h"
#include "app/event_log.h"
#include "app/refusal_digest.h"
#include "app/sample_rows.h"
#include "app/start_up.h"
#include "common/clock.h"
#include "common/db_status.h"
#include "common/live_settings.h"
#include "common/recent_lines.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "db/state_recording.h"
#include "db/worker_directory.h"
#include "http/metrics_file.h"
#include "http/status_document.h"
#include "network/db_ping_figures.h"
#include "network/monitor_channel.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "protocol/dispatcher.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol/senders.h"

namespace qel {

class HttpStatus;

struct ServerOptions {
    std::string dir;                       // where hostab.txt and ddport.sbp are read
    std::string logPath = "svreport.txt";  // relative to the working directory
    std::uint16_t stationPort = 4001;
    std::uint16_t monitorPort = 4010;
    std::uint16_t monitorPeerPort = 4011;
    std::string executablePath;  // for the single-instance check
    // The other program of the same installation (qel-server beside qel-serverd and the
    // other way round): one of them running counts as another instance too.
    std::string siblingExecutablePath;
    std::string shutdownCommand;  // started at the end of a desktop session
    bool singleInstanceCheck = true;
    std::string metricsFile;  // rewritten every 10 s when given
    std::string spoolPath;    // the recorder's spool; empty: qel-spool.bin beside the log file
    std::uint64_t spoolLimit = 1ull << 30;
    std::uint16_t httpPort = 0;             // the HTTP status endpoint; 0: none
    std::string httpAddress = "127.0.0.1";  // where it listens
};

// Where the recorder keeps the statements the database refused: qel-dead-letters.txt
// beside the spool.
std::string DeadLetterPathOf(const ServerOptions& options);

// Large (fixed tables of 6000 workers): create it on the heap.
class Server : public QObject {
public:
    Server(ServerOptions options, const Clock& clock, MessageBoxes& boxes, LineSink& serviceList);
    ~Server() override;

    // Starts the timers of both windows (the start-up sequence runs from here on).
    void startTimers();
    void stopTimers();

    // Timer handlers; the periods are named beside what each tick drives.
    void receiveTick();       // the sockets drained
    void watchdogTick();      // socket watchdogs, poll pause
    void pollTick();          // one sweep
    void pingTick();          // the database connection kept alive
    void statTick();          // the scheduled state recording
    void repeatChargeTick();  // the repeat-charge holds
    void startTick();         // the start-up sequence
    void intervalTick();      // poll period and counters
    void shutdownTick();      // the end-of-session shutdown sequence
    void metricsTick();       // the metrics file (when one is given)
    void httpTick();          // the HTTP endpoint's time limit (when it listens)
    void closingTick();       // the end of an exit: the last answers read, the exit event, the end

    // Operator actions.
    void exitRequested();  // "Выход": asks, then exits
    // The exit itself: log line, polls stop, the answers already on their way are read
    // (closingTick, kClosingMs later), then the exit event and terminate(0).
    void exitConfirmed();
    void sessionEnding();  // the desktop session ends: start the recorded shutdown
    // "Обновить": the directory is read off this thread; when the rows come they replace
    // it (a read that fails keeps the directory as it was, and says so), the counts are
    // shown and the host file is read again.
    void refreshDirectory();
    void pausePolling(const std::string& minutesText);  // "ОТКЛ-Опрос"
    void resetPollCycleCounter() { pollCycles_ = 0; }
    void resetReceivedCounter() { receivedMessages_ = 0; }

    // Service window: link statistics.
    void manualPing();  // PING: one database ping now
    void lossList();    // Loss: the loss list into the service list
    void clearLoss();   // cLoss: the first missed-reply counter of every loaded worker to 0
    // The station link table: a header and one line per station entry.
    std::vector<std::string> linkListing() const;
    void listLinks();                              // the same lines into the service list
    std::vector<StationLinkRow> linkRows() const;  // the same stations as figures

    // Service window: sockets, lists and test commands. Fields come as typed (UTF-8),
    // each with its name; a field that cannot be read gets a line in the service list
    // that names it, and nothing is sent.
    int openMonitorSocket();  // openMn
    int openStationSocket();  // openSV
    void serverStatus();      // kSTAT: five status counters of the database server, when they come
    void listHosts();         // Host: one "%d   %s:%d" line per station entry
    void listWorkers();       // Num: one line per loaded worker
    int readHostTable();      // Rd-Host
    void resetLongestTick();  // the longest poll tick measured again from now, and shown
    // PUSK and the upper STOP: the charge control to every station at the next poll tick.
    bool startCharge(const TypedField& tabNum);
    bool stopCharge(const TypedField& tabNum);
    // Zapros: a status poll now, to the current target station, with P2 read as hexadecimal.
    bool requestStatus(const TypedField& tabNum, const TypedField& p2);
    // setSTZR and the lower STOP: a service command for the next poll tick.
    bool setStationValue(const TypedField& tabNum, const TypedField& p2);
    bool serviceStop(const TypedField& tabNum);
    // kSob: a test status notification to the monitor client (state, both NSP words, the
    // fourth word and the event code hexadecimal, the mode decimal), and a record request
    // for a known worker.
    struct StatusNotificationTest {
        TypedField tabNum, state, nsp1, nsp2, fourth, eventCode;
        std::string mode;  // 3000 when it holds no number
    };
    bool testStatusNotification(const StatusNotificationTest& fields);

    // SQL test window. A personnel number is used as at most this many bytes.
    static constexpr std::size_t kSqlTestNumberBytes = 19;
    // "count": the BATTALL rows of a personnel number, read once everything recorded
    // before has been written, handed to shown when the answer comes; false (and the
    // refusal in note) when the text cannot be a personnel number.
    bool countRows(const TypedField& personnelNumber, const NoteLine& note, std::function<void(int)> shown);
    // A test button: its sample row through the record writers and its note lines.
    bool writeSampleRow(SampleRow row, const TypedField& personnelNumber, const NoteLine& note);

    // "Тест" of the configuration dialog: a new connection with the fields as they stand,
    // made off this thread. One that succeeds becomes the recorder's (the one login of
    // the server); one that fails leaves the connection as it was. The status field shows
    // the outcome when it comes.
    void testConnection();
    // For tests and tools: waits (at most timeoutMs) until everything recorded and asked
    // so far has been written and answered, then takes the answers. False when the
    // database is away or slower.
    bool flushRecords(int timeoutMs = 5000);
    // Takes what the recorder reports (refused statements, outages, ping answers) to the
    // error window, the log and the database ping figures. Runs on the main thread by itself.
    void deliverRecords();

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
    const DbCounters& dbCounters() const { return recorder_->counters(); }
    MetricsFile* metricsFile() { return metrics_.get(); }
    MetricsSources metricsSources() const;
    HttpStatus* http() { return http_.get(); }
    // The status document (GET /api/status) into out, as things stand now.
    void statusDocument(std::string& out) const;
    ServerFacts serverFacts() const;
    DatabaseFacts databaseFacts() const;
    // The last service-list lines, for the status document.
    static constexpr std::size_t kRecentServiceLines = 50;
    const RecentLines& recentServiceLines() const { return recentServiceLines_; }

    int pollPeriod() const { return pollPeriod_; }
    int& pollCycleRequest() { return pollCycleRequest_; }
    int pollCycles() const { return pollCycles_; }
    int receivedMessages() const { return receivedMessages_; }
    StartStep startStep() const { return startUp_.reached(); }
    int databaseRetries() const { return dbRetry_; }
    bool startTimerActive() const { return startTimer_.isActive(); }
    bool closing() const { return closing_; }
    // Between the end of polling and the exit event: one sweep's answers.
    static constexpr int kClosingMs = 100;
    bool trayIconShown() const { return trayIcon_; }
    int successfulPings() const { return dbPings_.successfulPings; }

private:
    void connectDatabaseStep();
    void connectAnswered(const DbAnswer& answer);
    DbTarget databaseTarget() const;
    void configureRecorder();
    void startHttp();
    void databaseAway(int number, const std::string& text);
    void lateDatabase();
    void databaseBack(std::uint64_t waited);
    void sayHeldBack();
    void loadDirectory(bool thenHosts);
    void directoryAnswered(const DbAnswer& answer, bool thenHosts);
    bool directoryReadFailed(const DbAnswer& answer, bool byOperator);
    void keepDirectoryCopy(const std::vector<std::vector<std::string>>& rows);
    void loadDirectoryCopy();
    std::string directoryCopyPath() const;
    void startWithoutDatabase();
    void stopPolling();
    void recordServerEvent(int ksob);
    void reportRepeatedRefusals();
    std::string deadLetterNote() const;
    void logResult(int result, const char* ok, const char* error);
    int effectivePollPeriod() const;
    // The send bytes of a personnel-number field, or a refusal line for the service list.
    bool serviceTabNum(const char* button, const TypedField& field, char (&out)[7]);
    bool serviceHex(const char* button, const TypedField& field, int& out);
    bool sqlTestNumber(const TypedField& field, std::string& out, const NoteLine& note);

    // The service list as it is now: the windows may take it over after the start.
    class CurrentServiceList final : public LineSink {
    public:
        explicit CurrentServiceList(const Views& views) : views_(views) {}
        void addLine(std::string_view line) override { views_.serviceLine(line); }

    private:
        const Views& views_;
    };

    ServerOptions options_;
    const Clock& clock_;
    std::int64_t startedMs_;
    Views views_;
    RecentLines recentServiceLines_{kRecentServiceLines};
    CurrentServiceList currentServiceList_{views_};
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
    RefusalDigest refusals_;

    // The database link as the status document tells it.
    bool dbTried_ = false;            // a connect attempt has been answered
    std::int64_t dbAwaySinceMs_ = 0;  // since when it is away (the start, or the last outage)
    std::string dbAwayWhy_;           // the database's words for why, UTF-8
    std::optional<LocalTime> lastOutage_;

    // Main window state.
    int pollPeriod_ = 5;
    StartSequence startUp_;
    int startWait_ = 2;
    int dbRetry_ = 0;
    bool connectAsked_ = false;        // a start-up attempt waits for its answer
    bool databaseAnnounced_ = false;   // "MySQL-server OK" said (at start-up, or late)
    bool lostTold_ = false;            // "MySQL-server LOST" said, its "BACK" not yet
    std::string heldBack_;             // the end of an outage, said after "MySQL-server OK"
    bool directoryLoaded_ = false;     // a directory load had the database
    bool directoryCopyTried_ = false;  // start-up has looked for the copy
    bool directoryFromCopy_ = false;   // the cells are the copy's, not yet the database's
    std::thread directoryCopyWriter_;  // the last directory copy on its way to the disk
    int directoryReads_ = 0;           // directory loads asked for and not yet answered
    bool closing_ = false;             // polls have stopped: the server is on its way out
    int seconds_ = 0;
    int pollCycles_ = 0;
    int shutdownStep_ = 0;
    bool trayIcon_ = false;
    // Until the directory is loaded, it is read again every kDirectoryRetryMs; the reason a
    // read failed is told again only when it changes.
    static constexpr std::int64_t kDirectoryRetryMs = 60000;
    std::int64_t nextDirectoryReadMs_ = 0;
    std::string directoryFailure_;  // why the last read failed (UTF-8); empty after one that worked
    static constexpr const char* kDirectoryAway = "the database is away";

    QTimer receiveTimer_, watchdogTimer_, pollTimer_, pingTimer_, statTimer_, repeatTimer_;
    QTimer startTimer_, intervalTimer_, shutdownTimer_, metricsTimer_, closingTimer_, httpTimer_;
    // The station socket read when it is readable, while the timers run; it follows the
    // socket through every reopening.
    void followStationSocket();
    std::unique_ptr<QSocketNotifier> stationReadable_;
    bool reading_ = false;
};

}  // namespace qel
