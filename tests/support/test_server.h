#pragma once
// The whole server object in a test: its files in a temporary folder, no fixed port, no
// single-instance check; and the configuration dialog's database fields set to the
// private database of the db and e2e tests.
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

inline void useDevDb(LiveSettings& s)
{
    s.dbHost = devDbEnv().host;
    s.dbUser = devDbEnv().user;
    s.dbPassword = devDbEnv().password;
}

}  // namespace qel::test
