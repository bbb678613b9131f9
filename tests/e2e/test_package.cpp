// The Debian package as it is shipped: built from this build tree with cpack, unpacked
// into a scratch root with dpkg-deb, its files, control data and unit checked, and the
// unpacked server run headless against the private MariaDB with the libraries of the
// system, configured by its own --write-config.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/config_store.h"
#include "app/event_log.h"
#include "common/views.h"
#include "e2e/child_process.h"
#include "network/station_table.h"
#include "support/devdb.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Result of run(): the exit code, or -1 when the program could not be started or did not end
// within a minute, in which case out stays empty.
struct Ran {
    int code = -1;
    std::string out;  // standard output and standard error together
};

// Runs a program found on PATH to its end (at most a minute).
Ran run(std::vector<std::string> argv, const std::string& workDir = "/")
{
    // Counts across the whole test program, so each call writes its output to a file with a name
    // of its own.
    static int serial = 0;
    TempDir scratch;
    const std::string outFile = scratch.file("out" + std::to_string(++serial));
    // Going through env makes the first word a PATH lookup, and lets leading NAME=value words set
    // the program's environment, as the maintainer-script test does with PATH and QEL_USER_EXISTS.
    argv.insert(argv.begin(), "/usr/bin/env");
    ChildProcess p;
    Ran r;
    // On a failed start or a timeout the default Ran is returned, so callers see code -1 and no
    // output.
    if (!p.start(argv, workDir, outFile) || !p.wait(60s))
        return r;
    r.code = p.exitCode();
    r.out = readFileBytes(outFile);
    return r;
}

// Fixture for every package test: the package is found or built, then unpacked once per test suite
// into static members, and each test only reads the unpacked tree and control files.
class Package : public ::testing::Test {
protected:
    // Runs before a suite's first test; gtest also calls it for the InstalledServer suite, which
    // inherits it, and builtPackage then reuses the .deb if no input changed.
    static void SetUpTestSuite()
    {
        work = std::make_unique<TempDir>();
        deb = builtPackage(buildLog);
        // With no package nothing is unpacked; SetUp then fails every test and prints the cpack
        // output.
        if (deb.empty())
            return;
        // -x writes the package's file tree under root() and -e writes its control files
        // (conffiles and the maintainer scripts) under control(); the tests read both.
        run({"dpkg-deb", "-x", deb, root()});
        run({"dpkg-deb", "-e", deb, control()});
    }

    // The package of this build tree in build/package-test, made again with cpack when
    // anything it holds is newer, so that the tests of one run build it once.
    static std::string builtPackage(std::string& log)
    {
        // Inputs are the four programs, the CPack configuration, the shipped data files and every
        // entry under packaging; a newer one of any of them forces a rebuild.
        const fs::path out = QEL_BINARY_DIR "/package-test";
        std::vector<fs::path> inputs = {QEL_BINARY_DIR "/src/qel-server",     QEL_BINARY_DIR "/src/qel-serverd",
                                        QEL_BINARY_DIR "/tools/qel-stations", QEL_BINARY_DIR "/tools/qel-monitor",
                                        QEL_BINARY_DIR "/CPackConfig.cmake",  QEL_SOURCE_DIR "/README.md",
                                        QEL_SOURCE_DIR "/db/schema.sql",      QEL_SOURCE_DIR "/db/sample-workers.sql"};
        for (const auto& e : fs::recursive_directory_iterator(QEL_SOURCE_DIR "/packaging"))
            inputs.push_back(e.path());
        // Returns the first .deb in the output directory, or an empty path; the error_code
        // overload keeps a missing directory from throwing.
        auto found = [&out]() -> fs::path {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(out, ec))
                if (e.path().extension() == ".deb")
                    return e.path();
            return {};
        };
        fs::path package = found();
        // The package counts as fresh only if it exists and no input was written after it; once
        // one input is newer the rest are not compared.
        bool fresh = !package.empty();
        for (const auto& input : inputs)
            if (fresh && fs::last_write_time(input) > fs::last_write_time(package))
                fresh = false;
        if (!fresh) {
            // Old output goes first so that found() cannot pick a stale .deb beside the new one.
            fs::remove_all(out);
            // The cpack output is kept in log for SetUp's failure message; if cpack makes nothing,
            // found() returns empty and so does this function.
            log = run({QEL_CPACK_COMMAND, "--config", QEL_BINARY_DIR "/CPackConfig.cmake", "-B", out.string()}).out;
            package = found();
        }
        return package.string();
    }
    // Dropping the TempDir ends the unpacked tree with the suite; the next suite's SetUpTestSuite
    // makes a new one.
    static void TearDownTestSuite() { work.reset(); }

    void SetUp() override { ASSERT_FALSE(deb.empty()) << "cpack made no package:\n" << buildLog; }

    static std::string root() { return work->file("root"); }
    static std::string control() { return work->file("control"); }
    // dpkg-deb -f prints the field's value followed by a newline, which is why the expected values
    // below end in one.
    static std::string field(const std::string& name) { return run({"dpkg-deb", "-f", deb, name}).out; }

    // Static so that one unpacking serves every test of a suite; inline lets them be defined
    // inside the class.
    static inline std::unique_ptr<TempDir> work;
    static inline std::string deb, buildLog;
};

TEST_F(Package, HoldsTheProgramsTheDataTheSampleHostFileAndTheUnit)
{
    std::set<std::string> files;
    // Cutting the root prefix leaves the installed path: root "/tmp/w/root" and file
    // "/tmp/w/root/usr/bin/qel-server" give "/usr/bin/qel-server". Directories are skipped, so
    // only files are compared.
    for (const auto& e : fs::recursive_directory_iterator(root()))
        if (!e.is_directory())
            files.insert(e.path().string().substr(root().size()));
    const std::set<std::string> expected = {
        "/usr/bin/qel-server",
        "/usr/bin/qel-serverd",
        "/usr/bin/qel-stations",
        "/usr/bin/qel-monitor",
        "/usr/share/qel-server/schema.sql",
        "/usr/share/qel-server/sample-workers.sql",
        "/usr/share/qel-server/qel-server.rules.yml",
        "/usr/share/doc/qel-server/README.md",
        "/etc/qel-server/hostab.txt",
        "/etc/default/qel-server",
        "/lib/systemd/system/qel-server.service",
    };
    // Set equality, so an extra file in the package fails the test as much as a missing one.
    EXPECT_EQ(files, expected);
    for (const char* program : {"qel-server", "qel-serverd", "qel-stations", "qel-monitor"}) {
        const std::string path = root() + "/usr/bin/" + program;
        // Masking with perms::all drops set-uid, set-gid and sticky bits before the comparison
        // with 0755.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755)) << program;
        // Stripped, and no library path of the build machine: the system's libraries are used.
        const Ran dyn = run({"readelf", "-d", "-S", path});
        // readelf -d lists the dynamic section, where RPATH, RUNPATH and needed libraries appear,
        // and -S the section headers, where .debug_info shows in an unstripped program.
        EXPECT_EQ(dyn.code, 0);
        EXPECT_EQ(dyn.out.find("RPATH"), std::string::npos) << program;
        EXPECT_EQ(dyn.out.find("RUNPATH"), std::string::npos) << program;
        EXPECT_EQ(dyn.out.find(".debug_info"), std::string::npos) << program;
        // The service's program and the tools need no window library.
        const bool windows = std::string(program) == "qel-server";
        // Only qel-server must need the Qt widget and GUI libraries; in any of the other three
        // their presence is a failure.
        EXPECT_EQ(dyn.out.find("libQt6Widgets") != std::string::npos, windows) << program;
        EXPECT_EQ(dyn.out.find("libQt6Gui") != std::string::npos, windows) << program;
    }
    EXPECT_EQ(readFileBytes(root() + "/usr/share/qel-server/schema.sql"),
              readFileBytes(QEL_SOURCE_DIR "/db/schema.sql"));
    EXPECT_EQ(readFileBytes(root() + "/usr/share/qel-server/qel-server.rules.yml"),
              readFileBytes(QEL_SOURCE_DIR "/packaging/prometheus/qel-server.rules.yml"));

    // The control data: an upgrade keeps the operator's host file and service options; the scripts run.
    EXPECT_EQ(readFileBytes(control() + "/conffiles"), "/etc/qel-server/hostab.txt\n/etc/default/qel-server\n");
    // Each maintainer script must be executable and pass sh -n, which parses it without running
    // any command.
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        EXPECT_EQ(fs::status(control() + "/" + script).permissions() & fs::perms::all, fs::perms(0755)) << script;
        EXPECT_EQ(run({"sh", "-n", control() + "/" + script}).code, 0) << script;
    }
    const std::string postinst = readFileBytes(control() + "/postinst");
    EXPECT_NE(postinst.find("adduser --system"), std::string::npos);
    EXPECT_NE(postinst.find("/var/lib/qel-server"), std::string::npos);

    EXPECT_EQ(field("Package"), "qel-server\n");
    EXPECT_EQ(field("Version"), "1.0-1\n");
    const std::string depends = field("Depends");
    // Dependencies are matched as substrings of the Depends line, so a version constraint beside a
    // name does not affect the check.
    for (const char* dep : {"adduser", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libmariadb3",
                            "libstdc++6", "libc6"})
        EXPECT_NE(depends.find(dep), std::string::npos) << dep << " in " << depends;
    // The HTTP endpoint is the program's own: no HTTP server or web socket library.
    for (const char* dep : {"libqt6httpserver6", "libqt6websockets6"})
        EXPECT_EQ(depends.find(dep), std::string::npos) << dep << " in " << depends;
    // Every dependency names a package this machine knows.
    for (std::string dep : std::vector<std::string>{"libqt6core6", "libqt6network6", "libmariadb3"})
        EXPECT_EQ(run({"dpkg-query", "-W", dep}).code, 0) << dep;
}

// The maintainer scripts run with every command they call replaced by a stub that
// only writes down how it was called (PATH holds nothing else), so that they can run
// here without touching the machine.
TEST_F(Package, MaintainerScriptsMakeTheUserAndTheDirectoriesAndCleanUpOnPurge)
{
    // Directory of stub commands; it becomes the scripts' whole PATH, and each stub appends its
    // name and arguments as one line to the calls file.
    TempDir stubs;
    const std::string calls = stubs.file("calls");
    for (const char* name : {"getent", "adduser", "mkdir", "chown", "chmod", "systemctl", "rm", "rmdir"}) {
        // getent finds the user only when told to.
        const std::string body = std::string(name) == "getent"
                                     ? "#!/bin/sh\necho \"getent $*\" >> " + calls + "\n[ -n \"$QEL_USER_EXISTS\" ]\n"
                                     : "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> " + calls + "\n";
        writeFileBytes(stubs.file(name), body);
        // Stubs need the execute bit to be found through PATH.
        fs::permissions(stubs.file(name), fs::perms(0755));
    }
    // systemctl calls are allowed only where systemd is the running init, which the presence of
    // /run/systemd/system marks.
    const bool systemdRuns = fs::exists("/run/systemd/system");
    struct Case {
        const char* script;
        std::vector<std::string> args;
        // Sets QEL_USER_EXISTS, so the getent stub exits 0 and the script sees the qel user as
        // already present.
        bool userExists;
        std::vector<std::string> expected;  // the calls, in order
    };
    // A first configure (empty previous version, no user) expects adduser; a reconfigure with the
    // user present skips it; abort-upgrade and prerm upgrade expect no calls; purge removes the
    // enabled-unit link, the configuration files and the state directory.
    const std::vector<Case> cases = {
        {"postinst",
         {"configure", ""},
         false,
         {"getent passwd qel", "adduser --system --quiet --group --home /var/lib/qel-server --no-create-home qel",
          "mkdir -p /var/lib/qel-server", "chown qel:qel /var/lib/qel-server", "chmod 0750 /var/lib/qel-server",
          "chown qel:qel /etc/qel-server", "chmod 0750 /etc/qel-server"}},
        {"postinst",
         {"configure", "1.0-1"},
         true,
         {"getent passwd qel", "mkdir -p /var/lib/qel-server", "chown qel:qel /var/lib/qel-server",
          "chmod 0750 /var/lib/qel-server", "chown qel:qel /etc/qel-server", "chmod 0750 /etc/qel-server"}},
        {"postinst", {"abort-upgrade", "1.0-1"}, true, {}},
        {"prerm", {"upgrade", "1.0-1"}, true, {}},
        {"postrm",
         {"purge"},
         true,
         {"rm -f /etc/systemd/system/multi-user.target.wants/qel-server.service",
          "rm -f /etc/qel-server/ddport.sbp /etc/qel-server/ddport.sbp.tmp", "rmdir /etc/qel-server",
          "rm -rf /var/lib/qel-server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.args.front());
        // Removed between cases so each case compares only its own calls.
        fs::remove(calls);
        // /bin/sh is named by full path because PATH holds nothing but the stubs.
        std::vector<std::string> argv{"PATH=" + stubs.path(), "/bin/sh", control() + "/" + c.script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Goes before the PATH assignment; env applies every leading NAME=value word the same way,
        // so their order does not matter.
        if (c.userExists)
            argv.insert(argv.begin(), "QEL_USER_EXISTS=1");
        EXPECT_EQ(run(argv).code, 0);
        std::vector<std::string> got;
        std::istringstream in(readFileBytes(calls));
        // Lines starting with systemctl are left out of the comparison, since whether the scripts
        // call it depends on the machine; where systemd does not run, any such call fails the
        // case.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("systemctl", 0) != 0)
                got.push_back(line);
            else
                EXPECT_TRUE(systemdRuns) << "systemctl called without systemd: " << line;
        // Compared as sequences, so the order of the calls matters as well as their words.
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(Package, SampleHostFileReadsToItsEndAndItsExamplesAreRealLines)
{
    Views views;
    TempDir dir;
    fs::copy_file(root() + "/etc/qel-server/hostab.txt", dir.file("hostab.txt"));
    // The table reads hostab.txt from the directory it is given, here the copy of the shipped
    // sample.
    StationTable table(dir.path(), views);
    // Reading succeeds although every line of the sample is commented out.
    EXPECT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.count(), 0);  // nothing is polled until the operator lists the stations

    // Uncommenting the examples gives stations.
    const std::string sample = readFileBytes(dir.file("hostab.txt"));
    // Removes the # from each line whose next character is a digit: "\n#3   ..." becomes "\n3
    // ...", while lines of comment text stay commented.
    writeFileBytes(dir.file("hostab.txt"), std::regex_replace(sample, std::regex("\n#(\\d)"), "\n$1"));
    EXPECT_EQ(table.ReadHostTable(), 0);
    ASSERT_EQ(table.count(), 3);
    std::string entry;
    // The index is zero-based: entry 2 is the third station, whose line begins with number 3.
    table.FormatStationEntry(2, entry);
    EXPECT_EQ(entry, "3   192.168.1.103:4002");
}

TEST_F(Package, UnitRunsTheServerHeadlessAsItsUserAndPassesVerification)
{
    const std::string unit = readFileBytes(root() + "/lib/systemd/system/qel-server.service");
    // Each directive is searched with a newline on both sides, so it must stand as a whole line
    // and not inside a longer one.
    for (const char* line :
         {"EnvironmentFile=-/etc/default/qel-server",
          "ExecStart=/usr/bin/qel-serverd --dir /etc/qel-server $QEL_SERVER_OPTIONS",
          "WorkingDirectory=/var/lib/qel-server", "StateDirectory=qel-server", "User=qel", "Restart=on-failure",
          "KillSignal=SIGTERM", "ProtectSystem=strict", "ReadWritePaths=/etc/qel-server", "PrivateTmp=true",
          "NoNewPrivileges=true", "StandardError=journal", "WantedBy=multi-user.target"})
        EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line;

    // systemd-analyze checks every directive; it needs the program where ExecStart says,
    // so the unit is checked with the unpacked program's path.
    TempDir dir;
    // A minimal unit shows first whether systemd-analyze can verify units on this machine at all;
    // if it fails or prints anything, the test is skipped rather than failed.
    writeFileBytes(dir.file("probe.service"), "[Service]\nExecStart=/bin/true\n");
    const Ran probe = run({"systemd-analyze", "verify", dir.file("probe.service")});
    if (probe.code != 0 || !probe.out.empty())
        GTEST_SKIP() << "systemd-analyze cannot verify units here: " << probe.out;
    // Only the ExecStart prefix changes: "/usr/bin/qel-serverd" becomes root() +
    // "/usr/bin/qel-serverd", so verify finds the unpacked program.
    writeFileBytes(dir.file("qel-server.service"),
                   std::regex_replace(unit, std::regex("ExecStart=/usr/bin/"), "ExecStart=" + root() + "/usr/bin/"));
    const Ran verified = run({"systemd-analyze", "verify", dir.file("qel-server.service")});
    EXPECT_EQ(verified.code, 0);
    EXPECT_EQ(verified.out, "");  // unknown keys and bad values are only warnings

    // The check itself catches a broken line.
    writeFileBytes(dir.file("qel-server.service"),
                   std::regex_replace(readFileBytes(dir.file("qel-server.service")), std::regex("Restart=on-failure"),
                                      "Restart=sometimes"));
    // An invalid Restart value must make verify print something; otherwise the empty output
    // checked above would prove nothing.
    EXPECT_NE(run({"systemd-analyze", "verify", dir.file("qel-server.service")}).out, "");
}

// /etc/default/qel-server: the service runs with no further option until the operator
// says otherwise, and the example given is one a shell reads as the unit's variable.
TEST_F(Package, ServiceOptionsAreAllCommentedOutAndTheExampleReads)
{
    const std::string options = readFileBytes(root() + "/etc/default/qel-server");
    // Guards the line loop below, which would pass on an empty file.
    ASSERT_FALSE(options.empty());
    std::istringstream in(options);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(line.empty() || line[0] == '#') << line;
    EXPECT_NE(options.find("\n#QEL_SERVER_OPTIONS=\"--http-port 8080\"\n"), std::string::npos) << options;
    EXPECT_NE(options.find("\n#QEL_SERVER_OPTIONS=\"--db-hosts "), std::string::npos) << options;
    EXPECT_NE(options.find("\n#QEL_SERVER_OPTIONS=\"--own-stations-only\"\n"), std::string::npos) << options;

    TempDir dir;
    writeFileBytes(dir.file("as-shipped"), options);
    // Uncommenting each QEL_SERVER_OPTIONS line makes it a plain shell assignment, and each later
    // one overwrites the one before.
    writeFileBytes(dir.file("uncommented"),
                   std::regex_replace(options, std::regex("\n#QEL_SERVER_OPTIONS="), "\nQEL_SERVER_OPTIONS="));
    // Sources the file in a shell that first sets QEL_SERVER_OPTIONS to "unset" and prints the
    // variable afterwards, so "unset" in the output shows that the file assigned nothing.
    const auto read = [&](const std::string& file) {
        return run({"sh", "-c",
                    "QEL_SERVER_OPTIONS=unset; . '" + dir.file(file) + "'; printf %s \"$QEL_SERVER_OPTIONS\""})
            .out;
    };
    EXPECT_EQ(read("as-shipped"), "unset");
    // Every example uncommented: the last one, which has them all, holds.
    EXPECT_EQ(read("uncommented"),
              "--http-port 8080 --own-stations-only --db-hosts db1.mine.local,db2.mine.local,db3.mine.local");
}

// Runs the unpacked qel-server against the private database, with a configuration directory and a
// state directory of its own under a per-test TempDir.
class InstalledServer : public Package {
protected:
    void SetUp() override
    {
        Package::SetUp();
        ASSERT_TRUE(devDbEnv().found) << "private database not running";
        resetTables();
        fs::create_directories(cfg());
        fs::create_directories(state());
        // The copied sample lists no stations, so the server has none to poll.
        fs::copy_file(root() + "/etc/qel-server/hostab.txt", cfg() + "/hostab.txt");
    }
    std::string server() const { return root() + "/usr/bin/qel-server"; }
    std::string cfg() const { return dir.file("etc"); }
    std::string state() const { return dir.file("var"); }
    std::string ddport() const { return cfg() + "/ddport.sbp"; }

    // Polls done every 100 ms until the limit, then checks once more, so a condition met just at
    // the deadline still counts.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }
    // where is spliced into the query as given, so it holds the table name and any WHERE clause:
    // "event WHERE ..." counts the matching rows of event.
    int count(const std::string& where)
    {
        RawDb raw;
        return std::stoi(raw.scalar("SELECT COUNT(*) FROM " + where));
    }

    TempDir dir;
};

TEST_F(InstalledServer, WritesTheConfigurationTheDialogWouldSave)
{
    // The non-ASCII user and password check that such text reaches the file exactly as the store
    // would write it.
    const Ran written = run({server(),
                             "--write-config",
                             "--dir",
                             cfg(),
                             "--db-host",
                             "127.0.0.1",
                             "--db-user",
                             "оператор",
                             "--db-password",
                             "пароль",
                             "--log",
                             "on",
                             "--poll-period",
                             "12",
                             "--state-time2",
                             "06:30",
                             "--state-time2-on",
                             "on",
                             "--auto-charge",
                             "off",
                             "--repeat-charge",
                             "90",
                             "--hide-at-start",
                             "yes"});
    ASSERT_EQ(written.code, 0) << written.out;

    // What the store saves for the same values, byte for byte.
    TempDir other;
    SystemClock clock;
    FileEventLog log(clock, other.file("svreport.txt"));
    // Same values as the command line; --state-time2 maps to stateTime[1] and --state-time2-on to
    // stateTimeOn[1].
    LiveSettings s;
    s.dbHost = "127.0.0.1";
    s.dbUser = "оператор";
    s.dbPassword = "пароль";
    s.logOn = true;
    s.pollPeriod = 12;
    s.stateTime[1] = "06:30";
    s.stateTimeOn[1] = true;
    s.autoCharge = false;
    s.repeatChargeMin = "90";
    s.hideAtStart = true;
    // Saving into another directory keeps the two files apart for the byte comparison.
    ConfigStore store(other.path(), s, log);
    ASSERT_TRUE(store.SaveConfig());
    EXPECT_EQ(readFileBytes(ddport()), readFileBytes(store.path()));

    // Read back by the store: every control as given.
    LiveSettings back;
    ConfigStore reader(cfg(), back, log);
    ASSERT_EQ(reader.LoadConfig(), 0);
    int period = 0;
    // ApplyConfig hands the poll period back through its argument.
    reader.ApplyConfig(period);
    EXPECT_EQ(period, 12);
    EXPECT_EQ(back.dbUser, "оператор");
    EXPECT_EQ(back.dbPassword, "пароль");
    EXPECT_EQ(back.stateTime[1], "06:30");
    // The first entry comes back on although only the second was given on the command line.
    EXPECT_EQ(back.stateTimeOn, (std::array<bool, 4>{true, true, false, false}));
    EXPECT_FALSE(back.autoCharge);
    EXPECT_EQ(back.repeatChargeMin, "90");

    // A field given later changes that field alone.
    const std::string before = readFileBytes(ddport());
    ASSERT_EQ(run({server(), "--write-config", "--dir", cfg(), "--poll-period", "13"}).code, 0);
    std::string expected = before;
    // The poll period is the byte at offset 8 of ddport.sbp: writing 13 turns that byte from 12
    // into 13 and leaves every other byte as it was.
    expected[8] = 13;
    EXPECT_EQ(readFileBytes(ddport()), expected);

    const Ran printed = run({server(), "--print-config", "--dir", cfg()});
    EXPECT_EQ(printed.code, 0);
    // --print-config shows the stored fields as name: value lines under the option names.
    for (const char* line : {"poll-period: 13\n", "db-user: оператор\n", "state-time2: 06:30\n", "auto-charge: off\n"})
        EXPECT_NE(printed.out.find(line), std::string::npos) << line << printed.out;
}

TEST_F(InstalledServer, BadCommandLineIsNamedAndWritesNothing)
{
    // A first valid write gives a file whose bytes every bad case below must leave untouched.
    ASSERT_EQ(run({server(), "--write-config", "--dir", cfg(), "--db-host", "keep"}).code, 0);
    const std::string before = readFileBytes(ddport());
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Bad values, an unknown option, an option given without --write-config and two actions at
    // once; for some cases only the start of the message is checked.
    const std::vector<Case> cases = {
        {{"--write-config", "--station-port", "70000"},
         "--station-port \"70000\": a port must be a number from 0 to 65535"},
        {{"--write-config", "--monitor-port", "-1"}, "--monitor-port \"-1\": a port must be"},
        {{"--write-config", "--http-port", "65536"}, "--http-port \"65536\": a port must be a number from 0 to 65535"},
        {{"--write-config", "--http-address", "localhost"},
         "--http-address \"localhost\": not an IPv4 or IPv6 address"},
        {{"--write-config", "--poll-period", "61"}, "--poll-period \"61\": the poll period must be"},
        {{"--write-config", "--db-host", std::string(32, 'h')}, "32 characters, at most 31 fit"},
        {{"--write-config", "--state-time1", "1:00"}, "--state-time1 \"1:00\": a time must be hh:mm"},
        {{"--write-config", "--log", "sometimes"}, "--log \"sometimes\": must be on or off"},
        {{"--write-config", "--db-port", "3306"}, "Unknown option 'db-port'"},
        {{"--db-user", "someone"}, "--db-user is taken only with --write-config"},
        {{"--write-config", "--print-config"}, "one at a time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{server(), "--dir", cfg()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Ran r = run(argv);
        // Exit code 2 marks a rejected command line.
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(readFileBytes(ddport()), before);
        // No temporary file is left behind, so a rejected write never began one.
        EXPECT_FALSE(fs::exists(ddport() + ".tmp"));
    }
}

TEST_F(InstalledServer, RunsHeadlessAgainstTheDatabaseAndStopsOnSigterm)
{
    const auto& db = devDbEnv();
    const Ran written = run({server(), "--write-config", "--dir", cfg(), "--db-host", "127.0.0.1", "--db-user", db.user,
                             "--db-password", db.password, "--log", "on"});
    ASSERT_EQ(written.code, 0) << written.out;

    // As the unit starts it, in a working directory of its own; the client library takes
    // the private server's port from MYSQL_TCP_PORT.
    auto freePort = [] {
        // Binds a UDP socket to port 0 so the kernel picks an unused port, reads the number back
        // with getsockname, closes the socket and returns the number as text for the command line.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return std::to_string(ntohs(a.sin_port));
    };
    ChildProcess process;
    // The state directory is the working directory, as WorkingDirectory sets it in the unit;
    // standard error goes to server.err.
    ASSERT_TRUE(process.start({server(), "--headless", "--dir", cfg(), "--station-port", freePort(), "--monitor-port",
                               freePort(), "--monitor-peer-port", freePort()},
                              state(), dir.file("server.err")));
    const std::string logFile = state() + "/svreport.txt";
    // The log line confirms the database connection; on timeout the log and standard error are
    // printed to show why.
    ASSERT_TRUE(waitFor([&] { return readFileBytes(logFile).find("MySQL-server OK \r\n") != std::string::npos; }, 30s))
        << readFileBytes(logFile) << readFileBytes(dir.file("server.err"));
    // The wait ends only when exactly one event row with KSOB 16385 for TabNum 'TARNEX' exists.
    ASSERT_TRUE(waitFor([&] { return count("event WHERE KSOB = 16385 AND TabNum = 'TARNEX'") == 1; }, 30s));
    EXPECT_TRUE(process.running());

    process.kill(SIGTERM);
    ASSERT_TRUE(process.wait(15s));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(readFileBytes(logFile).find("Exit  Programm \r\n"), std::string::npos);
    // Once the process has ended, exactly one event row with KSOB 16384 for the same TabNum must
    // be present.
    EXPECT_EQ(count("event WHERE KSOB = 16384 AND TabNum = 'TARNEX'"), 1);
    // Nothing written beside the configuration: the state lives in the working directory.
    std::set<std::string> inCfg;
    // Only file names are collected; the event log and any other state must have gone to the
    // working directory, state().
    for (const auto& e : fs::directory_iterator(cfg()))
        inCfg.insert(e.path().filename().string());
    EXPECT_EQ(inCfg, (std::set<std::string>{"ddport.sbp", "hostab.txt"}));
}

}  // namespace
}  // namespace qel
