/*
 * Wires the poll scheduler and the monitor channel to shared stations, directory, worker states,
 * links and senders, with recording fakes in place of the database, window and outgoing datagrams.
 * A test lists stations with listStations, loads workers with loadWorkers and feeds datagrams to
 * monitor. It then calls ticks, which runs pollTick and decodes each caught station frame into a
 * SentFrame. Every part shares the rig's one clock, views and settings, so whatever a datagram
 * changes is what the next tick sends.
 */
#pragma once
// The parts the poll scheduler and the monitor channel work with, wired as the server
// wires them, over recording senders and a statement recorder.

#include <cstdint>
#include <string>
#include <vector>

#include "common/inet.h"
#include "common/live_settings.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "network/monitor_channel.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol/senders.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"
#include "support/temp_dir.h"

namespace qel::test {

// A station frame as the recording sender caught it.
struct SentFrame {
    // Taken from the destination address, so station n from listStations shows as n % 256.
    int station = 0;  // last byte of 127.0.0.x
    int byte0 = 0;
    int cls = 0;
    // Up to six bytes from offset 14, ending at the first zero.
    std::string tabNum;
    int code = 0;
    int p1 = 0, p2 = 0;
};

// Discards whatever station bytes the endpoints pass on, so no station input is ever framed.
class NullBytes final : public StationBytes {
public:
    void feed(int, const std::uint8_t*, std::size_t) override {}
};

struct SchedulerRig {
    FakeClock clock;
    RecordingLines lines;
    ScriptedBoxes boxes;
    Views views;
    TraceFlags flags;
    LiveSettings settings;
    RecordingLog log;
    RecordingErrors errors;
    // Built with the error recorder, so statement failures land in errors.
    StatementRecorder db{&errors};
    TempDir dir;
    // Members are built in declaration order, and later ones take earlier ones by reference.
    // Moving one above a member it uses would hand it an unbuilt object.
    StationTable stations{dir.path(), views};
    WorkerDirectory directory;
    WorkerStates states;
    RecordWriters writers{db, clock};
    RecordingSender stationOut, monitorOut;
    FrameWriter writer{stations, stationOut};
    CommandSender sender{writer};
    Notifier notifier{monitorOut, clock};
    NullBytes framers;
    UdpEndpoints endpoints{stations, framers, views, flags, config()};
    int pollCycleRequest = 0;
    StationLinks links{clock};
    PollScheduler scheduler{PollSchedulerParts{sender, notifier, directory, states, stations, links, writers, endpoints,
                                               log, settings, views, clock, pollCycleRequest}};
    MonitorChannel monitor{endpoints, sender, views};

    // Static because endpoints is built from it during member initialisation, before the
    // constructor body runs.
    static EndpointConfig config()
    {
        EndpointConfig c;
        c.stationPort = 0;
        c.monitorPort = 0;
        return c;
    }

    SchedulerRig()
    {
        // Service lines and message boxes go to the recorders that the tests read.
        views.serviceList = &lines;
        views.boxes = &boxes;
        settings.autoCharge = false;
        states.resetForServiceWindow();
        writer.setLinks(&links);
    }

    // Stations listed in hostab.txt at 127.0.0.<station>, port 5000.
    void listStations(const std::vector<int>& numbers)
    {
        std::string text;
        for (int n : numbers)
            text += std::to_string(n) + " 127.0.0." + std::to_string(n % 256) + " 5000\r\n";
        writeFileBytes(dir.file("hostab.txt"), text);
        stations.ReadHostTable();
    }

    // Workers in directory order: {TABNUM, ST}.
    void loadWorkers(const std::vector<std::pair<std::string, int>>& workers)
    {
        std::vector<SqlRow> rows;
        int id = 1;
        for (const auto& [tab, st] : workers)
            rows.push_back({std::to_string(id++), tab, std::to_string(st), "1", "2", "3"});
        // The directory load's query is answered with these rows.
        db.scriptRows("SELECT DATA_ID", rows);
        directory.ClearWorkerDirectory();
        directory.GetWorkTABAL(db);
        // Drops what the load recorded, so a test sees only its own statements.
        db.clear();
    }

    std::vector<SentFrame> frames() const
    {
        std::vector<SentFrame> out;
        for (const auto& d : stationOut.sent) {
            SentFrame f;
            // The address is held in network order; ntohl puts the last octet of 127.0.0.x in the
            // low byte.
            f.station = static_cast<int>(ntohl(d.address) & 0xFF);
            const auto& b = d.bytes;
            f.byte0 = b[4];
            f.cls = b[5];
            for (int i = 14; i < 20 && b[static_cast<std::size_t>(i)]; ++i)
                f.tabNum += static_cast<char>(b[static_cast<std::size_t>(i)]);
            f.code = b[26];
            // Parameters are little-endian 16-bit: bytes 29 and 30 hold P1, bytes 31 and 32 hold
            // P2.
            f.p1 = b[29] | b[30] << 8;
            f.p2 = b[31] | b[32] << 8;
            out.push_back(f);
        }
        return out;
    }

    // Runs n ticks, returning the frames they sent.
    std::vector<SentFrame> ticks(int n = 1)
    {
        // Cleared first, so only the frames from these ticks come back.
        stationOut.sent.clear();
        for (int i = 0; i < n; ++i)
            scheduler.pollTick();
        return frames();
    }
};

}  // namespace qel::test
