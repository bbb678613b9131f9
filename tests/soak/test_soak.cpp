// A long night for the whole server, in this process: 100 stations of 60 cells polled
// every 96 ms while the database is stopped, killed and frozen at random moments and the
// operator presses the windows' buttons. Afterwards every record and status change the
// stations sent is in the tables exactly once, in order per worker; no sweep came late;
// the memory stayed flat. QEL_SOAK_MINUTES (default 30) sets the length of the run,
// QEL_SOAK_SEED repeats the faults and the button presses of an earlier run.
#include <gtest/gtest.h>
#include <mysql.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/server.h"
#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/ledger.h"
#include "e2e/private_db.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kStations = 100;
constexpr int kWorkersPerStation = 60;
// Station n listens on 127.0.2.n: clear of the addresses the other tests and benchmarks use.
constexpr const char* kStationNet = "127.0.2.";
// The stations write a ledger line for every gap over this between two of the server's
// datagrams; a sweep is due every 96 ms. An operator call that holds the event loop this
// long holds a sweep back as far.
constexpr double kLateMs = 150;
constexpr long kRssToleranceBytes = 1024 * 1024;
constexpr auto kRssSamplePeriod = 10s;
// No fault in the last stretch of the run: what the spool keeps is written meanwhile.
constexpr auto kQuietEnd = 45s;

enum Fault { kStop, kKill, kFreeze, kFaultKinds };
constexpr const char* kFaultNames[kFaultKinds] = {"stopped", "killed", "frozen"};

double envNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atof(text) : fallback;
}

long long wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long residentBytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Microseconds in which some task of the machine waited for a CPU, since boot (0 where
// the kernel does not tell): the machine's other work shows in the sweeps' pace.
long long cpuWaitUs()
{
    std::ifstream in("/proc/pressure/cpu");
    std::string some, avg10, avg60, avg300, total;
    in >> some >> avg10 >> avg60 >> avg300 >> total;
    return total.rfind("total=", 0) == 0 ? std::atoll(total.c_str() + 6) : 0;
}

// The windows are not there. Boxes and service lines go nowhere, so that the test's own
// memory stays as flat as the server's must (svreport.txt has what matters).
class NoWindows final : public MessageBoxes, public LineSink {
public:
    void information(std::string_view, std::string_view) override {}
    bool question(std::string_view, std::string_view) override { return true; }
    void addLine(std::string_view) override {}
};

// What the stations sent of one kind to one worker, and how far the table matched it.
struct Sent {
    std::vector<LedgerEntry> entries;
    std::size_t matched = 0;
    bool broken = false;
};
using Ledger = std::map<std::string, Sent>;
using Gaps = std::vector<std::pair<long long, long long>>;  // wall-clock ms at the end, length in ms

class Soak : public ::testing::Test {
protected:
    void SetUp() override
    {
        minutes = envNumber("QEL_SOAK_MINUTES", 30);
        seed = static_cast<unsigned>(envNumber("QEL_SOAK_SEED", static_cast<double>(std::random_device{}() % 1000000)));
        std::printf("soak: %.1f minutes, seed %u (QEL_SOAK_SEED=%u repeats it)\n", minutes, seed, seed);
        ASSERT_GT(minutes, 0);

        ASSERT_EQ(db.run("up"), 0) << readFileBytes(dir.file("devdb.out"));
        dbPort = db.port();
        ASSERT_GT(dbPort, 0);
        // The server connects with port 0: the client library takes this one when it
        // initialises, before the first connection of this process.
        ::setenv("MYSQL_TCP_PORT", std::to_string(dbPort).c_str(), 1);
        ASSERT_TRUE(shortIdleTimeout());

        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int st = 1; st <= kStations; ++st)
            for (int i = 1; i <= kWorkersPerStation; ++i) {
                char row[48];
                std::snprintf(row, sizeof row, "%s('%03d%03d', %d, 1, 1, %d)", st == 1 && i == 1 ? "" : ", ", st, i, st,
                              i);
                insert += row;
            }
        ASSERT_TRUE(db.query(insert));

        const std::string stationPort = std::to_string(freeUdpPort((kStationNet + std::string("1")).c_str()));
        std::string hostab;
        for (int st = 1; st <= kStations; ++st)
            hostab += std::to_string(st) + "  " + kStationNet + std::to_string(st) + "  " + stationPort + "\r\n";
        writeFileBytes(dir.file("hostab.txt"), hostab);
        ASSERT_TRUE(writeServerConfig(dir.path(), [](LiveSettings& s) {
            s.pollPeriod = 5;
            s.autoCharge = true;
            s.repeatChargeMin = "1";
        }));
        ASSERT_TRUE(
            stations.start(stationsCommand(db, {"--hostab", dir.file("hostab.txt"), "--phase-seconds", "1",
                                                "--phase-polls", "1", "--waiting-polls", "2", "--seed",
                                                std::to_string(seed), "--quiet", "--ledger", dir.file("ledger.txt")}),
                           dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));
    }

    void TearDown() override
    {
        stations.kill(SIGKILL);
        db.run("down");
    }

    // Idle connections are dropped after 10 s: the server's must notice and come back.
    bool shortIdleTimeout() { return db.query("SET GLOBAL wait_timeout=10", PrivateDb::Login::root).ok; }

    // Records keep arriving: the charges recorded grow by some within the time given.
    bool recording(std::chrono::seconds limit)
    {
        const long long before = db.number("SELECT COUNT(*) FROM accumch");
        return waitFor([&] { return db.number("SELECT COUNT(*) FROM accumch") > before + 2; }, limit);
    }

    // Sleeps until then, or until the run is called off; false when it was.
    bool restUntil(SteadyTime then)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_until(lock, then, [&] { return calledOff; });
    }

    double minutesSince(SteadyTime t) const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() / 60;
    }

    // The faults, on a thread of their own (starting and stopping the database takes
    // seconds; the event loop must not wait for it). At end it asks the server to exit.
    void faults(SteadyTime start, SteadyTime end, const std::function<void()>& endRun)
    {
        std::mt19937 rng(seed);
        const auto randomMs = [&](int lo, int hi) {
            return std::chrono::milliseconds(std::uniform_int_distribution<int>(lo, hi)(rng));
        };
        if (!recording(90s)) {
            ADD_FAILURE() << "nothing recorded within 90 s of the start";
            endRun();
            return;
        }
        std::array<int, kFaultKinds> order{kStop, kKill, kFreeze};
        std::size_t next = order.size();
        for (;;) {
            const SteadyTime at = std::chrono::steady_clock::now() + randomMs(10000, 40000);
            const auto down = randomMs(3000, 25000);
            if (at + down > end - kQuietEnd || !restUntil(at))
                break;
            if (next == order.size()) {  // each kind once in every three faults
                std::shuffle(order.begin(), order.end(), rng);
                next = 0;
            }
            const int kind = order[next++];
            std::printf("soak: %5.2f min: the database %s for %.1f s\n", minutesSince(start), kFaultNames[kind],
                        std::chrono::duration<double>(down).count());
            std::fflush(stdout);
            const int pid = db.pid();
            bool done = false;
            switch (kind) {
            case kStop:
                done = db.run("stop") == 0;
                restUntil(std::chrono::steady_clock::now() + down);
                done = db.run("start") == 0 && done;
                break;
            case kKill:
                done = pid > 0 && ::kill(pid, SIGKILL) == 0;
                restUntil(std::chrono::steady_clock::now() + down);
                done = db.run("start") == 0 && done;
                break;
            case kFreeze:
                done = pid > 0 && ::kill(pid, SIGSTOP) == 0;
                restUntil(std::chrono::steady_clock::now() + down);
                done = pid > 0 && ::kill(pid, SIGCONT) == 0 && done;
                break;
            }
            if (!done || !shortIdleTimeout()) {
                ADD_FAILURE() << "the database could not be " << kFaultNames[kind] << " and brought back; see "
                              << readFileBytes(dir.file("devdb.out"));
                break;
            }
            ++faultsDone[kind];
        }
        // The database stays up to the end: the server catches up meanwhile.
        if (!recording(90s))
            ADD_FAILURE() << "nothing recorded within 90 s after the last fault";
        restUntil(end);
        endRun();
    }

    // The stations' ledger: what was sent of each kind, per worker, and the late sweeps.
    void readLedger(Ledger& statuses, Ledger& charges, Ledger& discharges, Gaps& gaps)
    {
        StationsLedger ledger = readStationsLedger(dir.file("ledger.txt"));
        for (auto [from, to] : {std::pair{&ledger.statuses, &statuses}, std::pair{&ledger.charges, &charges},
                                std::pair{&ledger.discharges, &discharges}})
            for (auto& [tab, entries] : *from)
                (*to)[tab].entries = std::move(entries);
        gaps = std::move(ledger.gaps);
    }

    // The rows (personnel number first, then the compared values) in the order they were
    // written, against the ledger: per worker every entry once, in the order sent, and
    // nothing else. Returns the entries found.
    std::size_t compare(const std::string& what, Ledger& sent, const std::string& sql)
    {
        int faults = 0;
        const auto fault = [&](const std::string& text) {
            if (++faults <= 20)
                ADD_FAILURE() << what << " of " << text;
        };
        const PrivateDb::Answer answer = db.query(sql);
        EXPECT_TRUE(answer);
        for (const auto& r : answer.rows) {
            const std::string& tab = r[0];
            std::string row;
            for (std::size_t c = 1; c < r.size(); ++c)
                row += (c > 1 ? " " : "") + r[c];
            Sent& s = sent[tab];
            if (s.broken)
                continue;
            if (s.matched < s.entries.size() && s.entries[s.matched].what == row) {
                ++s.matched;
                continue;
            }
            s.broken = true;
            fault(tab + ": the table has " + row + " where the stations sent " +
                  (s.matched < s.entries.size()
                       ? s.entries[s.matched].what + " at " + std::to_string(s.entries[s.matched].ms - startWallMs) +
                             " ms into the run"
                       : "nothing more"));
        }
        std::size_t found = 0;
        for (const auto& [tab, s] : sent) {
            found += s.matched;
            if (!s.broken && s.matched < s.entries.size())
                fault(tab + ": sent " + s.entries[s.matched].what + " at " +
                      std::to_string(s.entries[s.matched].ms - startWallMs) + " ms into the run, not in the table (" +
                      std::to_string(s.entries.size() - s.matched) + " of " + std::to_string(s.entries.size()) +
                      " missing)");
        }
        if (faults > 20)
            ADD_FAILURE() << what << ": " << faults - 20 << " more workers differ";
        return found;
    }

    std::string metric(const std::string& name)
    {
        const std::string text = readFileBytes(dir.file("qel.prom"));
        const std::size_t at = text.find("\n" + name + " ");
        if (at == std::string::npos)
            return "none";
        const std::size_t from = at + name.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
    }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    int dbPort = 0;
    double minutes = 0;
    unsigned seed = 0;
    long long startWallMs = 0;
    ChildProcess stations;
    std::array<int, kFaultKinds> faultsDone{};
    std::mutex mutex;
    std::condition_variable wake;
    bool calledOff = false;
};

TEST_F(Soak, NothingLostNoLateSweepMemoryFlatWhateverHappensToTheDatabase)
{
    static int argc = 1;
    static char name[] = "soak_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    SystemClock clock;
    NoWindows views;
    ServerOptions o = testServerOptions(dir);
    o.stationPort = static_cast<std::uint16_t>(freeUdpPort("127.0.0.1"));
    o.monitorPort = static_cast<std::uint16_t>(freeUdpPort("127.0.0.1"));
    o.monitorPeerPort = static_cast<std::uint16_t>(freeUdpPort("127.0.0.1"));
    o.metricsFile = dir.file("qel.prom");
    auto server = std::make_unique<Server>(o, clock, views, views);
    int exitCode = -1;
    server->terminate = [&](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    };

    // The buttons, pressed at random moments; each call is timed where it runs.
    struct Button {
        const char* name;
        std::function<void()> press;
        double longestMs = 0;
        int presses = 0;
    };
    int counted = 0;
    std::array<Button, 6> buttons{{
        {"refreshDirectory", [&] { server->refreshDirectory(); }},
        {"serverStatus", [&] { server->console().serverStatus(); }},
        {"countRows",
         [&] {
             server->console().countRows(
                 {"Edit1", "001001"}, [](std::string_view) {}, [&](int) { ++counted; });
         }},
        {"manualPing", [&] { server->console().manualPing(); }},
        {"testConnection", [&] { server->testConnection(); }},
        {"pingTick", [&] { server->pingTick(); }},
    }};
    std::mt19937 pressRng(seed + 1);
    QTimer press;
    press.setSingleShot(true);
    QObject::connect(&press, &QTimer::timeout, [&] {
        Button& b = buttons[std::uniform_int_distribution<std::size_t>(0, buttons.size() - 1)(pressRng)];
        const SteadyTime before = std::chrono::steady_clock::now();
        b.press();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        b.longestMs = std::max(b.longestMs, ms);
        ++b.presses;
        press.start(std::uniform_int_distribution<int>(300, 3000)(pressRng));
    });

    const SteadyTime start = std::chrono::steady_clock::now();
    const SteadyTime end = start + std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
    startWallMs = wallMs();
    const long long cpuWaitAtStart = cpuWaitUs();
    long long cpuWaitAtEnd = 0;
    // The process's resident memory, every 10 s.
    std::vector<std::pair<double, long>> rss;  // seconds since start, bytes
    rss.reserve(static_cast<std::size_t>(minutes * 6) + 16);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (rss.size() < rss.capacity())
            rss.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                             residentBytes());
    });
    sampler.start(std::chrono::duration_cast<std::chrono::milliseconds>(kRssSamplePeriod));

    // The end, like SIGTERM: from the fault thread, on the event loop.
    double endedAt = 0;
    const auto endRun = [&] {
        QMetaObject::invokeMethod(
            server.get(),
            [&] {
                endedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                cpuWaitAtEnd = cpuWaitUs();
                press.stop();
                sampler.stop();
                server->exitConfirmed();
            },
            Qt::QueuedConnection);
    };
    // Bounded whatever happens: the run ends by itself.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(end - start + 10min), [&] {
        ADD_FAILURE() << "the server did not end";
        QCoreApplication::exit(1);
    });

    server->startTimers();
    press.start(5000);
    std::thread faultThread([&] {
        faults(start, end, endRun);
        mysql_thread_end();
    });
    app.exec();
    {
        std::lock_guard lock(mutex);
        calledOff = true;
    }
    wake.notify_all();
    faultThread.join();
    EXPECT_EQ(exitCode, 0);
    // Its recorder writes what still waits (the database is up by now).
    server.reset();
    stations.kill(SIGTERM);
    EXPECT_TRUE(stations.wait(10s));

    Ledger statuses, charges, discharges;
    Gaps gaps;
    readLedger(statuses, charges, discharges, gaps);
    const std::size_t statusesFound =
        compare("status", statuses,
                "SELECT TabNum, KSOB, NSP1, NSP2 FROM event WHERE TabNum <> 'TARNEX' AND KSOB NOT IN (13332, 4160) "
                "ORDER BY id");
    const std::size_t chargesFound = compare("charge", charges, "SELECT TabNum, KZR FROM accumch ORDER BY id");
    const std::size_t dischargesFound =
        compare("discharge", discharges, "SELECT TabNum, IDIS, TDIS FROM accumdis ORDER BY id");
    EXPECT_GT(statusesFound, 1000u);
    EXPECT_GT(chargesFound, 100u);
    EXPECT_GT(dischargesFound, 100u);
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM event WHERE TabNum = 'TARNEX' AND KSOB = 16384"), 1) << "the exit event";

    for (std::size_t i = 0; i < gaps.size() && i < 20; ++i)
        ADD_FAILURE() << "a gap of " << gaps[i].second << " ms between two sweeps, ending "
                      << gaps[i].first - startWallMs << " ms into the run";
    EXPECT_EQ(gaps.size(), 0u) << "sweeps late";

    const auto longest = std::max_element(buttons.begin(), buttons.end(),
                                          [](const Button& a, const Button& b) { return a.longestMs < b.longestMs; });
    EXPECT_LT(longest->longestMs, kLateMs) << longest->name;

    // Flat over the last ten minutes, or over the last half of a shorter run.
    const double window = minutes >= 20 ? 600 : minutes * 30;
    long first = -1, last = 0, least = 0, most = 0;
    int samples = 0;
    for (const auto& [t, bytes] : rss) {
        if (t < endedAt - window)
            continue;
        if (first < 0)
            first = least = most = bytes;
        last = bytes;
        least = std::min(least, bytes);
        most = std::max(most, bytes);
        ++samples;
    }
    EXPECT_GE(samples, 2) << "RSS samples in the window";
    EXPECT_LE(most - least, kRssToleranceBytes) << "RSS grew";

    const std::string log = readFileBytes(dir.file("svreport.txt"));
    const auto logged = [&](const std::string& text) { return static_cast<int>(occurrences(log, text)); };
    int presses = 0;
    for (const Button& b : buttons)
        presses += b.presses;
    std::printf("soak: minutes           %.1f\n", minutes);
    std::printf("soak: seed              %u\n", seed);
    std::printf("soak: faults            %d stopped, %d killed, %d frozen; log: %d LOST, %d BACK\n", faultsDone[kStop],
                faultsDone[kKill], faultsDone[kFreeze], logged("MySQL-server LOST"), logged("MySQL-server BACK"));
    std::printf("soak: compared          %zu status changes, %zu charges, %zu discharges\n", statusesFound,
                chargesFound, dischargesFound);
    std::printf("soak: late sweeps       %zu\n", gaps.size());
    std::printf("soak: operator calls    %d, longest %.3f ms (%s); %d of %d counts answered\n", presses,
                longest->longestMs, longest->name, counted, buttons[2].presses);
    std::printf("soak: longest poll tick %s s (tick to tick %s s)\n", metric("qel_poll_tick_longest_seconds").c_str(),
                metric("qel_poll_tick_gap_longest_seconds").c_str());
    std::printf("soak: CPU pressure      some task waited for a CPU %.1f %% of the run\n",
                endedAt > 0 ? (cpuWaitAtEnd - cpuWaitAtStart) / 1e4 / endedAt : 0.0);
    std::printf("soak: RSS last %.1f min  first %.2f, last %.2f, min %.2f, max %.2f MB (%d samples, max-min %ld KB)\n",
                window / 60, first / 1048576.0, last / 1048576.0, least / 1048576.0, most / 1048576.0, samples,
                (most - least) / 1024);
    if (::testing::Test::HasFailure())
        std::printf("soak: the server's log:\n%s\n", log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
}

}  // namespace
}  // namespace qel
