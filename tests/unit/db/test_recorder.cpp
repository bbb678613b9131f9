/*
 * Drives Recorder against a scripted in-memory database instead of a server. FakeDb holds the
 * shared state: the committed rows, the open transaction, a sequence value that only a COMMIT
 * publishes, and the faults to inject. Each FakeLink that the recorder's factory creates reads and
 * changes that one FakeDb. Rig builds a Recorder over a spool file in a temporary directory. The
 * tests then submit jobs, configure a target and step the recorder (or start its thread), and
 * compare the committed rows and the events taken from the recorder. Later groups cover merged
 * inserts and a target with several hosts tried round robin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "db/dead_letters.h"
#include "db/recorder.h"
#include "support/temp_dir.h"

using namespace qel;
using qel::test::TempDir;

namespace {

// A database in miniature: statements of the open transaction become the table's rows at
// COMMIT; errors and lost connections are scripted.
struct FakeDb {
    // Only COMMIT appends here, so a refused statement, or a transaction dropped by close or
    // ROLLBACK, never shows up among the rows.
    std::vector<std::string> rows;  // committed statements, in order
    std::vector<std::string> open;  // the running transaction
    // seq is what SELECT seq FROM recorder_seq answers. openSeq is what an INSERT INTO
    // recorder_seq wrote in the open transaction, and it becomes seq only at COMMIT, and only when
    // seqWritten is set. A commit whose answer is lost therefore still moves seq.
    std::uint64_t seq = 0, openSeq = 0;
    bool seqWritten = false;
    int summaryCount = 0;                 // what COUNT(*) answers
    int refuseConnects = 0;               // connect attempts that fail
    // Each entry fires once and is then erased. The statement it names is not run at all, and a
    // number that IsConnectionLoss accepts also closes the link.
    std::map<std::string, int> failOnce;  // statement text -> error number, once
    bool loseCommitAnswer = false;        // the next COMMIT commits, then the link breaks
    bool pingFails = false;               // the server no longer answers a ping
    std::string password;                 // a connect with another password is refused
    // What the tables query answers: name, engine, max_allowed_packet (none: no merging).
    std::vector<std::vector<std::string>> tables;
    // Counts every connect attempt, including refused ones and trial connects.
    int connects = 0;
    // With several hosts (one database, as a synchronous cluster is): the hosts that refuse
    // a connect ("name:port"), and where each connect went.
    std::set<std::string> down;
    // Filled in order by every connect attempt, whether it succeeds or not.
    std::vector<std::string> connectedTo;
    // Called as each statement starts: what happens elsewhere while the recorder waits in it.
    std::function<void(const std::string&)> whileRunning;
};

// Each FakeLink has its own connected flag but shares the FakeDb, so a link opened after a loss
// sees what earlier links committed.
class FakeLink : public RecorderLink {
public:
    explicit FakeLink(FakeDb& db) : db_(db) {}
    int connect(const DbTarget& target, std::string& message) override
    {
        ++db_.connects;
        // Checks go in this order: a host in down refuses before refuseConnects is spent, so a
        // down host never uses up a scripted refusal. The password is checked last, giving 1045
        // only when the host answers.
        const std::string host = DbHostText(DbHost{target.host, target.port});
        db_.connectedTo.push_back(host);
        if (db_.down.count(host) > 0) {
            message = "Can't connect to server on '" + host + "'";
            return 2003;
        }
        if (db_.refuseConnects > 0) {
            --db_.refuseConnects;
            message = "Can't connect";
            return 2003;
        }
        if (target.password != db_.password) {
            message = "Access denied";
            return 1045;
        }
        connected_ = true;
        return 0;
    }
    void close() override
    {
        // Closing drops the open transaction and any unpublished sequence write, as a server rolls
        // back a lost session's work.
        connected_ = false;
        db_.open.clear();
        db_.seqWritten = false;
    }
    bool isConnected() const override { return connected_; }
    int run(std::string_view statement, std::string& message, std::string* firstColumn) override
    {
        if (firstColumn)
            firstColumn->clear();
        // A closed link answers 2006 before the whileRunning hook or any scripted failure is
        // consulted.
        if (!connected_)
            return 2006;
        const std::string s(statement);
        // The hook runs before the scripted failure is checked, so it also sees statements that
        // then fail.
        if (db_.whileRunning)
            db_.whileRunning(s);
        // A scripted statement fails without being run. With failOnce["b"] = 2013 and jobs a, b,
        // c, a sits in open when b fails, and the close that follows drops it, as the
        // lost-connection test expects.
        if (auto it = db_.failOnce.find(s); it != db_.failOnce.end()) {
            const int number = it->second;
            db_.failOnce.erase(it);
            message = "scripted";
            if (IsConnectionLoss(number))
                close();
            // When IsTransactionRetry accepts the number, the earlier statements of the
            // transaction are gone even though the link stays open, so only a rerun from the start
            // writes them.
            if (IsTransactionRetry(number)) {
                db_.open.clear();
                db_.seqWritten = false;
            }
            return number;
        }
        // COMMIT publishes open to rows and the sequence write to seq before loseCommitAnswer is
        // looked at, so in the lost-answer case the data has been committed.
        if (s == "COMMIT") {
            db_.rows.insert(db_.rows.end(), db_.open.begin(), db_.open.end());
            db_.open.clear();
            if (db_.seqWritten)
                db_.seq = db_.openSeq;
            db_.seqWritten = false;
            if (db_.loseCommitAnswer) {
                db_.loseCommitAnswer = false;
                close();
                message = "Lost connection";
                return 2013;
            }
        } else if (s == "ROLLBACK") {
            db_.open.clear();
            db_.seqWritten = false;
        } else if (s.rfind("INSERT INTO recorder_seq", 0) == 0) {
            db_.openSeq = std::stoull(s.substr(s.find("', ") + 3));
            db_.seqWritten = true;
        } else if (s.rfind("SELECT seq FROM recorder_seq WHERE server=", 0) == 0) {
            if (firstColumn)
                *firstColumn = std::to_string(db_.seq);
        } else if (s == "SELECT COUNT(*) FROM rows") {
        } else if (s.rfind("SELECT", 0) == 0) {
            if (firstColumn)
                *firstColumn = std::to_string(db_.summaryCount);
        } else {
            // Anything else is a write inside the open transaction.
            db_.open.push_back(s);
        }
        return 0;
    }
    // "SELECT COUNT(*) FROM rows" counts the committed rows; any other read answers
    // its own text as one row.
    int query(std::string_view statement, std::string& message, std::vector<std::vector<std::string>>& rows) override
    {
        rows.clear();
        std::string first;
        const int r = run(statement, message, &first);
        // The tables query is recognised by its first 17 characters. A failed read returns no
        // rows, only the error number.
        if (r == 0 && statement.substr(0, 17) == "SELECT TABLE_NAME") {
            rows = db_.tables;
            return 0;
        }
        if (r == 0)
            rows.push_back(
                {statement == "SELECT COUNT(*) FROM rows" ? std::to_string(db_.rows.size()) : std::string(statement)});
        return r;
    }
    // Fails with 2006 either when the link is closed or when pingFails is set.
    int ping() override { return connected_ && !db_.pingFails ? 0 : 2006; }
    void interrupt() override {}

private:
    FakeDb& db_;
    bool connected_ = false;
};

// The default label AddEvent is what a kRejected event reports for this job.
DbJob job(const std::string& text, const std::string& label = "AddEvent")
{
    DbJob j;
    j.statement = text;
    j.label = label;
    return j;
}

struct Rig {
    // limit is the spool's size limit in bytes; the full-spool test sets it to the header plus two
    // records. A batchRecords of 100 is above the job count of most tests, so their jobs go in one
    // transaction.
    explicit Rig(const std::string& path, std::uint64_t limit = 1 << 20, int idlePingMs = 5000)
    {
        RecorderOptions o;
        o.spoolPath = path;
        o.spoolLimit = limit;
        o.batchRecords = 100;
        o.idlePingMs = idlePingMs;
        // The factory lambda captures this, and every link it makes refers to db, so a Rig must
        // stay where it was built.
        recorder = std::make_unique<Recorder>([this] { return std::make_unique<FakeLink>(db); }, o);
        // open can succeed and still fill error, as it does for a spool that has to be kept in
        // memory.
        EXPECT_TRUE(recorder->open(notice, error)) << error;
    }
    // The password is empty, matching FakeDb's default, so connects succeed unless a fault is
    // scripted.
    void configure() { recorder->configure(DbTarget{"localhost", "qel", ""}); }
    // Steps until there is nothing left to do (or the database stays away).
    void drain()
    {
        // At most 20 steps, ending at the first step that is not kWorked, so a kAway from a
        // refused connect also ends the loop.
        for (int i = 0; i < 20 && recorder->step() == Recorder::Step::kWorked; ++i) {
        }
    }
    // takeEvents empties the recorder's queue, so kinds, like answers, discards every event it
    // does not return.
    std::vector<RecorderEvent::Kind> kinds()
    {
        std::vector<RecorderEvent::Kind> out;
        for (const RecorderEvent& e : recorder->takeEvents())
            out.push_back(e.kind);
        return out;
    }
    // The answers of requestQuery and requestConnect, as the main thread would take them.
    std::vector<DbAnswer> answers()
    {
        std::vector<DbAnswer> out;
        for (const RecorderEvent& e : recorder->takeEvents())
            if (e.kind == RecorderEvent::kAnswer)
                out.push_back(e.answer);
        return out;
    }
    FakeDb db;
    std::string notice, error;
    // Declared after db, so it is destroyed first, while the links it owns can still reach db.
    std::unique_ptr<Recorder> recorder;
};

}  // namespace

TEST(Recorder, WritesWhatWaitsInOrderAsOneTransaction)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    for (const char* t : {"a", "b", "c", "d"})
        rig.recorder->submit(job(t));
    EXPECT_TRUE(rig.db.rows.empty());  // nothing before a target is known
    rig.configure();
    // A single step writes all four jobs. With batchRecords at 100 they form one transaction,
    // hence one commit.
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kWorked);
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(rig.recorder->stats().commits, 1u);
    EXPECT_EQ(rig.recorder->stats().waiting, 0u);
    // With nothing waiting, the next step has no work.
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kIdle);
}

TEST(Recorder, ARefusedStatementIsReportedWithItsLabelAndHoldsNothingUp)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.db.failOnce["bad"] = 1264;  // out of range
    rig.recorder->submit(job("a"));
    rig.recorder->submit(job("bad", "AddStat"));
    rig.recorder->submit(job("c"));
    // The fake never runs "bad", so only a and c become rows, and the recorder keeps no retry of
    // the refused job.
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "c"}));
    const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    // Only the refusal is reported; the writes of a and c produce no events.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecorderEvent::kRejected);
    EXPECT_EQ(events[0].number, 1264);
    EXPECT_EQ(events[0].label, "AddStat");
    EXPECT_EQ(rig.recorder->stats().waiting, 0u);  // not retried
}

TEST(Recorder, SummaryStepInsertsOrUpdatesByTheCountAtTheTimeItRuns)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    DbJob summary;
    // The count read falls to the fake's general SELECT branch, which answers summaryCount.
    summary.count = "SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= \"x\";";
    summary.statement = "INSERT BATTALL";
    summary.label = "AddCHALL";
    summary.update = "UPDATE BATTALL";
    summary.updateLabel = "UpdCHALL";
    rig.recorder->submit(summary);
    // summaryCount is 0 here, so the summary job writes its insert.
    rig.drain();
    // With the count now 1, the same job writes its update instead.
    rig.db.summaryCount = 1;
    rig.recorder->submit(summary);
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"INSERT BATTALL", "UPDATE BATTALL"}));
}

TEST(Recorder, ALostConnectionIsReopenedQuietlyAndTheBatchWrittenOnce)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.db.failOnce["b"] = 2013;
    for (const char* t : {"a", "b", "c"})
        rig.recorder->submit(job(t));
    // b fails with 2013, and the fake's close drops a from the open transaction, so this step
    // reports kAway with no rows written.
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    EXPECT_TRUE(rig.db.rows.empty());  // "a" was rolled back with the connection
    // drain reconnects and writes all three jobs again in one batch.
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(rig.kinds().empty());  // a reconnect that works at once is no outage
}

TEST(Recorder, AnOutageIsReportedOnceAndItsEndCountsWhatWaited)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    // The first three connect attempts fail, one per step.
    rig.db.refuseConnects = 3;
    rig.recorder->submit(job("a"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    // Submitted during the outage, so b is also among the jobs that the kBack event counts.
    rig.recorder->submit(job("b"));
    const std::vector<RecorderEvent> lost = rig.recorder->takeEvents();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].kind, RecorderEvent::kLost);
    EXPECT_EQ(lost[0].number, 2003);
    EXPECT_EQ(rig.recorder->stats().outages, 1u);
    // The fourth connect succeeds. kBack counts 2: the jobs a and b that waited.
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b"}));
    const std::vector<RecorderEvent> back = rig.recorder->takeEvents();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].kind, RecorderEvent::kBack);
    EXPECT_EQ(back[0].count, 2u);
}

TEST(Recorder, ACommitWhoseAnswerWasLostIsNotWrittenTwice)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kIdle);  // connected
    // The COMMIT of a and b will publish them and the sequence, then answer 2013.
    rig.db.loseCommitAnswer = true;
    rig.recorder->submit(job("a"));
    rig.recorder->submit(job("b"));
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b"}));  // it did commit
    rig.recorder->submit(job("c"));
    // The fake's seq already holds what that commit wrote, and the expected rows show that a and b
    // are not written a second time.
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rig.recorder->stats().waiting, 0u);
}

// A refused statement is kept before its commit. When that commit does not happen and the
// batch runs again, the statement is either refused again (kept once for the replay) or, the
// cause mended meanwhile, written: then it is withdrawn, so that a replay never writes it twice.
TEST(Recorder, AKeptStatementWrittenWhenItsBatchRunsAgainIsWithdrawnFromTheDeadLetters)
{
    struct Case {
        const char* name;
        bool refusedAgain;
        std::vector<std::string> rows;
        std::size_t toReplay;
    };
    for (const Case& c : {Case{"mended before the batch ran again", false, {"a", "bad", "c"}, 0},
                          Case{"refused again", true, {"a", "c"}, 1}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Rig rig(dir.file("spool"));
        rig.configure();
        EXPECT_EQ(rig.recorder->step(), Recorder::Step::kIdle);  // connected
        rig.db.failOnce["bad"] = 1406;                           // data too long
        // The commit fails as a lost connection, so close drops a and c, and the batch has to run
        // again.
        rig.db.failOnce["COMMIT"] = 2013;
        rig.recorder->submit(job("a"));
        rig.recorder->submit(job("bad", "AddAccCH"));
        rig.recorder->submit(job("c"));
        // First run: a is written, bad is refused and kept, c is written, and then the COMMIT is
        // lost.
        EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
        EXPECT_TRUE(rig.db.rows.empty());  // the commit did not happen
        // Re-arms the refusal for the rerun; without it, bad now succeeds.
        if (c.refusedAgain)
            rig.db.failOnce["bad"] = 1406;
        rig.drain();
        EXPECT_EQ(rig.db.rows, c.rows);

        // The dead-letter file lies beside the spool. It must parse with no bytes skipped, and
        // DistinctDeadLetters gives what a replay would write.
        std::ifstream in(DeadLetterPathBeside(dir.file("spool")), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const DeadLetterScan scan = ParseDeadLetters(file);
        EXPECT_EQ(scan.skippedBytes, 0u) << file;
        const std::vector<DeadLetter> toReplay = DistinctDeadLetters(scan.letters);
        ASSERT_EQ(toReplay.size(), c.toReplay) << file;
        if (!toReplay.empty()) {
            EXPECT_EQ(toReplay[0].job.statement, "bad");
            EXPECT_EQ(toReplay[0].label, "AddAccCH");
        }
    }
}

TEST(Recorder, ADeadlockRunsTheWholeTransactionAgain)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.db.failOnce["b"] = 1213;
    for (const char* t : {"a", "b", "c"})
        rig.recorder->submit(job(t));
    // The rerun must write a, b and c once each, with no event reported.
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(rig.kinds().empty());
}

// A cluster's certification conflict aborts the whole transaction and is reported by
// whichever statement comes next, the COMMIT included: all of it runs again, once.
TEST(Recorder, AConflictReportedByAnyStatementRunsTheWholeTransactionAgain)
{
    for (const char* at : {"a", "c", "COMMIT"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        Rig rig(dir.file("spool"));
        rig.configure();
        EXPECT_EQ(rig.recorder->step(), Recorder::Step::kIdle);  // connected, the watermark read
        // Whether the failure hits a, c or the COMMIT, each case costs exactly one retry and ends
        // with each row written once.
        rig.db.failOnce[at] = 1213;
        for (const char* t : {"a", "b", "c"})
            rig.recorder->submit(job(t));
        rig.drain();
        EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(rig.recorder->stats().retries, 1u);
        EXPECT_TRUE(rig.kinds().empty());
    }
}

TEST(Recorder, WhatWaitedWhenTheServerStoppedIsWrittenAtTheNextStartBeforeAnythingNew)
{
    TempDir dir;
    {
        Rig first(dir.file("spool"));
        first.configure();
        // No connect can succeed, so both jobs are still in the spool file when first is
        // destroyed.
        first.db.refuseConnects = 100;
        first.recorder->submit(job("old 1"));
        first.recorder->submit(job("old 2"));
        first.recorder->step();
    }
    // A new Rig, with a fresh FakeDb, on the same spool path: the old jobs are read from the file
    // and written ahead of the new one.
    Rig second(dir.file("spool"));
    second.configure();
    second.recorder->submit(job("new"));
    second.drain();
    EXPECT_EQ(second.db.rows, (std::vector<std::string>{"old 1", "old 2", "new"}));
}

TEST(Recorder, AFullSpoolRefusesNewJobsWithOneReportAndSaysWhenItTakesThemAgain)
{
    TempDir dir;
    // The size of one encoded record of this job; the limit fits the header and exactly two such
    // records.
    const std::size_t one = EncodeSpoolRecord(0, job("0123456789")).size();
    Rig rig(dir.file("spool"), kSpoolHeaderSize + 2 * one);
    // The first two jobs fit and the last two are refused. The reported kinds show one
    // kSpoolNearFull and then a single kSpoolFull, even though two jobs are refused.
    for (int i = 0; i < 4; ++i)
        rig.recorder->submit(job("0123456789"));
    EXPECT_EQ(rig.kinds(),
              (std::vector<RecorderEvent::Kind>{RecorderEvent::kSpoolNearFull, RecorderEvent::kSpoolFull}));
    EXPECT_EQ(rig.recorder->stats().refused, 2u);
    rig.configure();
    // Draining empties the spool, so the next submit is accepted and reported with kSpoolAccepts,
    // whose count of 2 matches the two refused jobs.
    rig.drain();
    rig.recorder->submit(job("0123456789"));
    const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecorderEvent::kSpoolAccepts);
    EXPECT_EQ(events[0].count, 2u);
    // The fifth job is not written, because no step ran after it was submitted.
    EXPECT_EQ(rig.db.rows.size(), 2u);  // the two it took
}

TEST(Recorder, PingsAnswerOnTheRecordersConnectionAndAFaultWithoutOne)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    // Before configure there is no connection, so ping 7 answers with fault 1. Ping 8 runs on the
    // recorder's link, where the fake's ping answers 0.
    rig.recorder->requestPing(7);
    rig.recorder->step();
    rig.configure();
    rig.recorder->requestPing(8);
    rig.recorder->step();
    const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tag, 7);
    EXPECT_EQ(events[0].ping.fault, 1);
    EXPECT_EQ(events[1].tag, 8);
    EXPECT_EQ(events[1].ping.fault, 0);
    EXPECT_EQ(events[1].ping.result, 0);
}

TEST(Recorder, TheThreadWritesEverythingAndStopsCleanly)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    // The recorder's thread does the steps; the test thread only submits jobs and waits.
    rig.recorder->start();
    rig.configure();
    for (int i = 0; i < 500; ++i)
        rig.recorder->submit(job(std::to_string(i)));
    // The order check after stop shows that the thread kept submission order over all 500 jobs.
    EXPECT_TRUE(rig.recorder->waitIdle(10000));
    rig.recorder->stop(1000);
    ASSERT_EQ(rig.db.rows.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(rig.db.rows[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(Recorder, AReadAfterRecordsSeesEveryJobSubmittedBeforeIt)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    for (int i = 0; i < 3; ++i)
        rig.recorder->submit(job(std::to_string(i)));
    // Two reads of the committed-row count: the one passed true waits for the jobs submitted
    // before it, and the other does not.
    rig.recorder->requestQuery("SELECT COUNT(*) FROM rows", true, nullptr);
    rig.recorder->requestQuery("SELECT COUNT(*) FROM rows", false, nullptr);
    rig.configure();
    rig.drain();
    // answers keeps only the kAnswer events, in the order they were reported.
    const std::vector<DbAnswer> a = rig.answers();
    ASSERT_EQ(a.size(), 2u);
    // The read that need not wait is answered at once; the other once the three are in.
    EXPECT_EQ(a[0].rows, (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_TRUE(a[1].connected);
    EXPECT_EQ(a[1].rows, (std::vector<std::vector<std::string>>{{"3"}}));
    EXPECT_EQ(rig.db.rows.size(), 3u);
}

TEST(Recorder, AReadFindsNoDeadConnection)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.drain();
    // Dropped by the server (idled out, killed): opened again, quietly, and read.
    rig.db.failOnce["SELECT now"] = 2006;
    rig.recorder->requestQuery("SELECT now", false, nullptr);
    rig.drain();
    std::vector<DbAnswer> a = rig.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].connected);
    EXPECT_EQ(a[0].number, 0);
    EXPECT_EQ(a[0].rows, (std::vector<std::vector<std::string>>{{"SELECT now"}}));
    // The 2006 closes the fake link. The recorder connects again and runs the read, so connects
    // goes from 1 to 2, and the answer is the read's own text.
    EXPECT_EQ(rig.db.connects, 2);

    // Away: answered at once with the connect attempt's own error.
    rig.db.failOnce["SELECT now"] = 2006;
    rig.db.refuseConnects = 100;
    rig.recorder->requestQuery("SELECT now", false, nullptr);
    rig.recorder->step();
    std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    // kLost comes before the answer in the event queue.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, RecorderEvent::kLost);
    EXPECT_EQ(events[1].kind, RecorderEvent::kAnswer);
    EXPECT_FALSE(events[1].answer.connected);
    EXPECT_EQ(events[1].answer.number, 2003);
    EXPECT_EQ(events[1].answer.text, "Can't connect");
}

TEST(Recorder, AConnectionTestThatSucceedsMovesTheRecorderAndOneThatFailsChangesNothing)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.recorder->submit(job("first"));
    rig.drain();
    // Remembers the connect count so that the trial's single connect can be told apart.
    const int connects = rig.db.connects;

    // The fake's password is still empty, so this trial connect gets 1045.
    rig.recorder->requestConnect(DbTarget{"localhost", "qel", "wrong"}, nullptr);
    rig.recorder->submit(job("second"));
    rig.drain();
    std::vector<DbAnswer> a = rig.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0].connected);
    EXPECT_EQ(a[0].number, 1045);
    // The recorder went on with the connection it had: no new connect but the trial.
    EXPECT_EQ(rig.db.connects, connects + 1);
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(rig.recorder->counters().connected);

    // From here on, only a connect with "new" is accepted; the old target's empty password would
    // get 1045.
    rig.db.password = "new";
    rig.recorder->requestConnect(DbTarget{"localhost", "qel", "new"}, nullptr);
    rig.drain();
    a = rig.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].connected);
    // The new connection is the recorder's: a loss reconnects with the new password.
    rig.db.failOnce["third"] = 2013;
    rig.recorder->submit(job("third"));
    // third fails with 2013. The reconnect that follows succeeds only because the recorder now
    // uses "new".
    rig.recorder->step();
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(rig.recorder->counters().connected);
}

TEST(Recorder, AnIdleConnectionIsPingedSoThatAnOutageAndItsEndAreSeenWithoutRecords)
{
    TempDir dir;
    // An idlePingMs of 0 makes each idle step ping the connection.
    Rig rig(dir.file("spool"), 1 << 20, /*idlePingMs*/ 0);
    rig.configure();
    rig.recorder->step();
    EXPECT_TRUE(rig.recorder->counters().connected);
    EXPECT_TRUE(rig.kinds().empty());

    // The ping fails and so does every reconnect, so this one step ends in kLost.
    rig.db.pingFails = true;
    rig.db.refuseConnects = 100;
    rig.recorder->step();
    EXPECT_EQ(rig.kinds(), std::vector<RecorderEvent::Kind>{RecorderEvent::kLost});
    EXPECT_FALSE(rig.recorder->counters().connected);

    rig.db.pingFails = false;
    rig.db.refuseConnects = 0;
    // Ping and connect work again, so the next step reconnects and reports kBack.
    rig.recorder->step();
    EXPECT_EQ(rig.kinds(), std::vector<RecorderEvent::Kind>{RecorderEvent::kBack});
    EXPECT_TRUE(rig.recorder->counters().connected);
}

TEST(Recorder, ASpoolThatCannotBeOpenedIsSaidAndRecordsWaitInMemory)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("spool"));  // a directory where the file should be
    Rig rig(dir.file("spool"));
    EXPECT_NE(rig.error.find("is not a regular file"), std::string::npos) << rig.error;
    EXPECT_NE(rig.error.find("in memory"), std::string::npos) << rig.error;
    EXPECT_TRUE(rig.recorder->spoolInMemory());
    // With the spool in memory, the job still counts as waiting until it is written.
    rig.recorder->submit(job("kept"));
    EXPECT_EQ(rig.recorder->stats().waiting, 1u);
    rig.configure();
    rig.drain();
    EXPECT_EQ(rig.db.rows, std::vector<std::string>{"kept"});
    EXPECT_EQ(rig.recorder->stats().waiting, 0u);
}

TEST(Recorder, ATransactionThatWaitsTooLongIsToldOnceAndSoIsItsEnd)
{
    struct Case {
        const char* what;
        int failure;        // what the waiting statement ends in the first time, 0: it runs
        bool databaseAway;  // after it, no connection can be had for a while
        bool movesTold;
    } cases[] = {
        {"it runs at last", 0, false, true},
        {"a lock wait that timed out, run again", 1205, false, true},
        {"a connection lost and opened again at once", 2013, false, true},
        {"an outage: told as such", 2013, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Rig rig(dir.file("spool"));
        rig.configure();
        rig.drain();
        // Time is driven by hand through watch: now is what the main thread would pass.
        const std::int64_t t0 = 5000;
        std::int64_t now = t0;
        // The main thread's ticks, while the recorder waits in the statement "b".
        const auto tick = [&](std::int64_t at) {
            now = at;
            rig.recorder->watch(now);
        };
        int waits = 0;
        // The hook runs inside the recorder's step, when the fake starts b, so these ticks happen
        // while b is in progress.
        rig.db.whileRunning = [&](const std::string& s) {
            if (s != "b")
                return;
            if (waits++ == 0) {
                tick(t0);
                tick(t0 + Recorder::kStallMs);  // not yet longer
                // The first tick past kStallMs reports kStalled.
                tick(t0 + Recorder::kStallMs + 1000);
            } else {
                tick(t0 + 25000);  // the same records again: still the same wait, told once
            }
        };
        // Fails b the first time with the case's error. With databaseAway, the one reconnect after
        // that failure is refused as well.
        if (c.failure != 0)
            rig.db.failOnce["b"] = c.failure;
        rig.db.refuseConnects = c.databaseAway ? 1 : 0;
        for (const char* t : {"a", "b", "c"})
            rig.recorder->submit(job(t));
        // Up to 10 steps until idle, going through the away steps of the cases that lose the
        // connection.
        for (int n = 0; n < 10 && rig.recorder->step() != Recorder::Step::kIdle; ++n) {
        }
        ASSERT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b", "c"}));
        // These ticks come after the rows are in. The first reports kMoving, and the second
        // reports nothing more.
        tick(t0 + 34000);
        tick(t0 + 35000);

        std::vector<RecorderEvent> stalls;
        for (const RecorderEvent& e : rig.recorder->takeEvents())
            if (e.kind == RecorderEvent::kStalled || e.kind == RecorderEvent::kMoving)
                stalls.push_back(e);
        // In the outage case only kStalled is among these events; the end of that wait is reported
        // as an outage instead.
        ASSERT_EQ(stalls.size(), c.movesTold ? 2u : 1u);
        EXPECT_EQ(stalls[0].kind, RecorderEvent::kStalled);
        // kMoving's count is in whole seconds from t0: 34 for the tick at t0 + 34000.
        EXPECT_EQ(stalls[0].count, 21u);
        if (c.movesTold) {
            EXPECT_EQ(stalls[1].kind, RecorderEvent::kMoving);
            EXPECT_EQ(stalls[1].count, 34u);
        }
        // Every case ends with no stall flagged and no wait time counted.
        EXPECT_FALSE(rig.recorder->stats().stalled);
        EXPECT_EQ(rig.recorder->stats().waitSeconds, 0.0);
    }
}

namespace {

// Builds an insert with a trailing semicolon. A merged insert drops the semicolon and joins the
// value lists, as in (1),(2).
std::string insert(const char* table, int value)
{
    return std::string("INSERT INTO ") + table + " (a) VALUES (" + std::to_string(value) + ");";
}

// t is InnoDB and m is MyISAM, both with the same third column.
const std::vector<std::vector<std::string>> kTables = {{"t", "InnoDB", "16777216"}, {"m", "MyISAM", "16777216"}};

}  // namespace

TEST(Recorder, InsertsIntoOneTableInARowGoAsOneStatementAndNothingElseMoves)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.db.tables = kTables;
    rig.configure();
    // The UPDATE breaks t's run, and m's inserts sit between 3 and 6, so only 1,2 and 6,7 are
    // merged.
    for (const std::string& s : {insert("t", 1), insert("t", 2), std::string("UPDATE t SET a=9 WHERE a=1"),
                                 insert("t", 3), insert("m", 4), insert("m", 5), insert("t", 6), insert("t", 7)})
        rig.recorder->submit(job(s));
    rig.drain();
    // A table that keeps the rows before a refused one (MyISAM) gets one statement each.
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"INSERT INTO t (a) VALUES (1),(2)", "UPDATE t SET a=9 WHERE a=1",
                                                     insert("t", 3), insert("m", 4), insert("m", 5),
                                                     "INSERT INTO t (a) VALUES (6),(7)"}));
    EXPECT_EQ(rig.recorder->stats().commits, 1u);
    // statements counts the eight jobs, not the six statements sent.
    EXPECT_EQ(rig.recorder->counters().statements, 8u);
}

TEST(Recorder, AMergedInsertTheDatabaseRefusesGoesAgainOneByOneAndOnlyTheRefusedOneIsReported)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.db.tables = kTables;
    rig.configure();
    // The merged statement of all three is refused, and so is insert 2 on its own when the jobs go
    // again one by one.
    rig.db.failOnce["INSERT INTO t (a) VALUES (1),(2),(3)"] = 1406;
    rig.db.failOnce[insert("t", 2)] = 1406;
    rig.recorder->submit(job(insert("t", 1), "one"));
    rig.recorder->submit(job(insert("t", 2), "two"));
    rig.recorder->submit(job(insert("t", 3), "three"));
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{insert("t", 1), insert("t", 3)}));
    const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecorderEvent::kRejected);
    EXPECT_EQ(events[0].number, 1406);
    EXPECT_EQ(events[0].label, "two");
    // One commit in all, and only job two is counted as rejected.
    EXPECT_EQ(rig.recorder->stats().commits, 1u);
    EXPECT_EQ(rig.recorder->stats().rejected, 1u);
}

TEST(Recorder, AMergedInsertThatLosesTheConnectionGoesAgainOneByOneOnce)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.db.tables = kTables;
    rig.configure();
    // Losing the connection on the merged insert makes the reconnect write 1 and 2 as separate
    // statements.
    rig.db.failOnce["INSERT INTO t (a) VALUES (1),(2)"] = 2013;
    rig.recorder->submit(job(insert("t", 1)));
    rig.recorder->submit(job(insert("t", 2)));
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    EXPECT_TRUE(rig.db.rows.empty());
    rig.drain();
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{insert("t", 1), insert("t", 2)}));
    // Committed: the next batch is merged again.
    rig.recorder->submit(job(insert("t", 3)));
    rig.recorder->submit(job(insert("t", 4)));
    rig.drain();
    EXPECT_EQ(rig.db.rows.back(), "INSERT INTO t (a) VALUES (3),(4)");
    EXPECT_EQ(rig.db.rows.size(), 3u);
    // No event is reported, because the reconnect worked at once.
    EXPECT_TRUE(rig.kinds().empty());
}

namespace {

// Three ports on one address, listed 27001, 27002, 27000; connects start at the first.
DbTarget threeHosts()
{
    DbTarget t{"127.0.0.1", "qel", ""};
    t.hosts = {{"127.0.0.1", 27001}, {"127.0.0.1", 27002}, {"127.0.0.1", 27000}};
    return t;
}

// Steps until nothing waits, through losses and reconnects (a bounded number of rounds).
void settle(Rig& rig)
{
    for (int i = 0; i < 20 && rig.recorder->step() != Recorder::Step::kIdle; ++i) {
    }
}

std::vector<std::string> labelsOf(const std::vector<RecorderEvent>& events, RecorderEvent::Kind kind)
{
    std::vector<std::string> out;
    for (const RecorderEvent& e : events)
        if (e.kind == kind)
            out.push_back(e.label);
    return out;
}

}  // namespace

// A node lost in each of the ways it can go: the recorder goes on at the next host, round
// robin, tells the move, and every record is in the tables once.
TEST(RecorderHosts, ALostNodeIsLeftForTheNextAndNothingIsLostOrDoubled)
{
    struct Case {
        const char* what;
        // The fault is armed after the first batch has settled at 27001.
        std::function<void(FakeDb&)> fault;  // set before the second batch
    };
    const Case cases[] = {
        {"the connection breaks in an INSERT", [](FakeDb& db) { db.failOnce["b1"] = 2013; }},
        {"the node leaves the primary component", [](FakeDb& db) { db.failOnce["b1"] = kNodeUnavailable; }},
        {"the commit is not answered, not committed", [](FakeDb& db) { db.failOnce["COMMIT"] = 2013; }},
        {"the commit is not answered, but committed", [](FakeDb& db) { db.loseCommitAnswer = true; }},
        {"the node cannot replicate the commit", [](FakeDb& db) { db.failOnce["COMMIT"] = kNodeUnavailable; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Rig rig(dir.file("spool"));
        rig.recorder->configure(threeHosts());
        rig.recorder->submit(job("a1"));
        settle(rig);
        // The first connect goes to the first listed host, reported by a single kHost.
        EXPECT_EQ(rig.recorder->host(), "127.0.0.1:27001");
        EXPECT_EQ(labelsOf(rig.recorder->takeEvents(), RecorderEvent::kHost),
                  std::vector<std::string>{"127.0.0.1:27001"});
        c.fault(rig.db);
        rig.recorder->submit(job("b1"));
        rig.recorder->submit(job("b2"));
        settle(rig);
        rig.recorder->submit(job("c1"));
        settle(rig);
        // Whatever the fault, each record is in rows exactly once; in the committed-but-unanswered
        // case, a second write of b1 and b2 would show here.
        EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a1", "b1", "b2", "c1"}));
        EXPECT_EQ(rig.recorder->host(), "127.0.0.1:27002");
        // Only two connects: after the fault the recorder goes on to the next host rather than
        // back to 27001.
        EXPECT_EQ(rig.db.connectedTo, (std::vector<std::string>{"127.0.0.1:27001", "127.0.0.1:27002"}));
        const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
        EXPECT_EQ(labelsOf(events, RecorderEvent::kLost).size(), 1u);
        EXPECT_EQ(labelsOf(events, RecorderEvent::kBack), std::vector<std::string>{"127.0.0.1:27002"});
        EXPECT_EQ(labelsOf(events, RecorderEvent::kHost), std::vector<std::string>{"127.0.0.1:27002"});
        EXPECT_TRUE(labelsOf(events, RecorderEvent::kRejected).empty());
        EXPECT_EQ(rig.recorder->stats().waiting, 0u);
    }
}

TEST(RecorderHosts, ConnectsGoRoundRobinPastTheHostsThatRefuse)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    // Two of the three hosts refuse. Each step tries the next host, so the third step reaches
    // 27000 and writes a.
    rig.db.down = {"127.0.0.1:27001", "127.0.0.1:27002"};
    rig.recorder->configure(threeHosts());
    rig.recorder->submit(job("a"));
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kAway);
    EXPECT_EQ(rig.recorder->step(), Recorder::Step::kWorked);
    EXPECT_EQ(rig.db.rows, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.recorder->host(), "127.0.0.1:27000");
    // The one outage is told once, its end with the host that took over.
    const std::vector<RecorderEvent> events = rig.recorder->takeEvents();
    EXPECT_EQ(labelsOf(events, RecorderEvent::kLost).size(), 1u);
    EXPECT_EQ(labelsOf(events, RecorderEvent::kBack), std::vector<std::string>{"127.0.0.1:27000"});
    // Round robin: the node after the one lost is the first host again, down or not.
    rig.db.down = {"127.0.0.1:27002"};
    rig.db.failOnce["b"] = 2013;
    rig.recorder->submit(job("b"));
    settle(rig);
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rig.recorder->host(), "127.0.0.1:27001");
    EXPECT_EQ(rig.db.connectedTo,
              (std::vector<std::string>{"127.0.0.1:27001", "127.0.0.1:27002", "127.0.0.1:27000", "127.0.0.1:27001"}));
}

// The start-up's attempt and the operator's test try the hosts in their order.
TEST(RecorderHosts, ATrialConnectTakesTheFirstHostThatAnswers)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.db.down = {"127.0.0.1:27001"};
    // The trial tries 27001, which is down, then 27002, and that connection becomes the recorder's
    // host.
    rig.recorder->requestConnect(threeHosts(), nullptr);
    rig.recorder->step();
    const std::vector<DbAnswer> answers = rig.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].connected);
    EXPECT_EQ(rig.recorder->host(), "127.0.0.1:27002");
    // hostListed is true for this three-host target and false for the single-host target of the
    // last test.
    EXPECT_TRUE(rig.recorder->hostListed());
}

// Another part's connection (the batteries' history) follows the host the records go to,
// then the others in their turn.
TEST(RecorderHosts, AnotherConnectionStartsAtTheHostTheRecordsGoTo)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    DbHost at;
    // There is no host yet, because no connection has been made.
    EXPECT_FALSE(rig.recorder->hostNow(at));
    rig.db.down = {"127.0.0.1:27001"};
    rig.recorder->configure(threeHosts());
    rig.recorder->submit(job("a"));
    settle(rig);
    ASSERT_TRUE(rig.recorder->hostNow(at));
    EXPECT_EQ(at, (DbHost{"127.0.0.1", 27002}));
    // StartingAt rotates the list so it begins at the given host, keeping the order after it and
    // wrapping around.
    const DbTarget follow = StartingAt(threeHosts(), at);
    EXPECT_EQ(follow.port, 27002u);
    EXPECT_EQ(HostsOf(follow), (std::vector<DbHost>{{"127.0.0.1", 27002}, {"127.0.0.1", 27000}, {"127.0.0.1", 27001}}));
}

// With one host, a connection dropped while idle is opened again quietly, as ever.
TEST(RecorderHosts, OneHostReconnectsQuietly)
{
    TempDir dir;
    Rig rig(dir.file("spool"));
    rig.configure();
    rig.recorder->submit(job("a"));
    settle(rig);
    rig.db.failOnce["b"] = 2013;
    rig.recorder->submit(job("b"));
    settle(rig);
    EXPECT_EQ(rig.db.rows, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(rig.kinds().empty());
    // hostListed stays false for a target configured without a host list.
    EXPECT_FALSE(rig.recorder->hostListed());
}
