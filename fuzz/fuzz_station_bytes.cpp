// The bytes of one or several station slots, through the receive framers and the real
// dispatcher, into a database that checks every statement and a monitor socket that
// checks every notification. A second set of framers takes the same bytes one at a time
// and must cut exactly the same frames.
//
// Input: byte 0 switches the traces (bit 0 status messages, bit 1 all other messages,
// bit 2 data blocks and monitor commands), then chunks, each led by one byte op:
//   op 0x00..0x7F  a datagram of slot op & 3: length byte, then that many bytes
//   op 0x80..0xBF  a frame built here (so that its CRC checks) for slot op & 3:
//                  byte 0, class, personnel-number selector (below 0x80: the worker of
//                  that directory position; otherwise six bytes follow), FabNum low
//                  byte, payload length (taken modulo 199), payload; with op bit 2 the
//                  frame is split in two datagrams at the position of one more byte
//   op 0xC0..0xFF  as 0x00, through a datagram that only the station preamble precedes
#include <cstring>
#include <memory>

#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "fuzz_support.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "protocol/dispatcher.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"
#include "protocol/message_kinds.h"
#include "protocol/notifier.h"
#include "support/hostile_tabnums.h"

using namespace qel;
using namespace qel::fuzz;

namespace {

constexpr int kSlotsUsed = 4;

// The worker table: personnel numbers full of the bytes a statement must escape.
constexpr auto& kWorkers = test::kHostileWorkers;

// A frame as the framers hand it, for comparing the two ways of feeding.
struct Cut {
    int slot, length;
    std::uint8_t header[kFrameHeaderSize];
    std::uint8_t payload[kFrameMaxPayload];
    bool operator==(const Cut& o) const
    {
        const int n = length > 0 ? length : 0;
        return slot == o.slot && length == o.length && std::memcmp(header, o.header, sizeof header) == 0 &&
               std::memcmp(payload, o.payload, static_cast<std::size_t>(n)) == 0;
    }
};

class Recorder : public FrameDispatcher {
public:
    std::vector<Cut> cuts;
    void DispatchFrame(const std::uint8_t* header, int length, const std::uint8_t* payload, int slot) override
    {
        if (length > kFrameMaxPayload)
            Fail("payload length %d beyond %d", length, kFrameMaxPayload);
        Cut c{};
        c.slot = slot;
        c.length = length;
        std::memcpy(c.header, header, kFrameHeaderSize);
        if (length > 0)
            std::memcpy(c.payload, payload, static_cast<std::size_t>(length));
        cuts.push_back(c);
    }
};

// Records the frame, then hands it to the real dispatcher with the database told which
// personnel number the statements must carry.
class Checked final : public Recorder {
public:
    Checked(Dispatcher& d, CheckingDatabase& db, CheckingMonitorSocket& monitor) : d_(d), db_(db), monitor_(monitor) {}
    void DispatchFrame(const std::uint8_t* header, int length, const std::uint8_t* payload, int slot) override
    {
        Recorder::DispatchFrame(header, length, payload, slot);
        const auto* tab = reinterpret_cast<const char*>(header + 10);
        db_.expectedTabNum.assign(tab, strnlen(tab, 6));
        db_.statements = 0;
        monitor_.sent = 0;
        d_.DispatchFrame(header, length, payload, slot);
        if (db_.statements > 5)
            Fail("%d statements for one frame", db_.statements);
        if (monitor_.sent > 2)
            Fail("%d notifications for one frame", monitor_.sent);
    }

private:
    Dispatcher& d_;
    CheckingDatabase& db_;
    CheckingMonitorSocket& monitor_;
};

struct World : DispatchWorld {
    World() : DispatchWorld(kWorkers, "7", "8", "9")
    {
        for (int slot = 0; slot < kSlotsUsed; ++slot) {
            StationEntry& e = table->entry(slot);
            e.station = slot + 1;
            std::snprintf(e.host, sizeof e.host, "127.0.0.%d", slot + 1);
            e.port = 5000;
        }
        table->setCount(kSlotsUsed);
        db.checkTabNum = true;
    }
};

World& world()
{
    static World* w = new World;
    return *w;
}

void checkStates(const World& w)
{
    for (int i = 0; i < w.directory.count(); ++i) {
        const WorkerState& s = w.states[i];
        if (s.pendingRequest != 0 && !RecordKindRequestedBy(s.pendingRequest))
            Fail("pending request %X", s.pendingRequest);
        if (s.awaitingReply != 0 && s.awaitingReply != WorkerState::kAwaiting)
            Fail("awaiting-reply marker %d", s.awaitingReply);
        if (s.silence != 0)
            Fail("silence count %d after frames only", s.silence);
        if (s.GRmin < -32768 || s.GRmax > 32767 || s.UPWmax > 65535 || s.UZRmax > 65535 || s.U5Vmax > 65535)
            Fail("statistics beyond 16 bits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    for (int i = 0; i < w.directory.count(); ++i)
        w.states[i] = WorkerState{};

    Input in(data, size);
    const std::uint8_t flagsByte = in.byte();
    TraceFlags flags;
    flags.traceStatus = flagsByte & 1;
    flags.traceOther = (flagsByte >> 1) & 1;
    w.views.checks.traceMonitor = (flagsByte >> 2) & 1;

    CheckingMonitorSocket monitor(kMonitorPort);
    auto notifier = std::make_unique<Notifier>(monitor, w.clock);
    RecordWriters writers(w.db, w.clock);
    int received = 0;
    Dispatcher dispatcher(w.directory, w.states, writers, *notifier, *w.table, w.views, flags, received);
    StationLinks links(w.clock);
    dispatcher.setLinks(&links);
    Checked checked(dispatcher, w.db, monitor);
    Recorder oneByOne;
    auto framers = std::make_unique<Framers>(&checked);
    auto shadow = std::make_unique<Framers>(&oneByOne);
    framers->setLinks(&links);

    std::uint8_t frame[2 + 255 + kFrameMaxSize];  // a preamble and a whole datagram, or one built frame
    const auto send = [&](int slot, const std::uint8_t* bytes, std::size_t n) {
        framers->feed(slot, bytes, n);
        for (std::size_t i = 0; i < n; ++i)
            shadow->FeedByte(slot, bytes[i]);
    };

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const int slot = op & (kSlotsUsed - 1);
        if (op < 0x80 || op >= 0xC0) {
            const std::string_view bytes = in.take(in.byte());
            std::size_t n = 0;
            if (op >= 0xC0) {
                frame[n++] = 0xFF;
                frame[n++] = 0xF7;
            }
            std::memcpy(frame + n, bytes.data(), bytes.size());
            send(slot, frame, n + bytes.size());
            continue;
        }
        const std::uint8_t byte0 = in.byte() & 0x7F;
        const int cls = in.byte();
        char tab[7] = {};
        const std::uint8_t selector = in.byte();
        if (selector < 0x80) {
            setTabNumText(tab, w.directory.entry(selector % w.directory.count()).TABNUM);
        } else {
            const std::string_view raw = in.take(6);
            std::memcpy(tab, raw.data(), raw.size());
        }
        std::uint8_t fab[8] = {in.byte()};
        const int n = in.byte() % (kFrameMaxPayload + 1);
        std::uint8_t payload[kFrameMaxPayload] = {};
        const std::string_view p = in.take(static_cast<std::size_t>(n));
        std::memcpy(payload, p.data(), p.size());
        // EncodeFrame pads a short personnel number with NULs, as the stations do.
        const std::size_t size = EncodeFrame(frame, byte0, cls, fab, tab, payload, n);
        if (size == 0)
            Fail("a payload of %d bytes was not framed", n);
        if (op & 4) {
            const std::size_t cut = in.byte() % size;
            send(slot, frame, cut);
            send(slot, frame + cut, size - cut);
        } else {
            send(slot, frame, size);
        }
    }

    if (!(checked.cuts == oneByOne.cuts))
        Fail("whole datagrams cut %zu frames, single bytes %zu, or different ones", checked.cuts.size(),
             oneByOne.cuts.size());
    if (received > static_cast<int>(checked.cuts.size()))
        Fail("%d messages counted for %zu frames", received, checked.cuts.size());
    checkStates(w);
    return 0;
}
