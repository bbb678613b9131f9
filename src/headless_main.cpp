// qel-serverd: the polling and recording server without windows, for a service manager or
// a machine without a display. It takes the same options as qel-server (--headless is
// implied) and links neither the widget nor the GUI library, so none is mapped.
#include "app/command_line.h"
#include "app/headless.h"

int main(int argc, char** argv)
{
    qel::CommandLine o;
    if (const int rc = qel::readCommandLine(argc, argv, "qel-serverd", o); rc >= 0)
        return rc;
    return qel::runHeadless(argc, argv, o.server);
}
