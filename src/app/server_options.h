#pragma once
// What the command line gives the server: its files, its ports, its neighbours.
#include <cstdint>
#include <string>

#include <vector>

#include "db/recorder_link.h"
#include "health/battery_health.h"

namespace qel {

struct ServerOptions {
    std::string dir;                       // where hostab.txt and ddport.sbp are read
    std::string logPath = "svreport.txt";  // relative to the working directory
    std::uint16_t stationPort = 4001;
    std::uint16_t monitorPort = 4010;
    std::uint16_t monitorPeerPort = 4011;
    std::string executablePath;  // for the single-instance check
    // The other program of the same installation (qel-server beside qel-serverd and the
    // other way round): one of them running counts as another instance too.
    std::string siblingExecutablePath;
    std::string shutdownCommand;  // started at the end of a desktop session
    bool singleInstanceCheck = true;
    std::string metricsFile;  // rewritten every 10 s when given
    std::string spoolPath;    // the recorder's spool; empty: qel-spool.bin beside the log file
    std::uint64_t spoolLimit = 1ull << 30;
    std::uint16_t httpPort = 0;             // the HTTP status endpoint; 0: none
    std::string httpAddress = "127.0.0.1";  // where it listens
    HealthOptions batteryHealth;            // the batteries' replacement threshold and shift
    int notChargedHours = 16;               // a lamp with no completed charge for longer is listed
    // Only the cells of the stations in hostab.txt are taken from WORKER: several lamp
    // rooms share one database, and each server keeps to its own room.
    bool ownStationsOnly = false;
    // --db-hosts: the database's hosts in the order they are tried, after (or in place of,
    // see OrderDbHosts) the configuration's host; empty: that host alone.
    std::vector<DbHost> dbHosts;
};

// Where the recorder keeps the statements the database refused: qel-dead-letters.txt
// beside the spool.
std::string DeadLetterPathOf(const ServerOptions& options);

}  // namespace qel
