/*
 * Drives the Server through its tick methods (intervalTick, startTick, shutdownTick, pingTick,
 * watchdogTick, closingTick) under a fake clock, scripted message boxes and recorded lines, and
 * checks the counters, views, log file and exit codes they produce. Each test builds its own
 * ServerRig, so the log and any config file live in a fresh temporary directory. The rig replaces
 * terminate with a recorder, so a requested exit shows up as a code in exits and does not end the
 * test process. Ticks are called by hand, so each test decides exactly how many seconds pass.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/platform.h"
#include "app/server.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

using namespace qel;
using namespace qel::test;

namespace {

// A server over loopback ports of its own, with no database connection.
struct ServerRig {
    // Holds svreport.txt and any ddport.sbp a test writes; every rig gets a directory of its own.
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    // Codes handed to terminate, in order; empty means the server never asked to end.
    std::vector<int> exits;
    std::unique_ptr<Server> server;

    explicit ServerRig(std::string shutdownCommand = {}, std::string exePath = {}, bool singleInstance = false,
                       std::string siblingPath = {})
    {
        ServerOptions o;
        o.dir = dir.path();
        o.logPath = dir.file("svreport.txt");
        // Port 0 leaves the choice of port to the system, so several rigs alive at once, as in the
        // instance test, do not compete for one port.
        o.stationPort = 0;
        o.monitorPort = 0;
        o.shutdownCommand = std::move(shutdownCommand);
        o.executablePath = std::move(exePath);
        o.siblingExecutablePath = std::move(siblingPath);
        o.singleInstanceCheck = singleInstance;
        server = std::make_unique<Server>(o, clock, boxes, lines);
        // Captures the exit code instead of ending the process, so the test can go on and inspect
        // exits.
        server->terminate = [this](int code) { exits.push_back(code); };
        // The log checks in these tests rely on logging being switched on here.
        server->log().logSwitch = 1;
        // Every log line the tests compare carries this fixed time, because the clock never moves
        // unless a test moves it.
        clock.set(2026, 5, 4, 8, 30, 0);
    }

    // Reads the raw bytes, so the CR LF endings are compared exactly as written.
    std::string log() const { return readFileBytes(dir.file("svreport.txt")); }
};

}  // namespace

TEST(Server, PollCycleRequestEveryPeriodMeasuredFromWhenTheSchedulerTookIt)
{
    ServerRig rig;
    Server& s = *rig.server;
    // With the period of 5, four ticks leave the request at 0 and the fifth raises it to 1 and
    // counts cycle 1.
    ASSERT_EQ(s.pollPeriod(), 5);
    for (int i = 0; i < 4; ++i)
        s.intervalTick();
    EXPECT_EQ(s.pollCycleRequest(), 0);
    s.intervalTick();
    EXPECT_EQ(s.pollCycleRequest(), 1);
    EXPECT_EQ(s.pollCycles(), 1);
    EXPECT_EQ(s.views().main.pollCycles, "1");

    // Not taken for three seconds: the period starts again when it is taken.
    for (int i = 0; i < 3; ++i)
        s.intervalTick();
    // The request stays raised while it is not taken, so these three ticks count no further cycle.
    EXPECT_EQ(s.pollCycles(), 1);
    // Clearing the request by hand stands for the scheduler taking it; the next period of 5 ticks
    // is measured from here.
    s.pollCycleRequest() = 0;
    for (int i = 0; i < 4; ++i)
        s.intervalTick();
    EXPECT_EQ(s.pollCycles(), 1);
    s.intervalTick();
    EXPECT_EQ(s.pollCycles(), 2);

    // The reset reaches the view only on the next tick, which is why one intervalTick follows
    // before the view is checked.
    s.resetPollCycleCounter();
    s.intervalTick();
    EXPECT_EQ(s.views().main.pollCycles, "0");
}

TEST(Server, StoredPollPeriodRunsWithinZeroToSixtySeconds)
{
    // A period of 0 raises the request every second; a negative one falls back to 5 s,
    // one beyond the dialog's 60 s runs as 60 s instead of never raising it again.
    struct Case {
        std::int32_t stored;
        int period;
        int firstAt;
    };
    // Each case is stored value, the period it yields and the tick on which the request is first
    // raised: 0 fires on tick 1, -7 falls back to 5, and the int32 maximum is held to 60.
    for (const Case c : {Case{0, 0, 1}, Case{-7, 5, 5}, Case{60, 60, 60}, Case{2147483647, 60, 60}}) {
        ServerRig rig;
        writeFileBytes(rig.dir.file("ddport.sbp"), [&] {
            ConfigRecord r{};
            r.PollPeriod = c.stored;
            r.Marker = 0x5513;
            // The file is the record's bytes exactly as they lie in memory.
            return std::string(reinterpret_cast<const char*>(&r), sizeof r);
        }());
        for (int i = 0; i < 3; ++i)
            rig.server->startTick();  // loadConfig loads and applies ddport.sbp
        ASSERT_EQ(rig.server->pollPeriod(), c.period);
        int seconds = 0;
        // The cap of 100 ticks makes a period that never fires end the loop with seconds at 100
        // instead of hanging.
        while (rig.server->pollCycleRequest() == 0 && seconds < 100) {
            rig.server->intervalTick();
            ++seconds;
        }
        EXPECT_EQ(seconds, c.firstAt) << c.stored;
    }
}

TEST(Server, CountersShownEverySecond)
{
    ServerRig rig;
    Server& s = *rig.server;
    s.states()[3].state1Count = 2;
    s.states()[5999].state1Count = 1;
    s.intervalTick();
    // Entries 3 and 5999 have counts of 2 and 1, yet the view shows "2", not 3: it counts entries
    // with a nonzero state1Count rather than summing them.
    EXPECT_EQ(s.views().main.connectedWorkers, "2");
    EXPECT_EQ(s.views().main.messagesReceived, "0");
}

TEST(Server, ConfirmedExitLogsAndTerminates)
{
    ServerRig rig;
    // A refused confirmation must leave no exit and no log line.
    rig.boxes.nextAnswer = false;
    rig.server->exitSequence().requested();
    EXPECT_TRUE(rig.exits.empty());
    EXPECT_EQ(rig.log(), "");

    rig.boxes.nextAnswer = true;
    rig.server->exitSequence().requested();
    ASSERT_EQ(rig.boxes.shown.size(), 2u);
    EXPECT_EQ(rig.boxes.shown[1].caption, "Выход");
    EXPECT_EQ(rig.boxes.shown[1].text, "Вы уверены?");
    EXPECT_EQ(rig.log(), "04.05.2026 08:30:00 \r\nExit  Programm \r\n");
    // Polls stop at once; the answers already on their way are read before the end.
    EXPECT_TRUE(rig.server->closing());
    EXPECT_TRUE(rig.exits.empty());
    rig.server->exitSequence().requested();  // a second confirmation ends it no sooner
    // The exit comes only from closingTick, after the closing phase, and its code is 0.
    rig.server->closingTick();
    EXPECT_EQ(rig.exits, std::vector<int>{0});
    EXPECT_EQ(rig.log(), "04.05.2026 08:30:00 \r\nExit  Programm \r\n");
}

TEST(Server, SessionEndRunsTheRecordedShutdownSequence)
{
    TempDir scratch;
    const std::string marker = scratch.file("shutdown-ran");
    ServerRig rig("touch '" + marker + "'");
    // The main window starts hidden, and the second tick asks for it to be shown.
    rig.server->views().main.visible = false;
    std::vector<bool> shown;
    rig.server->showMainWindow = [&](bool v) { shown.push_back(v); };

    rig.server->shutdownTick();
    EXPECT_EQ(rig.log(), "");
    rig.server->shutdownTick();  // 2
    EXPECT_EQ(shown, std::vector<bool>{true});
    EXPECT_EQ(rig.log(), "04.05.2026 08:30:00 \r\nShutDown Computer \r\n");
    rig.server->shutdownTick();
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The command runs detached, so the loop below polls for the marker file for up to about two
    // seconds.
    rig.server->shutdownTick();  // 4: the command starts, nobody waits for it
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    for (int i = 5; i < 8; ++i)
        rig.server->shutdownTick();
    EXPECT_TRUE(rig.exits.empty());
    rig.server->shutdownTick();  // 8
    EXPECT_EQ(rig.exits, std::vector<int>{0});
}

TEST(Server, PollPauseFromMinutes)
{
    struct Case {
        const char* text;
        int pause;
    } cases[] = {{"1", 60},
                 {"20", 1200},
                 {"0", 0},
                 {"abc", 0},
                 {"-3", -180},
                 {"99999999999", 600},
                 {"35791394", 2147483640},
                 {"99999999999999999999", 600},
                 {"-99999999999999999999", 600}};
    for (const auto& c : cases) {
        ServerRig rig;
        rig.server->console().pausePolling(c.text);
        EXPECT_EQ(rig.server->endpoints().pollPause, c.pause) << c.text;
        // A negative pause such as -180 would read as a huge value once cast to unsigned, so this
        // check passes only if watchdogTick has brought every pause into 0 to 600.
        rig.server->watchdogTick();
        EXPECT_LE(static_cast<unsigned>(rig.server->endpoints().pollPause), 600u) << c.text;
    }
}

TEST(Server, SecondInstanceOfTheSameExecutableStops)
{
    // Two processes of a private copy of a program stand for the running server and this one.
    TempDir bin;
    // A private copy gives the processes a path that no other program on the machine shares.
    const std::string exe = bin.file("qel-server");
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), "qel-server", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    // Waits up to about one second for the children to become visible as running instances.
    for (int i = 0; i < 200 && !anotherInstanceRunning(exe); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ServerRig same({}, exe, true);
    same.server->startTick();
    same.server->startTick();
    // A path with no process behind it: no box, no exit.
    ServerRig other({}, bin.file("elsewhere/qel-server"), true);
    other.server->startTick();
    other.server->startTick();
    // The installation's other program (the headless one beside the desktop one) running
    // counts as another instance as well.
    ServerRig sibling({}, bin.file("qel-serverd"), true, exe);
    sibling.server->startTick();
    sibling.server->startTick();

    // The children are killed before any ASSERT, because a failing ASSERT returns from the test
    // and would leave them running.
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(same.boxes.shown.size(), 1u);
    EXPECT_EQ(same.boxes.shown[0].caption, "ОШИБКА");
    EXPECT_EQ(same.boxes.shown[0].text, "Программа уже загружена!");
    EXPECT_EQ(same.exits, std::vector<int>{1});  // did not start: a service manager sees it
    EXPECT_TRUE(other.boxes.shown.empty());
    EXPECT_TRUE(other.exits.empty());
    ASSERT_EQ(sibling.boxes.shown.size(), 1u);
    EXPECT_EQ(sibling.boxes.shown[0].text, "Программа уже загружена!");
    EXPECT_EQ(sibling.exits, std::vector<int>{1});
}

TEST(Server, TenMinutePingCountsAndLogsHourly)
{
    ServerRig rig;  // no database connection: every ping is a fault, nothing is counted
    // Five ticks bring no log line; the sixth writes the kPING line, so the count is logged once
    // every six ticks.
    for (int i = 0; i < 5; ++i)
        rig.server->pingTick();
    rig.server->flushRecords();  // the answers come from the recorder's thread
    EXPECT_EQ(rig.server->views().service.lastPingText, "0 1  0");
    EXPECT_EQ(rig.log(), "");
    rig.server->pingTick();
    rig.server->flushRecords();
    EXPECT_EQ(rig.log(), "04.05.2026 08:30:00 \r\nkPING=0 \r\n");
    // With no connection no ping succeeds, so the logged count and the counter both stay at 0.
    EXPECT_EQ(rig.server->successfulPings(), 0);
}
