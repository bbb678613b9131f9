#pragma once
// What the protocol side needs of the station table: an entry by slot, the slot of a
// station number. The table itself (reading hostab.txt, address lookups) is the network's.
#include <cstdint>

namespace qel {

struct StationEntry {
    std::int32_t station = 0;   // station number, first field of the line
    char host[64] = {};         // dotted IPv4 text, at most 63 characters + NUL
    std::int32_t port = 0;      // UDP port
    std::uint32_t address = 0;  // numeric IPv4, network byte order; set by each send to the entry
};

class StationLookup {
public:
    virtual ~StationLookup() = default;
    // Lowest valid slot with this station number, or -1.
    virtual int FindSlotByStation(int station) const = 0;
    // slot must be 0..99.
    virtual StationEntry& entry(int slot) = 0;
    virtual const StationEntry& entry(int slot) const = 0;
    // Station number of a slot, 0 outside the table.
    virtual int stationOfSlot(int slot) const = 0;
};

}  // namespace qel
