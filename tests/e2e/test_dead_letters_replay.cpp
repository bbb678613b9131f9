// Charge rows the database refuses (a column too short) are not lost: the real binary keeps
// them in qel-dead-letters.txt, and once the column is mended its replay command writes
// each of them once, while the server goes on running.
#include <gtest/gtest.h>

#include "db/dead_letters.h"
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

class DeadLettersReplay : public ::testing::Test {
protected:
    void TearDown() override
    {
        server.kill(SIGKILL);
        db.run("down");
    }

    // The replay command, as an operator runs it in the server's working directory.
    int replay(std::string& out)
    {
        ChildProcess command;
        EXPECT_TRUE(command.start({QEL_BINARY_DIR "/src/qel-serverd", "--replay-dead-letters", "--dir", dir.path()},
                                  dir.path(), dir.file("replay.out"), privateDbEnv(db)));
        EXPECT_TRUE(command.wait(60s));
        out = readFileBytes(dir.file("replay.out"));
        return command.exitCode();
    }

    TempDir dir;
    PrivateDb db{dir.file("db"), dir.file("devdb.out")};
    ChildProcess server;
};

TEST_F(DeadLettersReplay, RefusedChargeRowsAreKeptAndWrittenOnceAfterTheColumnIsMended)
{
    ASSERT_EQ(db.run("up"), 0) << readFileBytes(dir.file("devdb.out"));
    ASSERT_EQ(db.column("ALTER TABLE accumch MODIFY KZR TINYINT"), std::vector<std::string>{});

    // 466 charge results of one cell waiting in the spool, each with a count of charges
    // the narrowed column cannot hold; their latest-result rows go in.
    constexpr int kRows = 466;
    FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    KeptJobs kept;
    {
        RecordWriters writers(kept, clock);
        for (int fab = 1; fab <= kRows; ++fab)
            writers.AddAccCH({.tabNum = "777001", .fabNum = static_cast<std::uint64_t>(fab), .chargeCount = 300});
    }
    std::string spool = EncodeSpoolHeader(1);
    for (std::size_t i = 0; i < kept.jobs.size(); ++i)
        spool += EncodeSpoolRecord(1 + i, kept.jobs[i]);
    writeFileBytes(dir.file("qel-spool.bin"), spool);

    writeFileBytes(dir.file("hostab.txt"), "1  127.0.0.96  " + std::to_string(freeUdpPort("127.0.0.96")) + "\r\n");
    ASSERT_TRUE(writeServerConfig(dir.path()));
    ASSERT_TRUE(server.start(serverdCommand(dir.path()), dir.path(), dir.file("server.err"), privateDbEnv(db)));
    const std::string path = dir.file(kDeadLetterFileName);
    const auto letters = [&] { return ParseDeadLetters(readFileBytes(path)).letters.size(); };
    EXPECT_TRUE(waitFor([&] { return letters() >= kRows; }, 60s)) << readFileBytes(dir.file("server.err"));
    EXPECT_EQ(letters(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM accumch"), std::vector<std::string>{"0"});
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM battchrep"), std::vector<std::string>{"1"});
    EXPECT_NE(readFileBytes(dir.file("server.err")).find("AddAccCH refused (1264); "), std::string::npos);

    // Mended: every row written once, the file emptied, the server still running.
    ASSERT_EQ(db.column("ALTER TABLE accumch MODIFY KZR INT"), std::vector<std::string>{});
    std::string out;
    EXPECT_EQ(replay(out), 0) << out;
    EXPECT_NE(out.find("466 refused statements, 466 written, 0 still refused"), std::string::npos) << out;
    std::vector<std::string> fabs;
    for (int fab = 1; fab <= kRows; ++fab)
        fabs.push_back(std::to_string(fab));
    EXPECT_EQ(db.column("SELECT FabNum FROM accumch WHERE KZR = 300 ORDER BY FabNum"), fabs);
    EXPECT_EQ(readFileBytes(path), "");
    EXPECT_TRUE(server.running());

    // Once more: nothing left, nothing written twice.
    EXPECT_EQ(replay(out), 0) << out;
    EXPECT_NE(out.find("nothing to replay"), std::string::npos) << out;
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM accumch"), std::vector<std::string>{std::to_string(kRows)});
}

}  // namespace
}  // namespace qel
