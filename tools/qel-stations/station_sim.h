#pragma once
// The simulated stations without their sockets: each received server frame goes in, the
// station's answers come out through an outbox, counters and trace lines on the side. The
// program around it owns the sockets, the delay queue and the clock.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cell_life.h"
#include "station_wire.h"

namespace qel::sim {

constexpr int kMaxStations = 100;
constexpr int kMaxCells = 6000;

struct StationDef {
    int number = 0;
    std::string host;  // dotted IPv4 text
    int port = 0;
};

struct WorkerDef {
    std::string tab;  // personnel number, up to six bytes used
    int station = 0;  // ST
};

struct SimConfig {
    LifeConfig life;
    double loss = 0.0;             // share of polls and record requests left unanswered
    double faultBadCrc = 0.0;      // share of answers sent with a broken CRC
    double faultUnknownTab = 0.0;  // share of status answers naming a TabNum nobody has
    double faultSplit = 0.0;       // share of answers split over two datagrams
    double faultDouble = 0.0;      // share of status answers sent as two frames in one datagram
    std::uint32_t seed = 1;
    bool randomStart = true;  // cells start in a random phase, part-way through it
    Phase startPhase = Phase::Idle;
    bool verbose = false;             // one line per received frame and per command
    std::vector<std::string> silent;  // TabNums that never answer
};

struct Counters {
    long rx = 0;        // good frames received
    long bad = 0;       // frame starts that did not check
    long polls = 0;     // status polls received
    long answers = 0;   // status messages sent
    long requests = 0;  // record requests received (0x93/0x94 in the poll class)
    long records = 0;   // charge and discharge records sent in the poll class
    long commands = 0;  // commands of classes 0x79, 0x7A, 0xC2 received
    long replies = 0;   // replies to commands and data blocks sent
    long lost = 0;      // polls and record requests left unanswered on purpose
    long silent = 0;    // frames for silent workers, not answered
    long foreign = 0;   // polls and requests for a TabNum this station does not serve
    long faults = 0;    // answers spoiled on purpose
    // The server's sweeps as seen on the wire: the longest quiet time between two datagrams
    // from the server (after the first), and how many such gaps passed 106 ms, a sweep more
    // than 10 ms after its 96 ms tick.
    long maxGapMs = 0;
    long lateGaps = 0;
};

// Where the answers go: one call per datagram, from the station's own socket.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void send(int stationIndex, const std::uint8_t* data, std::size_t length) = 0;
};

// Trace lines (verbose mode); each line without its line end.
class TraceOut {
public:
    virtual ~TraceOut() = default;
    virtual void line(const char* text) = 0;
};

class StationSim {
public:
    // Workers whose ST matches no station are not played (see unplaced()).
    StationSim(const SimConfig& cfg, const std::vector<StationDef>& stations, const std::vector<WorkerDef>& workers,
               std::int64_t nowMs);

    // One datagram that arrived on the socket of station stationIndex.
    void onDatagram(int stationIndex, const std::uint8_t* data, std::size_t length, std::int64_t nowMs, Outbox& out,
                    TraceOut* trace);

    const Counters& counters() const { return counters_; }
    int stationCount() const { return static_cast<int>(stations_.size()); }
    const StationDef& station(int index) const { return stations_[static_cast<std::size_t>(index)]; }
    int cellCount() const { return static_cast<int>(cells_.size()); }
    const Cell& cell(int index) const { return cells_[static_cast<std::size_t>(index)]; }
    // Every cell, for what happens to them before the run (demo history).
    std::vector<Cell>& cells() { return cells_; }
    int unplaced() const { return unplaced_; }

    // The ledger: one line for every charge and discharge record sent, for every status
    // the server records as a change (as it judges one, from what it was sent), and for
    // every gap over 150 ms between two datagrams from the server. Each line starts with
    // its wall-clock time in milliseconds. Meant for runs without faults.
    void setLedger(std::FILE* ledger) { ledger_ = ledger; }
    // The server was restarted: it knows nothing of the cells' statuses any more.
    void forgetServer();
    // The TabNum used for the unknown-TabNum fault: one that no worker has.
    const char* unknownTab() const { return unknownTab_; }
    // The cell of a TabNum at a station, or nullptr.
    Cell* findCell(int stationIndex, const char* tab6);

    // "t=3 polls=120 answers=118 ..." without the line end.
    static std::string summary(const Counters& c);
    // How evenly the server visits the cells: "cells=6000 visited=6000 minvisits=31 maxvisits=32".
    std::string coverage() const;

private:
    void handleFrame(int si, const ServerFrame& f, std::int64_t nowMs, Outbox& out, TraceOut* trace);
    void handlePoll(int si, const ServerFrame& f, Cell* c, std::int64_t nowMs, Outbox& out);
    void handleCommand(int si, const ServerFrame& f, Cell* c, std::int64_t nowMs, Outbox& out);
    void answerStatus(int si, Cell& c, std::int64_t nowMs, Outbox& out);
    void sendFrame(int si, std::uint8_t cls, std::uint64_t fab, const char* tab, const std::uint8_t* payload,
                   std::size_t n, Outbox& out, bool mayFault);
    void reply(int si, std::uint8_t cls, const ServerFrame& f, const Cell* c, Outbox& out);
    bool knownAnywhere(const char* tab6) const;
    std::uint64_t stationFab(int si) const;
    void fillDataBlock(int si, const Cell* c, std::uint8_t data[48]) const;

    SimConfig cfg_;
    Rng rng_;
    std::vector<StationDef> stations_;
    std::vector<Cell> cells_;               // grouped by station, in worker order
    std::vector<int> firstCell_, endCell_;  // per station index
    int unplaced_ = 0;
    struct ServerView {
        int event = 0, nsp1 = 0, nsp2 = 0;
    };
    std::vector<ServerView> seen_;  // per cell: the status the server compares with
    std::FILE* ledger_ = nullptr;
    void ledger(const char* format, ...);
    char unknownTab_[7] = {};
    Counters counters_;
    std::int64_t lastDatagramMs_ = -1;
    // Scratch buffers: nothing is allocated per frame.
    std::uint8_t payload_[kMaxPayload];
    std::uint8_t frame_[2 * kMaxStationFrame];
    char line_[512];
};

}  // namespace qel::sim
