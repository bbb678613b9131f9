/*
 * Tells well-formed statements from broken ones with CheckStatementWellFormed, then runs every
 * RecordWriters method and GetCOUNT with personnel numbers full of quotes, backslashes, control
 * bytes and cp1251 letters. Each statement recorded for each number must pass that check. Its
 * personnel number, read back through QuotedValues, must equal the input byte for byte. The first
 * test fixes what the two helpers accept and return, so the second can rely on them to judge the
 * writers' escaping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/record_writers.h"
#include "support/fakes.h"
#include "support/statement_check.h"
#include "support/statement_recorder.h"

using namespace qel;
using namespace qel::test;

TEST(StatementCheck, TellsWellFormedStatementsFromBrokenOnes)
{
    struct Case {
        std::string statement;
        bool good;
    };
    // The first case keeps the escapes for both quotes, backslash, \0, \n, \r and \Z inside a
    // double-quoted text, with a tab between words, and must pass. Raw NUL and line-end bytes pass
    // only when escaped. The NUL case is given an explicit length because a plain literal would
    // end at its embedded NUL.
    const std::vector<Case> cases = {
        {"INSERT INTO event (Date ,\t TabNum) VALUES (\"2024-03-05\", \"a\\\"b\\'c\\\\d\\0\\n\\r\\Z\", -1);", true},
        {"SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= \"001aaa\";", true},
        {"UPDATE BATTALL SET DATE=\"2024-03-05\",TIME=\"7:00:04\",KZR=1 WHERE TABNUM=\"\xC8\";", true},
        {"INSERT INTO t VALUES (\"a\"b\");", false},                   // a quote left unescaped
        {"INSERT INTO t VALUES (\"a'b\");", false},                    // the other quote too
        {"INSERT INTO t VALUES (\"ab);", false},                       // never closed
        {"INSERT INTO t VALUES (\"a\\qb\");", false},                  // an escape nobody writes
        {std::string("INSERT INTO t VALUES (\"a\0b\");", 30), false},  // a raw NUL
        {"INSERT INTO t VALUES (\"a\nb\");", false},                   // a raw line end
        {"INSERT INTO t VALUES (1); DROP TABLE t;", false},            // a second statement
        {"INSERT INTO t VALUES (1) -- x;", false},                     // a comment
        {"INSERT INTO t VALUES (1)", false},                           // no end
        {"DROP TABLE t;", false},
        {"INSERT INTO t VALUES (\xC8);", false},  // a text byte outside quotes
    };
    // CheckStatementWellFormed returns an empty text for a well-formed statement, so empty() is
    // compared with the expected verdict.
    for (const Case& c : cases)
        EXPECT_EQ(CheckStatementWellFormed(c.statement).empty(), c.good) << c.statement;
    // QuotedValues gives the contents of each quoted literal in order, for either quote, with the
    // escapes undone: the first literal comes back as x"y and the second as z.
    EXPECT_EQ(QuotedValues("UPDATE t SET A=\"x\\\"y\" WHERE B='z';"), (std::vector<std::string>{"x\"y", "z"}));
}

TEST(StatementCheck, EveryWriterEscapesAnyPersonnelNumber)
{
    FakeClock clock;
    StatementRecorder db;
    // Any count query now answers one row "1", so GetCOUNT below returns 1.
    db.scriptRows("SELECT COUNT", {{"1"}});
    RecordWriters w(db, clock);
    // The numbers are: a plain one; both quotes, a backslash and a semicolon; NUL, CR, LF and
    // Ctrl-Z, kept by the explicit length of 6; cp1251 letters; comment openers; and the empty
    // text. The cp1251 literal is split so that the digits 0 and 1 are not read into the \xED hex
    // escape.
    const std::vector<std::string> tabs = {"001aaa",
                                           "q\"'\\x;",
                                           std::string("a\0b\r\n\x1a", 6),
                                           "\xC8\xE2\xE0\xED"
                                           "01",
                                           "--#/*",
                                           ""};
    for (const std::string& tab : tabs) {
        // Cleared per number, so each round checks only that number's statements.
        db.clear();
        // Fields left out of the designated initializers take their defaults; only the personnel
        // number varies between rounds.
        w.AddEvent({.tabNum = tab,
                    .fabNum = 1,
                    .eventCode = 2,
                    .nsp1 = 3,
                    .nsp2 = 4,
                    .state = 11,
                    .parameter1 = 12,
                    .parameter2 = 13,
                    .parameter3 = 14,
                    .parameter4 = 15,
                    .parameter5 = 16,
                    .fl = 5,
                    .station = 6,
                    .section = 7,
                    .brigade = 8,
                    .wtbNum = 9});
        w.AddStat({.indNum = tab,
                   .fabNum = 1,
                   .upw = 2,
                   .uzr = 3,
                   .u5v = 4,
                   .gr = 5,
                   .upwMin = 6,
                   .upwMax = 7,
                   .uzrMin = 8,
                   .uzrMax = 9,
                   .u5vMin = 10,
                   .u5vMax = 11,
                   .grMin = 12,
                   .grMax = 13,
                   .missedReplies = 14});
        w.AddAccCH({.tabNum = tab,
                    .fabNum = 1,
                    .chargeCount = 2,
                    .kzrb = 3,
                    .batteryType = 4,
                    .station = 5,
                    .section = 6,
                    .brigade = 7,
                    .fzar = 8,
                    .voltage = 9,
                    .current = 10,
                    .v2z = 11,
                    .i2z = 12,
                    .batteryNumber = 13,
                    .chargedCapacity = 14});
        w.AddChDis({.tabNum = tab,
                    .fabNum = 1,
                    .dischargeCurrent = 2,
                    .dischargeTime = 3,
                    .cetBase = 4,
                    .batteryType = 5,
                    .station = 6,
                    .section = 7,
                    .brigade = 8,
                    .fraz = 9,
                    .voltage = 10,
                    .current = 11,
                    .batteryNumber = 12});
        w.AddCHALL({.tabNum = tab,
                    .chargeCount = 1,
                    .kzrb = 2,
                    .batteryType = 3,
                    .chargedCapacity = 4,
                    .station = 5,
                    .section = 6,
                    .brigade = 7,
                    .batteryNumber = 8});
        w.UpdCHALL({.tabNum = tab,
                    .chargeCount = 1,
                    .kzrb = 2,
                    .batteryType = 3,
                    .chargedCapacity = 4,
                    .station = 5,
                    .section = 6,
                    .brigade = 7,
                    .batteryNumber = 8});
        w.AddDISSALL({.tabNum = tab,
                      .dischargeCurrent = 1,
                      .dischargeTime = 2,
                      .cetBase = 3,
                      .batteryType = 4,
                      .station = 5,
                      .section = 6,
                      .brigade = 7,
                      .batteryNumber = 8});
        w.UpdDISSALL({.tabNum = tab,
                      .dischargeCurrent = 1,
                      .dischargeTime = 2,
                      .cetBase = 3,
                      .batteryType = 4,
                      .station = 5,
                      .section = 6,
                      .brigade = 7,
                      .batteryNumber = 8});
        // GetCOUNT sends its own statement and gets the scripted 1 back.
        EXPECT_EQ(GetCOUNT(db, tab), 1);
        // Nine calls record eleven statements, so some calls send more than one. ASSERT ends the
        // round if that count changes, before the loop indexes anything.
        ASSERT_EQ(db.statements.size(), 11u);
        for (const auto& s : db.statements) {
            EXPECT_EQ(CheckStatementWellFormed(s.text), "") << s.text;
            const std::vector<std::string> values = QuotedValues(s.text);
            // GetCOUNT's statement quotes only the personnel number, so it is value 0. In every
            // other statement it is value 2, after two quoted values, as the date and time come
            // before TabNum in the event rows.
            const std::size_t at = s.label == "GetCOUNT" ? 0 : 2;
            // Checked before indexing, so a statement with too few quoted values fails instead of
            // reading past the vector.
            ASSERT_GT(values.size(), at) << s.text;
            // Equality with the raw input proves that each escape the writer adds is undone
            // exactly, for every byte in the number.
            EXPECT_EQ(values[at], tab) << s.label;
        }
    }
}
