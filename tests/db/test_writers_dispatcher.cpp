// A charge cycle through the dispatcher into the real private MariaDB: the status that
// announces the record, the record itself, and the rows they leave.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/views.h"
#include "common/worker_state.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "db/worker_directory.h"
#include "network/station_table.h"
#include "protocol/dispatcher.h"
#include "protocol/notifier.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A poll frame built by hand: a 22-byte header and a 256-byte payload, of which DispatchFrame is
// told length bytes.
struct Frame {
    std::array<std::uint8_t, 22> header{};
    std::array<std::uint8_t, 256> payload{};
    int length = 0;
    // Little-endian: 0x3404 at k puts 0x04 at k and 0x34 at k + 1.
    void put16(int k, int v)
    {
        payload[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v);
        payload[static_cast<std::size_t>(k + 1)] = static_cast<std::uint8_t>(v >> 8);
    }
};

// Header bytes 2 and 3 both hold 0x55, so FabNum reads 21845. The personnel number fills header
// bytes 10 to 15, so tab must have at least six bytes. The payload starts with the code byte, and
// byte 2 holds the low byte of length.
Frame frame(const char* tab, int code, int length)
{
    Frame f;
    f.header[1] = kClassPoll;
    f.header[2] = 0x55;  // FabNum 0x5555
    f.header[3] = 0x55;
    std::memcpy(f.header.data() + 10, tab, 6);
    f.payload[0] = static_cast<std::uint8_t>(code);
    f.payload[2] = static_cast<std::uint8_t>(length);
    f.length = length;
    return f;
}

TEST(DispatcherDb, ChargeCycleLeavesEventResultAndSummaryRows)
{
    ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
    test::resetTables();
    test::RawDb raw;
    raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES ('001aaa', '7', '11', '12', '13')");

    test::RecordingErrors errors;
    auto db = test::connectToDevDb(errors);
    test::FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    RecordWriters writers(*db, clock);
    WorkerDirectory dir;
    dir.ClearWorkerDirectory();
    ASSERT_EQ(dir.GetWorkTABAL(*db), 1);
    WorkerStates states;
    test::RecordingSender monitor;
    Notifier notifier(monitor, clock);
    Views views;
    TraceFlags flags;
    StationTable table("", views);
    int received = 0;
    Dispatcher dispatcher(dir, states, writers, notifier, table, views, flags, received);

    Frame status = frame("001aaa", kCodeStatus, 43);
    status.put16(11, 2);       // state
    status.put16(13, 17);      // NSP1
    // Read back as KSOB 13316 on the status's event row, and it makes the dispatcher set
    // pendingRequest to 0x94.
    status.put16(17, 0x3404);  // a charge record is waiting
    // Shows in the event row as 09:05:04, three seconds before the clock.
    status.put16(37, 1);       // 3 s ago
    // Stored as PARM1 -1.
    status.put16(39, 65531);   // PARM1 absent
    dispatcher.DispatchFrame(status.header.data(), status.length, status.payload.data(), 0);
    EXPECT_EQ(states[0].pendingRequest, 0x94);

    // Two charge records, each with its own count. After both, pendingRequest is back to 0 and no
    // error was reported.
    for (int record = 0; record < 2; ++record) {
        Frame charge = frame("001aaa", kCodeChargeRecord, 27);
        // Two values share one word: the high byte 0x5A comes back as FZAR 90, and bits 4 to 7,
        // holding 3, come back as Tip 3.
        charge.put16(5, 0x5A << 8 | 0x3 << 4);
        // KZR 120 and then 121. accumch keeps both, while battchrep and BATTALL end with 121.
        charge.put16(7, 120 + record);
        // Appears as PARM2 2800 on each charge record's event row.
        charge.put16(17, 2800);
        charge.put16(21, 4);
        charge.payload[24] = 5;
        // Becomes CNAK 77 in accumch and BATTALL, and PARM1 77 on the charge records' event rows.
        charge.put16(25, 77);
        dispatcher.DispatchFrame(charge.header.data(), charge.length, charge.payload.data(), 0);
    }
    EXPECT_EQ(states[0].pendingRequest, 0);
    EXPECT_TRUE(errors.reports.empty());

    // One row for the status, then one per charge record with KSOB 13332, which is 0x3414. The
    // charge rows carry the clock's time, the status's 17 moved into NSP2, and ST 7 from the
    // WORKER row.
    EXPECT_EQ(raw.query("SELECT Time, TabNum, FabNum, KSOB, NSP1, NSP2, PSTAT, PARM1, PARM2, FL, ST FROM event "
                        "ORDER BY id"),
              (Rows{{"09:05:04", "001aaa", "21845", "13316", "17", "0", "2", "-1", "0", "0", "7"},
                    {"09:05:07", "001aaa", "21845", "13332", "0", "17", "2", "77", "2800", "0", "7"},
                    {"09:05:07", "001aaa", "21845", "13332", "0", "17", "2", "77", "2800", "0", "7"}}));
    EXPECT_EQ(raw.query("SELECT KZR, Tip, FZAR, CNAK FROM accumch ORDER BY id"),
              (Rows{{"120", "3", "90", "77"}, {"121", "3", "90", "77"}}));
    EXPECT_EQ(raw.query("SELECT KZR FROM battchrep"), (Rows{{"121"}}));
    // Both charge records end in one summary row, holding the second record's count and ST 7, the
    // same as the WORKER row's.
    EXPECT_EQ(raw.query("SELECT TabNum, KZR, TIP, CNAK, ST, NUMBATT FROM BATTALL"),
              (Rows{{"001aaa", "121", "3", "77", "7", "4"}}));
}

}  // namespace
}  // namespace qel
