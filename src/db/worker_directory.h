#pragma once
// The worker directory: the in-memory copy of the WORKER table. The position of an entry
// (the worker index, 0..5999) is the key under which the worker state records and the
// poll scheduler keep their per-cell state. Loaded at start-up and on "Обновить".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/worker_lookup.h"

namespace qel {

class SqlConnection;

class WorkerDirectory : public WorkerLookup {
public:
    WorkerDirectory();
    ~WorkerDirectory();
    WorkerDirectory(const WorkerDirectory&) = delete;
    WorkerDirectory& operator=(const WorkerDirectory&) = delete;

    // Empties all 6000 entries; the counts stay until the next load.
    void ClearWorkerDirectory();

    static constexpr const char* kQuery = "SELECT DATA_ID, TABNUM , ST, UCH, BRIG, WTBNUM   FROM WORKER;";
    static constexpr const char* kLabel = "GetWorkTABAL";

    // Reads WORKER into the directory (label "GetWorkTABAL") and returns the number of
    // rows read, 0 when the query failed or there is no connection.
    int GetWorkTABAL(SqlConnection& db);
    // The rows of kQuery into the directory; the number of rows. Rows past 6000 are
    // counted but not stored; entries past the stored rows are left empty. A TABNUM
    // longer than 7 characters keeps its first 7 (lookups use the first 6 anyway).
    int LoadRows(const std::vector<std::vector<std::string>>& rows);
    // The same, taking only the rows whose ST, read as the directory reads it, is one of
    // ownStations (the station numbers of this server's host file): the cells of another
    // lamp room are neither stored nor counted in rows read, so they are never polled nor
    // recorded as silent here. otherStationRows() counts the rows passed over. The rows
    // taken keep their order.
    int LoadOwnRows(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& ownStations);

    // The first of the first count() entries whose TABNUM, taken as six bytes (padded
    // with NULs), equals the six key bytes; -1 when none does. Answered from an index
    // rebuilt at every load, with exactly the answers of the linear walk.
    int FindWorkerByTabNum(const std::uint8_t* key6) const override;
    // The same answer by walking the entries; kept for the tests and the benchmark.
    int FindWorkerByTabNumLinear(const std::uint8_t* key6) const;

    // The first index i, from <= i <= 5999, whose ST equals key; 6000 when none (also
    // when from is 6000 or more). Searches all 6000 entries, filled or not.
    int FindWorkerBySt(int key, int from) const override;

    // The station number 1..100 with the most workers, and their number (0 and 0 for an
    // empty directory; the lowest station number of a tie). A poll cycle needs at least
    // that many sweeps to visit every worker.
    int busiestStation() const { return busiestStation_; }
    int busiestStationWorkers() const override { return busiestStationWorkers_; }

    // i must be 0..5999.
    const WorkerEntry& entry(int i) const override;
    int count() const { return count_; }        // entries filled by the last load, at most 6000
    int rowsRead() const { return rowsRead_; }  // rows of the last load, stored or not
    // Rows of the last load whose station is not one of this server's (LoadOwnRows); 0
    // after a load of every row.
    int otherStationRows() const { return otherStationRows_; }

private:
    struct Tables;
    void rebuildIndex();
    void countStations();
    int load(const std::vector<std::vector<std::string>>& rows, const std::vector<int>* ownStations);

    std::unique_ptr<Tables> t_;
    int count_ = 0;
    int rowsRead_ = 0;
    int otherStationRows_ = 0;
    int busiestStation_ = 0;
    int busiestStationWorkers_ = 0;
};

}  // namespace qel
