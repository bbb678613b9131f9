// A spool left damaged in several places (a power cut, a disk that returned wrong bytes)
// costs only the records the damage touched: on the real binary, with a private MariaDB
// of its own, every intact record is written at the start, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/record_writers.h"
#include "db/spool.h"
#include "e2e/child_process.h"
#include "e2e/commands.h"
#include "e2e/private_db.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

class SpoolReplay : public ::testing::Test {
protected:
    void TearDown() override
    {
        server.kill(SIGKILL);
        db.run("down");
    }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    ChildProcess server;
};

TEST_F(SpoolReplay, EveryIntactRecordOfASpoolDamagedInSeveralPlacesIsWritten)
{
    ASSERT_EQ(db.run("up"), 0) << readFileBytes(dir.file("devdb.out"));

    // 300 events of one cell, their factory numbers 1..300, as the writers word them.
    FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    KeptJobs kept;
    {
        RecordWriters writers(kept, clock);
        for (int fab = 1; fab <= 300; ++fab)
            writers.AddEvent({.tabNum = "777001",
                              .fabNum = static_cast<std::uint64_t>(fab),
                              .eventCode = 0x3404,
                              .nsp1 = 1,
                              .nsp2 = 2,
                              .station = 7,
                              .section = 1,
                              .brigade = 2,
                              .wtbNum = 3});
    }
    ASSERT_EQ(kept.jobs.size(), 300u);
    std::string spool = EncodeSpoolHeader(1000);
    std::vector<std::size_t> start;
    for (std::size_t i = 0; i < kept.jobs.size(); ++i) {
        start.push_back(spool.size());
        spool += EncodeSpoolRecord(1000 + i, kept.jobs[i]);
    }
    // Damage: three bytes in event 11, a length in event 151 that claims 2 GB, the marker
    // of event 221, and the last one torn off by the power cut.
    for (int k = 0; k < 3; ++k)
        spool[start[10] + 40 + 5 * k] ^= 0x24;
    spool[start[150] + 7] = '\x7f';
    spool[start[220] + 1] ^= 0x01;
    spool.resize(spool.size() - 9);
    writeFileBytes(dir.file("qel-spool.bin"), spool);
    std::vector<std::string> expected;
    for (int fab = 1; fab <= 300; ++fab)
        if (fab != 11 && fab != 151 && fab != 221 && fab != 300)
            expected.push_back(std::to_string(fab));

    // No station answers: what is written is what the spool held.
    writeFileBytes(dir.file("hostab.txt"), "1  127.0.0.96  " + std::to_string(freeUdpPort("127.0.0.96")) + "\r\n");
    ASSERT_TRUE(writeServerConfig(dir.path()));
    ASSERT_TRUE(server.start(serverdCommand(dir.path()), dir.path(), dir.file("server.err"), privateDbEnv(db)));
    const std::string rows = "SELECT FabNum FROM event WHERE TabNum = '777001' ORDER BY id";
    EXPECT_TRUE(waitFor([&] { return db.column(rows).size() >= expected.size(); }, 60s))
        << readFileBytes(dir.file("svreport.txt")) << readFileBytes(dir.file("server.err"));
    EXPECT_EQ(db.column(rows), expected);

    // What was found is said (on standard error, the headless service list), and the
    // damaged file is kept as it was.
    EXPECT_TRUE(waitFor(
        [&] { return readFileBytes(dir.file("svreport.txt")).find("MySQL-server BACK") != std::string::npos; }, 20s));
    const std::string said = readFileBytes(dir.file("server.err"));
    EXPECT_NE(said.find("in 4 places skipped, 286 intact records after the damage, 296 intact records are replayed"),
              std::string::npos)
        << said;
    // How many waited is said as at the end of an outage, after the start-up's lines.
    const std::string log = readFileBytes(dir.file("svreport.txt"));
    const std::size_t ok = log.find("MySQL-server OK \r\n");
    const std::size_t back = log.find("MySQL-server BACK, 296 statements waited \r\n");
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_LT(ok, back) << log;
    EXPECT_EQ(log.find("MySQL-server BACK", back + 1), std::string::npos) << log;
    EXPECT_NE(said.find("MySQL-server BACK, 296 statements waited"), std::string::npos);
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("qel-spool.bin.bad-", 0) == 0)
            aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFileBytes(aside[0]), spool);
}

}  // namespace
}  // namespace qel
