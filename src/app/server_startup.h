#pragma once
// The start-up sequence of the server and the worker directory it loads: the machine
// (app/start_up_machine.h) decides, this object carries out what it decides, one start
// tick at a time, and takes the database's answers back to it.
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/config_store.h"
#include "app/database_news.h"
#include "app/error_reports.h"
#include "app/event_log.h"
#include "app/start_up_machine.h"
#include "common/clock.h"
#include "common/live_settings.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "db/worker_directory.h"
#include "network/poll_scheduler.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"

namespace qel {

class ServerStartUp : public QObject {
public:
    struct Parts {
        const Clock& clock;
        Views& views;
        LiveSettings& settings;
        ErrorReports& errors;
        FileEventLog& log;
        ConfigStore& config;
        Recorder& recorder;
        RecordWriters& writers;
        StationTable& stations;
        WorkerDirectory& directory;
        WorkerStates& states;
        UdpEndpoints& endpoints;
        PollScheduler& scheduler;
        DatabaseNews& news;
        int& pollPeriod;  // as the settings file has it
    };
    struct Options {
        bool singleInstanceCheck = true;
        std::string executablePath, siblingExecutablePath;
        std::string directoryCopyPath;  // the last live directory, beside the log
        // Only the cells of the host file's stations are taken, from the database and from
        // the copy alike (the copy keeps every row the database gave).
        bool ownStationsOnly = false;
        std::vector<DbHost> dbHosts;  // --db-hosts: the database's further hosts, in order
    };
    // The notices of the parts built before the start, said at the loadConfig step.
    struct Notices {
        const std::string& spool;
        const std::string& spoolError;
        const std::string& http;
    };
    struct Hooks {
        std::function<void()> secondInstance;  // the start and interval timers stop
        std::function<void()> done;            // the start timer stops
        std::function<void(int)> terminate;
        std::function<void(bool)> showMainWindow;
        std::function<void()> metricsNow;
    };
    ServerStartUp(const Parts& parts, Options options, Notices notices, Hooks hooks);
    ~ServerStartUp() override;

    void tick();      // one start tick
    void interval();  // the interval tick: a late database, a directory read again
    void lost();
    void back(std::uint64_t waited);
    // "Тест" of the configuration dialog: a new connection with the fields as they stand,
    // made off this thread. One that succeeds becomes the recorder's (the one login of
    // the server); one that fails leaves the connection as it was. The status field shows
    // the outcome when it comes.
    void testConnection();
    // "Обновить": the directory is read off this thread; when the rows come they replace
    // it (a read that fails keeps the directory as it was, and says so), the counts are
    // shown and the host file is read again.
    void refreshDirectory();

    const StartUpMachine& machine() const { return machine_; }
    // The configuration dialog's host, login and password as they stand now.
    DbTarget databaseTarget() const;

    // A negative stored period, compared as unsigned, would never be reached and the poll
    // cycles would stop for good; such a record gets the default period instead.
    static int EffectivePollPeriod(int stored) { return stored >= 0 ? stored : 5; }

private:
    void carry(const StartUpMachine::Actions& actions, const DbAnswer* answer = nullptr);
    void runStep(StartStep step);
    void connectAnswered(const DbAnswer& answer);
    void loadDirectory(bool thenHosts);
    void directoryAnswered(const DbAnswer& answer, bool thenHosts);
    void keepDirectoryCopy(const std::vector<std::vector<std::string>>& rows);
    void loadDirectoryCopy();
    // Empties the directory and fills it with rows (those of the host file's stations
    // only, when so asked).
    void loadRows(const std::vector<std::vector<std::string>>& rows);
    void showCounts();

    Parts p_;
    Options options_;
    Notices notices_;
    Hooks hooks_;
    StartUpMachine machine_;
    std::thread directoryCopyWriter_;  // the last directory copy on its way to the disk
};

}  // namespace qel
