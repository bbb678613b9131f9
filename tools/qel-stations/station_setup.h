#pragma once
// Where the simulated stations come from: the server's own host file or a count, and the
// workers from the WORKER table or a generated list.
#include <cstdint>
#include <string>
#include <vector>

#include "station_sim.h"

namespace qel::sim {

// Reads a host file in the server's format (station number, host, port; lines starting with
// '#' or ';' are comments; empty lines skipped). On a malformed line returns false and names
// the line in error.
bool readHostFile(const std::string& path, std::vector<StationDef>& out, std::string& error);

// Stations 1..count on consecutive loopback addresses from base on (station 1 at base).
bool makeStations(int count, const std::string& baseAddress, int port, std::vector<StationDef>& out,
                  std::string& error);

// perStation workers for every station, personnel numbers "%03d%03d" of station and index.
std::vector<WorkerDef> makeWorkers(const std::vector<StationDef>& stations, int perStation);

struct DbOptions {
    std::string host = "localhost";
    unsigned port = 0;
    std::string socket;
    std::string user = "root";
    std::string password;
    std::string name = "qelbase";
};

// SELECT TABNUM, ST FROM WORKER.
bool loadWorkers(const DbOptions& db, std::vector<WorkerDef>& out, std::string& error);

// Writes the stations as a host file the server can read.
bool writeHostFile(const std::string& path, const std::vector<StationDef>& stations, std::string& error);

}  // namespace qel::sim
