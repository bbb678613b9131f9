#pragma once
// What the dispatcher and the poll scheduler need of the worker directory: find a worker
// by personnel number or by station, read its entry. Loading it is the database side's.
#include <cstdint>

namespace qel {

struct WorkerEntry {
    char TABNUM[8] = {};  // at most 7 characters, the rest of the field NUL
    std::int32_t ST = 0, UCH = 0, BRIG = 0, WTBNUM = 0;
};

class WorkerLookup {
public:
    static constexpr int kSize = 6000;
    static constexpr int kNotFound = -1;

    virtual ~WorkerLookup() = default;
    // The first loaded entry whose TABNUM, taken as six bytes, equals the six key bytes; -1 when none.
    virtual int FindWorkerByTabNum(const std::uint8_t* key6) const = 0;
    // The first index i, from <= i <= 5999, whose ST equals key; 6000 when none.
    virtual int FindWorkerBySt(int key, int from) const = 0;
    // i must be 0..5999.
    virtual const WorkerEntry& entry(int i) const = 0;
    // The number of workers of the station that has the most (0 for an empty directory).
    virtual int busiestStationWorkers() const = 0;
};

}  // namespace qel
