// The column lists of the writers' statements against the tables of db/schema.sql: every
// statement a writer sends names columns its table has, each once, with a value for each;
// and the statements into a table together fill all its columns but the key. The
// station records are written through the kinds of protocol/message_kinds.cpp, so a new
// kind's statements are held to its table here without a line of this test changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/record_writers.h"
#include "protocol/message_kinds.h"
#include "support/fakes.h"
#include "support/statement_recorder.h"

using namespace qel;
using qel::test::FakeClock;
using qel::test::StatementRecorder;

namespace {

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    const auto from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return "";
    return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

std::string unquoteName(std::string s)
{
    s = trim(s);
    if (s.size() >= 2 && s.front() == '`' && s.back() == '`')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The items of a parenthesised list split at its top-level commas.
std::vector<std::string> topLevelItems(const std::string& inner)
{
    std::vector<std::string> items;
    std::string item;
    int depth = 0;
    for (char c : inner) {
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            items.push_back(trim(item));
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(trim(item));
    return items;
}

// Table name -> its columns (upper case) as CREATE TABLE in db/schema.sql declares them.
std::map<std::string, std::vector<std::string>> schemaTables()
{
    std::ifstream in(QEL_SOURCE_DIR "/db/schema.sql");
    std::string text;
    for (std::string line; std::getline(in, line);)
        text += line.substr(0, line.find("--")) + "\n";  // comments off

    std::map<std::string, std::vector<std::string>> tables;
    const std::string create = "CREATE TABLE IF NOT EXISTS ";
    for (std::size_t at = text.find(create); at != std::string::npos; at = text.find(create, at + 1)) {
        const std::size_t nameFrom = at + create.size();
        const std::size_t open = text.find('(', nameFrom);
        const std::string name = unquoteName(text.substr(nameFrom, open - nameFrom));
        int depth = 0;
        std::size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '(')
                ++depth;
            if (text[close] == ')' && --depth == 0)
                break;
        }
        std::vector<std::string>& columns = tables[name];
        for (const std::string& item : topLevelItems(text.substr(open + 1, close - open - 1))) {
            std::istringstream words(item);
            std::string first;
            words >> first;
            const std::string key = upper(first);
            if (key == "KEY" || key == "UNIQUE" || key == "PRIMARY" || key == "INDEX" || key == "CONSTRAINT")
                continue;
            // Several columns of one type on a line: "KSOB INT, NSP1 INT" are items of their own.
            columns.push_back(upper(unquoteName(first)));
        }
    }
    return tables;
}

// The table and the columns a statement writes, and how many values it gives them.
struct Written {
    std::string table;
    std::vector<std::string> columns;  // upper case
    std::size_t values = 0;
};

// Reads a value literal from at: a quoted text (backslash escapes) or a bare word.
std::size_t skipValue(const std::string& s, std::size_t at)
{
    while (at < s.size() && s[at] == ' ')
        ++at;
    if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
        const char quote = s[at++];
        while (at < s.size() && s[at] != quote)
            at += s[at] == '\\' ? 2 : 1;
        return at + 1;
    }
    while (at < s.size() && s[at] != ',' && s[at] != ')' && s[at] != ' ')
        ++at;
    return at;
}

// INSERT INTO t (a, b) VALUES (...), REPLACE INTO t (a, b) VALUES (...) and
// UPDATE t SET a=..., b=... WHERE k=...; false for anything else.
bool readWritten(const std::string& statement, Written& out)
{
    std::istringstream words(statement);
    std::string verb;
    words >> verb;
    if (verb == "INSERT" || verb == "REPLACE") {
        std::string into;
        words >> into >> out.table;
        const std::size_t open = statement.find('(');
        const std::size_t close = statement.find(')', open);
        for (const std::string& c : topLevelItems(statement.substr(open + 1, close - open - 1)))
            out.columns.push_back(upper(unquoteName(c)));
        std::size_t at = statement.find('(', statement.find(" VALUES ", close)) + 1;
        for (;;) {
            at = skipValue(statement, at);
            ++out.values;
            if (at >= statement.size() || statement[at] != ',')
                break;
            ++at;
        }
        return true;
    }
    if (verb == "UPDATE") {
        std::string set;
        words >> out.table >> set;
        std::size_t at = statement.find(" SET ") + 5;
        const std::size_t where = statement.rfind(" WHERE ");
        while (at < where) {
            const std::size_t eq = statement.find('=', at);
            out.columns.push_back(upper(trim(statement.substr(at, eq - at))));
            at = skipValue(statement, eq + 1);
            ++out.values;
            if (at < where && statement[at] == ',')
                ++at;
        }
        return true;
    }
    return false;
}

// Every statement the writers send: the event and statistics rows, and each record kind's
// rows, once with the battery's summary row new and once with it there already.
std::vector<StatementRecorder::Statement> everyWriterStatement()
{
    StatementRecorder db;
    FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    RecordWriters writers(db, clock);
    writers.AddEvent({.tabNum = "001aaa"});
    writers.AddStat({.indNum = "001aaa  "});
    const std::uint8_t zeros[kFrameMaxPayload] = {};
    for (bool summaryThere : {false, true}) {
        db.clearScripts();
        if (summaryThere)
            db.scriptRows("SELECT COUNT(*)", {{"1"}});
        for (const MessageKind& kind : MessageKinds())
            if (kind.handling == MessageHandling::Record)
                writers.AddRecord({.tabNum = "001aaa"}, kind.decode(Payload(zeros, sizeof zeros)));
    }
    return db.statements;
}

TEST(StatementColumns, EveryStatementNamesColumnsOfItsTableEachOnceWithAValueEach)
{
    const auto tables = schemaTables();
    ASSERT_FALSE(tables.empty()) << "db/schema.sql not read";
    int checked = 0;
    for (const auto& st : everyWriterStatement()) {
        Written w;
        if (!readWritten(st.text, w))
            continue;  // the count of a summary step
        ++checked;
        SCOPED_TRACE(st.label + ": " + st.text);
        const auto table = tables.find(w.table);
        ASSERT_NE(table, tables.end()) << "no table " << w.table << " in db/schema.sql";
        EXPECT_EQ(w.values, w.columns.size());
        std::set<std::string> seen;
        for (const std::string& c : w.columns) {
            EXPECT_TRUE(seen.insert(c).second) << c << " named twice";
            EXPECT_NE(std::find(table->second.begin(), table->second.end(), c), table->second.end())
                << "no column " << c << " in " << w.table;
        }
    }
    EXPECT_GE(checked, 10);
}

TEST(StatementColumns, TheStatementsIntoATableFillAllItsColumnsButTheKey)
{
    const auto tables = schemaTables();
    std::map<std::string, std::set<std::string>> filled;
    for (const auto& st : everyWriterStatement()) {
        Written w;
        if (readWritten(st.text, w))
            filled[w.table].insert(w.columns.begin(), w.columns.end());
    }
    ASSERT_FALSE(filled.empty());
    for (const auto& [table, columns] : filled) {
        SCOPED_TRACE(table);
        ASSERT_TRUE(tables.count(table));
        std::set<std::string> expected(tables.at(table).begin(), tables.at(table).end());
        expected.erase("ID");
        EXPECT_EQ(columns, expected);
    }
}

}  // namespace
