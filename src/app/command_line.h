#pragma once
// The command line both programs take (the desktop one with its windows, the headless
// service): the server's options, --write-config and --print-config with the record's
// fields. Read before any application object exists, so that --help and option errors
// work without a display.
#include <QStringList>

#include "app/config_command.h"
#include "app/server.h"

namespace qel {

struct CommandLine {
    enum class Action { Run, WriteConfig, PrintConfig, ReplayDeadLetters };
    Action action = Action::Run;
    bool headless = false;  // --headless (the headless program runs so always)
    ServerOptions server;
    ConfigEdits configEdits;  // --write-config: the fields given
};

// Reads arguments (the program's name first) into out. Returns -1 to go on, otherwise the
// exit code: 0 after --help, 2 after an error told on standard error. program names the
// program in the help and in the error lines.
int parseCommandLine(const QStringList& arguments, const char* program, CommandLine& out);

// Runs --write-config, --print-config or --replay-dead-letters; returns the exit code.
int runConfigAction(const CommandLine& commandLine);

// Reads the command line of main() and runs a config action when one is asked for.
// Returns -1 when the server is to run, otherwise the process's exit code.
int readCommandLine(int argc, char** argv, const char* program, CommandLine& out);

}  // namespace qel
