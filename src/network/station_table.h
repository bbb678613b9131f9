#pragma once
// The station table: up to 100 stations, read from hostab.txt, mapping a station
// number to its address and port, and a sender's address back to a station slot.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/station_lookup.h"

namespace qel {

struct Views;

// What the last reading of the host file found worth telling the operator.
struct HostReadReport {
    int stored = 0;       // entries read (at most 100)
    int refusedLine = 0;  // line of the file (1-based) that stopped the reading; 0: none
    std::string reason;   // why that line was refused
    int badHostLine = 0;  // first line whose host text is no IPv4 address; 0: none
    std::string badHost;  // that host text, printable ASCII ('?' for other bytes)
    int badHosts = 0;     // lines with such a host text
    // What the reading passes over without stopping, each told once per reading: the
    // first line of its kind (0: none), its value, and how many lines there were.
    int unterminatedLine = 0;                                 // a last line without a line end: not parsed
    int droppedLine = 0, dropped = 0;                         // entry lines past the 100th: parsed, not stored
    int badStationLine = 0, badStation = 0, badStations = 0;  // station numbers outside 1..100
    int badPortLine = 0, badPort = 0, badPorts = 0;           // ports outside 1..65535
    int duplicateLine = 0, duplicateStation = 0, duplicateOf = 0, duplicates = 0;  // a station number again
};

class StationTable : public StationLookup {
public:
    static constexpr int kSlots = 100;

    // dir: the directory that holds hostab.txt (the executable's directory, or --dir).
    StationTable(std::string dir, Views& views);

    // Reads <dir>/hostab.txt. 0: read to its end; -1: no file (message box raised);
    // n > 0: a malformed or overlong line stopped the reading at entry n (1-based).
    // Anything under that name that is not a regular file (a FIFO, a directory) counts
    // as no file, and nothing waits on it. A refused line, a host text that is no IPv4
    // address, or a reading without a single station is told once per reading in the
    // service list.
    int ReadHostTable();
    // The reading itself, from an open file: what ReadHostTable does once it has one.
    // Tells nothing; lastReport() says what was found.
    int ReadHostStream(std::FILE* file);
    const HostReadReport& lastReport() const { return report_; }
    // "%d   %s:%d" of the slot into out; 0, or 1 for a slot outside the table.
    int FormatStationEntry(int slot, std::string& out) const;
    // Lowest valid slot with this station number, or -1.
    int FindSlotByStation(int station) const override;
    // Lowest valid slot whose numeric address equals the sender's (network byte order), or -1.
    int FindSlotByAddress(std::uint32_t addressNetOrder) const;

    int count() const { return count_; }
    // Sets the number of valid entries (clamped to 0..100); for filling the table by hand.
    void setCount(int n) { count_ = n < 0 ? 0 : (n > kSlots ? kSlots : n); }
    StationEntry& entry(int slot) override { return entries_[static_cast<std::size_t>(slot)]; }
    const StationEntry& entry(int slot) const override { return entries_[static_cast<std::size_t>(slot)]; }
    // Station number of a slot, 0 outside the table.
    int stationOfSlot(int slot) const override;

    const std::string& directory() const { return dir_; }
    std::string hostFilePath() const;
    void setDirectory(std::string dir) { dir_ = std::move(dir); }

private:
    void tell(const std::string& line);
    void tellReport(int result);
    void noteOddities(int n, int line, const int (&entryLines)[kSlots]);

    std::string dir_;
    Views& views_;
    HostReadReport report_;
    std::array<StationEntry, kSlots> entries_{};
    int count_ = 0;
};

}  // namespace qel
