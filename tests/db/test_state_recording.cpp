// A state recording through the writers into the real private MariaDB, rows read back.
#include <gtest/gtest.h>

#include "common/live_settings.h"
#include "common/worker_state.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "db/state_recording.h"
#include "db/worker_directory.h"
#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Two ticks ten seconds apart; after both, the event table holds exactly three rows, all stamped
// with the first tick's moment, while the statistics rows carry the second tick's moment, so the
// second tick added no event rows.
TEST(StateRecordingDb, ARecordingLeavesOneStateEventPerWorkerAndOneStatisticsRowPerAnsweringWorker)
{
    ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
    test::resetTables();
    test::RawDb raw;
    // A cp1251 personnel number (Cyrillic "АБВ") among them.
    raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
             "('001aaa', 1, 10, 20, 30), ('quiet1', 2, 11, 21, 31), (_binary 0x313233C0C1C2, 3, 12, 22, 32)");
    test::RecordingErrors errors;
    auto db = test::connectToDevDb(errors);
    test::FakeClock clock;
    LiveSettings settings;
    WorkerDirectory directory;
    // The directory keeps WORKER's insert order, and states[i] pairs with directory entry i: the
    // expected rows put states[0]'s values on '001aaa' and states[2]'s on the cp1251 number.
    ASSERT_EQ(directory.GetWorkTABAL(*db), 3);
    WorkerStates states;
    RecordWriters writers(*db, clock);
    StateRecording recording(settings, clock, directory, states, writers);

    // The largest 64-bit value must reach FabNum in both tables digit for digit, with no signed or
    // 32-bit cut.
    states[0].fabNum = 18446744073709551615ull;
    states[0].lastState = 1;
    // Read back as NSP2 65535 on this worker's event row, while its NSP1 column stays 0.
    states[0].lastNSP1 = 65535;
    // GR, GRmin and GRmax come back unchanged in statcell, the negative ones included; the worker
    // that sets none of them gets GRMIN 400 and GRMAX -400, with the minimum above the maximum.
    states[0].GR = -5;
    states[0].GRmin = -300;
    states[0].GRmax = 12;
    // Comes back as FLN 2 on this worker's statistics row.
    states[0].missed2 = 2;
    // This worker's only set value; it still gets an event row, with PSTAT 0, but no statistics
    // row.
    states[1].silence = 7;
    // Read back as PARM2 77 on the third worker's event row.
    states[2].lastReading = 77;

    clock.set(2026, 5, 4, 7, 0, 4);
    recording.tick();
    clock.set(2026, 5, 4, 7, 0, 14);
    recording.tick();
    // Neither tick sent a report through the connection's error sink.
    EXPECT_TRUE(errors.reports.empty());

    EXPECT_EQ(raw.query("SELECT Date, Time, HEX(TabNum), FabNum, KSOB, NSP1, NSP2, PSTAT, PARM1, PARM2, FL, ST, UCH, "
                        "BRIG, WTBNUM FROM event ORDER BY id"),
              (Rows{{"2026-05-04", "07:00:04", "3030316161612020", "18446744073709551615", "20481", "0", "65535", "1",
                     "0", "0", "0", "1", "10", "20", "30"},
                    {"2026-05-04", "07:00:04", "7175696574312020", "0", "20482", "0", "32768", "0", "0", "0", "0", "2",
                     "11", "21", "31"},
                    {"2026-05-04", "07:00:04", "313233C0C1C22020", "0", "20480", "0", "0", "0", "0", "77", "0", "3",
                     "12", "22", "32"}}));
    // The silent worker has no statistics row; the trailing blanks are kept.
    EXPECT_EQ(raw.query("SELECT Date, Time, HEX(IndNum), FabNum, UPW, UZR, U5V, GR, UPWMIN, UPWMAX, UZRMIN, UZRMAX, "
                        "U5VMIN, U5VMAX, GRMIN, GRMAX, FLN FROM statcell ORDER BY id"),
              (Rows{{"2026-05-04", "07:00:14", "3030316161612020", "18446744073709551615", "0", "0", "0", "-5", "60000",
                     "0", "60000", "0", "50000", "0", "-300", "12", "2"},
                    {"2026-05-04", "07:00:14", "313233C0C1C22020", "0", "0", "0", "0", "0", "60000", "0", "60000", "0",
                     "50000", "0", "400", "-400", "0"}}));
    // Matching the stored IndNum against the six characters plus two blanks finds exactly one row.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM statcell WHERE IndNum = '001aaa  '"), "1");
}

}  // namespace
}  // namespace qel
