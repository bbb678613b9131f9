// The start-up with or without the database: every transition of the machine as a row,
// state x event -> next state + the actions the server carries out.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/start_up_machine.h"

namespace qel {
namespace {

using M = StartUpMachine;
using Do = M::Do;
using Db = M::Database;
using Cells = M::Cells;
using Outage = M::Outage;

// Builds actions from bare Do values, so every other field of each action keeps its default; rows
// that need a count, such as sayBack, spell the Action out in full.
M::Actions acts(std::initializer_list<Do> list)
{
    M::Actions out;
    for (Do d : list)
        out.push_back({d});
    return out;
}

// Ticks until the start-up's attempt is asked for (the two waiting ticks before the first).
void ask(M& m)
{
    // Up to 100 ticks; the actions of the ticks before the one that asks for connect are dropped.
    for (int n = 0; n < 100; ++n)
        for (const M::Action& a : m.tick())
            if (a.what == Do::connect)
                return;
    // FAIL returns only from this helper, so the calling case goes on and its later checks report
    // too.
    FAIL() << "no attempt asked for";
}
// Refuses with zero cells, so on the first refusal the machine also asks for the copy to be read.
void failOnce(M& m)
{
    ask(m);
    m.connectAnswered(false, 0);
}
// Every attempt refused: the start-up gives up.
void giveUp(M& m)
{
    // kMaxRetries plus one refusals; the table's sixth-refusal row shows that the last of them
    // ends in giveUp.
    for (int i = 0; i <= kMaxRetries; ++i)
        failOnce(m);
}
void connectAtOnce(M& m)
{
    ask(m);
    m.connectAnswered(true, 0);
}
// The remaining steps run; the directory read of the loadDirectory step stays unanswered.
void finish(M& m)
{
    // Bounded at 20 ticks so that a machine that never finishes fails the checks instead of
    // looping forever.
    for (int n = 0; n < 20 && !m.finished(); ++n)
        m.tick();
}
void finishAnswered(M& m, bool ok)
{
    finish(m);
    // Answers the outstanding read as connected, with cells and time both 0, and with the operator
    // flag off, so the verdict follows the start-up's rules for reasons.
    m.directoryAnswered(ok, true, "1146 no WORKER", false, 0, 0);
}
void to(M& m, StartStep step)
{
    // Relies on the StartStep values being declared in the order the steps run.
    for (int n = 0; n < 20 && m.step() < step; ++n)
        m.tick();
}

// A row: given brings a fresh machine into a state, event fires the one event under test and
// returns its actions, and the remaining fields are the expected actions and the machine's five
// observable values afterwards.
struct Case {
    const char* name;
    std::function<void(M&)> given;
    std::function<M::Actions(M&)> event;
    M::Actions actions;
    Db database;
    Cells cells;
    Outage outage;
    StartStep step;
    int retries;
};

TEST(StartUpMachine, EveryTransition)
{
    const auto none = [](M&) {};
    const auto tick = [](M& m) { return m.tick(); };
    // The cells count passed with a refusal tells the machine whether cells are already there;
    // with 3 it asks for no copy.
    const auto fail = [](int cells) { return [cells](M& m) { return m.connectAnswered(false, cells); }; };
    const auto ok = [](M& m) { return m.connectAnswered(true, 0); };
    const auto interval = [](bool connected, std::int64_t now) {
        return [connected, now](M& m) { return m.interval(connected, now); };
    };
    // The waited count is the number of statements held back, and it is said through sayBack; with
    // 0 and no outage told, there is nothing to say.
    const auto back = [](std::uint64_t waited) { return [waited](M& m) { return m.back(waited, true, 0); }; };
    const auto then = [](std::function<void(M&)> a, std::function<void(M&)> b) {
        return [a, b](M& m) {
            a(m);
            b(m);
        };
    };
    const auto lost = [](M& m) { m.lost(); };
    // testAnswered is static and never touches the machine, which is why the Тест rows leave every
    // observable value as it was.
    const auto test = [](bool connected) { return [connected](M&) { return M::testAnswered(connected); }; };
    using S = StartStep;

    const Case cases[] = {
        // The steps before the database run as they come.
        {"first tick", none, tick, acts({Do::runStep}), Db::waiting, Cells::none, Outage::none, S::firstTick, 0},
        {"tray icon", [](M& m) { to(m, S::openStationSocket); }, tick, acts({Do::runStep}), Db::waiting, Cells::none,
         Outage::none, S::trayIcon, 0},
        // The connect step is held: two ticks of waiting, then the attempt, then its answer awaited.
        {"first wait", [](M& m) { to(m, S::trayIcon); }, tick, {}, Db::waiting, Cells::none, Outage::none,
         S::trayIcon, 0},
        {"attempt", [](M& m) { to(m, S::trayIcon), m.tick(), m.tick(); }, tick, acts({Do::connect}), Db::asking,
         Cells::none, Outage::none, S::trayIcon, 0},
        {"answer awaited", ask, tick, {}, Db::asking, Cells::none, Outage::none, S::trayIcon, 0},
        // The attempt answers.
        {"connected", ask, ok, acts({Do::announceStart}), Db::up, Cells::none, Outage::none, S::connectDatabase, 0},
        {"first refusal: the start without the database", ask, fail(0),
         acts({Do::tellConnectFailed, Do::readCopy, Do::waitToRetry}), Db::waiting, Cells::none, Outage::none,
         S::trayIcon, 1},
        {"refusal with cells already", ask, fail(3), acts({Do::tellConnectFailed, Do::waitToRetry}), Db::waiting,
         Cells::none, Outage::none, S::trayIcon, 1},
        {"refusal with a directory read on its way", then(ask, [](M& m) { m.operatorRead(); }), fail(0),
         acts({Do::tellConnectFailed, Do::waitToRetry}), Db::waiting, Cells::none, Outage::none, S::trayIcon, 1},
        {"second refusal: the copy is not read again", failOnce, [](M& m) { return ask(m), m.connectAnswered(false, 0); },
         acts({Do::tellConnectFailed, Do::waitToRetry}), Db::waiting, Cells::none, Outage::none, S::trayIcon, 2},
        {"a retry waits fifty ticks", failOnce,
         [](M& m) {
             // Collects every action over the whole wait; the expected empty list shows that no
             // attempt is asked for before the wait ends.
             M::Actions all;
             for (int i = 0; i < kRetryWaitTicks; ++i)
                 for (const M::Action& a : m.tick())
                     all.push_back(a);
             return all;
         },
         {}, Db::waiting, Cells::none, Outage::none, S::trayIcon, 1},
        {"the sixth refusal gives up", [](M& m) { for (int i = 0; i < kMaxRetries; ++i) failOnce(m); ask(m); },
         fail(0), acts({Do::tellConnectFailed, Do::giveUp}), Db::gaveUp, Cells::none, Outage::none,
         S::connectDatabase, 5},
        {"connected at the third attempt", [](M& m) { failOnce(m), failOnce(m), ask(m); }, ok,
         acts({Do::announceStart}), Db::up, Cells::none, Outage::none, S::connectDatabase, 2},
        // "Тест" during start-up: a login that works ends no outage that was said, so only
        // the attempt's "MySQL-server OK" is said; an ended "LOST" comes after it.
        {"Тест connects while the attempt waits", then(ask, [](M& m) { m.back(0, true, 0); }), ok,
         acts({Do::announceStart}), Db::up, Cells::none, Outage::none, S::connectDatabase, 0},
        {"a held BACK after the attempt's OK", then(ask, [](M& m) { m.lost(), m.back(4, true, 0); }), ok,
         M::Actions{{Do::announceStart}, {Do::sayBack, 4}}, Db::up, Cells::none, Outage::none, S::connectDatabase, 0},
        {"a held BACK after the attempts gave up",
         [](M& m) { for (int i = 0; i < kMaxRetries; ++i) failOnce(m); ask(m), m.back(9, false, 0); }, fail(0),
         M::Actions{{Do::tellConnectFailed}, {Do::giveUp}, {Do::sayBack, 9}}, Db::gaveUp, Cells::none, Outage::none,
         S::connectDatabase, 5},
        {"Тест answers", ask, test(true), acts({Do::showTestOk}), Db::asking, Cells::none, Outage::none, S::trayIcon,
         0},
        {"Тест refused", ask, test(false), acts({Do::showTestFailed}), Db::asking, Cells::none, Outage::none,
         S::trayIcon, 0},
        // The directory: the host file, then the read.
        {"host file, no cells", connectAtOnce, tick, acts({Do::clearCells, Do::readHosts}), Db::up, Cells::none,
         Outage::none, S::readHostTable, 0},
        {"host file, the copy's cells stay", [](M& m) { failOnce(m), m.copyRead(true), ask(m), m.connectAnswered(true, 2); },
         tick, acts({Do::readHosts}), Db::up, Cells::fromCopy, Outage::none, S::readHostTable, 1},
        {"directory read", [](M& m) { connectAtOnce(m), m.tick(); }, tick, acts({Do::readDirectory}), Db::up,
         Cells::none, Outage::none, S::loadDirectory, 0},
        {"the sequence ends and stays ended", [](M& m) { connectAtOnce(m), finish(m); }, tick, acts({Do::runStep}),
         Db::up, Cells::none, Outage::none, S::done, 0},
        // The interval tick: a late database, the directory read again.
        {"before the attempts end nothing is late", failOnce, interval(true, 0), {}, Db::waiting, Cells::none,
         Outage::none, S::trayIcon, 1},
        {"away after giving up", giveUp, interval(false, 0), {}, Db::gaveUp, Cells::none, Outage::none,
         S::connectDatabase, 5},
        {"late, the sequence still running", giveUp, interval(true, 0), acts({Do::announceLate}), Db::lateUp,
         Cells::none, Outage::none, S::connectDatabase, 5},
        {"late, the sequence ended, its read answered", [](M& m) { giveUp(m), finishAnswered(m, false); },
         interval(true, 0), acts({Do::announceLate, Do::readDirectory}), Db::lateUp, Cells::none, Outage::none, S::done,
         5},
        {"late, its read still on its way", [](M& m) { giveUp(m), finish(m); }, interval(true, 0),
         acts({Do::announceLate}), Db::lateUp, Cells::none, Outage::none, S::done, 5},
        {"a failed read waits a minute",
         [](M& m) { giveUp(m), finishAnswered(m, false), m.interval(true, 0), m.directoryAnswered(false, true, "x", false, 0, 0); },
         interval(true, M::kDirectoryRetryMs - 1), {}, Db::lateUp, Cells::none, Outage::none, S::done, 5},
        {"and is made again after it",
         [](M& m) { giveUp(m), finishAnswered(m, false), m.interval(true, 0), m.directoryAnswered(false, true, "x", false, 0, 0); },
         interval(true, M::kDirectoryRetryMs), acts({Do::readDirectory}), Db::lateUp, Cells::none, Outage::none,
         S::done, 5},
        {"the live directory is not read again", [](M& m) { connectAtOnce(m), finishAnswered(m, true); },
         interval(true, 0), {}, Db::up, Cells::live, Outage::none, S::done, 0},
        {"a failed read at start is made again a minute later", [](M& m) { connectAtOnce(m), finishAnswered(m, false); },
         interval(true, M::kDirectoryRetryMs), acts({Do::readDirectory}), Db::up, Cells::none, Outage::none, S::done,
         0},
        // LOST and BACK.
        {"lost", connectAtOnce, [](M& m) { return m.lost(), M::Actions{}; }, {}, Db::up, Cells::none, Outage::told,
         S::connectDatabase, 0},
        {"back after a LOST", then(connectAtOnce, lost), back(0), M::Actions{{Do::sayBack, 0}}, Db::up, Cells::none,
         Outage::none, S::connectDatabase, 0},
        {"back with statements that waited", connectAtOnce, back(7), M::Actions{{Do::sayBack, 7}}, Db::up, Cells::none,
         Outage::none, S::connectDatabase, 0},
        {"back with nothing to say", connectAtOnce, back(0), {}, Db::up, Cells::none, Outage::none, S::connectDatabase,
         0},
        {"back during the attempt is held", then(ask, lost), back(3), {}, Db::asking, Cells::none, Outage::none,
         S::trayIcon, 0},
        {"back after giving up: late, read, said", [](M& m) { giveUp(m), finishAnswered(m, false); }, back(2),
         M::Actions{{Do::announceLate}, {Do::readDirectory}, {Do::sayBack, 2}}, Db::lateUp, Cells::none, Outage::none,
         S::done, 5},
        {"back while the directory waits its minute: read at once",
         [](M& m) { connectAtOnce(m), finishAnswered(m, false); }, back(0), acts({Do::readDirectory}), Db::up,
         Cells::none, Outage::none, S::done, 0},
    };
    // Each row gets a new machine, so no state carries over from one row to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M m;
        c.given(m);
        EXPECT_EQ(c.event(m), c.actions);
        EXPECT_EQ(m.database(), c.database);
        EXPECT_EQ(m.cells(), c.cells);
        EXPECT_EQ(m.outage(), c.outage);
        EXPECT_EQ(m.step(), c.step);
        EXPECT_EQ(m.retries(), c.retries);
    }
}

TEST(StartUpMachine, EveryDirectoryAnswer)
{
    using D = M::Directory;
    struct Row {
        const char* name;
        std::function<void(M&)> given;
        bool ok, connected;
        const char* reason;
        bool byOperator;
        int cells;
        D verdict;
        Cells next;
        const char* failure;
    };
    // Connected and finished, with the start-up's own directory read still unanswered.
    const auto started = [](M& m) { connectAtOnce(m), finish(m); };
    // "1146 no WORKER" at the start-up's read; the next one asked a minute later.
    const auto failedOnce = [](M& m) {
        // The start-up's read failed with "1146 no WORKER"; the interval at the retry time asks
        // for the next read, which is left outstanding.
        connectAtOnce(m), finishAnswered(m, false), m.interval(true, M::kDirectoryRetryMs);
    };
    // Refusal, a copy read with cells, then an operator's read left outstanding.
    const auto fromCopy = [](M& m) { failOnce(m), m.copyRead(true), m.operatorRead(); };
    const Row rows[] = {
        {"the rows came", started, true, true, "", false, 0, D::load, Cells::live, ""},
        {"a new reason, no cells: the copy is read", started, false, true, "1146 no WORKER", false, 0, D::toldReadCopy,
         Cells::none, "1146 no WORKER"},
        {"a new reason, cells kept", started, false, true, "1146 no WORKER", false, 3, D::told, Cells::none,
         "1146 no WORKER"},
        {"the same reason again is not told", failedOnce, false, true, "1146 no WORKER", false, 0, D::quiet,
         Cells::none, "1146 no WORKER"},
        {"another reason is", failedOnce, false, true, "1054 no column", false, 0, D::toldReadCopy, Cells::none,
         "1054 no column"},
        {"the operator's read is told always", [failedOnce](M& m) { failedOnce(m), m.operatorRead(); }, false, true,
         "1146 no WORKER", true, 0, D::toldReadCopy, Cells::none, "1146 no WORKER"},
        {"away: the outage is the reason", started, false, false, "ignored", false, 0, D::toldReadCopy, Cells::none,
         M::kDirectoryAway},
        {"away after the start without the database: said already", [](M& m) { failOnce(m), m.operatorRead(); }, false,
         false, "", false, 0, D::quiet, Cells::none, M::kDirectoryAway},
        {"the copy's cells are kept", fromCopy, false, true, "1146 no WORKER", false, 2, D::told, Cells::fromCopy,
         "1146 no WORKER"},
        {"the live load replaces the copy", fromCopy, true, true, "", false, 2, D::load, Cells::live, ""},
        {"after a live load no copy is read", [](M& m) { connectAtOnce(m), finishAnswered(m, true), m.operatorRead(); },
         false, true, "1146 no WORKER", true, 0, D::told, Cells::live, "1146 no WORKER"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        M m;
        r.given(m);
        // Every answer uses up one outstanding read, so each given step must leave at least one
        // read open and the count must drop by exactly one.
        const int reads = m.directoryReads();
        EXPECT_EQ(m.directoryAnswered(r.ok, r.connected, r.reason, r.byOperator, 0, r.cells), r.verdict);
        EXPECT_EQ(m.cells(), r.next);
        EXPECT_EQ(m.directoryFailure(), r.failure);
        EXPECT_EQ(m.directoryReads(), reads - 1);
    }
}

TEST(StartUpMachine, WhyNoCellCanBePolled)
{
    struct Row {
        const char* name;
        std::function<void(M&)> given;
        bool connected;
        int cells;
        std::string noCells;
    } rows[] = {
        {"cells", [](M&) {}, true, 3, ""},
        {"the live directory has none", [](M& m) { connectAtOnce(m), finishAnswered(m, true); }, true, 0,
         "no cell in the directory"},
        {"away, no copy", failOnce, false, 0, "no directory to poll from: the database is away and there is no copy"},
        {"away, an empty copy", [](M& m) { failOnce(m), m.copyRead(true); }, false, 0,
         "no cell in the directory copy, and the database is away"},
        {"connected, the directory unreadable", [](M& m) { connectAtOnce(m), finishAnswered(m, false); }, true, 0,
         "no directory to poll from: WORKER not read: 1146 no WORKER"},
        {"connected, not read yet", connectAtOnce, true, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        M m;
        r.given(m);
        // An empty string means either that there are cells or that there is nothing to explain
        // yet, as in the row where the directory has not been read.
        EXPECT_EQ(m.noCells(r.connected, r.cells), r.noCells);
    }
}

TEST(StartUpMachine, ACopyThatCannotBeReadLeavesTheCellsAsTheyWere)
{
    M m;
    failOnce(m);
    // An unreadable copy leaves the cells as they were but still marks the fallback as taken.
    m.copyRead(false);
    EXPECT_EQ(m.cells(), Cells::none);
    EXPECT_EQ(m.fallback(), M::Fallback::taken);
    m.copyRead(true);
    // After a good copy, a later failed read does not clear the copy's cells.
    m.copyRead(false);
    EXPECT_EQ(m.cells(), Cells::fromCopy);
}

// The whole path of a late database whose directory cannot be read, with the copy polled
// meanwhile: each event and what it leads to, in order.
TEST(StartUpMachine, ALateDatabaseWhoseDirectoryCannotBeRead)
{
    M m;
    ask(m);
    // Only this first refusal asks for readCopy; the refusals after it report 2 cells and ask for
    // none.
    EXPECT_EQ(m.connectAnswered(false, 0), acts({Do::tellConnectFailed, Do::readCopy, Do::waitToRetry}));
    m.copyRead(true);
    for (int i = 0; i < kMaxRetries - 1; ++i) {
        ask(m);
        EXPECT_EQ(m.connectAnswered(false, 2), acts({Do::tellConnectFailed, Do::waitToRetry}));
    }
    ask(m);
    EXPECT_EQ(m.connectAnswered(false, 2), acts({Do::tellConnectFailed, Do::giveUp}));
    // Unlike the row where the database came up with no cells, there is no clearCells here,
    // because the copy's cells stay.
    EXPECT_EQ(m.tick(), acts({Do::readHosts}));
    EXPECT_EQ(m.tick(), acts({Do::readDirectory}));
    finish(m);
    // The database away: the start-up's read tells nothing new.
    EXPECT_EQ(m.directoryAnswered(false, false, "", false, 1000, 2), M::Directory::quiet);
    // While the database is away, the interval tick neither announces it nor reads the directory.
    EXPECT_EQ(m.interval(false, 2000), M::Actions{});
    // "Тест" gives the recorder its login: the database is back with its directory unreadable.
    EXPECT_EQ(M::testAnswered(true), acts({Do::showTestOk}));
    // Coming back after giving up counts as late and reads the directory at once.
    EXPECT_EQ(m.back(0, true, 3000), acts({Do::announceLate, Do::readDirectory}));
    // A failed read keeps the copy's cells.
    EXPECT_EQ(m.directoryAnswered(false, true, "1146 no WORKER", false, 3000, 2), M::Directory::told);
    EXPECT_EQ(m.cells(), Cells::fromCopy);
    // The failed read at 3000 sets the next one for 63000, so kDirectoryRetryMs is 60000 and 62999
    // is one millisecond too early.
    EXPECT_EQ(m.interval(true, 62999), M::Actions{});
    EXPECT_EQ(m.interval(true, 63000), acts({Do::readDirectory}));
    // The same reason is not told twice; the next read is due at 123000, again 60000 later.
    EXPECT_EQ(m.directoryAnswered(false, true, "1146 no WORKER", false, 63000, 2), M::Directory::quiet);
    EXPECT_EQ(m.interval(true, 123000), acts({Do::readDirectory}));
    // A successful read replaces the copy with live cells.
    EXPECT_EQ(m.directoryAnswered(true, true, "", false, 123000, 2), M::Directory::load);
    EXPECT_EQ(m.cells(), Cells::live);
    // Once the live directory is loaded, no further read is made however much time passes.
    EXPECT_EQ(m.interval(true, 999999), M::Actions{});
    // The database stays lateUp for good once it has come back after giving up.
    EXPECT_EQ(m.database(), Db::lateUp);
}

}  // namespace
}  // namespace qel
