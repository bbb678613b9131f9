// Monitor datagrams into the monitor handler, each batch followed by one poll tick. What
// the tick sends is checked against a model of the monitor channel and the table of
// monitor commands: a pending command goes, exactly as the table says, once to every
// station numbered 1 to 100 and nothing else goes in that tick; without one the tick
// sends only status polls, record requests or automatic charge starts, never more than
// one per station.
//
// Input: byte 0 sets the switches (bit 0 polling on, bit 1 automatic charge, bit 2 monitor trace,
// bit 3 poll trace, bit 4 trace with host, bit 5 service window shown); then chunks led
// by one byte op:
//   op 0x00..0x7F  a whole 204-byte record follows (fewer at the end of the input)
//   op 0x80..0xEF  a datagram of any length: length byte, then the bytes
//   op 0xF0..0xFF  a poll tick
// The input always ends with a tick; at most 40 ticks are run.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>

#include "common/live_settings.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "fuzz_support.h"
#include "network/monitor_channel.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol/notifier.h"
#include "protocol/senders.h"

using namespace qel;
using namespace qel::fuzz;

namespace {

constexpr int kRecord = 204;
constexpr int kMaxTicks = 40;  // well before sweep 57, where the monitor socket is opened afresh

// Station entries: numbers 1..3, 100, 101 (never reached by "all"), and 2 again.
const int kStations[] = {1, 2, 3, 100, 101, 2};

// The monitor commands as the operator's manual lists them: pending code, selector from
// the monitor (else 1), class, code, layout and fixed parameters.
enum class Layout { Short, ShortMonitor, Three, ThreeP1, Block16, Block48 };
struct Row {
    int pending;
    bool monitorSelector;
    int cls, code;
    Layout layout;
    int p1, p2;
};
constexpr Row kTable[] = {
    {1, false, 0x79, 0xA1, Layout::Short, 0, 7},          {2, false, 0x79, 0xA1, Layout::Short, 0, 0x0101},
    {4, false, 0x79, 0xA1, Layout::Short, 2, 0x0102},     {10, false, 0x79, 0xA1, Layout::Short, 0, 10},
    {20, false, 0x79, 0xA1, Layout::Short, 0, 20},        {30, false, 0x79, 0xA0, Layout::Short, 1, 2},
    {0x101, true, 0x7A, 0x01, Layout::Short, 0, 0},       {0x102, true, 0x7A, 0x02, Layout::ShortMonitor, 0, 0},
    {0x83, true, 0x7A, 0x83, Layout::ShortMonitor, 0, 0}, {0xA3, false, 0x79, 0xA3, Layout::Three, 0, 0},
    {0xA6, false, 0x79, 0xA6, Layout::Three, 0, 0},       {0x9E, false, 0x79, 0x9E, Layout::ThreeP1, 0, 0},
    {0x93, false, 0x79, 0x93, Layout::Short, 0, 0},       {0x94, false, 0x79, 0x94, Layout::Short, 0, 0},
    {0xA09C, true, 0x7A, 0x9C, Layout::Block16, 0, 0},    {0xA09F, false, 0x79, 0x9F, Layout::Block48, 0, 0},
};

std::int32_t le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// What the monitor channel should hold after each datagram.
struct Model {
    int pending = 0;
    int P1 = 0, P2 = 0, P3 = 0, P0 = 0, selector = 0;  // 0 before any 0x101 / 0x102
    std::uint8_t data[48] = {};
    char tab[7] = {};
    std::uint8_t fab[8] = {};

    void datagram(const std::uint8_t* d, int length)
    {
        if (length != kRecord)
            return;
        P1 = P2 = P3 = 0;
        if (le32(d) != 0xA5B7)
            return;
        const int code = le32(d + 28);
        switch (code) {
        case 1:
        case 2:
        case 4:
        case 10:
        case 11:
        case 20:
        case 30:
            pending = code;
            break;
        case 0x93:
        case 0x94:
        case 0x9E:
        case 0xA3:
        case 0xA6:
        case 0x83:
            pending = code;
            P1 = le32(d + 32), P2 = le32(d + 36), P3 = le32(d + 40);
            break;
        case 0x101:
            pending = code;
            selector = le32(d + 20);
            break;
        case 0x102:
            pending = code;
            selector = le32(d + 20);
            P1 = le32(d + 32), P2 = le32(d + 36), P3 = le32(d + 40);
            break;
        case 0xA09C:
            pending = code;
            P0 = le32(d + 32);
            for (int i = 0; i < 16; ++i)
                data[i] = d[68 + 4 * i];
            break;
        case 0xB09F:
            pending = 0xA09F;
            P0 = le32(d + 32);
            for (int i = 0; i < 24; ++i) {
                data[2 * i] = d[68 + 4 * i];
                data[2 * i + 1] = d[69 + 4 * i];
            }
            break;
        default:
            break;
        }
        std::memcpy(tab, d + 4, 6);
        tab[6] = 0;
        std::memcpy(fab, d + 12, 8);
    }

    // The frame the pending command makes; 0 when it makes none.
    std::size_t frame(std::uint8_t* out) const
    {
        for (const Row& r : kTable) {
            if (r.pending != pending)
                continue;
            std::uint8_t p[64] = {};
            int n = 7;
            const auto put16 = [&](int at, int v) {
                p[at] = static_cast<std::uint8_t>(v);
                p[at + 1] = static_cast<std::uint8_t>(v >> 8);
            };
            p[0] = static_cast<std::uint8_t>(r.code);
            p[1] = 0x80;
            switch (r.layout) {
            case Layout::Short:
                put16(3, r.p1), put16(5, r.p2);
                break;
            case Layout::ShortMonitor:
                put16(3, P1), put16(5, P2);
                break;
            case Layout::Three:
                n = 9, put16(3, P1), put16(5, P2), put16(7, P3);
                break;
            case Layout::ThreeP1:
                n = 9, put16(3, P1);
                break;
            case Layout::Block16:
                n = 21, put16(3, P0), std::memcpy(p + 5, data, 16);
                break;
            case Layout::Block48:
                n = 53, put16(3, P0), std::memcpy(p + 5, data, 48);
                break;
            }
            p[2] = static_cast<std::uint8_t>(n);
            char t[7];
            setTabNumText(t, tab);
            const int nibble = r.monitorSelector ? (selector & 0x0F) : 1;
            return EncodeFrame(out, static_cast<std::uint8_t>(0x80 | nibble), r.cls, fab, t, p, n);
        }
        return 0;
    }
};

class Recording final : public DatagramSender {
public:
    struct Datagram {
        std::uint32_t address;
        std::uint16_t port;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Datagram> sent;
    void sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t length) override
    {
        sent.push_back({address, port, std::vector<std::uint8_t>(data, data + length)});
    }
};

class NullBytes final : public StationBytes {
public:
    void feed(int, const std::uint8_t*, std::size_t) override {}
};

class NullLog final : public EventLog {
public:
    void WriteLog(std::string_view) override {}
};

// Workers of stations 1..3, 100, 101 and of none, three at station 1.
const char* const kWorkers[][2] = {{"001aaa", "1"}, {"002aaa", "1"},   {"003aaa", "1"},   {"004bbb", "2"},
                                   {"005ccc", "3"}, {"006ddd", "100"}, {"007eee", "101"}, {"008fff", "0"}};

struct World : DispatchWorld {
    World() : DispatchWorld(kWorkers, "1", "2", "3")
    {
        int slot = 0;
        for (int st : kStations) {
            StationEntry& e = table->entry(slot);
            e.station = st;
            std::snprintf(e.host, sizeof e.host, "127.0.0.%d", slot + 1);
            e.port = 5000 + slot;
            ++slot;
        }
        table->setCount(slot);
        firstSlot.fill(-1);
        for (int s = table->count() - 1; s >= 0; --s)
            firstSlot[static_cast<std::size_t>(table->entry(s).station)] = s;
        for (int st = 1; st <= PollScheduler::kStations; ++st)
            hasWorkers[static_cast<std::size_t>(st)] = directory.FindWorkerBySt(st, 0) < PollScheduler::kWorkers;
    }

    std::array<bool, PollScheduler::kStations + 1> hasWorkers{};

    // The first slot of a station number, as the frame writer finds it.
    int slotOf(int st) const { return st >= 0 && st <= 101 ? firstSlot[static_cast<std::size_t>(st)] : -1; }
    std::array<int, 102> firstSlot{};
};

World& world()
{
    static World* w = new World;
    return *w;
}

std::uint32_t addressOf(int slot)
{
    return htonl(0x7F000000u | static_cast<std::uint32_t>(slot + 1));
}

// A tick that carried a monitor command: that frame, once to each station 1..100.
void checkMonitorTick(const World& w, const Model& m, const std::vector<Recording::Datagram>& sent)
{
    std::uint8_t expected[kFrameMaxSize];
    const std::size_t size = m.frame(expected);
    std::size_t k = 0;
    if (size != 0) {
        for (int st = 1; st <= 100; ++st) {
            const int slot = w.slotOf(st);
            if (slot < 0)
                continue;
            if (k >= sent.size())
                Fail("monitor command %X: station %d got nothing", m.pending, st);
            const auto& d = sent[k++];
            if (d.address != addressOf(slot) || d.port != 5000 + slot)
                Fail("monitor command %X: datagram %zu to the wrong station", m.pending, k);
            if (d.bytes.size() != size || std::memcmp(d.bytes.data(), expected, size) != 0)
                Fail("monitor command %X: the frame to station %d is not the table's", m.pending, st);
        }
    }
    if (k != sent.size())
        Fail("monitor command %X: %zu datagrams, %zu expected", m.pending, sent.size(), k);
}

// A tick without a monitor command: polls only, at most one per station.
void checkSweep(const World& w, const Model& m, const std::vector<Recording::Datagram>& sent)
{
    bool seen[8] = {};
    for (const auto& d : sent) {
        int slot = -1;
        for (int s = 0; s < w.table->count(); ++s)
            if (d.address == addressOf(s) && d.port == 5000 + s)
                slot = s;
        if (slot < 0 || w.slotOf(w.table->entry(slot).station) != slot)
            Fail("poll to an address that is no station's first entry");
        if (seen[slot])
            Fail("two datagrams to station slot %d in one tick", slot);
        seen[slot] = true;
        const auto& b = d.bytes;
        if (b.size() != 36 || b[4] != 0x81 || b[27] != 0x80 || b[28] != 7)
            Fail("a poll that is not a short command with selector 1");
        if (std::memcmp(b.data() + 6, m.fab, 8) != 0)
            Fail("a poll without the monitor's FabNum");
        const int cls = b[5], code = b[26];
        const int p1 = b[29] | b[30] << 8, p2 = b[31] | b[32] << 8;
        const bool poll = cls == 0xC1 && (code == 0x92 || ((code == 0x93 || code == 0x94) && p1 == 0 && p2 == 0));
        const bool charge = cls == 0x79 && code == 0xA1 && p1 == 0 && p2 == 0x0101;
        if (!poll && !charge)
            Fail("tick sent class %X code %X", cls, code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    for (int i = 0; i < w.directory.count(); ++i)
        w.states[i] = WorkerState{};

    Input in(data, size);
    const std::uint8_t switches = in.byte();
    w.views.checks.pollingOn = switches & 1;
    w.views.checks.traceMonitor = (switches >> 2) & 1;
    w.views.checks.tracePolls = (switches >> 3) & 1;
    w.views.checks.traceHostText = (switches >> 4) & 1;
    w.views.service.visible = (switches >> 5) & 1;
    LiveSettings settings;
    settings.autoCharge = (switches >> 1) & 1;

    Recording stationOut;
    CheckingMonitorSocket monitorOut(kMonitorPort);
    NullBytes framers;
    NullLog log;
    TraceFlags flags;
    EndpointConfig config;
    config.stationPort = 0;
    config.monitorPort = 0;
    auto endpoints = std::make_unique<UdpEndpoints>(*w.table, framers, w.views, flags, config);
    auto writer = std::make_unique<FrameWriter>(*w.table, stationOut);
    auto sender = std::make_unique<CommandSender>(*writer);
    auto notifier = std::make_unique<Notifier>(monitorOut, w.clock);
    RecordWriters writers(w.db, w.clock);
    StationLinks links(w.clock);
    int pollCycleRequest = 0;
    auto scheduler = std::make_unique<PollScheduler>(PollSchedulerParts{*sender, *notifier, w.directory, w.states,
                                                                        *w.table, links, writers, *endpoints, log,
                                                                        settings, w.views, w.clock, pollCycleRequest});
    MonitorChannel channel(*endpoints, *sender, w.views);
    // Stations without workers start where the first sweep would leave them, past the
    // last entry: that sweep's 6000-entry scans per station would otherwise be most of
    // the time of every input.
    for (int st = 1; st <= PollScheduler::kStations; ++st)
        if (!w.hasWorkers[static_cast<std::size_t>(st)])
            scheduler->NextRow[static_cast<std::size_t>(st)] = PollScheduler::kWorkers + 1;

    Model model;
    std::uint8_t record[256];
    int ticks = 0;
    const auto tick = [&] {
        stationOut.sent.clear();
        const int pending = sender->monitor().pending;
        if (pending != model.pending)
            Fail("pending command %X, the model says %X", pending, model.pending);
        scheduler->pollTick();
        if (model.pending != 0)
            checkMonitorTick(w, model, stationOut.sent);
        else
            checkSweep(w, model, stationOut.sent);
        model.pending = 0;
        if (sender->monitor().pending != 0)
            Fail("the monitor command stayed pending after the tick");
        // 3 until the first frame; then a nibble set for one frame never reaches the next.
        if (!stationOut.sent.empty() && writer->target().selector != 1)
            Fail("the selector nibble is %d after the tick", writer->target().selector);
        ++ticks;
    };

    while (!in.empty() && ticks < kMaxTicks) {
        const std::uint8_t op = in.byte();
        if (op >= 0xF0) {
            tick();
            continue;
        }
        const std::string_view bytes = in.take(op < 0x80 ? kRecord : in.byte());
        std::memcpy(record, bytes.data(), bytes.size());
        const int length = static_cast<int>(bytes.size());
        channel.handleMonitorDatagram(length, record, "127.0.0.1", 4011);
        model.datagram(record, length);
        if (endpoints->monitorWatchdog != 15)
            Fail("a monitor datagram did not refresh the watchdog");
    }
    if (ticks < kMaxTicks)
        tick();
    return 0;
}
