// The connection against the real private MariaDB (scripts/dev-db).
#include "db/mariadb_connection.h"

#include <gtest/gtest.h>

#include "support/devdb.h"
#include "support/fakes.h"

namespace qel {
namespace {

using test::RawDb;
using test::RecordingErrors;

// Writes two upper-case hex digits per byte, high half first, so 0xC0 becomes "C0". This matches
// the server's HEX() output compared below and keeps unprintable values readable in failure
// messages.
std::string hexOf(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Every test starts from emptied tables, so the row counts checked afterwards come only from what
// the test itself did.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::devDbEnv().found) << "private database not running";
        test::resetTables();
    }

    RecordingErrors errors;
};

TEST_F(ConnectionTest, ConnectSucceedsAndReportsNothing)
{
    auto db = test::connectToDevDb(errors);
    EXPECT_TRUE(db->isConnected());
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(errors.shownAt300 + errors.shown, 0);

    std::vector<SqlRow> rows;
    // The session is expected to use cp1251 in both directions and to have qelbase selected; the
    // code-page tests below depend on this.
    ASSERT_EQ(db->RunSqlRows("SELECT @@character_set_client, @@character_set_results, DATABASE();", "t", rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SqlRow{"cp1251", "cp1251", "qelbase"}));
}

TEST_F(ConnectionTest, WrongPasswordLeavesNoConnectionAndLaterStatementsAreSkipped)
{
    const auto& env = test::devDbEnv();
    MariaDbConnection db(errors);
    // A failed connect returns 1 and gives exactly one report, numbered 1 with an empty label,
    // which is counted in shownAt300 and not in shown.
    EXPECT_EQ(db.ConnectDb(env.host, env.user, "wrong"), 1);
    EXPECT_FALSE(db.isConnected());
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].number, 1);
    EXPECT_EQ(errors.reports[0].text, "connect ERR");
    EXPECT_EQ(errors.reports[0].label, "");
    EXPECT_EQ(errors.shownAt300, 1);

    // Afterwards: nothing is sent, nothing is reported, readers get no rows.
    EXPECT_EQ(db.RunSql("INSERT INTO event (KSOB) VALUES (1);", "AddEvent"), 0);
    // Even text that is not SQL returns 0: with no connection nothing reaches the server, so
    // nothing can be rejected or reported.
    EXPECT_EQ(db.RunSql("this is not even SQL", "AddStat"), 0);
    std::vector<SqlRow> rows{{"stale"}};
    // The reader clears rows even when it sends nothing, so the stale row put there beforehand is
    // gone.
    EXPECT_EQ(db.RunSqlRows("SELECT 1;", "GetCOUNT", rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.shown, 0);
    RawDb raw;
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event"), "0");
}

TEST_F(ConnectionTest, UnknownHostUserAndDatabaseFailTheSameWay)
{
    const auto& env = test::devDbEnv();
    MariaDbConnection db(errors);
    // A user the server does not know and a host name that cannot be resolved each fail with the
    // same report text as a wrong password.
    EXPECT_EQ(db.ConnectDb(env.host, "nosuchuser", env.password), 1);
    EXPECT_EQ(db.ConnectDb("127.0.0.254.invalid", env.user, env.password), 1);
    EXPECT_EQ(errors.reports.size(), 2u);
    EXPECT_EQ(errors.shownAt300, 2);
    for (const auto& r : errors.reports)
        EXPECT_EQ(r.text, "connect ERR");
}

TEST_F(ConnectionTest, ANewAttemptReplacesAndClosesTheEarlierConnection)
{
    auto db = test::connectToDevDb(errors);
    std::vector<SqlRow> rows;
    ASSERT_EQ(db->RunSqlRows("SELECT CONNECTION_ID();", "t", rows), 0);
    const std::string first = rows.at(0).at(0);

    const auto& env = test::devDbEnv();
    ASSERT_EQ(db->ConnectDb(env.host, env.user, env.password), 0);
    ASSERT_EQ(db->RunSqlRows("SELECT CONNECTION_ID();", "t", rows), 0);
    // A different connection id shows that ConnectDb opened a new session instead of keeping the
    // old one.
    EXPECT_NE(rows.at(0).at(0), first);

    RawDb raw;
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + first), "0")
        << "the replaced connection is closed, not left open on the server";

    // A failed attempt after a good one leaves no connection at all.
    const std::string second = rows.at(0).at(0);
    // The failed attempt also drops the good second session, which the process-list count below
    // confirms.
    EXPECT_EQ(db->ConnectDb(env.host, env.user, "wrong"), 1);
    EXPECT_FALSE(db->isConnected());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + second), "0");
}

TEST_F(ConnectionTest, RejectedStatementIsReportedAndTheNextOneStillSent)
{
    auto db = test::connectToDevDb(errors);
    // RunSql returns the server's own error number, 1146 for a missing table and 1054 for an
    // unknown column, and 0 for the insert sent between them.
    EXPECT_EQ(db->RunSql("INSERT INTO nosuch (KSOB) VALUES (1);", "AddEvent"), 1146);
    EXPECT_EQ(db->RunSql("INSERT INTO event (KSOB, PARM1) VALUES (16385, -1);", "AddEvent"), 0);
    EXPECT_EQ(db->RunSql("INSERT INTO event (NoColumn) VALUES (1);", "AddAccCH Rep"), 1054);

    ASSERT_EQ(errors.reports.size(), 2u);
    EXPECT_EQ(errors.reports[0].number, 1146);
    EXPECT_EQ(errors.reports[0].text, "Table 'qelbase.nosuch' doesn't exist");
    EXPECT_EQ(errors.reports[0].label, "AddEvent");
    EXPECT_EQ(errors.reports[1].number, 1054);
    EXPECT_EQ(errors.reports[1].text.rfind("Unknown column 'NoColumn' in ", 0), 0u) << errors.reports[1].text;
    EXPECT_EQ(errors.reports[1].label, "AddAccCH Rep");
    // Statement failures are counted in shown, while the connect failures in the tests above were
    // counted in shownAt300.
    EXPECT_EQ(errors.shown, 2) << "shown where it stands";
    EXPECT_EQ(errors.shownAt300, 0);

    RawDb raw;
    EXPECT_EQ(raw.query("SELECT KSOB, PARM1 FROM event"), (std::vector<std::vector<std::string>>{{"16385", "-1"}}));
}

TEST_F(ConnectionTest, ServerErrorTextComesInProgramText)
{
    // The server quotes the statement in the connection's code page (cp1251).
    auto db = test::connectToDevDb(errors);
    // The table name is sent as cp1251 bytes. The expected report shows the server's quoted name
    // converted back into program text.
    EXPECT_EQ(db->RunSql("SELECT * FROM `\xF2\xE0\xE1\xEB\xE8\xF6\xE0`;", "GetWorkTABAL"), 1146);
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].text, "Table 'qelbase.таблица' doesn't exist");
}

TEST_F(ConnectionTest, RowsInServerOrderWithNullAsEmptyText)
{
    RawDb raw;
    raw.exec("INSERT INTO WORKER (TABNUM, ST, UCH, BRIG, WTBNUM) VALUES "
             "('001aaa', '7', NULL, '', ' -5'), ('002bbb', '12ab', '1', '2', '3')");
    auto db = test::connectToDevDb(errors);
    std::vector<SqlRow> rows;
    ASSERT_EQ(db->RunSqlRows("SELECT DATA_ID, TABNUM , ST, UCH, BRIG, WTBNUM   FROM WORKER ORDER BY DATA_ID;",
                             "GetWorkTABAL", rows),
              0);
    ASSERT_EQ(rows.size(), 2u);
    // A NULL (UCH) and an empty string (BRIG) both come back as empty text, and ' -5' keeps its
    // leading space because nothing is parsed.
    EXPECT_EQ(rows[0], (SqlRow{"1", "001aaa", "7", "", "", " -5"}));
    EXPECT_EQ(rows[1], (SqlRow{"2", "002bbb", "12ab", "1", "2", "3"}));
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ConnectionTest, QueryWithoutRowsAndStatementsWithoutResultSets)
{
    auto db = test::connectToDevDb(errors);
    std::vector<SqlRow> rows{{"stale"}};
    EXPECT_EQ(db->RunSqlRows("SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= \"123456\";", "GetCOUNT", rows), 0);
    // A count over no rows still gives one row, "0". A SELECT that matches nothing and an INSERT
    // both leave rows empty, replacing the stale value.
    EXPECT_EQ(rows, (std::vector<SqlRow>{{"0"}}));
    EXPECT_EQ(db->RunSqlRows("SELECT DATA_ID FROM WORKER;", "GetWorkTABAL", rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(db->RunSqlRows("INSERT INTO event (KSOB) VALUES (2);", "AddEvent", rows), 0);
    EXPECT_TRUE(rows.empty());

    // Rows nobody reads must not block the statements after them.
    EXPECT_EQ(db->RunSql("SELECT * FROM event;", "t"), 0);
    EXPECT_EQ(db->RunSql("INSERT INTO event (KSOB) VALUES (3);", "AddEvent"), 0);
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ConnectionTest, PingWithAndWithoutConnection)
{
    MariaDbConnection none(errors);
    const PingResult p0 = none.PingDb();
    // Without a connection, the ping reports result 0 with fault 1; once connected, result 0 with
    // fault 0.
    EXPECT_EQ(p0.result, 0);
    EXPECT_EQ(p0.fault, 1);

    auto db = test::connectToDevDb(errors);
    const PingResult p1 = db->PingDb();
    EXPECT_EQ(p1.result, 0);
    EXPECT_EQ(p1.fault, 0);
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ConnectionTest, LostConnectionIsNotReplacedByItself)
{
    auto db = test::connectToDevDb(errors);
    DbCounters counters;
    db->setCounters(&counters);
    EXPECT_TRUE(counters.connected);
    std::vector<SqlRow> rows;
    ASSERT_EQ(db->RunSqlRows("SELECT CONNECTION_ID();", "t", rows), 0);
    RawDb raw;
    // The session is killed from another connection, so the client only learns of it at its next
    // statement.
    raw.exec("KILL " + rows.at(0).at(0));

    const int number = db->RunSql("INSERT INTO event (KSOB) VALUES (1);", "AddEvent");
    // 2013 is the client's lost-connection number and 2006 its server-gone-away number; which one
    // appears depends on when the loss is noticed.
    EXPECT_TRUE(number == 2013 || number == 2006) << number;
    // Counted, and no longer taken for a live connection.
    EXPECT_EQ(counters.statements, 2u);
    EXPECT_EQ(counters.failures, 1u);
    EXPECT_FALSE(counters.connected);
    // The nonzero result shows the lost session was not reopened. Fault stays 0 in line with
    // isConnected() still being true below.
    EXPECT_NE(db->PingDb().result, 0) << "no silent reconnect";
    EXPECT_EQ(db->PingDb().fault, 0);
    EXPECT_TRUE(db->isConnected()) << "the connection stays until the next connect attempt";
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM event"), "0");
    ASSERT_FALSE(errors.reports.empty());
    EXPECT_EQ(errors.reports[0].label, "AddEvent");
}

// Personnel numbers are six bytes from a station frame: anything at all.
const std::vector<std::string>& hostileValues()
{
    // The values cover quotes, backslashes, embedded NULs, text that would close a quoted value
    // and start a comment, bytes outside ASCII, control characters, and leading or trailing
    // spaces. The NUL entries are built with an explicit length of 6 so that the constructor keeps
    // them instead of stopping at the first NUL.
    static const std::vector<std::string> values = {
        "12\"456",
        "12\\456",
        "12'456",
        std::string("12\0"
                    "456",
                    6),
        "\"\");--",
        "\\\"",
        "\\",
        "\"",
        "'",
        std::string("\0\0\0\0\0\0", 6),
        "\xC0\xFF\x80\x98\xA0\xB9",
        "\n\r\x1a\t\b%",
        "ab    ",
        "  ab  ",
        "\\0\\n",
    };
    return values;
}

void insertAndReadBackHostile(MariaDbConnection& db, RecordingErrors& errors)
{
    const auto& values = hostileValues();
    // Each value goes into its own row with KSOB set to its index, so after ORDER BY KSOB the rows
    // can be matched back to the values.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string sql = "INSERT INTO event (TabNum, KSOB) VALUES (";
        db.SqlQuote(sql, values[i]);
        sql += ", " + std::to_string(i) + ");";
        EXPECT_EQ(db.RunSql(sql, "AddEvent"), 0) << hexOf(values[i]);
        // The same value as the key of a count and an update.
        std::string count = "SELECT COUNT(*)  FROM event  WHERE TABNUM= ";
        db.SqlQuote(count, values[i]);
        count += ";";
        std::vector<SqlRow> rows;
        // Using the quoted value as a WHERE key must find exactly the one row just inserted, which
        // shows the quoting works for comparison as well as for storage.
        EXPECT_EQ(db.RunSqlRows(count, "GetCOUNT", rows), 0);
        EXPECT_EQ(rows, (std::vector<SqlRow>{{"1"}})) << hexOf(values[i]);
    }
    EXPECT_TRUE(errors.reports.empty());

    RawDb raw;
    const auto rows = raw.query("SELECT KSOB, HEX(TabNum) FROM event ORDER BY KSOB");
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(i));
        // Comparing HEX of the stored bytes with hexOf checks storage byte for byte, including the
        // NULs and the edge spaces.
        EXPECT_EQ(rows[i][1], hexOf(values[i])) << "value " << i;
    }
    // Every other table must stay empty, which shows no value broke out of its statement into
    // another one.
    for (const std::string& t : test::devDbTables()) {
        if (t == "event")
            continue;
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM `" + t + "`"), "0") << t;
    }
}

TEST_F(ConnectionTest, HostileTextValuesAreStoredVerbatim)
{
    auto db = test::connectToDevDb(errors);
    insertAndReadBackHostile(*db, errors);
}

TEST_F(ConnectionTest, HostileTextValuesAreSafeWithoutBackslashEscapes)
{
    // In this server mode a backslash is an ordinary character inside a text value.
    auto db = test::connectToDevDb(errors);
    // The flag is appended to the current mode, so the session's other mode settings stay as they
    // were.
    ASSERT_EQ(db->RunSql("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');", "t"), 0);
    insertAndReadBackHostile(*db, errors);
}

// For every hostile value, quoting on an object that never connected must give the same text as on
// a connected one in the server's default mode.
TEST_F(ConnectionTest, QuotingWithoutConnectionMatchesTheLibrary)
{
    auto db = test::connectToDevDb(errors);
    MariaDbConnection none(errors);
    for (const std::string& v : hostileValues()) {
        std::string a, b;
        db->SqlQuote(a, v);
        none.SqlQuote(b, v);
        EXPECT_EQ(a, b) << hexOf(v);
    }
}

TEST_F(ConnectionTest, Cp1251BytesRoundTrip)
{
    auto db = test::connectToDevDb(errors);
    // Every non-NUL byte, in text columns of both kinds.
    for (int start = 1; start < 256; start += 16) {
        std::string value;
        for (int b = start; b < start + 16 && b < 256; ++b)
            value.push_back(static_cast<char>(b));
        std::string sql = "INSERT INTO WORKER (TABNUM, ST) VALUES (";
        db->SqlQuote(sql, value);
        sql += ", ";
        db->SqlQuote(sql, value);
        sql += ");";
        EXPECT_EQ(db->RunSql(sql, "t"), 0) << start;
    }
    std::vector<SqlRow> rows;
    ASSERT_EQ(db->RunSqlRows("SELECT TABNUM, ST FROM WORKER ORDER BY DATA_ID;", "t", rows), 0);
    ASSERT_EQ(rows.size(), 16u);
    // Each expected value is rebuilt the same way, so row i holds the bytes from 1 + 16 * i
    // onward; row 9, for example, holds 145 to 160.
    for (int i = 0; i < 16; ++i) {
        std::string value;
        for (int b = 1 + 16 * i; b < 17 + 16 * i && b < 256; ++b)
            value.push_back(static_cast<char>(b));
        EXPECT_EQ(rows[i][0], value) << i;
        if (i != 9) {  // 0x98 has no character in cp1251; the text column may not keep it
            EXPECT_EQ(rows[i][1], value) << i;
        }
    }
    EXPECT_TRUE(errors.reports.empty());
}

TEST(SqlQuoteNoConnection, UsesTheEscapingOfTheLibrary)
{
    RecordingErrors errors;
    MariaDbConnection none(errors);
    std::string sql = "X ";
    none.SqlQuote(sql, std::string("a\"\\'\0b", 6));
    // The text is appended after "X " and wrapped in double quotes. Each double quote, backslash
    // and single quote is preceded by a backslash, and the NUL is written as backslash-zero.
    EXPECT_EQ(sql, "X \"a\\\"\\\\\\'\\0b\"");
}

}  // namespace
}  // namespace qel
