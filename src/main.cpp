// qel-server: the polling and recording server of the charging stations. The executable
// reads its options and runs one of the two modes: headless (app/headless.h) or with the
// windows (ui/run_desktop.h).
#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/config_command.h"
#include "app/headless.h"
#include "app/platform.h"
#include "app/server.h"
#include "ui/run_desktop.h"

namespace {

// The outcome of the command line: which action runs, whether without windows, the server's
// options, and, for --write-config, the field options given as pairs of name and value.
struct Options {
    enum class Action { Run, WriteConfig, PrintConfig };
    Action action = Action::Run;
    bool headless = false;
    qel::ServerOptions server;
    qel::ConfigEdits configEdits;  // --write-config: the fields given
};

// toUInt fails on empty text, a sign or any non-digit. 0 is accepted, and for --http-port it means
// off. "70000" parses but is refused as over 65535.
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
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "QEL-server: polls the charging stations over UDP, records what they report into the "
        "qelbase database and relays between the stations and the local monitor client.");
    // Help is an ordinary option, tested after parsing, so it is printed to stdout with exit code
    // 0.
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
    parser.addOption(help);
    const QCommandLineOption headless(
        "headless", "Run without any window. Service-list lines, error reports and message texts go to standard "
                    "error; SIGTERM and SIGINT end the server like a confirmed exit (exit code 0). A second "
                    "instance of the same executable stops at start with exit code 1.");
    const QCommandLineOption dir(
        "dir", "Read hostab.txt and ddport.sbp from DIR instead of the executable's directory.", "DIR");
    const QCommandLineOption stationPort("station-port", "UDP port of the station socket (default 4001).", "PORT",
                                         "4001");
    const QCommandLineOption monitorPort(
        "monitor-port", "UDP port on 127.0.0.1 for monitor command records (default 4010).", "PORT", "4010");
    const QCommandLineOption monitorPeerPort(
        "monitor-peer-port", "UDP port on 127.0.0.1 the notifications go to (default 4011).", "PORT", "4011");
    const QCommandLineOption shutdownCommand(
        "shutdown-command",
        "Command started when the desktop session ends (default: the platform's power-off command).", "COMMAND");
    const QCommandLineOption metricsFile(
        "metrics-file",
        "Every 10 s write the station link figures, database counts and poll figures to PATH in the "
        "Prometheus text format (through a temporary file renamed over it). Off by default.",
        "PATH");
    const QCommandLineOption spoolLimit(
        "spool-limit",
        "Most that the records waiting in the recorder's spool (qel-spool.bin beside svreport.txt) may take, "
        "in MiB (default 1024). Past it new records are refused and reported; none already kept is dropped.",
        "MB", "1024");
    const QCommandLineOption httpPort(
        "http-port",
        "Serve the server's state read-only over HTTP on PORT: the status page (/), the status document "
        "(/api/status) and the metrics (/metrics). Off by default (0).",
        "PORT", "0");
    const QCommandLineOption httpAddress("http-address",
                                         "Address the HTTP endpoint listens on (default 127.0.0.1: this machine only).",
                                         "ADDR", "127.0.0.1");
    parser.addOptions({headless, dir, stationPort, monitorPort, monitorPeerPort, shutdownCommand, metricsFile,
                       spoolLimit, httpPort, httpAddress});
    const QCommandLineOption writeConfig(
        "write-config", "Write ddport.sbp in the directory of --dir (or the executable's) and exit, without starting "
                        "the server: the fields below that are given take their new values, the others keep the "
                        "stored ones (or the defaults when there is no valid file). A value that does not fit is "
                        "named and nothing is written (exit code 2).");
    const QCommandLineOption printConfig(
        "print-config", "Print the stored ddport.sbp in readable form and exit (exit code 1 when it holds no valid "
                        "configuration).");
    parser.addOptions({writeConfig, printConfig});
    // One value option per configuration field. The objects are kept in a vector so the same
    // instances can be asked for isSet after parsing.
    std::vector<QCommandLineOption> fieldOptions;
    for (const auto& f : qel::configOptions())
        fieldOptions.emplace_back(QString::fromUtf8(f.name), QString::fromUtf8(f.description),
                                  QString::fromUtf8(f.valueName));
    for (const auto& option : fieldOptions)
        parser.addOption(option);
    // An unknown option or a missing value prints the error and the help text to stderr, with exit
    // code 2.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "qel-server: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText().replace("<executable_name>", "qel-server")));
        return 2;
    }
    // Checked before the ports and other values, so --help works even beside a bad value.
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText().replace("<executable_name>", "qel-server")));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "qel-server: unexpected argument %s\n", qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    // Each edit is stored under the option's first name, in the order of configOptions(), not the
    // order on the command line.
    for (const auto& option : fieldOptions)
        if (parser.isSet(option))
            o.configEdits.emplace_back(option.names().first().toStdString(), parser.value(option).toStdString());
    if (parser.isSet(writeConfig) && parser.isSet(printConfig)) {
        std::fprintf(stderr, "qel-server: --write-config and --print-config go one at a time\n");
        return 2;
    }
    if (parser.isSet(writeConfig))
        o.action = Options::Action::WriteConfig;
    else if (parser.isSet(printConfig))
        o.action = Options::Action::PrintConfig;
    // Names the first field option in that order when field options come without --write-config.
    if (o.action != Options::Action::WriteConfig && !o.configEdits.empty()) {
        std::fprintf(stderr, "qel-server: --%s is taken only with --write-config\n",
                     o.configEdits.front().first.c_str());
        return 2;
    }
    o.headless = parser.isSet(headless);
    o.server.executablePath = qel::executablePath();
    o.server.dir = parser.isSet(dir) ? parser.value(dir).toStdString() : qel::executableDir();
    // Empty when not given: this option has no default, and the metrics file stays off.
    o.server.metricsFile = parser.value(metricsFile).toStdString();
    o.server.shutdownCommand =
        parser.isSet(shutdownCommand) ? parser.value(shutdownCommand).toStdString() : qel::defaultShutdownCommand();
    // Checks the four ports in turn. The first bad one is named and ends parsing with exit code 2.
    for (const auto& [option, port] :
         {std::pair{&stationPort, &o.server.stationPort}, std::pair{&monitorPort, &o.server.monitorPort},
          std::pair{&monitorPeerPort, &o.server.monitorPeerPort}, std::pair{&httpPort, &o.server.httpPort}}) {
        if (!parsePort(parser.value(*option), *port)) {
            std::fprintf(stderr, "qel-server: --%s \"%s\": a port must be a number from 0 to 65535\n",
                         qPrintable(option->names().first()), qPrintable(parser.value(*option)));
            return 2;
        }
    }
    // The address is only checked for form here. It is kept as the text given.
    if (QHostAddress address; !address.setAddress(parser.value(httpAddress))) {
        std::fprintf(stderr, "qel-server: --http-address \"%s\": not an IPv4 or IPv6 address\n",
                     qPrintable(parser.value(httpAddress)));
        return 2;
    }
    o.server.httpAddress = parser.value(httpAddress).toStdString();
    bool megabytesOk = false;
    const qulonglong megabytes = parser.value(spoolLimit).toULongLong(&megabytesOk);
    // The limit must be 1 to 2^24 MiB. A value of 0, a sign or non-digits are refused.
    if (!megabytesOk || megabytes < 1 || megabytes > (1ull << 24)) {
        std::fprintf(stderr, "qel-server: --spool-limit takes MiB from 1 to 16777216\n");
        return 2;
    }
    // MiB to bytes: the default 1024 gives 1073741824. The largest value, 2^24 MiB, gives 2^44
    // bytes, well within 64 bits.
    o.server.spoolLimit = static_cast<std::uint64_t>(megabytes) << 20;
    return -1;
}

bool haveDisplay()
{
    // Any one of these set to a non-empty value counts as a display, including a QT_QPA_PLATFORM
    // choice.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // The options are read before any application object exists, so that --help and
    // option errors work without a display.
    QStringList arguments;
    // Arguments are decoded with the local 8-bit encoding, so paths and commands in it arrive
    // intact.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options o;
    // Any code of 0 or more (help, or an option error) ends the program before a mode starts.
    if (const int rc = parseOptions(arguments, o); rc >= 0)
        return rc;
    // The configuration commands only read or write ddport.sbp. They print what they return and
    // exit with its code, without starting the server.
    if (o.action != Options::Action::Run) {
        const auto result = o.action == Options::Action::WriteConfig
                                ? qel::writeConfigCommand(o.server.dir, o.configEdits)
                                : qel::printConfigCommand(o.server.dir);
        std::fputs(result.out.c_str(), stdout);
        std::fputs(result.err.c_str(), stderr);
        return result.exitCode;
    }
    // Headless is tested before the display check, so it runs where no display exists.
    if (o.headless)
        return qel::runHeadless(argc, argv, o.server);
    if (!haveDisplay()) {
        std::fprintf(stderr, "qel-server: no display for the windows; start it with --headless to run without them\n");
        return 2;
    }
    return qel::runDesktop(argc, argv, o.server);
}
