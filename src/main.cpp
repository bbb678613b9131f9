// qel-server: the polling and recording server of the charging stations, with the
// operator's windows (ui/run_desktop.h). With --headless it runs without them, as the
// headless program qel-serverd does, but with the window libraries loaded.
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/headless.h"
#include "ui/run_desktop.h"

namespace {

bool haveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    qel::CommandLine o;
    if (const int rc = qel::readCommandLine(argc, argv, "qel-server", o); rc >= 0)
        return rc;
    if (o.headless)
        return qel::runHeadless(argc, argv, o.server);
    if (!haveDisplay()) {
        std::fprintf(stderr, "qel-server: no display for the windows; start it with --headless to run without them\n");
        return 2;
    }
    return qel::runDesktop(argc, argv, o.server);
}
