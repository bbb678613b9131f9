/*
 * Tests the two steps that fold queued single-row INSERTs into one multi-row INSERT. ReadMergePlan
 * turns rows of table name, engine and packet size into a MergePlan, which holds the table names
 * that may merge and a byte bound on the merged text. PlanInsertRun then takes that plan, a batch
 * of SpoolRecords and a start index, and returns how many records from that index go into one
 * statement. For more than one record it also writes the merged text to its out parameter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/batch_planner.h"

using namespace qel;

namespace {

// Gives a record with a statement and label but no count or update text: a plain step the planner
// may merge.
SpoolRecord statement(std::string text)
{
    SpoolRecord r;
    r.job.statement = std::move(text);
    r.job.label = "L";
    return r;
}

// Adding count and update texts makes this a summary step, which the cases expect never to be
// merged and to end any run before it.
SpoolRecord summary(std::string insert)
{
    SpoolRecord r = statement(std::move(insert));
    r.job.count = "SELECT COUNT(*) FROM battall";
    r.job.update = "UPDATE battall SET a=1";
    return r;
}

// Builds the plan directly rather than through ReadMergePlan, so each run case fixes its tables
// and byte bound exactly.
MergePlan planFor(std::vector<std::string> tables, std::size_t bytes)
{
    MergePlan p;
    p.tables.insert(tables.begin(), tables.end());
    p.bytes = bytes;
    return p;
}

}  // namespace

TEST(BatchPlanner, MergesRunsOfOneHeadWithinThePlan)
{
    const std::string a1 = "INSERT INTO event (a, b) VALUES (1, 'x')";
    const std::string a2 = "INSERT INTO event (a, b) VALUES (2, 'y')";
    const std::string a3 = "INSERT INTO event (a, b) VALUES (3, 'z');";
    const std::string otherColumns = "INSERT INTO event (a, c) VALUES (4, 'w')";
    const std::string otherTable = "INSERT INTO charge (a, b) VALUES (5, 'v')";
    const std::string notInsert = "UPDATE event SET a=1";
    const std::string upperCase = "INSERT INTO EVENT (a, b) VALUES (6, 'u')";
    const std::string upperCase2 = "INSERT INTO EVENT (a, b) VALUES (7, 't')";
    // The merged text is this head followed by each row, joined by "," with no space; a3's
    // trailing ";" is dropped, as three shows.
    const std::string head = "INSERT INTO event (a, b) VALUES ";
    // What the first two, or three, merge to.
    const std::string two = head + "(1, 'x'),(2, 'y')";
    const std::string three = two + ",(3, 'z')";
    struct Case {
        const char* what;
        MergePlan plan;
        std::vector<SpoolRecord> batch;
        // Index in batch where the run starts; a run of 1 means that statement goes out alone.
        std::size_t first;
        std::size_t run;
        std::string merged;  // when run > 1
    };
    // Upper-case EVENT still merges under a plan naming event, yet a1 after those rows ends the
    // run because its head text differs. A bound of exactly two.size() takes two rows and one byte
    // less takes only one, so the merged length may equal the bound.
    const std::vector<Case> cases = {
        {"a run of three", planFor({"event"}, 1 << 20), {statement(a1), statement(a2), statement(a3)}, 0, 3, three},
        {"from the middle",
         planFor({"event"}, 1 << 20),
         {statement(otherTable), statement(a1), statement(a2)},
         1,
         2,
         two},
        {"alone", planFor({"event"}, 1 << 20), {statement(a1)}, 0, 1, ""},
        {"nothing may merge", planFor({"event"}, 0), {statement(a1), statement(a2)}, 0, 1, ""},
        {"a table not in the plan", planFor({"charge"}, 1 << 20), {statement(a1), statement(a2)}, 0, 1, ""},
        {"the table's name in another case",
         planFor({"event"}, 1 << 20),
         {statement(upperCase), statement(upperCase2), statement(a1)},
         0,
         2,
         "INSERT INTO EVENT (a, b) VALUES (6, 'u'),(7, 't')"},
        {"other columns end the run",
         planFor({"event"}, 1 << 20),
         {statement(a1), statement(a2), statement(otherColumns)},
         0,
         2,
         two},
        {"another statement ends the run",
         planFor({"event"}, 1 << 20),
         {statement(a1), statement(notInsert), statement(a2)},
         0,
         1,
         ""},
        {"a summary step ends the run",
         planFor({"event"}, 1 << 20),
         {statement(a1), statement(a2), summary(a3)},
         0,
         2,
         two},
        {"a summary step is never merged", planFor({"event"}, 1 << 20), {summary(a1), statement(a2)}, 0, 1, ""},
        {"the size ends the run: exactly two fit",
         planFor({"event"}, two.size()),
         {statement(a1), statement(a2), statement(a3)},
         0,
         2,
         two},
        {"the size ends the run: one byte short of two",
         planFor({"event"}, two.size() - 1),
         {statement(a1), statement(a2)},
         0,
         1,
         ""},
    };
    for (const Case& c : cases) {
        // Seeded, but checked only when run > 1, so the cases fix nothing about what a run of 1
        // leaves in merged.
        std::string merged = "untouched";
        EXPECT_EQ(PlanInsertRun(c.plan, c.batch, c.first, merged), c.run) << c.what;
        if (c.run > 1) {
            EXPECT_EQ(merged, c.merged) << c.what;
        }
    }
}

TEST(BatchPlanner, MergesOnlyIntoInnoDbTablesAndWithinThePacket)
{
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        Rows rows;
        std::size_t limit;
        std::set<std::string> tables;
        std::size_t bytes;
    };
    // The expected plans show that a table is kept under its lower-case name, "Event" becoming
    // "event". Two rows naming one table in different cases keep it only if both are InnoDB, and
    // rows without exactly three fields are ignored. The bound is the limit unless the packet less
    // 1024 is smaller: 65536 gives 64512, while a 2048 packet gives 0.
    const std::vector<Case> cases = {
        {"InnoDB tables, any case",
         {{"Event", "InnoDB", "4194304"}, {"charge", "INNODB", "4194304"}},
         1 << 20,
         {"charge", "event"},
         1 << 20},
        {"MyISAM left out",
         {{"event", "InnoDB", "4194304"}, {"battall", "MyISAM", "4194304"}},
         1 << 20,
         {"event"},
         1 << 20},
        {"names one in another case: merged only when all are InnoDB",
         {{"event", "InnoDB", "4194304"}, {"EVENT", "MyISAM", "4194304"}},
         1 << 20,
         {},
         1 << 20},
        {"a small packet bounds the statement", {{"event", "InnoDB", "65536"}}, 1 << 20, {"event"}, 65536 - 1024},
        {"a packet too small for any", {{"event", "InnoDB", "2048"}}, 1 << 20, {"event"}, 0},
        {"rows of another shape are skipped",
         {{"event", "InnoDB"}, {"charge", "InnoDB", "4194304", "x"}},
         1 << 20,
         {},
         0},
        {"no rows", {}, 1 << 20, {}, 0},
    };
    for (const Case& c : cases) {
        // Both fields are checked, because an empty table set with a nonzero bound, as in the
        // mixed-engine case, is an outcome of its own.
        const MergePlan plan = ReadMergePlan(c.rows, c.limit);
        EXPECT_EQ(plan.tables, c.tables) << c.what;
        EXPECT_EQ(plan.bytes, c.bytes) << c.what;
    }
}
