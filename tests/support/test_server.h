#pragma once
// The whole server object in a test: its files in a temporary folder, no fixed port, no
// single-instance check.
#include "app/server.h"
#include "support/devdb.h"
#include "support/temp_dir.h"

namespace qel::test {

inline ServerOptions testServerOptions(const TempDir& dir)
{
    ServerOptions o;
    o.dir = dir.path();
    o.logPath = dir.file("svreport.txt");
    o.stationPort = 0;
    o.monitorPort = 0;
    o.singleInstanceCheck = false;
    return o;
}

}  // namespace qel::test
