// Statements the database refused: kept in the dead-letter file by the recorder against the
// real private MariaDB, and written, each once, by the replay command once the cause is mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/config_command.h"
#include "db/dead_letters.h"
#include "db/durable_file.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "support/devdb.h"
#include "support/fakes.h"
#include "support/hostile_tabnums.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qel {
namespace {

using test::RawDb;
using Rows = std::vector<std::vector<std::string>>;

// The recorder's own connection, but a COMMIT whose answer is lost after it took effect.
class LostCommitLink : public RecorderLink {
public:
    int connect(const DbTarget& target, std::string& message) override { return link_->connect(target, message); }
    void close() override { link_->close(); }
    bool isConnected() const override { return link_->isConnected(); }
    int run(std::string_view statement, std::string& message, std::string* firstColumn) override
    {
        const int r = link_->run(statement, message, firstColumn);
        if (r != 0 || statement != "COMMIT")
            return r;
        link_->close();
        message = "Lost connection to server during query";
        return 2013;
    }
    int query(std::string_view statement, std::string& message, std::vector<std::vector<std::string>>& rows) override
    {
        return link_->query(statement, message, rows);
    }
    int ping() override { return link_->ping(); }
    void interrupt() override { link_->interrupt(); }

private:
    std::unique_ptr<RecorderLink> link_ = MakeMariaDbLink();
};

class DeadLettersDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
        test::resetTables();
        clock.set(2026, 12, 6, 9, 5, 7);
        const test::DevDbEnv& env = test::devDbEnv();
        target = DbTarget{env.host, env.user, env.password};
        ASSERT_EQ(writeConfigCommand(dir.path(),
                                     {{"db-host", env.host}, {"db-user", env.user}, {"db-password", env.password}})
                      .exitCode,
                  0);
    }
    void TearDown() override
    {
        // The tables as the schema has them, whatever a test left.
        raw.exec("ALTER TABLE accumch MODIFY KZR INT");
        raw.exec("ALTER TABLE BATTALL MODIFY KZR INT");
    }

    // Charge results of the hostile personnel numbers, each with its summary step: with KZR
    // narrowed to TINYINT the ones of 300 are refused, the ones of 5 go in.
    void writeCharges(Recorder& recorder)
    {
        RecordWriters w(recorder, clock);
        std::uint64_t fab = 1;
        for (const auto& worker : test::kHostileWorkers) {
            const int kzr = fab % 2 == 1 ? 300 : 5;
            w.AddAccCH({.tabNum = worker[0], .fabNum = fab++, .chargeCount = kzr});
            w.ChargeSummary({.tabNum = worker[0], .chargeCount = kzr});
        }
    }

    std::unique_ptr<Recorder> makeRecorder(std::string deadLetterPath = {})
    {
        RecorderOptions o;
        o.spoolPath = dir.file("qel-spool.bin");
        o.deadLetterPath = std::move(deadLetterPath);
        auto r = std::make_unique<Recorder>(MakeMariaDbLink(), o);
        std::string notice, error;
        EXPECT_TRUE(r->open(notice, error)) << error;
        r->configure(target);
        return r;
    }

    static void drain(Recorder& r)
    {
        for (int i = 0; i < 100 && r.step() == Recorder::Step::kWorked; ++i) {
        }
    }

    std::string deadLetters() const
    {
        std::string bytes, why;
        ReadWholeFile(path(), bytes, why);
        return bytes;
    }
    std::string path() const { return dir.file(kDeadLetterFileName); }

    // Every charge row and summary row, personnel numbers in hex.
    Rows charges() { return raw.query("SELECT HEX(TabNum), KZR FROM accumch ORDER BY FabNum"); }
    Rows summaries() { return raw.query("SELECT HEX(TabNum), KZR FROM BATTALL ORDER BY HEX(TabNum)"); }

    static Rows expectedCharges()
    {
        Rows rows;
        int n = 1;
        for (const auto& worker : test::kHostileWorkers) {
            std::string hex;
            for (const unsigned char c : std::string(worker[0])) {
                static const char digits[] = "0123456789ABCDEF";
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            rows.push_back({hex, n++ % 2 == 1 ? "300" : "5"});
        }
        return rows;
    }
    static Rows sorted(Rows rows)
    {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    test::TempDir dir;
    test::FakeClock clock;
    RawDb raw;
    DbTarget target;
};

TEST_F(DeadLettersDbTest, RefusedRowsAreKeptAndWrittenOnceAfterTheColumnIsMended)
{
    raw.exec("ALTER TABLE accumch MODIFY KZR TINYINT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR TINYINT");
    auto recorder = makeRecorder();
    writeCharges(*recorder);
    drain(*recorder);
    EXPECT_EQ(recorder->stats().waiting, 0u);

    // Four charge rows and their four summary rows refused, each told and kept.
    std::vector<std::string> labels;
    for (const RecorderEvent& e : recorder->takeEvents()) {
        ASSERT_EQ(e.kind, RecorderEvent::kRejected);
        EXPECT_EQ(e.number, 1264);
        EXPECT_TRUE(e.kept);
        labels.push_back(e.label);
    }
    EXPECT_EQ(labels.size(), 8u);
    EXPECT_EQ(recorder->stats().deadLetters, 8u);
    EXPECT_EQ(charges().size(), 3u);
    const DeadLetterScan scan = ParseDeadLetters(deadLetters());
    EXPECT_EQ(scan.skippedBytes, 0u);
    ASSERT_EQ(scan.letters.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const DeadLetter& d = scan.letters[i];
        EXPECT_EQ(d.label, i % 2 == 0 ? "AddAccCH" : "AddCHALL");
        EXPECT_EQ(d.label, labels[i]);
        EXPECT_EQ(d.number, 1264);
        EXPECT_EQ(d.error, "Out of range value for column 'KZR' at row 1");
        EXPECT_EQ(d.job.isSummary(), i % 2 == 1);
    }
    // A person reads it: the label and the reason as lines, the statement's bytes as sent.
    const std::string text = deadLetters();
    EXPECT_NE(text.find("\nlabel: AddAccCH\nerror: 1264 Out of range value for column 'KZR' at row 1\nstatement: "),
              std::string::npos);
    EXPECT_NE(text.find("VALUES (\"2026-12-06\", \"9:05:07\", \"q\\\"\\'\\\\x;\", 3, 300"), std::string::npos);

    // Not mended yet: everything stays, with the reason of this attempt.
    ConfigCommandResult r = replayDeadLettersCommand(dir.path(), path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("8 refused statements, 0 written, 8 still refused"), std::string::npos) << r.out;
    EXPECT_EQ(ParseDeadLetters(deadLetters()).letters.size(), 8u);
    EXPECT_EQ(charges().size(), 3u);

    raw.exec("ALTER TABLE accumch MODIFY KZR INT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR INT");
    r = replayDeadLettersCommand(dir.path(), path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("8 refused statements, 8 written, 0 still refused"), std::string::npos) << r.out;
    EXPECT_EQ(charges(), expectedCharges());
    EXPECT_EQ(summaries(), sorted(expectedCharges()));
    EXPECT_EQ(deadLetters(), "");
    for (const char* left : {".replaying", ".remaining", ".tmp"})
        EXPECT_FALSE(std::filesystem::exists(path() + left)) << left;

    // Again: nothing to write, nothing written twice.
    r = replayDeadLettersCommand(dir.path(), path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(charges(), expectedCharges());
    EXPECT_EQ(summaries(), sorted(expectedCharges()));
}

// The replay's commit took effect but its answer was lost; the file holds every entry twice,
// as after a batch that ran again. The next replay writes nothing more, and each row is there once.
TEST_F(DeadLettersDbTest, AReplayBrokenOffAfterItsCommitIsFinishedWithoutWritingTwice)
{
    raw.exec("ALTER TABLE accumch MODIFY KZR TINYINT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR TINYINT");
    auto recorder = makeRecorder();
    writeCharges(*recorder);
    drain(*recorder);
    const std::string once = deadLetters();
    ASSERT_EQ(ParseDeadLetters(once).letters.size(), 8u);
    std::string why;
    ASSERT_TRUE(AppendDurably(path(), once, why)) << why;
    raw.exec("ALTER TABLE accumch MODIFY KZR INT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR INT");

    LostCommitLink lossy;
    const DeadLetterReplay broken = ReplayDeadLetters(lossy, target, path());
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.message.find("run it again"), std::string::npos) << broken.message;
    EXPECT_EQ(charges(), expectedCharges());  // committed all the same

    const ConfigCommandResult r = replayDeadLettersCommand(dir.path(), path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("8 refused statements, 8 written, 0 still refused (finishing a replay"), std::string::npos)
        << r.out;
    EXPECT_EQ(charges(), expectedCharges());
    EXPECT_EQ(summaries(), sorted(expectedCharges()));
    EXPECT_EQ(deadLetters(), "");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM recorder_seq WHERE server LIKE 'dead-letters-%'"), "0");
}

// With --db-hosts the replay tries the hosts in their order: a dead first host is passed
// over; with none answering, nothing is written and the entries wait.
TEST_F(DeadLettersDbTest, TheReplayTriesTheHostsInTurn)
{
    raw.exec("ALTER TABLE accumch MODIFY KZR TINYINT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR TINYINT");
    auto recorder = makeRecorder();
    writeCharges(*recorder);
    drain(*recorder);
    ASSERT_EQ(ParseDeadLetters(deadLetters()).letters.size(), 8u);
    raw.exec("ALTER TABLE accumch MODIFY KZR INT");
    raw.exec("ALTER TABLE BATTALL MODIFY KZR INT");

    const unsigned live = static_cast<unsigned>(test::devDbEnv().port);
    const DbHost dead{"127.0.0.1", 1};  // nothing listens there
    ASSERT_EQ(writeConfigCommand(dir.path(), {{"db-host", "127.0.0.1"}}).exitCode, 0);
    ConfigCommandResult r = replayDeadLettersCommand(dir.path(), path(), {dead, {"127.0.0.1", 2}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no connection (20"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at 127.0.0.1:2); the entries wait in "), std::string::npos) << r.err;
    EXPECT_EQ(charges().size(), 3u);

    r = replayDeadLettersCommand(dir.path(), path(), {dead, {"127.0.0.1", live}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("8 refused statements, 8 written, 0 still refused\n"), std::string::npos) << r.out;
    EXPECT_EQ(charges(), expectedCharges());
    EXPECT_EQ(summaries(), sorted(expectedCharges()));
    EXPECT_EQ(deadLetters(), "");
}

// A dead-letter file that cannot be written (here a folder in its place) is told with the
// number of statements it could not keep; the refusals are told as ever.
TEST_F(DeadLettersDbTest, ADeadLetterFileThatCannotBeWrittenIsTold)
{
    raw.exec("ALTER TABLE accumch MODIFY KZR TINYINT");
    std::filesystem::create_directory(path());
    auto recorder = makeRecorder(path());
    writeCharges(*recorder);
    drain(*recorder);
    int rejected = 0, notKept = 0;
    for (const RecorderEvent& e : recorder->takeEvents()) {
        if (e.kind == RecorderEvent::kRejected) {
            ++rejected;
            EXPECT_FALSE(e.kept);
        } else {
            ASSERT_EQ(e.kind, RecorderEvent::kNotKept);
            ++notKept;
            EXPECT_EQ(e.count, 4u);
            EXPECT_EQ(e.text, path() + ": Is a directory");
        }
    }
    EXPECT_EQ(rejected, 4);
    EXPECT_EQ(notKept, 1);
    EXPECT_EQ(recorder->stats().deadLetters, 0u);
    EXPECT_EQ(recorder->stats().waiting, 0u);
}

// The whole server: the operator learns that refused statements are kept, once per label
// and minute, and the metrics and the status document count them.
TEST_F(DeadLettersDbTest, TheServerSaysWhereRefusedStatementsAreKeptAndCountsThem)
{
    raw.exec("ALTER TABLE accumch MODIFY KZR TINYINT");
    test::ScriptedBoxes boxes;
    test::RecordingLines lines;
    ServerOptions o = test::testServerOptions(dir);
    o.metricsFile = dir.file("qel.prom");
    Server server(o, clock, boxes, lines);
    server.terminate = [](int) {};
    test::useDevDb(server.settings());
    server.testConnection();
    ASSERT_TRUE(server.flushRecords());
    lines.lines.clear();
    for (std::uint64_t fab = 1; fab <= 3; ++fab)
        server.writers().AddAccCH({.tabNum = "001aaa", .fabNum = fab, .chargeCount = 300});
    ASSERT_TRUE(server.flushRecords());

    // Said with the first refusal (the batches the thread made decide how many were kept by then).
    const auto told = std::count_if(lines.lines.begin(), lines.lines.end(), [&](const std::string& line) {
        return line.rfind("AddAccCH refused (1264); ", 0) == 0 &&
               line.find(" refused statements kept in " + path() +
                         " since start, for qel-serverd --replay-dead-letters once the cause is mended") !=
                   std::string::npos;
    });
    EXPECT_EQ(told, 1) << ::testing::PrintToString(lines.lines);
    EXPECT_EQ(ParseDeadLetters(deadLetters()).letters.size(), 3u);
    server.metricsTick();
    std::string metrics, why;
    ReadWholeFile(dir.file("qel.prom"), metrics, why);
    EXPECT_NE(metrics.find("\nqel_recorder_dead_letters_total 3\n"), std::string::npos) << metrics;
    std::string status;
    server.statusDocument(status);
    EXPECT_NE(status.find("\"deadLetters\":3"), std::string::npos) << status;
}

}  // namespace
}  // namespace qel
