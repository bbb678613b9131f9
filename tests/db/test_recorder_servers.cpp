// Several servers recording into one database, and a database whose recorder_seq is the
// one-row table of before: each server skips only what it committed itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/record_writers.h"
#include "db/recorder.h"
#include "db/spool.h"
#include "support/devdb.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

using namespace qel;
using test::RawDb;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// One server's recorder (a lamp room's), driven step by step on this thread.
struct Room {
    explicit Room(test::FakeClock& clock) : writers(nullptr)
    {
        RecorderOptions o;
        o.spoolPath = dir.file("qel-spool.bin");
        recorder = std::make_unique<Recorder>(MakeMariaDbLink(), o);
        std::string notice, error;
        EXPECT_TRUE(recorder->open(notice, error)) << error;
        EXPECT_TRUE(error.empty()) << error;
        writers = std::make_unique<RecordWriters>(*recorder, clock);
    }
    void configure()
    {
        const test::DevDbEnv& env = test::devDbEnv();
        recorder->configure(DbTarget{env.host, env.user, env.password});
    }
    // An event per FabNum, under the server's own personnel number.
    void record(const std::string& tab, int from, int to)
    {
        for (int f = from; f <= to; ++f)
            writers->AddEvent({.tabNum = tab, .fabNum = static_cast<std::uint64_t>(f), .eventCode = 1});
    }
    // Steps until everything waiting is written (a lost connection costs a step).
    void drain()
    {
        for (int n = 0; n < 20 && recorder->step() != Recorder::Step::kIdle; ++n) {
        }
        EXPECT_EQ(recorder->stats().waiting, 0u);
    }
    std::string connectionId()
    {
        std::string id;
        recorder->requestQuery("SELECT CONNECTION_ID()", false, [&](const DbAnswer& a) {
            if (!a.rows.empty())
                id = a.rows[0][0];
        });
        recorder->step();
        for (const RecorderEvent& e : recorder->takeEvents())
            if (e.kind == RecorderEvent::kAnswer && e.then)
                e.then(e.answer);
        return id;
    }
    test::TempDir dir;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<RecordWriters> writers;
};

Rows fabNums(RawDb& raw, const std::string& tab)
{
    return raw.query("SELECT FabNum FROM event WHERE TabNum='" + tab + "' ORDER BY id");
}

Rows numbers(int from, int to)
{
    Rows out;
    for (int f = from; f <= to; ++f)
        out.push_back({std::to_string(f)});
    return out;
}

// db/schema.sql through the client, as an installation loads it; its exit code.
int loadSchema()
{
    const test::DevDbEnv& env = test::devDbEnv();
    const std::string cmd = "mariadb --no-defaults --protocol=socket --socket='" + env.socket + "' -uroot -p'" +
                            env.rootPassword + "' < '" QEL_SOURCE_DIR "/db/schema.sql'";
    return std::system(cmd.c_str());
}

// recorder_seq as the schema made it before there was a row per server.
void makeOneRowTable(RawDb& raw, std::uint64_t seq)
{
    raw.exec("DROP TABLE recorder_seq");
    raw.exec("CREATE TABLE recorder_seq (id INT NOT NULL PRIMARY KEY, seq BIGINT UNSIGNED NOT NULL) ENGINE=InnoDB");
    raw.exec("INSERT INTO recorder_seq (id, seq) VALUES (1, " + std::to_string(seq) + ")");
}

class RecorderServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::devDbEnv();
        test::resetTables();
        clock.set(2026, 12, 6, 9, 5, 7);
    }
    void TearDown() override
    {
        // The table as the schema makes it, whatever a test left.
        raw.exec("DROP TABLE IF EXISTS recorder_seq");
        EXPECT_EQ(loadSchema(), 0);
    }

    test::FakeClock clock;
    RawDb raw;
};

}  // namespace

TEST_F(RecorderServers, TwoServersCutOffInTurnLoseNothingOfEachOtherAndWriteNothingTwice)
{
    // The second spool numbers its records above the first one's: a watermark the two
    // shared would make the first skip what waits in it.
    Room first(clock), second(clock);
    ASSERT_NE(first.recorder->identity(), second.recorder->identity());
    first.configure();
    second.configure();
    first.record("first", 1, 3);
    first.drain();
    second.record("second", 101, 103);
    second.drain();

    // Each one's connection killed while the other goes on committing; what it had waiting
    // is written after its reconnect.
    struct Turn {
        Room& cut;
        Room& other;
        const char* cutTab;
        const char* otherTab;
        int cutFrom, otherFrom;
    } turns[] = {{first, second, "first", "second", 4, 104}, {second, first, "second", "first", 107, 7}};
    for (const Turn& t : turns) {
        const std::string id = t.cut.connectionId();
        ASSERT_FALSE(id.empty());
        raw.exec("KILL CONNECTION " + id);
        t.other.record(t.otherTab, t.otherFrom, t.otherFrom + 2);
        t.other.drain();
        t.cut.record(t.cutTab, t.cutFrom, t.cutFrom + 2);
        t.cut.drain();
    }
    first.record("first", 10, 12);
    first.drain();
    second.record("second", 110, 112);
    second.drain();

    EXPECT_EQ(fabNums(raw, "first"), numbers(1, 12));
    EXPECT_EQ(fabNums(raw, "second"), numbers(101, 112));
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM recorder_seq WHERE server IN ('" + first.recorder->identity() + "', '" +
                         second.recorder->identity() + "')"),
              "2");
    for (Room* s : {&first, &second}) {
        EXPECT_EQ(s->recorder->stats().outages, 0u);
        EXPECT_TRUE(s->recorder->takeEvents().empty());
    }
}

TEST_F(RecorderServers, TheSchemaUpgradesTheOneRowTableOfBeforeKeepsItsRowAndRunsAgainUnchanged)
{
    const char* columns = "SELECT COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, COLUMN_DEFAULT FROM information_schema.COLUMNS "
                          "WHERE TABLE_SCHEMA='qelbase' AND TABLE_NAME='recorder_seq' ORDER BY ORDINAL_POSITION";
    raw.exec("DROP TABLE recorder_seq");
    ASSERT_EQ(loadSchema(), 0);
    const Rows fresh = raw.query(columns);
    EXPECT_EQ(fresh, (Rows{{"server", "varbinary(64)", "PRI", "''"}, {"seq", "bigint(20) unsigned", "", "NULL"}}));
    EXPECT_TRUE(raw.query("SELECT * FROM recorder_seq").empty());

    makeOneRowTable(raw, 4242);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(loadSchema(), 0);
        EXPECT_EQ(raw.query(columns), fresh);
        EXPECT_EQ(raw.query("SELECT server, seq FROM recorder_seq"), (Rows{{"", "4242"}}));
    }
}

// The server meets the table of before (the schema not loaded again after an upgrade):
// it upgrades it, and the row of then goes to the server that recorded before it had an
// identity, none other.
TEST_F(RecorderServers, TheServerUpgradesTheTableOfBeforeAndOnlyTheServerThatOwnedItsRowTakesItOver)
{
    struct Case {
        const char* what;
        bool recordedBefore;  // records waited in its spool before it had an identity
        Rows written;         // of its records 1..4
        bool sharedRowStays;
    } cases[] = {
        // The shared row says its first two records committed (a commit whose answer was lost).
        {"a server upgraded with records waiting", true, numbers(3, 4), false},
        // A new server beside it: the shared row is not its business.
        {"a new server", false, numbers(1, 4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetTables();
        test::TempDir dir;
        const std::string spool = dir.file("qel-spool.bin");
        std::uint64_t firstSeq = 0;
        if (c.recordedBefore) {
            {
                RecorderOptions o;
                o.spoolPath = spool;
                Recorder before(MakeMariaDbLink(), o);
                std::string notice, error;
                ASSERT_TRUE(before.open(notice, error));
                RecordWriters w(before, clock);
                for (int f = 1; f <= 4; ++f)
                    w.AddEvent({.tabNum = "upgraded", .fabNum = static_cast<std::uint64_t>(f), .eventCode = 1});
            }
            // As the server of before left it: the spool, no identity.
            std::filesystem::remove(dir.file(kRecorderIdentityFile));
            const std::string bytes = test::readFileBytes(spool);
            const SpoolScan scan = ScanSpoolBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ASSERT_EQ(scan.records, 4u);
            firstSeq = scan.firstSeq;
        }
        const std::uint64_t sharedSeq = c.recordedBefore ? firstSeq + 1 : 999999999999999999ull;
        makeOneRowTable(raw, sharedSeq);

        RecorderOptions o;
        o.spoolPath = spool;
        Recorder recorder(MakeMariaDbLink(), o);
        std::string notice, error;
        ASSERT_TRUE(recorder.open(notice, error));
        EXPECT_TRUE(error.empty()) << error;
        RecordWriters w(recorder, clock);
        if (!c.recordedBefore)
            for (int f = 1; f <= 4; ++f)
                w.AddEvent({.tabNum = "upgraded", .fabNum = static_cast<std::uint64_t>(f), .eventCode = 1});
        const test::DevDbEnv& env = test::devDbEnv();
        recorder.configure(DbTarget{env.host, env.user, env.password});
        for (int n = 0; n < 20 && recorder.step() != Recorder::Step::kIdle; ++n) {
        }
        // What waited from before the start is told as an outage's end, with the records the
        // database did not have yet; nothing else is.
        const std::vector<RecorderEvent> events = recorder.takeEvents();
        if (c.recordedBefore) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, RecorderEvent::kBack);
            EXPECT_EQ(events[0].count, 2u);
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(fabNums(raw, "upgraded"), c.written);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM recorder_seq WHERE server=''"), c.sharedRowStays ? "1" : "0");
        const std::string own = "SELECT seq FROM recorder_seq WHERE server='" + recorder.identity() + "'";
        if (c.recordedBefore)
            EXPECT_EQ(raw.scalar(own), std::to_string(firstSeq + 3));
        else
            EXPECT_EQ(raw.query(own).size(), 1u);
        // Taken over once and for all: the identity file no longer asks for it.
        EXPECT_EQ(test::readFileBytes(dir.file(kRecorderIdentityFile)), recorder.identity() + "\n");
        raw.exec("DROP TABLE recorder_seq");
        ASSERT_EQ(loadSchema(), 0);
    }
}
