/*
 * Turns the process's arguments into a CommandLine and, for a one-shot command, runs it.
 * parseCommandLine declares the server's options plus one option per ddport.sbp field from
 * configOptions(), parses with QCommandLineParser, then checks each value in turn and fills the
 * server options; the first failure prints to standard error and returns 2. readCommandLine turns
 * argv into a QStringList, calls the parser, and hands a chosen config action to runConfigAction,
 * which copies the command's output to standard output and standard error. Field options are
 * accepted only together with --write-config.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db_hosts.h"
#include "app/platform.h"

namespace qel {

namespace {

// Fails when toUInt cannot read the whole text or the value is above 65535, and then leaves port
// as it was. "0" passes: it is the --http-port default and means off. "65536" reads, but is
// refused by the bound.
bool parsePort(const QString& text, std::uint16_t& port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

// Options declared with a default (ports, spool limit, percentages, hours) give that default from
// value() when absent, so every check below also runs on the defaults. The checks run in a fixed
// order, and the first failure returns 2 with out only partly filled.
int parseCommandLine(const QStringList& arguments, const char* program, CommandLine& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "QEL-server: polls the charging stations over UDP, records what they report into the "
        "qelbase database and relays between the stations and the local monitor client.");
    // Declared as a plain option, so this function prints the help and returns 0 itself. The
    // caller then decides how to exit.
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
    const QCommandLineOption replaceBelow(
        "replace-below",
        "A battery whose capacity now (the median of its last discharges) is below PERCENT of its rating is to be "
        "replaced (default 80).",
        "PERCENT", "80");
    const QCommandLineOption shiftHours(
        "shift-hours", "A battery that would not last HOURS at the test current is to be replaced (default 10).",
        "HOURS", "10");
    const QCommandLineOption notChargedHours(
        "not-charged-hours",
        "A lamp with no completed charge for more than HOURS is listed as not back on charge (default 16).", "HOURS",
        "16");
    const QCommandLineOption ownStationsOnly(
        "own-stations-only",
        "Take from WORKER only the cells of the stations listed in hostab.txt (the rows whose ST is one of its "
        "station numbers), for lamp rooms that share one database: without it a server polls every cell of the "
        "mine and records those of the other rooms as silent. The stations are those of hostab.txt as read at "
        "start, or just before the directory is read again (\"Обновить\").");
    const QCommandLineOption dbHosts(
        "db-hosts",
        "The database's hosts, tried in turn: the recorder writes to one and goes on at the next when it fails or "
        "its connection is lost (the nodes of a MariaDB Galera cluster, say). LIST is host[:port],... ; the "
        "configuration's host is the first: an entry with its name gives it a port, otherwise it goes first at "
        "the default port. An empty entry, a bad port or a name that does not resolve is refused at start.",
        "LIST");
    parser.addOptions({headless, dir, dbHosts, stationPort, monitorPort, monitorPeerPort, shutdownCommand, metricsFile,
                       spoolLimit, httpPort, httpAddress, replaceBelow, shiftHours, notChargedHours, ownStationsOnly});
    const QCommandLineOption writeConfig(
        "write-config", "Write ddport.sbp in the directory of --dir (or the executable's) and exit, without starting "
                        "the server: the fields below that are given take their new values, the others keep the "
                        "stored ones (or the defaults when there is no valid file). A value that does not fit is "
                        "named and nothing is written (exit code 2).");
    const QCommandLineOption printConfig(
        "print-config", "Print the stored ddport.sbp in readable form and exit (exit code 1 when it holds no valid "
                        "configuration).");
    const QCommandLineOption replayDeadLetters(
        "replay-dead-letters",
        "Write the statements the database refused, kept in qel-dead-letters.txt beside the spool, into the "
        "database of the stored configuration and exit. Each is written once; what is still refused stays in the "
        "file with its new reason (exit code 1). Safe while the server runs. With --db-hosts the hosts are tried "
        "in turn until one answers.");
    parser.addOptions({writeConfig, printConfig, replayDeadLetters});
    // The option objects are kept, because the same ones are asked isSet and value after parsing.
    // Each field option takes a value and has no default, so isSet tells whether it was given.
    std::vector<QCommandLineOption> fieldOptions;
    for (const auto& f : configOptions())
        fieldOptions.emplace_back(QString::fromUtf8(f.name), QString::fromUtf8(f.description),
                                  QString::fromUtf8(f.valueName));
    for (const auto& option : fieldOptions)
        parser.addOption(option);
    // Parsing fails on an unknown option or a missing value. The error comes first, then the whole
    // help, with "<executable_name>" replaced by program.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\n%s", program, qPrintable(parser.errorText()),
                     qPrintable(parser.helpText().replace("<executable_name>", program)));
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText().replace("<executable_name>", program)));
        return 0;
    }
    // The program takes no positional arguments. Only the first stray one is named.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument %s\n", program, qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    // Edits are collected in the order of configOptions(), not the order they were typed. Each is
    // keyed by the option's first name.
    for (const auto& option : fieldOptions)
        if (parser.isSet(option))
            o.configEdits.emplace_back(option.names().first().toStdString(), parser.value(option).toStdString());
    // The three flags are summed as ints, so giving any two or all three of them returns 2.
    if (int(parser.isSet(writeConfig)) + int(parser.isSet(printConfig)) + int(parser.isSet(replayDeadLetters)) > 1) {
        std::fprintf(stderr, "%s: --write-config, --print-config and --replay-dead-letters go one at a time\n",
                     program);
        return 2;
    }
    if (parser.isSet(writeConfig))
        o.action = CommandLine::Action::WriteConfig;
    else if (parser.isSet(printConfig))
        o.action = CommandLine::Action::PrintConfig;
    else if (parser.isSet(replayDeadLetters))
        o.action = CommandLine::Action::ReplayDeadLetters;
    // For example "--poll-period 10" alone, or with --print-config, returns 2 and names
    // poll-period. The field named is the first one set in configOptions() order.
    if (o.action != CommandLine::Action::WriteConfig && !o.configEdits.empty()) {
        std::fprintf(stderr, "%s: --%s is taken only with --write-config\n", program,
                     o.configEdits.front().first.c_str());
        return 2;
    }
    o.headless = parser.isSet(headless);
    o.server.ownStationsOnly = parser.isSet(ownStationsOnly);
    o.server.executablePath = executablePath();
    // Only a program named exactly "qel-serverd" gets "qel-server" as its sibling. Any other name
    // gets "qel-serverd".
    o.server.siblingExecutablePath =
        executableBeside(std::string_view(program) == "qel-serverd" ? "qel-server" : "qel-serverd");
    o.server.dir = parser.isSet(dir) ? parser.value(dir).toStdString() : executableDir();
    o.server.metricsFile = parser.value(metricsFile).toStdString();
    // Parsed only when given. Each host name is checked with DbHostResolves, so a name that does
    // not resolve stops start with 2 and the reason ParseDbHosts gives.
    if (parser.isSet(dbHosts)) {
        std::string why;
        if (!ParseDbHosts(parser.value(dbHosts).toStdString(), DbHostResolves, o.server.dbHosts, why)) {
            std::fprintf(stderr, "%s: --db-hosts \"%s\": %s\n", program, qPrintable(parser.value(dbHosts)),
                         why.c_str());
            return 2;
        }
    }
    o.server.shutdownCommand =
        parser.isSet(shutdownCommand) ? parser.value(shutdownCommand).toStdString() : defaultShutdownCommand();
    // The four port options share one check through pairs of option and target field. Their
    // defaults "4001", "4010", "4011" and "0" always pass.
    for (const auto& [option, port] :
         {std::pair{&stationPort, &o.server.stationPort}, std::pair{&monitorPort, &o.server.monitorPort},
          std::pair{&monitorPeerPort, &o.server.monitorPeerPort}, std::pair{&httpPort, &o.server.httpPort}}) {
        if (!parsePort(parser.value(*option), *port)) {
            std::fprintf(stderr, "%s: --%s \"%s\": a port must be a number from 0 to 65535\n", program,
                         qPrintable(option->names().first()), qPrintable(parser.value(*option)));
            return 2;
        }
    }
    // The QHostAddress only validates and lives only within this if. The text as typed, not a
    // normalised form, is what gets stored.
    if (QHostAddress address; !address.setAddress(parser.value(httpAddress))) {
        std::fprintf(stderr, "%s: --http-address \"%s\": not an IPv4 or IPv6 address\n", program,
                     qPrintable(parser.value(httpAddress)));
        return 2;
    }
    o.server.httpAddress = parser.value(httpAddress).toStdString();
    bool megabytesOk = false;
    const qulonglong megabytes = parser.value(spoolLimit).toULongLong(&megabytesOk);
    // Capping at 2^24 MiB keeps the shift by 20 below within 2^44 bytes. For example, the default
    // 1024 becomes 1073741824 bytes.
    if (!megabytesOk || megabytes < 1 || megabytes > (1ull << 24)) {
        std::fprintf(stderr, "%s: --spool-limit takes MiB from 1 to 16777216\n", program);
        return 2;
    }
    o.server.spoolLimit = static_cast<std::uint64_t>(megabytes) << 20;
    bool ok = false;
    const double percent = parser.value(replaceBelow).toDouble(&ok);
    // The negated range test also refuses NaN, since every comparison with NaN is false.
    if (!ok || !(percent >= 1 && percent <= 100)) {
        std::fprintf(stderr, "%s: --replace-below takes a percentage from 1 to 100\n", program);
        return 2;
    }
    o.server.batteryHealth.replaceBelowPercent = percent;
    // ok is reused from the percentage. Hours become minutes, so the default 10 gives 600.
    const int shift = parser.value(shiftHours).toInt(&ok);
    if (!ok || shift < 1 || shift > 24) {
        std::fprintf(stderr, "%s: --shift-hours takes hours from 1 to 24\n", program);
        return 2;
    }
    o.server.batteryHealth.shiftMinutes = shift * 60;
    const int late = parser.value(notChargedHours).toInt(&ok);
    // 24 * 365 = 8760, the bound named in the message.
    if (!ok || late < 1 || late > 24 * 365) {
        std::fprintf(stderr, "%s: --not-charged-hours takes hours from 1 to 8760\n", program);
        return 2;
    }
    o.server.notChargedHours = late;
    return -1;
}

// Only for a config action: readCommandLine calls it only when action is not Run. Every action
// other than write or print reaches the dead-letter replay.
int runConfigAction(const CommandLine& o)
{
    const auto result = o.action == CommandLine::Action::WriteConfig ? writeConfigCommand(o.server.dir, o.configEdits)
                        : o.action == CommandLine::Action::PrintConfig
                            ? printConfigCommand(o.server.dir)
                            : replayDeadLettersCommand(o.server.dir, DeadLetterPathOf(o.server), o.server.dbHosts);
    // The command's normal output is written first, then its complaints.
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    return result.exitCode;
}

int readCommandLine(int argc, char** argv, const char* program, CommandLine& out)
{
    // Decoded with the local 8-bit encoding. argv[0] is kept, because QCommandLineParser treats
    // the first argument as the program's name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A code of 0 or more means --help was answered or an error was told; it becomes the exit code
    // at once.
    if (const int rc = parseCommandLine(arguments, program, out); rc >= 0)
        return rc;
    if (out.action != CommandLine::Action::Run)
        return runConfigAction(out);
    return -1;
}

}  // namespace qel
