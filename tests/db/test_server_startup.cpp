// The start-up sequence of the whole server against the private MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/config_store.h"
#include "db/directory_copy.h"
#include "support/event_log_check.h"
#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;

class ServerStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        RawDb raw;
        raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
                 "('001aaa', 1, 2, 3, 4), ('002bbb', 2, 2, 3, 5), ('003ccc', 2, 2, 3, 6)");
        writeFileBytes(dir.file("hostab.txt"), "1 127.0.0.1 5001\r\n2 127.0.0.2 5001\r\n");
        makeServer();
        clock.set(2026, 12, 6, 9, 5, 7);
    }

    void makeServer()
    {
        lines.lines.clear();
        ServerOptions o = testServerOptions(dir);
        o.metricsFile = dir.file("qel.prom");
        server = std::make_unique<Server>(o, clock, boxes, lines);
        server->terminate = [](int) {};
        server->log().logSwitch = 1;  // no ddport.sbp: logging would stay off
        LiveSettings& s = server->settings();
        s.dbHost = devDbEnv().host;
        s.dbUser = devDbEnv().user;
        s.dbPassword = "not-the-password";
    }

    // Ticks the start-up timer until the attempt count changes or the sequence ends;
    // returns panel 0 as it was right after the attempt.
    std::vector<std::string> runStartup(int changePasswordAfterFailures = -1)
    {
        std::vector<std::string> panel;
        int attempts = 0;
        for (int n = 1; n <= 400 && server->startStep() < StartStep::done; ++n) {
            const int before = connectReports();
            const bool wasConnected = server->databaseConnected();
            tick();
            if (connectReports() != before || (!wasConnected && server->databaseConnected())) {
                ++attempts;
                attemptTicks.push_back(n);
                panel.push_back(server->views().main.dbRetries);
                if (attempts == changePasswordAfterFailures)
                    server->settings().dbPassword = devDbEnv().password;
            }
        }
        return panel;
    }

    // The reports of failed start-up attempts. After the last one the recorder goes on
    // trying by itself, and reports the outage once, whenever its attempt fails.
    int connectReports() const
    {
        const auto& e = server->errors().lines();
        int n = 0;
        for (std::size_t i = 2; i < e.size(); i += 3)
            n += e[i] == "connect ERR";
        return n;
    }

    int countLines(const std::string& text) const
    {
        const std::string log = readFileBytes(dir.file("svreport.txt"));
        int n = 0;
        for (std::size_t at = log.find(text + " \r\n"); at != std::string::npos; at = log.find(text + " \r\n", at + 1))
            ++n;
        return n;
    }

    void runStartupConnected()
    {
        server->settings().dbPassword = devDbEnv().password;
        for (int n = 0; n < 100 && server->startStep() < StartStep::done; ++n)
            tick();
        ASSERT_TRUE(server->databaseConnected());
    }

    // One start-up tick, and the database's answers to what it asked (they come from the
    // recorder's thread well within the 300 ms to the next tick).
    void tick()
    {
        server->startTick();
        server->flushRecords();
    }

    std::vector<int> attemptTicks;
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    std::unique_ptr<Server> server;
};

TEST_F(ServerStartup, DatabaseDownSixAttemptsThenErrorLoggedOnce)
{
    const auto panel = runStartup();
    EXPECT_EQ(panel, (std::vector<std::string>{"1", "2", "3", "4", "5", "5"}));
    // The first attempt on the 9th tick, each retry 51 ticks (about 15 s) after the one before.
    EXPECT_EQ(attemptTicks, (std::vector<int>{9, 60, 111, 162, 213, 264}));
    EXPECT_EQ(server->startStep(), StartStep::done);
    EXPECT_EQ(countLines("MySQL-server ERROR"), 1);
    EXPECT_EQ(countLines("MySQL-server OK"), 0);
    EXPECT_EQ(countLines("Start  Programm"), 1);
    // The log as other programs read it: its own messages only, in ASCII, the start-up
    // lines one after another (the attempts' reasons and the missing directory copy are
    // the service list's and the error window's).
    const std::string log = readFileBytes(dir.file("svreport.txt"));
    EXPECT_EQ(eventLogFault(log), "") << log;
    std::vector<std::string> messages;
    std::string why;
    ASSERT_TRUE(eventLogMessages(log, messages, why)) << why;
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
              (std::vector<std::string>{"Start  Programm", "Monitor-socet OK", "QEL-socet OK", "MySQL-server ERROR"}));
    // One "connect ERR" report per attempt, the window left shown at 300, 200.
    EXPECT_EQ(connectReports(), 6);
    EXPECT_TRUE(server->errors().visible());
    EXPECT_EQ(server->errors().left(), 300);
    EXPECT_EQ(server->errors().top(), 200);
    EXPECT_EQ(server->views().main.workerRows, "0");  // no database, no workers
    EXPECT_EQ(server->views().main.stationCount, "2");
}

TEST_F(ServerStartup, ReachableAtTheThirdAttempt)
{
    int firstAttemptTick = 0;
    {
        // The first attempt is made on the 9th tick: two waiting ticks after the trayIcon step.
        for (int n = 1; n <= 9; ++n) {
            tick();
            if (!server->errors().lines().empty() && firstAttemptTick == 0)
                firstAttemptTick = n;
        }
    }
    EXPECT_EQ(firstAttemptTick, 9);
    const auto panel = runStartup(1);  // the next failure is the second; then the password is right
    EXPECT_EQ(panel, (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(countLines("MySQL-server OK"), 1);
    EXPECT_EQ(countLines("MySQL-server ERROR"), 0);
    EXPECT_FALSE(server->errors().visible());  // hidden after each attempt
    EXPECT_EQ(server->views().main.workerRows, "3");
    EXPECT_EQ(server->directory().count(), 3);
    EXPECT_EQ(server->views().main.stationCount, "2");

    RawDb raw;
    const auto rows = raw.query("SELECT Date, Time, TabNum, FabNum, KSOB, PARM1, PSTAT, FL, ST FROM event");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"2026-12-06", "09:05:07", "TARNEX", "21845", "16385", "-1", "0", "0", "0"}));
}

TEST_F(ServerStartup, ReachableAtOnceEndsOnTheFourteenthTickAndResetsTheStatistics)
{
    server->settings().dbPassword = devDbEnv().password;
    server->settings().hideAtStart = true;
    server->states()[10].GRmax = 77;
    server->states()[10].UPW = 1234;
    server->states()[10].missed1 = 9;
    int ticks = 0;
    while (server->startStep() < StartStep::done && ticks < 100) {
        tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 14);
    EXPECT_EQ(server->views().main.dbRetries, "0");
    EXPECT_FALSE(server->views().main.visible);
    EXPECT_EQ(server->states()[10].GRmax, -400);
    EXPECT_EQ(server->states()[10].missed1, 0);
    EXPECT_EQ(server->states()[10].UPW, 1234);  // current values stay

    // The ten-minute ping counts what the server answered; the sixth tick logs the hour.
    for (int i = 0; i < 6; ++i)
        server->pingTick();
    server->flushRecords();
    EXPECT_EQ(server->views().service.lastPingText, "0 0  6");
    EXPECT_EQ(countLines("kPING=6"), 1);

    // The exit event, once the database is there.
    server->exitConfirmed();
    server->closingTick();
    server->flushRecords();
    RawDb raw;
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE KSOB = 16384 AND TabNum = 'TARNEX'"), "1");
    EXPECT_EQ(countLines("Exit  Programm"), 1);

    // The end of a session records the same event two seconds after the notice.
    server->shutdownTick();
    server->shutdownTick();
    server->flushRecords();
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE KSOB = 16384 AND TabNum = 'TARNEX'"), "2");
    EXPECT_EQ(countLines("ShutDown Computer"), 1);
}

TEST_F(ServerStartup, WithTheDatabaseAwayTheCellsOfTheLastLoadArePolledUntilItAnswers)
{
    runStartupConnected();
    EXPECT_EQ(server->directory().count(), 3);
    server.reset();  // the copy of the directory is on the disk once the server has gone
    RawDb raw;
    raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ('004ddd', 1, 2, 3, 7)");

    // Started again with the database refusing the login: the first failed attempt says
    // why in the database's words and brings the stations and the last cells at once.
    makeServer();
    for (int n = 0; n < 9; ++n)
        tick();
    ASSERT_EQ(connectReports(), 1);
    EXPECT_EQ(server->stations().count(), 2);
    EXPECT_EQ(server->directory().count(), 3);
    auto said = [&](const std::string& start) {
        return std::count_if(lines.lines.begin(), lines.lines.end(),
                             [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(said("MySQL-server: connect ERR 1045 "), 1);
    EXPECT_EQ(said("Справочник из копии "), 1);
    // The error window has the database's number and words too, in its three lines.
    ASSERT_EQ(server->errors().lines().size(), 3u);
    EXPECT_EQ(server->errors().lines()[0], "Error kod= 415 (1045)");
    EXPECT_EQ(server->errors().lines()[1].rfind("Access denied for user ", 0), 0u) << server->errors().lines()[1];
    EXPECT_EQ(server->errors().lines()[2], "connect ERR");

    // The attempts run out; the sequence's own steps load the copy again.
    runStartup();
    EXPECT_EQ(said("MySQL-server: connect ERR 1045 "), 6);
    EXPECT_EQ(server->directory().count(), 3);
    EXPECT_EQ(server->directory().entry(2).ST, 2);

    // The database answers ("Тест" with the right password gives the recorder its
    // login): the live directory replaces the copy.
    server->settings().dbPassword = devDbEnv().password;
    server->testConnection();
    server->flushRecords();
    for (int n = 0; n < 50 && server->directory().count() != 4; ++n) {
        server->intervalTick();
        server->flushRecords();
    }
    EXPECT_EQ(server->directory().count(), 4);
}

TEST_F(ServerStartup, FailedAttemptsAndTheRecordersOwnAreOneOutageUntilTheDatabaseAnswers)
{
    for (int n = 0; n < 400 && server->startStep() < StartStep::done; ++n) {
        clock.ms += kStartTickMs;
        tick();
    }
    ASSERT_EQ(server->startStep(), StartStep::done);
    ASSERT_TRUE(server->databaseFacts().lastOutage);
    // The recorder's own attempt (a ping makes one) fails as well: the same outage.
    clock.ms += 5000;
    server->console().manualPing();
    server->flushRecords();
    const DatabaseFacts away = server->databaseFacts();
    EXPECT_FALSE(away.connected);
    EXPECT_EQ(away.outages, 1u);
    EXPECT_EQ(away.disconnectedSeconds, clock.ms / 1000);  // since the start
    EXPECT_EQ(countLines("MySQL-server LOST, error 1045, statements are kept in the spool"), 0);
    server->metricsTick();
    EXPECT_NE(readFileBytes(dir.file("qel.prom")).find("\nqel_recorder_outages_total 1\n"), std::string::npos);

    // The database answers ("Тест" with the right password): the outage ends, told by the
    // late "MySQL-server OK" alone, as no "LOST" was said and nothing waited.
    server->settings().dbPassword = devDbEnv().password;
    server->testConnection();
    server->flushRecords();
    EXPECT_TRUE(server->databaseConnected());
    EXPECT_EQ(server->databaseFacts().outages, 1u);
    const std::string log = readFileBytes(dir.file("svreport.txt"));
    const std::size_t ok = log.find("MySQL-server OK \r\n");
    EXPECT_NE(ok, std::string::npos) << log;
    EXPECT_EQ(countLines("MySQL-server OK"), 1);
    EXPECT_EQ(log.find("MySQL-server BACK"), std::string::npos) << log;
    EXPECT_EQ(server->databaseFacts().disconnectedSeconds, 0);
}

TEST_F(ServerStartup, ALateDatabaseIsTakenOnceAndAnUnreadableDirectoryReadAgainEveryMinute)
{
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "with a directory copy" : "without a copy");
        resetTables();
        RawDb raw;
        raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
                 "('001aaa', 1, 2, 3, 4), ('002bbb', 2, 2, 3, 5), ('003ccc', 2, 2, 3, 6)");
        std::remove(dir.file("qel-workers.txt").c_str());
        std::remove(dir.file("svreport.txt").c_str());
        writeFileBytes(dir.file("hostab.txt"), "1 127.0.0.1 5001\r\n2 127.0.0.2 5001\r\n");
        if (copy) {
            std::string why;
            ASSERT_TRUE(WriteDirectoryCopy(dir.file("qel-workers.txt"),
                                           {{"1", "001aaa", "1", "2", "3", "4"}, {"2", "002bbb", "2", "2", "3", "5"}},
                                           why))
                << why;
        }
        makeServer();
        runStartup();  // every attempt refused: start-up gives up
        ASSERT_EQ(server->startStep(), StartStep::done);
        EXPECT_EQ(server->directory().count(), copy ? 2 : 0);
        EXPECT_EQ(server->serverFacts().noCells,
                  copy ? "" : "no directory to poll from: the database is away and there is no copy");

        // The database comes with its directory unreadable; the host file changes meanwhile.
        raw.exec("RENAME TABLE WORKER TO WORKER_away");
        writeFileBytes(dir.file("hostab.txt"), "1 127.0.0.1 5001\r\n2 127.0.0.2 5001\r\n3 127.0.0.3 5001\r\n");
        const auto reports = [&] {
            const auto& e = server->errors().lines();
            int n = 0;
            for (std::size_t i = 2; i < e.size(); i += 3)
                n += e[i] == "GetWorkTABAL";
            return n;
        };
        const auto said = [&](const std::string& text) {
            int n = 0;
            for (const std::string& l : lines.lines)
                n += l.find(text) != std::string::npos;
            return n;
        };
        const int notReadBefore = said("Справочник не прочитан");
        server->settings().dbPassword = devDbEnv().password;
        server->testConnection();
        server->flushRecords();
        // Each second's tick for three minutes; the directory is read at the arrival and a
        // minute after each failed read.
        std::vector<int> toldAt;
        for (int second = 1; second <= 181; ++second) {
            clock.ms += 1000;
            const int before = reports();
            server->intervalTick();
            server->flushRecords();
            if (reports() != before)
                toldAt.push_back(second);
            if (second == 1) {
                EXPECT_EQ(server->serverFacts().noCells.rfind("no directory to poll from: WORKER not read: 1146 ", 0),
                          copy ? std::string::npos : 0u)
                    << server->serverFacts().noCells;
                // The same reason at the next read is not told again; another is.
                raw.exec("CREATE TABLE WORKER_other (x INT)");
            }
            if (second == 61)
                raw.exec("RENAME TABLE WORKER_other TO WORKER");
            if (second == 121) {
                raw.exec("DROP TABLE WORKER");
                raw.exec("RENAME TABLE WORKER_away TO WORKER");
            }
            if (second < 181) {
                EXPECT_EQ(server->directory().count(), copy ? 2 : 0) << second;
            }
        }
        EXPECT_EQ(toldAt, (std::vector<int>{1, 121}));
        EXPECT_EQ(server->directory().count(), 3);
        EXPECT_EQ(countLines("MySQL-server OK"), 1);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event WHERE KSOB = 16385 AND TabNum = 'TARNEX'"), "1");
        EXPECT_EQ(said("Справочник не прочитан") - notReadBefore, copy ? 0 : 2);
        EXPECT_EQ(readFileBytes(dir.file("svreport.txt")).find("Справочник"), std::string::npos);
        EXPECT_EQ(server->stations().count(), 2);  // the host file is read by the start-up and "Обновить"
        EXPECT_EQ(server->serverFacts().noCells, "");
        server.reset();
    }
}

TEST_F(ServerStartup, ATableThatIsGoneIsToldOncePerMinuteWithTheCountOfRefusals)
{
    runStartupConnected();
    RawDb raw;
    raw.exec("RENAME TABLE event TO event_gone");
    const auto reports = [&] {
        std::vector<std::string> heads;
        const auto& e = server->errors().lines();
        for (std::size_t i = 0; i + 2 < e.size(); i += 3)
            if (e[i + 2] == "AddEvent")
                heads.push_back(e[i + 1]);
        return heads;
    };
    // Each closing tick records the server's stop event (the exit itself is stubbed).
    for (int i = 0; i < 40; ++i)
        server->closingTick();
    server->flushRecords();
    raw.exec("RENAME TABLE event_gone TO event");
    ASSERT_EQ(reports().size(), 1u);

    clock.ms += 59000;
    server->intervalTick();
    EXPECT_EQ(reports().size(), 1u);
    clock.ms += 1000;
    server->intervalTick();
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_NE(reports()[1].find("(и ещё 39 таких отказов за минуту)"), std::string::npos) << reports()[1];
}

TEST_F(ServerStartup, LossListShowsEveryLoadedWorkerAndClearLossClearsOnlyItsLastColumn)
{
    runStartupConnected();
    server->states()[0].silence = 2;
    server->states()[0].missed1 = 15;
    server->states()[2].silence = 4;
    server->states()[2].missed1 = 1;
    lines.lines.clear();
    server->console().lossList();
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"ST IndNum kZAPR  nnLOSS", "01   001aaa    2  15",
                                                     "02   002bbb    0  0", "02   003ccc    4  1"}));
    server->console().clearLoss();
    lines.lines.clear();
    server->console().lossList();
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"ST IndNum kZAPR  nnLOSS", "01   001aaa    2  0",
                                                     "02   002bbb    0  0", "02   003ccc    4  0"}));
}

TEST_F(ServerStartup, MetricsFileCarriesTheDatabaseCounts)
{
    runStartupConnected();
    server->flushRecords();
    server->metricsTick();
    const std::string metrics = readFileBytes(dir.file("qel.prom"));
    EXPECT_NE(metrics.find("\nqel_db_connected 1\n"), std::string::npos) << metrics;
    // The start event (reads such as the WORKER query are not statements recorded).
    EXPECT_NE(metrics.find("\nqel_db_statements_total 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nqel_db_failures_total 0\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("qel_station_requests_total{slot=\"1\",station=\"2\",address=\"127.0.0.2:5001\"} 0\n"),
              std::string::npos)
        << metrics;

    RawDb raw;
    raw.exec("RENAME TABLE event TO event_away");
    server->exitConfirmed();  // the exit event fails
    server->closingTick();
    server->flushRecords();
    raw.exec("RENAME TABLE event_away TO event");
    server->metricsTick();
    EXPECT_NE(readFileBytes(dir.file("qel.prom")).find("\nqel_db_failures_total 1\n"), std::string::npos);
}

TEST_F(ServerStartup, AStationWithMoreWorkersThanACycleHasSweepsIsNamedAtEveryDirectoryLoad)
{
    const std::string notice = "Цикл опроса 60 шагов (5.76 с) длиннее периода 5 с: на станции 7 60 ячеек";
    struct Case {
        int workers;  // on station 7
        int period;   // stored poll period
        bool named;
    } cases[] = {{56, 5, false}, {57, 5, true}, {60, 5, true}, {60, 6, false}, {60, -3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, period " << c.period);
        resetTables();
        RawDb raw;
        std::string insert = "INSERT INTO WORKER (TABNUM, ST) VALUES ('one001', 1)";
        for (int i = 0; i < c.workers; ++i)
            insert += ", ('s7-" + std::to_string(100 + i) + "', 7)";
        raw.exec(insert);
        {
            FileEventLog log(clock, dir.file("unused.txt"));
            LiveSettings s;
            s.dbHost = devDbEnv().host;
            s.dbUser = devDbEnv().user;
            s.dbPassword = devDbEnv().password;
            s.pollPeriod = c.period;
            ConfigStore store(dir.path(), s, log);
            ASSERT_TRUE(store.SaveConfig());
        }
        makeServer();
        for (int n = 0; n < 100 && server->startStep() < StartStep::done; ++n)
            tick();
        server->refreshDirectory();
        server->flushRecords();
        int named = 0;
        for (const std::string& line : lines.lines)
            if (line.rfind("Цикл опроса ", 0) == 0)
                ++named;
        EXPECT_EQ(named, c.named ? 2 : 0);
        if (c.workers == 60 && c.period == 5) {
            EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), notice), lines.lines.end());
        }
    }
}

}  // namespace
}  // namespace qel
