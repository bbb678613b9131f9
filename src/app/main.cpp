// qel-server: the polling and recording server of the charging stations.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/headless.h"
#include "app/platform.h"
#include "app/server.h"
#include "ui/desktop.h"

namespace {

// What the command line decides: the window mode and everything the server is built from.
struct Options {
    bool headless = false;
    qel::ServerOptions server;
};

// Accepts 0 to 65535; toUInt fails on empty or non-numeric text, so both cases return false.
bool parsePort(const QString& text, std::uint16_t& port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returns -1 to go on, otherwise the exit code.
int parseOptions(const QStringList& arguments, Options& o)
{
    // Exit codes: 2 for an unreadable command line, a stray argument or a value out of range, and
    // 0 after --help.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "QEL-server: polls the charging stations over UDP, records what they report into the "
        "qelbase database and relays between the stations and the local monitor client.");
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
    parser.addOption(help);
    const QCommandLineOption headless("headless",
        "Run without any window. Service-list lines, error reports and message texts go to standard "
        "error; SIGTERM and SIGINT end the server like a confirmed exit (exit code 0). A second "
        "instance of the same executable stops at start with exit code 1.");
    const QCommandLineOption dir("dir", "Read hostab.txt and ddport.sbp from DIR instead of the executable's directory.", "DIR");
    const QCommandLineOption stationPort("station-port", "UDP port of the station socket (default 4001).", "PORT", "4001");
    const QCommandLineOption monitorPort("monitor-port", "UDP port on 127.0.0.1 for monitor command records (default 4010).", "PORT", "4010");
    const QCommandLineOption monitorPeerPort("monitor-peer-port", "UDP port on 127.0.0.1 the notifications go to (default 4011).", "PORT", "4011");
    const QCommandLineOption shutdownCommand("shutdown-command",
        "Command started when the desktop session ends (default: the platform's power-off command).", "COMMAND");
    const QCommandLineOption metricsFile("metrics-file",
        "Every 10 s write the station link figures, database counts and poll figures to PATH in the "
        "Prometheus text format (through a temporary file renamed over it). Off by default.", "PATH");
    const QCommandLineOption spoolLimit("spool-limit",
        "Largest size of the recorder's spool (qel-spool.bin beside svreport.txt), in MiB (default 1024). "
        "Past it new records are refused and reported; none already kept is dropped.", "MB", "1024");
    parser.addOptions({headless, dir, stationPort, monitorPort, monitorPeerPort, shutdownCommand, metricsFile, spoolLimit});
    if (!parser.parse(arguments)) {
        // The help text follows the error, with any "<executable_name>" in it shown as qel-server.
        std::fprintf(stderr, "qel-server: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText().replace("<executable_name>", "qel-server")));
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText().replace("<executable_name>", "qel-server")));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "qel-server: unexpected argument %s\n", qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    o.headless = parser.isSet(headless);
    o.server.executablePath = qel::executablePath();
    // Without --dir, the files are read beside the executable, not from the working directory.
    o.server.dir = parser.isSet(dir) ? parser.value(dir).toStdString() : qel::executableDir();
    o.server.metricsFile = parser.value(metricsFile).toStdString();
    // An unset option falls back to the platform's default; metricsFile stays empty when
    // --metrics-file is not given.
    o.server.shutdownCommand = parser.isSet(shutdownCommand) ? parser.value(shutdownCommand).toStdString()
                                                             : qel::defaultShutdownCommand();
    if (!parsePort(parser.value(stationPort), o.server.stationPort) ||
        !parsePort(parser.value(monitorPort), o.server.monitorPort) ||
        !parsePort(parser.value(monitorPeerPort), o.server.monitorPeerPort)) {
        std::fprintf(stderr, "qel-server: a port must be a number from 0 to 65535\n");
        return 2;
    }
    bool megabytesOk = false;
    const qulonglong megabytes = parser.value(spoolLimit).toULongLong(&megabytesOk);
    // Zero is refused. The top value, 2^24 MiB, is 2^44 bytes after the shift below, well within
    // 64 bits.
    if (!megabytesOk || megabytes < 1 || megabytes > (1ull << 24)) {
        std::fprintf(stderr, "qel-server: --spool-limit takes MiB from 1 to 16777216\n");
        return 2;
    }
    // MiB to bytes: the default 1024 becomes 1073741824.
    o.server.spoolLimit = static_cast<std::uint64_t>(megabytes) << 20;
    return -1;
}

int runHeadless(int argc, char** argv, const Options& o)
{
    // server is declared after app, so it is destroyed first when the function returns, while the
    // application object still exists.
    QCoreApplication app(argc, argv);
    qel::SystemClock clock;
    qel::StderrBoxes boxes;
    qel::StderrLines serviceList("");
    auto server = std::make_unique<qel::Server>(o.server, clock, boxes, serviceList);
    // Each error report line goes to standard error at once and is flushed so that it is not held
    // in a buffer.
    server->errors().onReportLine = [](const std::string& line) {
        std::fprintf(stderr, "error: %s\n", line.c_str());
        std::fflush(stderr);
    };
    // The server is handed to installTerminationHandler before its timers start.
    qel::installTerminationHandler(*server);
    server->startTimers();
    // The value exec returns becomes the process's exit code through main.
    return app.exec();
}

bool haveDisplay()
{
    // Any of the three set and non-empty counts, so QT_QPA_PLATFORM alone lets the window mode
    // start.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The options are read before any application object exists, so that --help and
    // option errors work without a display.
    QStringList arguments;
    // Converted with the local 8-bit encoding, because no QCoreApplication exists yet to supply
    // the arguments.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options o;
    if (const int rc = parseOptions(arguments, o); rc >= 0)
        return rc;
    // Called with Options, this resolves to the local runHeadless above.
    if (o.headless)
        return runHeadless(argc, argv, o);
    // Without a display, the window mode stops here with code 2 and points to --headless.
    if (!haveDisplay()) {
        std::fprintf(stderr, "qel-server: no display for the windows; start it with --headless to run without them\n");
        return 2;
    }
    return qel::runDesktop(argc, argv, o.server);
}
