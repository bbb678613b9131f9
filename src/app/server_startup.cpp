#include "app/server_startup.h"

#include <QFileInfo>

#include <cstdio>

#include "app/db_hosts.h"
#include "app/platform.h"
#include "app/server_events.h"
#include "common/cp1251.h"
#include "db/directory_copy.h"
#include "db/mariadb_connection.h"

namespace qel {

ServerStartUp::ServerStartUp(const Parts& parts, Options options, Notices notices, Hooks hooks)
    : p_(parts),
      options_(std::move(options)),
      notices_(notices),
      hooks_(std::move(hooks))
{
}

ServerStartUp::~ServerStartUp()
{
    if (directoryCopyWriter_.joinable())
        directoryCopyWriter_.join();
}

void ServerStartUp::tick()
{
    carry(machine_.tick());
}

void ServerStartUp::interval()
{
    carry(machine_.interval(p_.recorder.counters().connected, p_.clock.steadyMs()));
}

void ServerStartUp::lost()
{
    machine_.lost();
}

void ServerStartUp::back(std::uint64_t waited)
{
    carry(machine_.back(waited, p_.recorder.counters().connected, p_.clock.steadyMs()));
}

void ServerStartUp::testConnection()
{
    p_.recorder.requestConnect(databaseTarget(),
                               [this](const DbAnswer& a) { carry(StartUpMachine::testAnswered(a.connected), &a); });
}

DbTarget ServerStartUp::databaseTarget() const
{
    return DatabaseTarget(p_.settings, options_.dbHosts);
}

// The steps that need no decision of the machine.
void ServerStartUp::runStep(StartStep step)
{
    switch (step) {
    case StartStep::singleInstance:
        if (options_.singleInstanceCheck &&
            (anotherInstanceRunning(options_.executablePath) || countInstances(options_.siblingExecutablePath) > 0)) {
            hooks_.secondInstance();
            // This instance ends once the operator has read the box.
            p_.views.informationThen("ОШИБКА", "Программа уже загружена!", [this] { hooks_.terminate(1); });
        }
        break;
    case StartStep::loadConfig:
        p_.config.LoadConfig();
        p_.config.ApplyConfig(p_.pollPeriod);
        // The log holds the start-up lines one after another; the notices of the
        // spool, the recorder identity and the status endpoint go to the service list
        // (and a spool fault to the error window).
        p_.log.startUpBegins();
        p_.log.writeStartUpLine("Start  Programm");
        for (const std::string* line : {&notices_.spool, &notices_.spoolError})
            if (!line->empty())
                p_.views.serviceLine(*line);
        if (!notices_.spoolError.empty())
            ReportSqlError(p_.errors, 0, notices_.spoolError, "spool");
        if (!notices_.http.empty())
            p_.views.serviceLine(notices_.http);
        break;
    case StartStep::openMonitorSocket:
        p_.log.writeStartUpLine(p_.endpoints.OpenMonitorSocket() == 0 ? "Monitor-socet OK" : "Monitor-socet ERROR");
        break;
    case StartStep::openStationSocket:
        p_.log.writeStartUpLine(p_.endpoints.OpenStationSocket() == 0 ? "QEL-socet OK" : "QEL-socet ERROR");
        break;
    case StartStep::hideWindow:
        if (p_.settings.hideAtStart) {
            p_.views.main.visible = false;
            hooks_.showMainWindow(false);
        }
        p_.states.resetStatistics();
        break;
    case StartStep::done:
        hooks_.done();
        break;
    default:  // firstTick, trayIcon (shown from here on), settle
        break;
    }
}

// What the machine decided, in its order. answer: the database's, for the actions that
// tell it.
void ServerStartUp::carry(const StartUpMachine::Actions& actions, const DbAnswer* answer)
{
    using Do = StartUpMachine::Do;
    for (const StartUpMachine::Action& action : actions) {
        switch (action.what) {
        case Do::runStep:
            runStep(machine_.step());
            break;
        case Do::clearCells:
            p_.directory.ClearWorkerDirectory();
            break;
        case Do::readHosts:
            p_.stations.ReadHostTable();
            break;
        case Do::connect:
            p_.recorder.requestConnect(databaseTarget(), [this](const DbAnswer& a) { connectAnswered(a); });
            break;
        case Do::tellConnectFailed:
            // The database's own words for why, on every attempt: in the error window and
            // the service list (the log keeps its start-up lines together).
            ReportFailedConnect(p_.errors, answer->number, cp1251ToUtf8(answer->text));
            p_.views.serviceLine("MySQL-server: connect ERR " + std::to_string(answer->number) + " " +
                                 cp1251ToUtf8(answer->text));
            break;
        case Do::readCopy:
            if (p_.stations.count() == 0 && QFileInfo(QString::fromStdString(p_.stations.hostFilePath())).isFile())
                p_.stations.ReadHostTable();
            loadDirectoryCopy();
            break;
        case Do::announceStart:
            p_.errors.hideErrorWindow();
            p_.log.writeStartUpLine("MySQL-server OK");
            p_.log.startUpEnds();
            RecordServerEvent(p_.writers, kEventServerStart);
            break;
        case Do::waitToRetry:
            p_.errors.hideErrorWindow();
            break;
        case Do::giveUp:
            p_.errors.hideErrorWindow();
            p_.log.writeStartUpLine("MySQL-server ERROR");
            p_.log.startUpEnds();
            p_.errors.ShowErrorWindow();
            // The recorder keeps trying by itself; what the stations report waits in the
            // spool. It is the same outage still: the recorder neither counts nor tells it again.
            p_.recorder.configure(databaseTarget());
            break;
        case Do::announceLate:
            p_.log.WriteLog("MySQL-server OK");
            RecordServerEvent(p_.writers, kEventServerStart);
            break;
        case Do::sayBack: {
            // With a host list the line names the host the records go to now.
            const std::string host = p_.recorder.hostListed() ? p_.recorder.host() : std::string();
            char line[400];
            std::snprintf(line, sizeof line, "MySQL-server BACK%s%s, %llu statements waited",
                          host.empty() ? "" : " on ", host.c_str(), static_cast<unsigned long long>(action.count));
            p_.log.WriteLog(line);
            p_.views.serviceLine(line);
            hooks_.metricsNow();
            break;
        }
        case Do::readDirectory:
            loadDirectory(false);
            break;
        case Do::showTestOk:
            p_.config.showTestResult(true);
            break;
        case Do::showTestFailed:
            p_.config.showTestResult(false);
            ReportFailedConnect(p_.errors, answer->number, cp1251ToUtf8(answer->text));
            p_.views.serviceLine(std::string("Тест: нет подключения (") + std::to_string(answer->number) + " " +
                                 cp1251ToUtf8(answer->text) + "), сервер работает с прежним подключением");
            break;
        }
    }
}

void ServerStartUp::connectAnswered(const DbAnswer& a)
{
    p_.news.connectAnswered(a, machine_.announced());
    carry(machine_.connectAnswered(a.connected, p_.directory.count()), &a);
    p_.views.main.dbRetries = std::to_string(machine_.retries());
}

void ServerStartUp::refreshDirectory()
{
    machine_.operatorRead();
    loadDirectory(true);
}

void ServerStartUp::loadDirectory(bool thenHosts)
{
    p_.recorder.requestQuery(std::string(WorkerDirectory::kQuery), false,
                             [this, thenHosts](const DbAnswer& a) { directoryAnswered(a, thenHosts); });
}

// Every live load is kept beside the log, written off this thread; a write that fails
// is said in the service list and leaves the last copy as it was.
void ServerStartUp::keepDirectoryCopy(const std::vector<std::vector<std::string>>& rows)
{
    if (directoryCopyWriter_.joinable())
        directoryCopyWriter_.join();
    // The thread takes the encoded text (a fifth of the rows' size), not a copy of the rows.
    directoryCopyWriter_ = std::thread([this, bytes = EncodeDirectoryCopy(rows), path = options_.directoryCopyPath] {
        std::string why;
        if (WriteDirectoryCopyBytes(path, bytes, why))
            return;
        QMetaObject::invokeMethod(
            this, [this, line = "Копия справочника не записана: " + why] { p_.views.serviceLine(line); },
            Qt::QueuedConnection);
    });
}

// The database cannot be read: the cells are those of the last live load, so that the
// stations are polled and what they report waits in the spool.
void ServerStartUp::loadDirectoryCopy()
{
    DirectoryRows rows;
    std::string why;
    std::string line;
    const bool read = ReadDirectoryCopy(options_.directoryCopyPath, rows, why);
    if (read) {
        loadRows(rows);
        line = "Справочник из копии " + options_.directoryCopyPath + ": " + std::to_string(p_.directory.count()) +
               " ячеек, база данных недоступна";
    } else {
        line = "Справочник не прочитан, копии нет (" + why + ")";
    }
    machine_.copyRead(read);
    p_.views.serviceLine(line);
}

void ServerStartUp::loadRows(const std::vector<std::vector<std::string>>& rows)
{
    p_.directory.ClearWorkerDirectory();
    if (!options_.ownStationsOnly) {
        p_.directory.LoadRows(rows);
        return;
    }
    std::vector<int> own;
    for (int slot = 0; slot < p_.stations.count(); ++slot)
        own.push_back(p_.stations.entry(slot).station);
    p_.directory.LoadOwnRows(rows, own);
    const std::string line = "Только свои станции: " + std::to_string(p_.directory.rowsRead()) + " ячеек на " +
                             std::to_string(p_.stations.count()) + " станциях hostab.txt, " +
                             std::to_string(p_.directory.otherStationRows()) + " ячеек других станций не взято";
    p_.views.serviceLine(line);
}

void ServerStartUp::showCounts()
{
    p_.views.main.workerRows = std::to_string(p_.directory.rowsRead());
    p_.views.main.stationCount = std::to_string(p_.stations.count());
}

// The rows replace the directory only when they came: a read that failed keeps every
// cell polled and recorded as before.
void ServerStartUp::directoryAnswered(const DbAnswer& a, bool thenHosts)
{
    using Directory = StartUpMachine::Directory;
    const Directory verdict = machine_.directoryAnswered(a.connected && a.number == 0, a.connected,
                                                         std::to_string(a.number) + " " + cp1251ToUtf8(a.text),
                                                         thenHosts, p_.clock.steadyMs(), p_.directory.count());
    switch (verdict) {
    case Directory::load:
        // The stations that choose the cells are those of the host file as it is now:
        // "Обновить" reads it first, not after.
        if (thenHosts && options_.ownStationsOnly) {
            p_.stations.ReadHostTable();
            thenHosts = false;
        }
        loadRows(a.rows);
        keepDirectoryCopy(a.rows);
        break;
    case Directory::quiet:
        // Said already: the cells polled stay as they are.
        showCounts();
        return;
    case Directory::told:
    case Directory::toldReadCopy:
        if (a.connected)
            ReportSqlError(p_.errors, a.number, cp1251ToUtf8(a.text), WorkerDirectory::kLabel);
        if (verdict == Directory::toldReadCopy) {
            loadDirectoryCopy();
        } else if (thenHosts) {
            char line[200];
            std::snprintf(line, sizeof line, "Справочник не прочитан (ошибка %d): оставлены прежние %d ячеек", a.number,
                          p_.directory.count());
            p_.views.serviceLine(line);
        }
        break;
    }
    showCounts();

    // A station with more workers than the shortest cycle has sweeps holds the cycle open
    // until each has been visited: say so when that makes the cycle longer than the poll period.
    const int period = EffectivePollPeriod(p_.pollPeriod);
    const int sweeps = p_.scheduler.leastSweepsPerCycle();
    const double cycleSeconds = sweeps * PollScheduler::kTickMs / 1000.0;
    if (sweeps > PollScheduler::kLeastSweepsPerCycle && cycleSeconds > period) {
        char line[160];
        std::snprintf(line, sizeof line, "Цикл опроса %d шагов (%.2f с) длиннее периода %d с: на станции %d %d ячеек",
                      sweeps, cycleSeconds, period, p_.directory.busiestStation(),
                      p_.directory.busiestStationWorkers());
        p_.views.serviceLine(line);
    }
    if (thenHosts)
        p_.stations.ReadHostTable();
}

}  // namespace qel
