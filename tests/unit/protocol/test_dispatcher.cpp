// The message dispatcher against the statement recorder, a recording monitor socket and
// the service list: what it records, forwards, traces and keeps per worker.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "network/station_table.h"
#include "protocol/dispatcher.h"
#include "protocol/message_kinds.h"
#include "protocol/notifier.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"
#include "support/temp_dir.h"

using namespace qel;
using namespace qel::test;

namespace {

constexpr std::uint64_t kFab = 0x1122334455667788ull;  // 1234605616436508552

// The payload buffer is larger than any length the tests hand over, so bytes past length can hold
// leftovers that the dispatcher must never read.
struct TestFrame {
    std::array<std::uint8_t, 22> header{};
    std::array<std::uint8_t, 256> payload{};
    int length = 0;  // payload length as the framer hands it over

    void put8(int k, int v) { payload[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v); }
    // Little-endian word: put16(5, 0x1234) stores 0x34 at payload[5] and 0x12 at payload[6].
    void put16(int k, int v)
    {
        put8(k, v & 0xFF);
        put8(k + 1, (v >> 8) & 0xFF);
    }
};

TestFrame frame(int cls, std::string_view tab, int code, int declared, int length, std::uint64_t fab = kFab)
{
    TestFrame f;
    f.header[1] = static_cast<std::uint8_t>(cls);
    for (int i = 0; i < 8; ++i)
        f.header[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(fab >> (8 * i));
    // At most six bytes are copied; a shorter number leaves the remaining bytes zero because
    // header is value-initialised.
    std::memcpy(f.header.data() + 10, tab.data(), std::min<std::size_t>(tab.size(), 6));
    f.header[20] = static_cast<std::uint8_t>(length + 2);
    f.put8(0, code);
    f.put8(2, declared);
    f.length = length;
    return f;
}

// The defaults describe a full 43-byte status with everything zero; age 30000 makes the written
// event time equal the fake clock, which is what kEventValues expects.
struct Status {
    int mode = 0, readA = 0, readB = 0, state = 0, nsp1 = 0, nsp2 = 0, event = 0;
    int w19 = 0, w21 = 0, w23 = 0, w25 = 0;
    int upw = 0, uzr = 0, u5v = 0, gr = 0, age = 30000, parm1 = 0, parm2 = 0;
    int declared = 43;
};

// Words sit at odd payload offsets 5..25 and 29..41; offset 27 is never written and stays zero.
TestFrame statusFrame(std::string_view tab, const Status& s)
{
    TestFrame f = frame(kClassPoll, tab, kCodeStatus, s.declared, 43);
    f.put16(5, s.mode);
    f.put16(7, s.readA);
    f.put16(9, s.readB);
    f.put16(11, s.state);
    f.put16(13, s.nsp1);
    f.put16(15, s.nsp2);
    f.put16(17, s.event);
    f.put16(19, s.w19);
    f.put16(21, s.w21);
    f.put16(23, s.w23);
    f.put16(25, s.w25);
    f.put16(29, s.upw);
    f.put16(31, s.uzr);
    f.put16(33, s.u5v);
    f.put16(35, s.gr);
    f.put16(37, s.age);
    f.put16(39, s.parm1);
    f.put16(41, s.parm2);
    return f;
}

// Reads four bytes low byte first and reinterprets them as signed, so bytes 00 80 FF FF give
// 0xFFFF8000, that is -32768.
std::int32_t at32(const RecordingSender::Datagram& d, std::size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | d.bytes[offset + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

// The statement is one statement whatever its texts hold: quotes balanced (backslash
// escapes inside), a single ';' outside the texts, at the very end.
bool isOneSoundStatement(const std::string& s)
{
    bool inText = false;
    int semicolons = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inText) {
            // A backslash skips the next character, so an escaped quote does not end the text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
            else if (c == '\0')
                return false;
        } else if (c == '"') {
            inText = true;
        } else if (c == ';') {
            ++semicolons;
            // A ';' anywhere but the last character fails at once.
            if (i + 1 != s.size())
                return false;
        } else if (c == '\'' || c == '\\' || c == '\0' || c == '#' || c == '/' || c == '-') {
            if (c == '-' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
                continue;  // a negative number
            return false;
        }
    }
    // An unclosed text or a missing final ';' fails; "... VALUES (\"a\\\"b\", -1);" passes.
    return !inText && semicolons == 1;
}

// Members are built in declaration order, and each is declared after everything it takes by
// reference: db after errors, writers after db and clock, notifier after monitor and clock, table
// after views, and dispatcher last of all.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
    {
        clock.set(2026, 12, 6, 9, 5, 7);
        views.serviceList = &lines;

        StatementRecorder loader;
        loader.scriptRows("SELECT DATA_ID", {{"1", "001aaa", "7", "11", "12", "13"},
                                             {"2", "002bbb", "8", "21", "22", "23"},
                                             {"3", "a\"b\\';", "7", "0", "0", "0"},
                                             {"4", "003", "7", "0", "0", "0"}});
        // Cleared first, so the lookup sees only the four scripted rows.
        dir.ClearWorkerDirectory();
        dir.GetWorkTABAL(loader);

        // A directory of its own: parallel test processes may place the fixture at the same address.
        hostDir = tmp.path();
        // Slot 0 maps to station 7 and slot 1 to station 8, as the traces and the 0x7A reply show.
        std::ofstream(hostDir / "hostab.txt") << "7 127.0.0.7 4001\n8 127.0.0.8 4001\n";
        table.setDirectory(hostDir.string());
        table.ReadHostTable();
    }

    // The length may be negative or shorter than the declared length; the dispatcher has to cope
    // with both.
    void dispatch(const TestFrame& f, int slot = 0)
    {
        dispatcher.DispatchFrame(f.header.data(), f.length, f.payload.data(), slot);
    }
    void dispatchStatus(std::string_view tab, const Status& s, int slot = 0) { dispatch(statusFrame(tab, s), slot); }

    qel::test::TempDir tmp;
    RecordingErrors errors;
    StatementRecorder db{&errors};
    FakeClock clock;
    RecordWriters writers{db, clock};
    WorkerDirectory dir;
    WorkerStates states;
    RecordingSender monitor;
    Notifier notifier{monitor, clock, 4011};
    Views views;
    RecordingLines lines;
    TraceFlags flags;
    std::filesystem::path hostDir;
    StationTable table{"", views};
    // Counts the frames the dispatcher accepts; payloads of length 1 or less are not counted.
    int received = 0;
    Dispatcher dispatcher{dir, states, writers, notifier, table, views, flags, received};
};

// The event time equals the fake clock here, which holds when the age word reads 30000 or when the
// event is written for a record.
const std::string kEventValues = "VALUES (\"2026-12-06\", \"9:05:07\", ";

}  // namespace

TEST_F(DispatcherTest, ChangedStatusWritesAnEventAndUnchangedOneOnlyUpdatesTheWorker)
{
    Status s;
    s.mode = 0x55;
    s.readA = 1200;
    s.state = 3;
    s.nsp1 = 1;
    s.nsp2 = 2;
    s.event = 0x1234;
    s.upw = 300;
    s.uzr = 400;
    s.u5v = 500;
    s.gr = 0xFFF6;  // -10
    s.age = 6;
    s.parm1 = 9;
    s.parm2 = 10;
    // 002bbb is the second directory row, so its state is states[1] and its row ends with 8, 21,
    // 22, 23.
    dispatchStatus("002bbb", s);
    ASSERT_EQ(db.statements.size(), 1u);
    EXPECT_EQ(db.statements[0].label, "AddEvent");
    // age 6: 53 s before 09:05:07; FabNum, KSOB, NSP1, NSP2, PSTAT, PARM1..5, FL, ST, UCH, BRIG, WTBNUM
    EXPECT_NE(db.statements[0].text.find("VALUES (\"2026-12-06\", \"9:04:14\", \"002bbb\", 1234605616436508552, "
                                         "4660, 1, 2, 3, 9, 10, 0, 0, 0, 0, 8, 21, 22, 23);"),
              std::string::npos)
        << db.statements[0].text;

    const WorkerState& w = states[1];
    EXPECT_EQ(w.lastEvent, 0x1234);
    EXPECT_EQ(w.GR, -10);
    EXPECT_EQ(w.GRmin, -10);
    EXPECT_EQ(w.GRmax, -10);
    EXPECT_EQ(w.lastReading, 1200);
    // 0x1234 announces no record, so nothing is requested.
    EXPECT_EQ(w.pendingRequest, 0);

    // Same event code and NSP1/NSP2, new measurements: no statement, statistics follow.
    db.clear();
    s.upw = 250;
    s.uzr = 450;
    s.u5v = 600;
    s.gr = 20;
    s.state = 0x0102;  // reading B is the one
    s.readB = 777;
    s.mode = 0x66;
    dispatchStatus("002bbb", s);
    EXPECT_TRUE(db.statements.empty());
    EXPECT_EQ(w.UPW, 250);
    EXPECT_EQ(w.UPWmin, 250);
    // The minimum and maximum cover both statuses: UPW 300 then 250 gives min 250 and max 300.
    EXPECT_EQ(w.UPWmax, 300);
    EXPECT_EQ(w.UZRmin, 400);
    EXPECT_EQ(w.UZRmax, 450);
    EXPECT_EQ(w.U5Vmin, 500);
    EXPECT_EQ(w.U5Vmax, 600);
    EXPECT_EQ(w.GRmin, -10);
    EXPECT_EQ(w.GRmax, 20);
    EXPECT_EQ(w.lastState, 0x0102);
    EXPECT_EQ(w.lastReading, 777);
    EXPECT_EQ(w.lastMode, 0x66);
    EXPECT_EQ(w.fabNum, kFab);
    // Both frames count, including the one that wrote nothing.
    EXPECT_EQ(received, 2);
}

TEST_F(DispatcherTest, StatusClearsTheMarkersCountsStateOneAndNotifiesTheMonitor)
{
    // Both markers are set beforehand so the test can see the status clear them.
    states[0].awaitingReply = WorkerState::kAwaiting;
    states[0].silence = 3;
    Status s;
    s.state = 1;
    s.nsp1 = 5;
    s.nsp2 = 6;
    s.event = 0x3101;
    s.mode = 0x0A0B;
    s.readA = 1000;
    s.w19 = 19;
    s.w21 = 21;
    s.w23 = 23;
    s.w25 = 25;
    s.upw = 29;
    s.uzr = 31;
    s.u5v = 33;
    s.gr = 0x8000;  // -32768
    dispatchStatus("001aaa", s);
    // The second identical status writes no event, yet still raises state1Count to 2 and notifies
    // again.
    dispatchStatus("001aaa", s);
    EXPECT_EQ(states[0].awaitingReply, 0);
    EXPECT_EQ(states[0].silence, 0);
    EXPECT_EQ(states[0].state1Count, 2);

    ASSERT_EQ(monitor.sent.size(), 2u);
    const auto& d = monitor.sent[1];
    // The size and port are fixed; 4011 is the port the Notifier was built with.
    EXPECT_EQ(d.bytes.size(), 220u);
    EXPECT_EQ(d.port, 4011);
    EXPECT_EQ(at32(d, 0), 0xA5B6);
    // The text at byte 4 is read up to a NUL, so the datagram must hold a zero byte after the six
    // characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes.data() + 4)), "001aaa");
    // Eleven 32-bit fields every 4 bytes from 32: state, NSP1, NSP2, a zero, event, mode, reading,
    // then the words at 19, 21, 23 and 25.
    const std::int32_t expected[] = {1, 5, 6, 0, 0x3101, 0x0A0B, 1000, 19, 21, 23, 25};
    const std::size_t offsets[] = {32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72};
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        EXPECT_EQ(at32(d, offsets[i]), expected[i]) << offsets[i];
    // The measurements sit at 92..104; gr 0x8000 arrives sign-extended as -32768.
    EXPECT_EQ(at32(d, 92), 29);
    EXPECT_EQ(at32(d, 96), 31);
    EXPECT_EQ(at32(d, 100), 33);
    EXPECT_EQ(at32(d, 104), -32768);
}

TEST_F(DispatcherTest, FirstStatusAfterStartAndTheRecordRequests)
{
    struct Case {
        int event, nsp1;
        bool writes;
        int pending;
    };
    const Case cases[] = {
        {0xFFFF, 0, false, 0},  // equals the start value
        {0, 0, false, 0},       // 0 never counts as a change
        {0, 1, true, 0},        // NSP1 changed
        {0x3404, 0, true, 0x94}, {0x3502, 0, true, 0x93}, {0x1111, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // Resetting the state makes each case the first status after start.
        states[0] = WorkerState{};
        db.clear();
        Status s;
        s.event = c.event;
        s.nsp1 = c.nsp1;
        dispatchStatus("001aaa", s);
        EXPECT_EQ(db.statements.size(), c.writes ? 1u : 0u);
        EXPECT_EQ(states[0].pendingRequest, c.pending);
        // lastEvent follows the frame whether or not a row was written.
        EXPECT_EQ(states[0].lastEvent, c.event);
    }
}

TEST_F(DispatcherTest, ChargedThenZeroThenChargedAgainRequestsTheRecordTwice)
{
    Status s;
    s.event = 0x3404;
    dispatchStatus("001aaa", s);
    EXPECT_EQ(states[0].pendingRequest, 0x94);
    states[0].pendingRequest = 0;  // the record came in

    dispatchStatus("001aaa", s);  // still 0x3404: no new request, no event
    EXPECT_EQ(states[0].pendingRequest, 0);

    s.event = 0;
    // Event 0 writes nothing but still sets lastEvent to 0, so the next 0x3404 counts as a fresh
    // change.
    dispatchStatus("001aaa", s);
    EXPECT_EQ(states[0].lastEvent, 0);

    s.event = 0x3404;
    dispatchStatus("001aaa", s);
    EXPECT_EQ(states[0].pendingRequest, 0x94);
    // Only the first and last statuses wrote rows; the repeat and the zero wrote nothing.
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddEvent", "AddEvent"}));
}

TEST_F(DispatcherTest, EveryRecordKindIsAskedForAfterItsEventAndWrittenWhenItComes)
{
    // Every kind whose handling is Record is checked: its announcing event must set pendingRequest
    // to its code, and a frame with that code must clear it and write at least one statement.
    for (const MessageKind& kind : MessageKinds()) {
        if (kind.handling != MessageHandling::Record)
            continue;
        SCOPED_TRACE(std::string(kind.name));
        states[0] = WorkerState{};
        Status s;
        s.event = kind.announcedBy;
        dispatchStatus("001aaa", s);
        EXPECT_EQ(states[0].pendingRequest, kind.code);

        db.clear();
        // Apart from code and declared length, the payload is zero, so the record's values are
        // zero.
        dispatch(frame(kind.cls, "001aaa", kind.code, 43, 43));
        EXPECT_EQ(states[0].pendingRequest, 0);
        EXPECT_FALSE(db.statements.empty());
        for (const auto& st : db.statements)
            EXPECT_TRUE(isOneSoundStatement(st.text)) << st.text;
    }
}

TEST_F(DispatcherTest, ShortDeclaredLengthReadsTheFieldsAsZeroAndParametersAsMinusOne)
{
    Status s;
    s.event = 0x2222;  // not read: the declared length stops before word 17
    s.nsp1 = 9;
    s.upw = 100;
    s.gr = 50;
    s.parm1 = 5;
    s.mode = 0x77;
    s.declared = 7;
    dispatchStatus("001aaa", s);
    EXPECT_TRUE(db.statements.empty());
    const WorkerState& w = states[0];
    EXPECT_EQ(w.lastEvent, 0);
    EXPECT_EQ(w.lastNSP1, 0);
    EXPECT_EQ(w.lastMode, 0x77);  // word 5 is always read
    EXPECT_EQ(w.UPWmin, 0);
    EXPECT_EQ(w.UZRmin, 0);
    EXPECT_EQ(w.U5Vmin, 0);
    EXPECT_EQ(w.GRmin, 0);
    EXPECT_EQ(w.GRmax, 0);

    // Declared 24 (words up to 37 read) with a change: PARM1 and PARM2 are absent, -1.
    s.declared = 24;
    dispatchStatus("001aaa", s);
    ASSERT_EQ(db.statements.size(), 1u);
    // 8738 is 0x2222, now read because declared 24 covers word 17; NSP1 9 follows, then NSP2 0,
    // PSTAT 0, and PARM1 and PARM2 at -1.
    EXPECT_NE(db.statements[0].text.find(kEventValues + "\"001aaa\", 1234605616436508552, 8738, 9, 0, 0, -1, -1, "),
              std::string::npos)
        << db.statements[0].text;
}

TEST_F(DispatcherTest, FieldsBeyondTheReceivedPayloadReadAsZeroNeverAsOldBufferContent)
{
    TestFrame f = statusFrame("001aaa", Status{});
    // Declares 43 but carries 20 bytes; the buffer behind them holds old bytes.
    for (std::size_t i = 20; i < f.payload.size(); ++i)
        f.payload[i] = 0xEE;
    // Word 17 lies in bytes 17 and 18, inside the 20 bytes received, so the event is read even
    // though the measurements are not.
    f.put16(17, 0x3404);
    f.length = 20;
    dispatch(f);
    const WorkerState& w = states[0];
    EXPECT_EQ(w.lastEvent, 0x3404);
    EXPECT_EQ(w.UPW, 0);
    EXPECT_EQ(w.GR, 0);
    ASSERT_EQ(db.statements.size(), 1u);
    // age 0 (2 s before), PARM1 and PARM2 0 as read from missing bytes
    EXPECT_NE(db.statements[0].text.find("VALUES (\"2026-12-06\", \"9:05:05\", \"001aaa\", 1234605616436508552, 13316, "
                                         "0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 11, 12, 13);"),
              std::string::npos)
        << db.statements[0].text;

    // A data block whose bytes 5..52 lie past the payload forwards zeros.
    TestFrame b = frame(kClassPoll, "001aaa", kCodeDataBlock, 53, 10);
    for (std::size_t i = 5; i < b.payload.size(); ++i)
        b.payload[i] = 0xEE;
    b.length = 10;
    monitor.sent.clear();
    dispatch(b);
    ASSERT_EQ(monitor.sent.size(), 1u);
    const auto& d = monitor.sent[0];
    EXPECT_EQ(at32(d, 0), 0xA5BB);
    // Payload bytes 5..52 land at datagram offset 28; only 5..9 lie within length 10, so just the
    // first five come through as 0xEE.
    for (std::size_t i = 0; i < 48; ++i)
        EXPECT_EQ(d.bytes[28 + i], i < 5 ? 0xEE : 0) << i;
}

TEST_F(DispatcherTest, ParameterWordsAboveLimitBecomeMinusOne)
{
    struct Case {
        int parm1, parm2;
        const char* values;  // PSTAT, PARM1, PARM2
    };
    // 65531 and 65535 turn into -1 while 65530 is kept, for either parameter.
    const Case cases[] = {{65531, 65530, "0, -1, 65530"}, {65535, 0, "0, -1, 0"}, {65530, 65531, "0, 65530, -1"}};
    int event = 0x100;
    for (const auto& c : cases) {
        db.clear();
        Status s;
        // A new event code in each case makes each status write one row.
        s.event = ++event;
        s.parm1 = c.parm1;
        s.parm2 = c.parm2;
        dispatchStatus("001aaa", s);
        ASSERT_EQ(db.statements.size(), 1u);
        // The two zeros before the case values are NSP1 and NSP2; the trailing 7, 11, 12, 13 come
        // from the directory row of 001aaa.
        EXPECT_NE(db.statements[0].text.find(", 0, 0, " + std::string(c.values) + ", 0, 0, 0, 0, 7, 11, 12, 13);"),
                  std::string::npos)
            << db.statements[0].text;
    }
}

namespace {
TestFrame chargeFrame(std::string_view tab, int byte24, int cnak)
{
    TestFrame f = frame(kClassPoll, tab, kCodeChargeRecord, 27, 27);
    // 0x5A00 | 0x80 | 0x30 | 0xF is 0x5ABF; the high byte gives FZAR 90, and bits 4..6 of 0xBF
    // give Tip 3.
    f.put16(5, 0x5A << 8 | 0x8 << 4 | 0x3 << 4 | 0xF);  // FZAR 0x5A, Tip 3; bit 7 and the low bits belong to neither
    f.put16(7, 120);                                    // KZR
    f.put16(11, 450);                                   // I2Z
    f.put16(13, 2700);                                  // VREAL
    f.put16(15, 300);                                   // IREAL
    f.put16(17, 2800);                                  // V2Z
    f.put16(21, 4);                                     // NUMBATT
    // CNAK is taken from word 25 only when this byte is 5; otherwise it is written as -1.
    f.put8(24, byte24);
    f.put16(25, cnak);
    return f;
}
}  // namespace

TEST_F(DispatcherTest, ChargeRecordWritesResultSummaryAndEventInOrder)
{
    Status s;
    s.event = 0x3404;
    s.nsp1 = 17;
    s.nsp2 = 18;
    s.state = 2;
    dispatchStatus("001aaa", s);
    // The status announced the charge record, so the record that follows is the one requested.
    ASSERT_EQ(states[0].pendingRequest, 0x94);
    db.clear();

    dispatch(chargeFrame("001aaa", 5, 77));
    // Five statements in fixed order: the result, its repeat, the count of summary rows, a new
    // summary row because the count found none, and the closing event.
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddAccCH", "AddAccCH Rep", "GetCOUNT", "AddCHALL", "AddEvent"}));
    const auto& t = db.statements;
    // KZR, KZRB, Tip, ST, UCH, BRIG, FZAR, VREAL, IREAL, V2Z, I2Z, NUMBATT, CNAK
    EXPECT_NE(
        t[0].text.find("\"001aaa\", 1234605616436508552, 120, 0, 3, 7, 11, 12, 90, 2700, 300, 2800, 450, 4, 77);"),
        std::string::npos)
        << t[0].text;
    // The expected text is matched exactly, double spaces included.
    EXPECT_EQ(t[2].text, "SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= \"001aaa\";");
    EXPECT_NE(t[3].text.find("\"001aaa\", 120, 0, 3, 77, 7, 11, 12, 4);"), std::string::npos) << t[3].text;
    // KSOB 0x3414, NSP1 0, NSP2 = last NSP1, PSTAT = last state, PARM1 CNAK, PARM2 V2Z, PARM3 I2Z,
    // FL = last NSP2, now
    EXPECT_NE(
        t[4].text.find(kEventValues +
                       "\"001aaa\", 1234605616436508552, 13332, 0, 17, 2, 77, 2800, 450, 0, 0, 18, 7, 11, 12, 13);"),
        std::string::npos)
        << t[4].text;
    EXPECT_EQ(states[0].pendingRequest, 0);

    // The worker has its summary row now: the next record updates it.
    db.clear();
    // A count of 1 makes the summary an update instead of an insert.
    db.scriptRows("SELECT COUNT(*)", {{"1"}});
    dispatch(chargeFrame("001aaa", 4, 77));
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddAccCH", "AddAccCH Rep", "GetCOUNT", "UpdCHALL", "AddEvent"}));
    EXPECT_NE(db.statements[3].text.find("CNAK=-1,"), std::string::npos);  // byte 24 not 5
    EXPECT_NE(db.statements[0].text.find(", 4, -1);"), std::string::npos);
    db.clear();
    dispatch(chargeFrame("001aaa", 5, 66));
    EXPECT_NE(db.statements[3].text.find("TIP=3, CNAK=66, ST=7,"), std::string::npos) << db.statements[3].text;
}

TEST_F(DispatcherTest, DischargeRecordWritesResultAndSummaryAndClearsTheRequestEvenOnFailure)
{
    states[0].pendingRequest = 0x93;
    // The first insert fails with a scripted server error; the rest of the statements are still
    // issued.
    db.failLabel("AddChDis", 1146, "Table 'qelbase.accumdis' doesn't exist");
    TestFrame f = frame(kClassPoll, "001aaa", kCodeDischargeRecord, 23, 23);
    f.put16(5, 0x21 << 8 | 0x5 << 4);  // FRAZ 0x21, Tip 5
    f.put16(7, 1000);
    f.put16(9, 90);
    f.put16(11, 200);
    f.put16(13, 2600);
    f.put16(15, 250);
    f.put16(21, 6);
    dispatch(f);
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddChDis", "AddChDis Rep", "GetCOUNT", "AddDISSALL"}));
    // Besides the words sent (1000, 90, 2600, 250, 6), the row carries 33 from FRAZ 0x21, Tip 5,
    // and station 7, 11, 12 from the directory row.
    EXPECT_NE(db.statements[1].text.find("\"001aaa\", 1234605616436508552, 1000, 90, 1500, 2000, 75, 5, 7, 11, 12, "
                                         "33, 2600, 250, 6);"),
              std::string::npos)
        << db.statements[1].text;
    EXPECT_NE(db.statements[3].text.find("\"001aaa\", 1000, 90, 1500, 2000, 75, 5, 7, 11, 12, 6);"), std::string::npos);
    // The failed insert is reported once, and the pending request is cleared anyway.
    EXPECT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(states[0].pendingRequest, 0);

    db.clear();
    db.scriptRows("SELECT COUNT(*)", {{"1"}});
    dispatch(f);
    EXPECT_EQ(db.labels(), (std::vector<std::string>{"AddChDis", "AddChDis Rep", "GetCOUNT", "UpdDISSALL"}));
}

TEST_F(DispatcherTest, UnknownPersonnelNumberIsForwardedAndTracedButNeverRecorded)
{
    flags.traceStatus = 1;
    views.checks.traceMonitor = true;
    Status s;
    s.event = 0x3404;
    s.state = 1;
    s.nsp1 = 3;
    // Slot 1 makes the trace start with station 8.
    dispatchStatus("999zzz", s, 1);
    dispatch(chargeFrame("999zzz", 5, 1));
    dispatch(frame(kClassPoll, "999zzz", kCodeDischargeRecord, 23, 23));
    dispatch(frame(kClassPoll, "999zzz", kCodeDataBlock, 53, 53));

    EXPECT_TRUE(db.statements.empty());
    // All four frames count even though the worker is unknown.
    EXPECT_EQ(received, 4);
    ASSERT_EQ(monitor.sent.size(), 2u);  // the status and the data block
    EXPECT_EQ(at32(monitor.sent[0], 0), 0xA5B6);
    EXPECT_EQ(at32(monitor.sent[1], 0), 0xA5BB);
    // iin is -1 for the unknown number; for 002bbb the same line reads "iin= 1", its index.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"8  999zzz  DM92  RXP=C1  1  3  0 sob=3404", "k9E iin= -1"}));
    // No worker's state changes for an unknown number.
    for (int i = 0; i < WorkerStates::kSize; ++i)
        ASSERT_EQ(states[i].state1Count, 0);
}

TEST_F(DispatcherTest, TracesBehindTheirSwitches)
{
    Status s;
    s.event = 0x3404;
    s.state = 2;
    s.nsp1 = 0xA;
    s.nsp2 = 0xB;
    TestFrame block = frame(kClassPoll, "002bbb", kCodeDataBlock, 53, 53);
    // The data block trace shows words 3, 5 and 7 in hex: 1F, ABC and 0; for the charge frame
    // these are 0, 5ABF and 78 (KZR 120).
    block.put16(3, 0x1F);
    block.put16(5, 0xabc);
    TestFrame charge = chargeFrame("001aaa", 5, 1);

    // Everything off: no lines.
    dispatchStatus("001aaa", s);
    dispatch(block);
    EXPECT_TRUE(lines.lines.empty());

    flags.traceStatus = 1;
    flags.traceOther = 1;
    views.checks.traceMonitor = true;
    // This status repeats the last one, so it writes no event but is still traced once the
    // switches are on.
    dispatchStatus("001aaa", s);
    dispatch(block);
    dispatch(charge);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "7  001aaa  DM92  RXP=C1  2  A  B sob=3404",
                               "002bbb  kMD=9e  RXP=C1  1F  ABC  0 ",
                               "k9E iin= 1",
                               "001aaa  kMD=94  RXP=C1  0  5ABF  78 ",
                           }));

    // A personnel number in cp1251 is shown as the letters it stands for.
    lines.lines.clear();
    dispatchStatus("\xC0\xC1\xC2"
                   "123",
                   s);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"7  АБВ123  DM92  RXP=C1  2  A  B sob=3404"}));
}

TEST_F(DispatcherTest, ServiceRepliesAreForwardedDataBlockInClass79Twice)
{
    TestFrame f = frame(kClass79, "002bbb", kCodeDataBlock, 53, 53);
    for (int i = 5; i < 53; ++i)
        f.put8(i, i);
    // A class 0x79 data block yields a 92-byte 0xA5BB block with payload bytes 5..52 at offset 28,
    // then a 0xA511 reply with the code at 76 and the class at 80.
    dispatch(f);
    ASSERT_EQ(monitor.sent.size(), 2u);
    EXPECT_EQ(at32(monitor.sent[0], 0), 0xA5BB);
    EXPECT_EQ(monitor.sent[0].bytes.size(), 92u);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(monitor.sent[0].bytes[28 + static_cast<std::size_t>(i)], 5 + i);
    EXPECT_EQ(at32(monitor.sent[1], 0), 0xA511);
    EXPECT_EQ(at32(monitor.sent[1], 76), 0x9E);
    EXPECT_EQ(at32(monitor.sent[1], 80), 0x79);
    // The reply also clears the silence of 002bbb, the worker in states[1].
    EXPECT_EQ(states[1].silence, 0);

    // 0x93 in class 0x79: the reply and a 0xA5CB block of bytes 5..20 and zeros.
    monitor.sent.clear();
    TestFrame r = frame(kClass79, "002bbb", kCodeDischargeRecord, 37, 37);
    for (int i = 5; i < 37; ++i)
        r.put8(i, 0x40 + i);
    dispatch(r);
    ASSERT_EQ(monitor.sent.size(), 2u);
    EXPECT_EQ(at32(monitor.sent[0], 0), 0xA511);
    EXPECT_EQ(at32(monitor.sent[1], 0), 0xA5CB);
    EXPECT_EQ(monitor.sent[1].bytes[28], 0x45);
    // Offset 28 + 15 holds payload byte 20, the last of the sixteen bytes forwarded.
    EXPECT_EQ(monitor.sent[1].bytes[28 + 15], 0x45 + 15);
    EXPECT_TRUE(db.statements.empty());  // a service reply records nothing

    // 0x94 in class 0x79: a 0xA5DB block with 32 bytes.
    monitor.sent.clear();
    // Only the code changes, so the class stays 0x79.
    r.put8(0, kCodeChargeRecord);
    dispatch(r);
    ASSERT_EQ(monitor.sent.size(), 2u);
    EXPECT_EQ(at32(monitor.sent[1], 0), 0xA5DB);
    EXPECT_EQ(monitor.sent[1].bytes[28 + 31], 0x45 + 31);

    // Class 0x7A: FabNum, station number of the slot, words 5 and 7.
    monitor.sent.clear();
    TestFrame z = frame(kClass7A, "001aaa", 0x02, 9, 9);
    z.put16(5, 0x1234);
    z.put16(7, 0xFEDC);
    dispatch(z, 1);
    ASSERT_EQ(monitor.sent.size(), 1u);
    const auto& d = monitor.sent[0];
    EXPECT_EQ(at32(d, 0), 0xA511);
    // The FabNum is split into its low half at 12 and its high half at 16.
    EXPECT_EQ(static_cast<std::uint32_t>(at32(d, 12)), 0x55667788u);
    EXPECT_EQ(static_cast<std::uint32_t>(at32(d, 16)), 0x11223344u);
    EXPECT_EQ(at32(d, 24), 8);
    EXPECT_EQ(at32(d, 76), 0x02);
    EXPECT_EQ(at32(d, 80), 0x7A);
    EXPECT_EQ(at32(d, 84), 0x1234);
    EXPECT_EQ(at32(d, 88), 0xFEDC);
}

TEST_F(DispatcherTest, ShortPayloadIsIgnoredWithoutCountOthersOnlyCount)
{
    TestFrame f = frame(kClassPoll, "001aaa", kCodeStatus, 43, 1);
    states[0].silence = 2;
    // Lengths of 1 or less are dropped before counting, silence handling or forwarding.
    for (int length : {-2, -1, 0, 1}) {
        f.length = length;
        dispatch(f);
    }
    EXPECT_EQ(received, 0);
    EXPECT_EQ(states[0].silence, 2);
    EXPECT_TRUE(monitor.sent.empty());

    // An unknown class/code pair only counts (and clears the silence of a known worker).
    TestFrame other = frame(0x55, "001aaa", 0x42, 2, 2);
    dispatch(other);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(states[0].silence, 0);
    EXPECT_TRUE(monitor.sent.empty());
    EXPECT_TRUE(db.statements.empty());
}

TEST_F(DispatcherTest, PersonnelNumberBytesCannotChangeAStatement)
{
    // Entry 2 holds the personnel number a"b\'; as its six bytes.
    Status s;
    s.event = 0x3404;
    dispatchStatus("a\"b\\';", s);
    dispatch(chargeFrame("a\"b\\';", 5, 1));
    // One event from the status, plus five statements from the charge record.
    ASSERT_EQ(db.statements.size(), 6u);
    for (const auto& st : db.statements)
        EXPECT_TRUE(isOneSoundStatement(st.text)) << st.text;
    // The quote, the backslash and the single quote each gain a backslash; the ';' stays as it is,
    // inside the text.
    EXPECT_NE(db.statements[0].text.find("\"a\\\"b\\\\\\';\""), std::string::npos) << db.statements[0].text;

    // A NUL inside the six bytes ends the text; the lookup still uses all six bytes.
    db.clear();
    // The lookup compares all six bytes, so 003, NUL, x, NUL misses the row stored as "003".
    dispatchStatus(std::string_view("003\0x\0", 6), s);
    EXPECT_TRUE(db.statements.empty());  // not "003": unknown
    // With zeros after "003", the six bytes match row 4, and the text ends at the first NUL.
    dispatchStatus(std::string_view("003\0\0\0", 6), s);
    ASSERT_EQ(db.statements.size(), 1u);
    EXPECT_NE(db.statements[0].text.find(", \"003\", "), std::string::npos);
}

TEST_F(DispatcherTest, RandomFramesNeverCrashOrWriteAnUnsoundStatement)
{
    // A fixed seed makes every run draw the same frames.
    std::mt19937 rng(4011);
    const char* const tabs[] = {"001aaa", "002bbb", "a\"b\\';", "999zzz"};
    const int classes[] = {kClassPoll, kClass79, kClass7A, 0xC2, 0x00, 0xFF};
    const int codes[] = {kCodeStatus, kCodeChargeRecord, kCodeDischargeRecord, kCodeDataBlock, 0xA1, 0x00, 0xFF};
    flags.traceStatus = flags.traceOther = 1;
    views.checks.traceMonitor = true;
    TestFrame f;
    std::size_t written = 0;
    for (int round = 0; round < 20000; ++round) {
        for (auto& b : f.header)
            b = static_cast<std::uint8_t>(rng());
        for (auto& b : f.payload)
            b = static_cast<std::uint8_t>(rng());
        // Each of the three fields is left random in one round out of four, so unknown numbers,
        // classes and codes also occur.
        if (rng() % 4 != 0)
            std::memcpy(f.header.data() + 10, tabs[rng() % 4], 6);
        if (rng() % 4 != 0)
            f.header[1] = static_cast<std::uint8_t>(classes[rng() % std::size(classes)]);
        if (rng() % 4 != 0)
            f.payload[0] = static_cast<std::uint8_t>(codes[rng() % std::size(codes)]);
        f.length = static_cast<int>(rng() % 203) - 2;  // -2 .. 200
        // Slots -1..100 include values outside the two host table rows.
        const int slot = static_cast<int>(rng() % 102) - 1;
        if (rng() % 8 == 0) {
            db.clearScripts();
            // Now and then the summary count becomes 0, 1 or 2, so both the insert and the update
            // paths are taken.
            db.scriptRows("SELECT COUNT(*)", {{std::to_string(rng() % 3)}});
        }
        dispatch(f, slot);
        for (const auto& st : db.statements)
            ASSERT_TRUE(isOneSoundStatement(st.text)) << st.text;
        written += db.statements.size();
        db.clear();
    }
    EXPECT_GT(received, 0);
    // Without this, a loop that never reached the writers would pass the soundness check
    // trivially.
    EXPECT_GT(written, 1000u);  // the loop did reach the writers
}

namespace {
// The values of an AddEvent statement, split at ", ": date, time, TabNum, FabNum, KSOB,
// NSP1, NSP2, PSTAT, PARM1 ...
std::vector<std::string> eventValues(const std::string& text)
{
    std::vector<std::string> out;
    // The values start 8 characters after "VALUES ("; the last one drops the closing ");".
    std::size_t at = text.find("VALUES (") + 8;
    while (true) {
        const std::size_t next = text.find(", ", at);
        if (next == std::string::npos) {
            out.push_back(text.substr(at, text.size() - at - 2));
            return out;
        }
        out.push_back(text.substr(at, next - at));
        at = next + 2;
    }
}
}  // namespace

TEST_F(DispatcherTest, WordsAreReadFromTheDeclaredLengthsThatCarryThem)
{
    struct Case {
        int declared;
        int w19, w21, w23, parm1;
    } cases[] = {
        {19, 0, 0, 0, -1},       {20, 0x19, 0, 0, -1},       {21, 0x19, 0, 0, -1},       {22, 0x19, 0x21, 0, -1},
        {23, 0x19, 0x21, 0, -1}, {24, 0x19, 0x21, 0x23, -1}, {39, 0x19, 0x21, 0x23, -1}, {40, 0x19, 0x21, 0x23, 5},
    };
    int event = 0x1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        Status s;
        s.declared = c.declared;
        s.event = ++event;  // a change each time: one event row each
        s.w19 = 0x19;
        s.w21 = 0x21;
        s.w23 = 0x23;
        s.parm1 = 5;
        db.clear();
        monitor.sent.clear();
        dispatchStatus("001aaa", s);
        ASSERT_EQ(monitor.sent.size(), 1u);
        EXPECT_EQ(at32(monitor.sent[0], 60), c.w19);
        EXPECT_EQ(at32(monitor.sent[0], 64), c.w21);
        EXPECT_EQ(at32(monitor.sent[0], 68), c.w23);
        ASSERT_EQ(db.statements.size(), 1u);
        // Index 8 is PARM1: date, time, TabNum, FabNum, KSOB, NSP1, NSP2 and PSTAT come before it.
        EXPECT_EQ(eventValues(db.statements[0].text).at(8), std::to_string(c.parm1)) << db.statements[0].text;
    }
}

TEST_F(DispatcherTest, RecordIsRequestedOnlyWhenTheEventCodeHasJustBecomeItsCode)
{
    for (const auto& [event, request] : {std::pair{0x3404, 0x94}, std::pair{0x3502, 0x93}}) {
        SCOPED_TRACE(event);
        Status s;
        s.event = event;
        dispatchStatus("002bbb", s);
        EXPECT_EQ(states[1].pendingRequest, request);
        states[1].pendingRequest = 0;  // the record came in
        db.clear();
        // The same code with a new NSP1 is a change, so a row is written, but the request comes
        // only when the code itself changes.
        s.nsp1 = states[1].lastNSP1 + 1;  // same code, another NSP1: an event, but no new request
        dispatchStatus("002bbb", s);
        EXPECT_EQ(db.statements.size(), 1u);
        EXPECT_EQ(states[1].pendingRequest, 0);
        // A different code between rounds makes the next round's code a fresh change.
        s.event = 0x1111;
        dispatchStatus("002bbb", s);
    }
}

TEST_F(DispatcherTest, ChangeOfNsp2AloneWritesAnEvent)
{
    Status s;
    s.event = 0x1234;
    dispatchStatus("001aaa", s);
    db.clear();
    dispatchStatus("001aaa", s);
    EXPECT_TRUE(db.statements.empty());
    s.nsp2 = 1;
    dispatchStatus("001aaa", s);
    EXPECT_EQ(db.statements.size(), 1u);
}

TEST_F(DispatcherTest, ReadingBelongsToTheState)
{
    struct Case {
        int state;
        int reading;
    } cases[] = {{0x0002, 222}, {0x0102, 222}, {0x0202, 222}, {0x0302, 111}, {1, 111}, {0, 111}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Status s;
        s.state = c.state;
        s.readA = 111;
        s.readB = 222;
        monitor.sent.clear();
        dispatchStatus("001aaa", s);
        EXPECT_EQ(states[0].lastReading, c.reading);
        ASSERT_EQ(monitor.sent.size(), 1u);
        // The chosen reading also goes to the monitor, at offset 56.
        EXPECT_EQ(at32(monitor.sent[0], 56), c.reading);
    }
}
