/*
 * Drives StationSim, which plays stations answering the server's framed datagrams for their
 * workers: test frames built with buildServerFrame go into onDatagram, and replies come out
 * through an Outbox and trace lines through a TraceOut. The cut helper parses the sent bytes as
 * the server's framer would, checking the CRC, so tests assert on class, FabNum, TabNum and
 * little-endian payload words. Fixture makes three stations with two workers each and a life
 * config with no waiting, so each poll moves a cell one phase; several tests rely on the order of
 * datagrams and their times. Station setup and host file parsing are tested here as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/crc16.h"
#include "qel-stations/station_setup.h"
#include "qel-stations/station_sim.h"

using namespace qel::sim;

namespace {

struct Sent {
    // The index passed to send, counting from 0, not the station number.
    int station;
    std::vector<std::uint8_t> bytes;
};

class CollectingOutbox final : public Outbox {
public:
    std::vector<Sent> sent;
    void send(int si, const std::uint8_t* data, std::size_t length) override
    {
        sent.push_back({si, std::vector<std::uint8_t>(data, data + length)});
    }
};

class CollectingTrace final : public TraceOut {
public:
    std::vector<std::string> lines;
    void line(const char* text) override { lines.emplace_back(text); }
};

// A frame as the server's framer would see it: after 0xFF 0xF7, bit 7 of byte 0 clear.
struct StationFrame {
    // Taken from header byte 1.
    std::uint8_t cls = 0;
    std::uint64_t fab = 0;
    std::string tab;
    // The bytes after the 22-byte header, without the two CRC bytes.
    std::vector<std::uint8_t> payload;
    bool crcOk = false;
};

// Scans for 0xFF 0xF7 before a byte with bit 7 clear; header byte 20 counts the bytes after the
// 22-byte header including the CRC, so a 7-byte payload has 9 there and the frame takes 2 + 22 + 9
// = 33 bytes.
std::vector<StationFrame> cut(const std::vector<std::uint8_t>& d)
{
    std::vector<StationFrame> out;
    std::size_t i = 0;
    // Stops once fewer bytes remain than a bare header needs; bytes before a valid start are
    // skipped one at a time.
    while (i + 2 + 22 <= d.size()) {
        if (!(d[i] == 0xFF && d[i + 1] == 0xF7 && (d[i + 2] & 0x80) == 0)) {
            ++i;
            continue;
        }
        const std::uint8_t* h = d.data() + i + 2;
        const std::size_t expected = h[20];
        // A frame cut short at the end ends parsing, so only whole frames are returned.
        if (i + 2 + 22 + expected > d.size())
            break;
        StationFrame f;
        f.cls = h[1];
        // The FabNum is little-endian in header bytes 2..9; the loop starts at the high byte and
        // shifts each lower one in.
        for (int k = 7; k >= 0; --k)
            f.fab = (f.fab << 8) | h[2 + k];
        // TabNum is header bytes 10..15, ended early by a zero byte.
        f.tab.assign(reinterpret_cast<const char*>(h + 10), strnlen(reinterpret_cast<const char*>(h + 10), 6));
        f.payload.assign(h + 22, h + 22 + expected - 2);
        // The CRC is run over header, payload and both CRC bytes; the frame counts as correct when
        // that gives 0.
        f.crcOk = qel::crc16(h, 22 + expected) == 0;
        out.push_back(f);
        i += 2 + 22 + expected;
    }
    return out;
}

// Reads a little-endian 16-bit word at k; at() throws when the payload is too short instead of
// reading past it.
std::uint16_t word(const std::vector<std::uint8_t>& p, std::size_t k)
{
    return static_cast<std::uint16_t>(p.at(k) | (p.at(k + 1) << 8));
}

// The payload is the code, 0x80, its own length 7, then p1 and p2 little-endian, so p1 sits at
// bytes 3..4 and p2 at 5..6.
std::vector<std::uint8_t> serverFrame(std::uint8_t cls, const char* tab, std::uint8_t code, std::uint16_t p1,
                                      std::uint16_t p2, std::uint64_t fab = 0)
{
    const std::uint8_t payload[] = {code,
                                    0x80,
                                    7,
                                    static_cast<std::uint8_t>(p1),
                                    static_cast<std::uint8_t>(p1 >> 8),
                                    static_cast<std::uint8_t>(p2),
                                    static_cast<std::uint8_t>(p2 >> 8)};
    std::uint8_t out[64];
    // The 1 shows up as sel=1 in the simulator's trace lines.
    const std::size_t n = buildServerFrame(out, 1, cls, fab, tab, payload, sizeof payload);
    return std::vector<std::uint8_t>(out, out + n);
}

// Three stations on 127.0.0.10.. with two workers each: 001001, 001002, 002001 ...
struct Fixture {
    SimConfig cfg;
    std::vector<StationDef> stations;
    std::vector<WorkerDef> workers;
    CollectingOutbox out;
    CollectingTrace trace;

    // No random start and the same start phase make every cell begin Idle; zero phaseMs and one
    // poll per phase advance a cell on each poll, and verbose turns on the trace lines that tests
    // read.
    Fixture()
    {
        std::string error;
        makeStations(3, "127.0.0.10", 4001, stations, error);
        workers = makeWorkers(stations, 2);
        cfg.randomStart = false;
        cfg.startPhase = Phase::Idle;
        cfg.life.phaseMs = 0;
        cfg.life.phasePolls = 1;
        cfg.life.waitingPolls = 1;
        cfg.life.nspChange = 0.0;
        cfg.verbose = true;
    }

    // si is the station index from 0; now defaults to 0 for tests that do not depend on time.
    void deliver(StationSim& sim, int si, const std::vector<std::uint8_t>& d, std::int64_t now = 0)
    {
        sim.onDatagram(si, d.data(), d.size(), now, out, &trace);
    }
};

}  // namespace

TEST(StationSetup, GeneratedStationsAndWorkers)
{
    Fixture fx;
    ASSERT_EQ(fx.stations.size(), 3u);
    // Stations are numbered from 1 and given consecutive hosts from the first one.
    EXPECT_EQ(fx.stations[0].number, 1);
    EXPECT_EQ(fx.stations[0].host, "127.0.0.10");
    EXPECT_EQ(fx.stations[2].host, "127.0.0.12");
    ASSERT_EQ(fx.workers.size(), 6u);
    // A TabNum is the station number in three digits followed by the worker number in three
    // digits.
    EXPECT_EQ(fx.workers[0].tab, "001001");
    EXPECT_EQ(fx.workers[5].tab, "003002");
    EXPECT_EQ(fx.workers[5].station, 3);
}

// Each line holds number, host and port; comment lines, blank lines, CRLF, tabs and extra words
// are accepted.
TEST(StationSetup, ReadsTheServersHostFileFormat)
{
    const std::string path = testing::TempDir() + "qel_stations_hostab.txt";
    struct Case {
        const char* text;
        bool ok;
        std::size_t count;
    };
    const Case cases[] = {
        {"# room 1\r\n1   127.0.0.21  4101\r\n\r\n  ; spare\r\n2\t127.0.0.22 4102 trailing words\r\n", true, 2},
        {"1 127.0.0.21 4101\n3 127.0.0.23 4103", true, 2},  // a last line without line end is read too
        {"1 127.0.0.21 4101\n2 127.0.0.22\n", false, 0},    // two fields only
        {"1 localhost 4101\n", false, 0},                   // no name lookup
        {"1 127.0.0.21 70000\n", false, 0},
        {"# nothing but comments\n", false, 0},
    };
    for (const Case& c : cases) {
        {
            // Written in binary mode so the CRLF endings reach the parser unchanged.
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(c.text, f);
            std::fclose(f);
        }
        std::vector<StationDef> stations;
        std::string error;
        EXPECT_EQ(readHostFile(path, stations, error), c.ok) << c.text;
        if (c.ok) {
            ASSERT_EQ(stations.size(), c.count);
            EXPECT_EQ(stations[0].number, 1);
            EXPECT_EQ(stations[0].host, "127.0.0.21");
            EXPECT_EQ(stations[0].port, 4101);
        } else {
            // Every failure must come with a message.
            EXPECT_FALSE(error.empty());
        }
    }
    std::remove(path.c_str());
}

TEST(StationSim, AnswersAStatusPollForItsOwnWorkerOnly)
{
    Fixture fx;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    // Index 1 is station 2, which serves worker 002001.
    fx.deliver(sim, 1, serverFrame(0xC1, "002001", 0x92, 0, 0xFFFF));
    ASSERT_EQ(fx.out.sent.size(), 1u);
    EXPECT_EQ(fx.out.sent[0].station, 1);
    const auto frames = cut(fx.out.sent[0].bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].crcOk);
    EXPECT_EQ(frames[0].cls, 0xC1);
    EXPECT_EQ(frames[0].tab, "002001");
    EXPECT_EQ(frames[0].fab, sim.findCell(1, "002001")->fab);
    EXPECT_EQ(frames[0].payload[0], 0x92);
    // Byte 2 of the reply payload holds the payload's own length.
    EXPECT_EQ(frames[0].payload[2], frames[0].payload.size());  // declared length
    EXPECT_EQ(word(frames[0].payload, 11), 0);                  // idle: state 0
    // Word 11 is the state and word 17 the event code; an idle cell reports state 0 and event
    // 0x3000.
    EXPECT_EQ(word(frames[0].payload, 17), 0x3000);

    // Station 1 does not serve station 2's worker, nor a stranger.
    fx.deliver(sim, 0, serverFrame(0xC1, "002001", 0x92, 0, 0xFFFF));
    fx.deliver(sim, 0, serverFrame(0xC1, "zzzzzz", 0x92, 0, 0xFFFF));
    EXPECT_EQ(fx.out.sent.size(), 1u);
    // All three datagrams count as polls, but only one answered; the other two are counted as
    // foreign.
    EXPECT_EQ(sim.counters().polls, 3);
    EXPECT_EQ(sim.counters().answers, 1);
    EXPECT_EQ(sim.counters().foreign, 2);
    ASSERT_EQ(fx.trace.lines.size(), 3u);
    // With verbose on, each received datagram gives one line, p2 printed in decimal.
    EXPECT_EQ(fx.trace.lines[0], "rx st=2 class=C1 code=92 tab=002001 p1=0 p2=65535 sel=1");
}

// Each poll advances the cell one phase through a full charge cycle back to Idle; the payload is
// 43 bytes in some phases and 39 in the others.
TEST(StationSim, CellGoesThroughItsWholeLifeOnePhasePerPoll)
{
    Fixture fx;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    const std::uint16_t kzrBefore = sim.findCell(0, "001001")->kzr;
    struct {
        std::uint16_t state, event;
        std::size_t length;
    } expected[] = {{0x0000, 0x3000, 39}, {0x0002, 0x3502, 43}, {0x0001, 0x3401, 39},
                    {0x0102, 0x3402, 43}, {0x0202, 0x3404, 43}, {0x0000, 0x3000, 39}};
    std::int64_t now = 0;
    for (const auto& e : expected) {
        fx.out.sent.clear();
        // Time moves 1000 ms per poll, which with phaseMs 0 never holds a phase back.
        fx.deliver(sim, 0, serverFrame(0xC1, "001001", 0x92, 0, 0xFFFF), now += 1000);
        ASSERT_EQ(fx.out.sent.size(), 1u);
        const auto f = cut(fx.out.sent[0].bytes).at(0);
        EXPECT_EQ(f.payload.size(), e.length);
        EXPECT_EQ(word(f.payload, 11), e.state);
        EXPECT_EQ(word(f.payload, 17), e.event);
        EXPECT_EQ(word(f.payload, 37), 30000);  // an event younger than ten seconds is "now"
    }
    // One full cycle adds exactly one to kzr.
    EXPECT_EQ(sim.findCell(0, "001001")->kzr, kzrBefore + 1);

    // The charge record of that charge, in the poll class.
    fx.out.sent.clear();
    // Code 0x94 asks for the record of the last charge, which carries the new kzr at word 7.
    fx.deliver(sim, 0, serverFrame(0xC1, "001001", 0x94, 0, 0), now);
    const auto rec = cut(fx.out.sent.at(0).bytes).at(0);
    EXPECT_TRUE(rec.crcOk);
    EXPECT_EQ(rec.cls, 0xC1);
    EXPECT_EQ(rec.payload[0], 0x94);
    EXPECT_EQ(word(rec.payload, 7), kzrBefore + 1);
    EXPECT_EQ(rec.payload[24], 5);
    EXPECT_EQ(sim.counters().records, 1);
}

// A phase ends only when both phaseMs has passed and phasePolls polls have come: two polls are in
// by 2000 but the time is not until 6000, and at 7000 the new phase has just begun.
TEST(StationSim, PhaseWaitsForItsTimeAndItsPolls)
{
    Fixture fx;
    fx.cfg.life.phaseMs = 5000;
    fx.cfg.life.phasePolls = 2;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    const std::int64_t times[] = {1000, 2000, 3000, 6000, 7000};
    const std::uint16_t events[] = {0x3000, 0x3000, 0x3000, 0x3502, 0x3502};
    for (int i = 0; i < 5; ++i) {
        fx.out.sent.clear();
        fx.deliver(sim, 0, serverFrame(0xC1, "001001", 0x92, 0, 0xFFFF), times[i]);
        EXPECT_EQ(word(cut(fx.out.sent.at(0).bytes).at(0).payload, 17), events[i]) << i;
    }
}

TEST(StationSim, ChargeStartFromTheServerStartsCharging)
{
    Fixture fx;
    fx.cfg.startPhase = Phase::Waiting;
    // Long enough that only the server's command can move the cell out of Waiting.
    fx.cfg.life.phaseMs = 60000;  // would wait long on its own
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    // Class 0x79, code 0xA1 with p2 0x0101 addressed to worker 001002.
    fx.deliver(sim, 0, serverFrame(0x79, "001002", 0xA1, 0, 0x0101), 100);
    ASSERT_EQ(fx.out.sent.size(), 1u);
    const auto ack = cut(fx.out.sent[0].bytes).at(0);
    EXPECT_TRUE(ack.crcOk);
    EXPECT_EQ(ack.cls, 0x79);
    EXPECT_EQ(ack.tab, "001002");
    EXPECT_EQ(ack.payload[0], 0xA1);
    // The acknowledgement echoes p1 in word 5 and p2 in word 7.
    EXPECT_EQ(word(ack.payload, 5), 0);
    EXPECT_EQ(word(ack.payload, 7), 0x0101);
    EXPECT_EQ(sim.findCell(0, "001002")->phase, Phase::Charging);
    // Only the addressed cell starts charging; its neighbour stays Waiting.
    EXPECT_EQ(sim.findCell(0, "001001")->phase, Phase::Waiting);
    EXPECT_EQ(fx.trace.lines.at(1), "cmd st=1 class=79 code=A1 p1=0 p2=101 tab=001002 sel=1 p3=0 fab=0 len=7");

    fx.out.sent.clear();
    fx.deliver(sim, 0, serverFrame(0xC1, "001002", 0x92, 0, 0x3401), 200);
    // The next poll reports the charging cell's state, 0x0102.
    EXPECT_EQ(word(cut(fx.out.sent.at(0).bytes).at(0).payload, 11), 0x0102);
}

TEST(StationSim, CommandsAnsweredByTheOwnerOrByEveryStation)
{
    Fixture fx;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    // A command for station 3's worker reaches all stations; only station 3 answers.
    for (int si = 0; si < 3; ++si)
        fx.deliver(sim, si, serverFrame(0x79, "003002", 0xA1, 2, 0x0102));
    // Only the station that owns 003002, index 2, answers; the other two stay silent.
    ASSERT_EQ(fx.out.sent.size(), 1u);
    EXPECT_EQ(fx.out.sent[0].station, 2);
    // A command for nobody in particular: one reply from each station, with the TabNum as sent.
    fx.out.sent.clear();
    // An empty TabNum addresses every station, and each replies with the TabNum as sent.
    for (int si = 0; si < 3; ++si)
        fx.deliver(sim, si, serverFrame(0xC2, "", 0xA1, 0, 0));
    ASSERT_EQ(fx.out.sent.size(), 3u);
    for (int si = 0; si < 3; ++si) {
        const auto f = cut(fx.out.sent[static_cast<std::size_t>(si)].bytes).at(0);
        EXPECT_EQ(fx.out.sent[static_cast<std::size_t>(si)].station, si);
        EXPECT_EQ(f.cls, 0xC2);
        EXPECT_EQ(f.tab, "");
        EXPECT_EQ(f.payload[0], 0xA1);
    }
    // Six commands in total, answered once plus three times.
    EXPECT_EQ(sim.counters().commands, 6);
    EXPECT_EQ(sim.counters().replies, 4);
}

TEST(StationSim, ServiceRepliesAndDataBlocks)
{
    Fixture fx;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    const std::uint64_t fab = sim.findCell(2, "003001")->fab;
    // Class 0x7A addressed by FabNum alone: words 5 and 7 echo P1 and P2.
    fx.deliver(sim, 2, serverFrame(0x7A, "", 0x02, 5, 6, fab));
    // Record in class 0x79; data block on request.
    fx.deliver(sim, 2, serverFrame(0x79, "003001", 0x93, 0, 0));
    fx.deliver(sim, 2, serverFrame(0x79, "003001", 0x9E, 4, 0));
    ASSERT_EQ(fx.out.sent.size(), 3u);

    const auto r7a = cut(fx.out.sent[0].bytes).at(0);
    EXPECT_EQ(r7a.cls, 0x7A);
    EXPECT_EQ(r7a.fab, fab);
    EXPECT_EQ(r7a.tab, "003001");
    EXPECT_EQ(word(r7a.payload, 5), 5);
    EXPECT_EQ(word(r7a.payload, 7), 6);

    const auto rec = cut(fx.out.sent[1].bytes).at(0);
    EXPECT_EQ(rec.cls, 0x79);
    EXPECT_EQ(rec.payload[0], 0x93);
    EXPECT_GE(rec.payload.size(), 37u);  // the server forwards bytes 5 to 36

    const auto block = cut(fx.out.sent[2].bytes).at(0);
    EXPECT_EQ(block.cls, 0x79);
    EXPECT_EQ(block.payload[0], 0x9E);
    ASSERT_EQ(block.payload.size(), 53u);
    // Index 2 is station 3, and the first value of the data block is that number.
    EXPECT_EQ(word(block.payload, 5), 3);  // first value: the station number
}

// Each fault is set to probability 1 through a pointer to member, on a fresh fixture per case so
// faults never combine.
TEST(StationSim, FaultsOnPurpose)
{
    struct Case {
        const char* name;
        double SimConfig::*field;
    };
    const Case cases[] = {{"bad-crc", &SimConfig::faultBadCrc},
                          {"unknown-tab", &SimConfig::faultUnknownTab},
                          {"split", &SimConfig::faultSplit},
                          {"double", &SimConfig::faultDouble},
                          {"loss", &SimConfig::loss}};
    for (const Case& c : cases) {
        Fixture fx;
        fx.cfg.*(c.field) = 1.0;
        StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
        fx.deliver(sim, 0, serverFrame(0xC1, "001001", 0x92, 0, 0xFFFF));
        const std::string name = c.name;
        // A lost reply sends nothing and counts only as lost, not as a fault.
        if (name == "loss") {
            EXPECT_TRUE(fx.out.sent.empty());
            EXPECT_EQ(sim.counters().lost, 1);
            continue;
        }
        EXPECT_EQ(sim.counters().faults, 1) << name;
        // Joins all datagrams before parsing, since a split frame is whole only across two sends.
        std::vector<std::uint8_t> all;
        for (const Sent& s : fx.out.sent)
            all.insert(all.end(), s.bytes.begin(), s.bytes.end());
        const auto frames = cut(all);
        if (name == "bad-crc") {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_FALSE(frames[0].crcOk);
        } else if (name == "unknown-tab") {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(frames[0].crcOk);
            EXPECT_EQ(frames[0].tab, sim.unknownTab());
            // The unknown TabNum is the first free candidate name.
            EXPECT_EQ(frames[0].tab, "X00000");
        } else if (name == "split") {
            ASSERT_EQ(fx.out.sent.size(), 2u);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(frames[0].crcOk);
        } else {
            ASSERT_EQ(fx.out.sent.size(), 1u);
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_TRUE(frames[0].crcOk && frames[1].crcOk);
            EXPECT_EQ(frames[0].payload[0], 0x92);
        }
    }
}

TEST(StationSim, SilentWorkersNeverAnswer)
{
    Fixture fx;
    fx.cfg.silent = {"001002"};
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    fx.deliver(sim, 0, serverFrame(0xC1, "001002", 0x92, 0, 0xFFFF));
    fx.deliver(sim, 0, serverFrame(0xC1, "001002", 0x94, 0, 0));
    fx.deliver(sim, 0, serverFrame(0x79, "001002", 0xA1, 0, 0x0101));
    fx.deliver(sim, 0, serverFrame(0xC1, "001001", 0x92, 0, 0xFFFF));
    ASSERT_EQ(fx.out.sent.size(), 1u);
    EXPECT_EQ(cut(fx.out.sent[0].bytes).at(0).tab, "001001");
    // Each of the three requests to the silent worker, poll, record and command, is counted and
    // left unanswered.
    EXPECT_EQ(sim.counters().silent, 3);
}

TEST(StationSim, WorkersOfUnlistedStationsAreNotPlayed)
{
    Fixture fx;
    // Station 7 is not among the three stations, so this worker is not placed.
    fx.workers.push_back({"777001", 7});
    // A real worker named X00000 takes that name, so the unknown TabNum moves on to X00001.
    fx.workers.push_back({"X00000", 2});  // takes the first unknown-TabNum candidate
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    // Six workers plus X00000 on station 2 make seven cells.
    EXPECT_EQ(sim.cellCount(), 7);
    EXPECT_EQ(sim.unplaced(), 1);
    EXPECT_STREQ(sim.unknownTab(), "X00001");
}

// Gaps are measured between consecutive datagrams across all stations: 0, 96, 107, 106 and 96 ms,
// so the maximum is 107 and only 107 counts as late, while 106 is in time.
TEST(StationSim, GapsBetweenTheServersDatagramsAndVisitsPerCell)
{
    Fixture fx;
    StationSim sim(fx.cfg, fx.stations, fx.workers, 0);
    const auto poll = [](const char* tab) { return serverFrame(0xC1, tab, 0x92, 0, 0xFFFF); };
    fx.deliver(sim, 0, poll("001001"), 1000);
    fx.deliver(sim, 1, poll("002001"), 1000);
    fx.deliver(sim, 0, poll("001002"), 1096);
    fx.deliver(sim, 1, poll("002002"), 1203);  // 107 ms: late
    fx.deliver(sim, 0, poll("001001"), 1309);  // 106 ms: in time
    // Adds a gap but visits no cell.
    fx.deliver(sim, 0, poll("999999"), 1405);  // no such cell here
    EXPECT_EQ(sim.counters().maxGapMs, 107);
    EXPECT_EQ(sim.counters().lateGaps, 1);
    EXPECT_NE(StationSim::summary(sim.counters()).find(" maxgap=107ms lategaps=1"), std::string::npos);
    // Visits: 001001 twice, 002001, 001002 and 002002 once each, and the other two cells none.
    EXPECT_EQ(sim.coverage(), "cells=6 visited=4 minvisits=0 maxvisits=2");
}
