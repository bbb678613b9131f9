/*
 * Tests SplitInsertRow, which accepts only a single-row INSERT INTO table, with an optional column
 * list, then VALUES and one row of literal values. It splits that into head, table, row and value
 * count, and returns nothing for any other text. The first two tests fix the accepted and refused
 * forms. The last runs every statement RecordWriters produce through it and checks that head, row
 * and a closing ";" rebuild each accepted one.
 */
#include "db/insert_rows.h"

#include <gtest/gtest.h>

#include "db/record_writers.h"
#include "support/fakes.h"

using namespace qel;
using namespace std::string_literals;
using qel::test::KeptJobs;

TEST(InsertRows, TakesThePlainSingleRowInsertApartAtItsRow)
{
    struct Case {
        std::string statement;
        const char* head;
        const char* table;
        std::string row;
        // head keeps all text up to the row, whitespace included. row runs from its opening
        // parenthesis to the matching closing one, so a trailing ";" and the spaces after it are
        // left out. values counts the row's literals.
        std::size_t values;
    } cases[] = {
        {"INSERT INTO t (a, b) VALUES (1, \"x\");", "INSERT INTO t (a, b) VALUES ", "t", "(1, \"x\")", 2},
        {"insert into T(a)values(-1.5e+3)", "insert into T(a)values", "T", "(-1.5e+3)", 1},
        {"INSERT INTO t VALUES (NULL, 'a''b', .5, 7.) ; ", "INSERT INTO t VALUES ", "t", "(NULL, 'a''b', .5, 7.)", 4},
        {"INSERT\tINTO\nt\t(a ,\tb)\r\nVALUES\t( 1 ,\t2 )", "INSERT\tINTO\nt\t(a ,\tb)\r\nVALUES\t", "t", "( 1 ,\t2 )",
         2},
        // What a value may hold: the row ends where the text says, not at the first ")".
        {"INSERT INTO t (a) VALUES (\"),(\\\" VALUES (\")", "INSERT INTO t (a) VALUES ", "t", "(\"),(\\\" VALUES (\")",
         1},
        {"INSERT INTO t (a) VALUES ('\\\\')", "INSERT INTO t (a) VALUES ", "t", "('\\\\')", 1},
        {"INSERT INTO t (a) VALUES (\"\xC0\xFF\0\x98\");"s, "INSERT INTO t (a) VALUES ", "t", "(\"\xC0\xFF\0\x98\")"s,
         1},
    };
    // In the fifth case, "),(" and VALUES sit inside a double-quoted string whose inner quote is
    // backslash-escaped, so the row ends only at the parenthesis after the string. In the sixth,
    // the backslash is itself escaped, so the next quote does close the string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const std::optional<InsertRow> r = SplitInsertRow(c.statement);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->head, c.head);
        EXPECT_EQ(r->table, c.table);
        EXPECT_EQ(r->row, c.row);
        EXPECT_EQ(r->values, c.values);
    }
}

TEST(InsertRows, AnythingButOneRowOfPlainValuesIsLeftAsItIs)
{
    // Among the refused texts: a leading space, a second ";", a trailing comment, any function
    // call, an expression, a hex or charset-prefixed literal, a back-quoted or qualified name, a
    // string left open by a backslash before its quote, more than one row, and the empty text.
    const std::string refused[] = {
        "UPDATE t SET a=1",
        "SELECT COUNT(*) FROM t",
        "REPLACE INTO t (a) VALUES (1)",
        "INSERT IGNORE INTO t (a) VALUES (1)",
        "INSERT t (a) VALUES (1)",
        "INSERT INTO t (a) VALUE (1)",
        "INSERT INTO t (a) SELECT a FROM u",
        "INSERT INTO t (a) VALUES (1),(2)",
        "INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a=2",
        "INSERT INTO t (a) VALUES (1); DELETE FROM t",
        "INSERT INTO t (a) VALUES (1);;",
        "INSERT INTO t (a) VALUES (1) -- note",
        "INSERT INTO t (a) VALUES (1) /* note */",
        "INSERT INTO t (a) VALUES (NOW())",
        "INSERT INTO t (a) VALUES (LAST_INSERT_ID())",
        "INSERT INTO t (a) VALUES (@a)",
        "INSERT INTO t (a) VALUES ((SELECT 1))",
        "INSERT INTO t (a) VALUES (1+1)",
        "INSERT INTO t (a) VALUES (- 1)",
        "INSERT INTO t (a) VALUES (0x41)",
        "INSERT INTO t (a) VALUES (_latin1'a')",
        "INSERT INTO t (a) VALUES ('a' 'b')",
        "INSERT INTO t (a) VALUES ('a)",
        "INSERT INTO t (a) VALUES ('a\\')",
        "INSERT INTO t (a) VALUES (1",
        "INSERT INTO t (a) VALUES ()",
        "INSERT INTO t (a) VALUES (1,)",
        "INSERT INTO `t` (a) VALUES (1)",
        "INSERT INTO db.t (a) VALUES (1)",
        "INSERT INTO t (`a`) VALUES (1)",
        "INSERT INTO t () VALUES (1)",
        "INSERT INTO t PARTITION (p0) VALUES (1)",
        "INSERT INTO t SET a=1",
        " INSERT INTO t (a) VALUES (1)",
        "INSERT INTO t (a) VALUES (1) RETURNING id",
        "",
    };
    for (const std::string& s : refused)
        EXPECT_FALSE(SplitInsertRow(s)) << s;
}

// Every plain INSERT the writers make is taken apart, and its row is all of it after the head.
TEST(InsertRows, TheWritersInsertsAreTakenApart)
{
    test::FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    KeptJobs made;
    RecordWriters w(made, clock);
    // The personnel number carries quotes, a backslash and "),(VALUES", and the other two fields
    // hold their types' extreme values. The writer's escaping must still leave a row the splitter
    // finds whole.
    w.AddEvent({.tabNum = "o'd\"d\\x),(VALUES", .fabNum = 18446744073709551615ull, .eventCode = -2147483647 - 1});
    w.AddStat({.indNum = "001aaa  ", .fabNum = 1, .upw = 2});
    w.AddAccCH({.tabNum = "001aaa", .fabNum = 1});
    w.AddChDis({.tabNum = "001aaa", .fabNum = 1});
    w.AddCHALL({.tabNum = "001aaa"});
    w.AddDISSALL({.tabNum = "001aaa"});
    w.UpdCHALL({.tabNum = "001aaa"});
    // Seven calls give nine statements. AddAccCH and AddChDis each send an INSERT and then a
    // REPLACE, which is refused, and UpdCHALL sends an UPDATE. The table comes back as the
    // statement spells it, upper-case BATTALL included.
    const char* tables[] = {"event", "statcell", "accumch", nullptr, "accumdis",
                            nullptr, "BATTALL",  "BATTALL", nullptr};
    ASSERT_EQ(made.jobs.size(), std::size(tables));
    for (std::size_t i = 0; i < made.jobs.size(); ++i) {
        const std::string& s = made.jobs[i].statement;
        SCOPED_TRACE(s);
        const std::optional<InsertRow> r = SplitInsertRow(s);
        ASSERT_EQ(r.has_value(), tables[i] != nullptr);
        if (!r)
            continue;
        EXPECT_EQ(r->table, tables[i]);
        // The row must reach the end of the statement, with only the ";" after it.
        EXPECT_EQ(std::string(r->head) + std::string(r->row) + ";", s);
    }
}
