// The real qel-server in desktop mode under a real X server (Xvfb) with a system
// tray (trayer), against the private MariaDB and simulated stations: it starts, its
// main window and tray icon appear, the start-up reaches svreport.txt, and SIGTERM
// ends it cleanly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

// Full path of a program on PATH, "" when there is none.
std::string onPath(const std::string& name)
{
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return {};
}

// Output of a command line run through the shell.
std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

class DesktopSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"})
            ASSERT_FALSE(onPath(tool).empty()) << tool << " is missing: run scripts/setup";
        ASSERT_TRUE(devDbEnv().found) << "private database not running";

        // A display of its own: Xvfb picks a free number and writes it to its stdout.
        ASSERT_TRUE(xvfb.start({onPath("Xvfb"), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                               dir.path(), dir.file("xvfb.out")));
        ASSERT_TRUE(waitFor([&] { return !(display = displayNumber()).empty(); }, 20s))
            << readFileBytes(dir.file("xvfb.out"));
        ASSERT_TRUE(tray.start(
            {onPath("trayer"), "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
            dir.path(), dir.file("trayer.out"), {"DISPLAY=" + display}));

        resetTables();
        RawDb raw;
        std::string insert = "INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ";
        for (int st = 1; st <= 3; ++st)
            for (int i = 1; i <= 4; ++i) {
                char tab[8];
                std::snprintf(tab, sizeof tab, "%03d%03d", st, i);
                insert += std::string(st + i > 2 ? ", " : "") + "('" + tab + "', " + std::to_string(st) + ", 1, 2, " +
                          std::to_string(i) + ")";
            }
        raw.exec(insert);

        ASSERT_TRUE(writeServerConfig(dir.path(), useDevDb));
        const std::string stationPort = std::to_string(freeUdpPort("127.0.0.81"));
        ASSERT_TRUE(
            stations.start(stationsCommand({"--count", "3", "--base-address", "127.0.0.81", "--port", stationPort,
                                            "--write-hostab", dir.file("hostab.txt"), "--workers-per-station", "4",
                                            "--phase-seconds", "1", "--quiet", "--verbose", "--duration", "90"}),
                           dir.path(), dir.file("stations.out")));
        ASSERT_TRUE(stationsReady(dir.file("stations.out"))) << readFileBytes(dir.file("stations.out"));

        const std::string runtime = dir.file("runtime");
        ::mkdir(runtime.c_str(), 0700);
        ASSERT_TRUE(server.start({QEL_BINARY_DIR "/src/qel-server", "--dir", dir.path(), "--station-port", "0",
                                  "--monitor-port", "0", "--monitor-peer-port", "0", "--shutdown-command", "true"},
                                 dir.path(), dir.file("server.err"),
                                 {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                                  "XDG_CONFIG_HOME=" + dir.file("config")}));
    }

    void TearDown() override
    {
        // Ended politely, so that Xvfb removes its lock and socket.
        for (ChildProcess* p : {&server, &stations, &tray, &xvfb}) {
            p->kill(SIGTERM);
            p->wait(5s);
        }
    }

    // ":N" once Xvfb has written the number of the display it took (a line of digits
    // among its messages), "" before.
    std::string displayNumber() const
    {
        std::istringstream out(readFileBytes(dir.file("xvfb.out")));
        for (std::string line; std::getline(out, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return ":" + line;
        return {};
    }

    // Where the server's tray icon stands, "" while it is not in the tray: a visible
    // window of the program (they all carry its class), small, at the top right where
    // trayer keeps the icons.
    std::string trayIconGeometry()
    {
        std::istringstream ids(run("DISPLAY=" + display + " xdotool search --onlyvisible --classname '^qel-server$'"));
        for (std::string id; std::getline(ids, id);) {
            const std::string g = run("DISPLAY=" + display + " xdotool getwindowgeometry " + id);
            int x = -1, y = -1, w = 0, h = 0;
            const auto at = g.find("Position: "), size = g.find("Geometry: ");
            if (at == std::string::npos || size == std::string::npos)
                continue;
            std::sscanf(g.c_str() + at, "Position: %d,%d", &x, &y);
            std::sscanf(g.c_str() + size, "Geometry: %dx%d", &w, &h);
            if (w > 0 && w <= 64 && h > 0 && h <= 64 && y >= 0 && y < 24 && x > 512)
                return g;
        }
        return {};
    }

    // Visible windows of the display whose name matches a regular expression.
    std::string windows(const std::string& nameRegex)
    {
        return run("DISPLAY=" + display + " xdotool search --onlyvisible --name '" + nameRegex + "' 2>/dev/null");
    }
    std::string serverLog() const { return readFileBytes(dir.file("svreport.txt")); }
    std::string count(const std::string& where)
    {
        RawDb raw;
        return raw.scalar("SELECT COUNT(*) FROM " + where);
    }

    TempDir dir;
    std::string display;
    ChildProcess xvfb, tray, stations, server;
};

TEST_F(DesktopSmoke, StartsShowsItsWindowAndTrayIconRecordsAndEndsCleanly)
{
    // The start-up sequence runs to its end: logged, the start event recorded.
    ASSERT_TRUE(waitFor([&] { return count("event WHERE KSOB = 16385 AND TabNum = 'TARNEX'") == "1"; }, 30s))
        << serverLog() << readFileBytes(dir.file("server.err"));
    for (const char* line :
         {"Start  Programm \r\n", "Monitor-socet OK \r\n", "QEL-socet OK \r\n", "MySQL-server OK \r\n"})
        EXPECT_NE(serverLog().find(line), std::string::npos) << line << serverLog();

    // The main window is on the screen under its caption.
    ASSERT_TRUE(waitFor([&] { return !windows("^QEL-server  \\(20\\.03\\.24\\) $").empty(); }, 10s));

    // The tray icon sits in the tray: a small window of the server's own, embedded in the
    // panel along the top edge.
    ASSERT_TRUE(waitFor([&] { return !trayIconGeometry().empty(); }, 10s)) << "no tray icon in the tray";

    // The stations are polled: their answers arrive.
    ASSERT_TRUE(
        waitFor([&] { return readFileBytes(dir.file("stations.out")).find("rx st=") != std::string::npos; }, 20s));
    EXPECT_TRUE(server.running());

    // SIGTERM ends it like a confirmed exit, and its windows go with it.
    server.kill(SIGTERM);
    ASSERT_TRUE(server.wait(15s));
    EXPECT_EQ(server.exitCode(), 0) << readFileBytes(dir.file("server.err"));
    EXPECT_NE(serverLog().find("Exit  Programm \r\n"), std::string::npos);
    EXPECT_EQ(count("event WHERE KSOB = 16384 AND TabNum = 'TARNEX'"), "1");
    EXPECT_TRUE(windows("^QEL-server").empty());
    EXPECT_EQ(trayIconGeometry(), "");
}

}  // namespace
}  // namespace qel
