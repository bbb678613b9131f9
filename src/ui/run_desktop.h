#pragma once
// The desktop mode's entry, apart from the windows themselves, so that the executable
// needs no widget headers to start it.

namespace qel {

struct ServerOptions;

// Runs the server with its windows until it ends; returns the process's exit code.
int runDesktop(int argc, char** argv, const ServerOptions& options);

}  // namespace qel
