// The status document: what it says of the server, the database, the stations and the
// cells, as JSON that parses, with every odd text escaped and the password nowhere.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string>

#include "app/server.h"
#include "common/worker_state.h"
#include "http/status_document.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace qel;
using namespace qel::test;

namespace {

// A server with three stations and five cells, no database.
struct StatusRig {
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    std::unique_ptr<Server> server;

    StatusRig()
    {
        // The clock reads 1000 ms before the server is built, and uptime counts from that reading:
        // at 43500 ms, (43500 - 1000) / 1000 = 42.5 is shown as 42.
        clock.ms = 1000;
        server = std::make_unique<Server>(testServerOptions(dir), clock, boxes, lines);
        // Host texts as the host file may hold them: a quote, a backslash, code-page letters.
        writeFileBytes(dir.file("hostab.txt"),
                       "3 127.0.0.3 4002\r\n7 ho\"st\\7 4002\r\n9 \xF1\xF2\xE0\xED\xF6\xE8\xFF 4002\r\n");
        // This reads the file written just above, so stations 3, 7 and 9 take slots 0, 1 and 2,
        // which is also the order of the stations array.
        server->stations().ReadHostTable();
        // Each row gives id, TABNUM, station and, last, the position. Cells come back in row
        // order, and cells[i] pairs with states()[i].
        server->directory().LoadRows({
            {"1", "003001", "3", "10", "20", "1"},
            {"2", "003002", "3", "10", "20", "2"},
            {"3",
             "\xC0\xC1\xC2"
             "123",
             "7", "10", "20", "12"},  // "АБВ123" in the code page
            {"4", "a\"b\\c\x01", "7", "10", "20", "5"},
            {"5", "009001", "9", "10", "20", "60"},
        });
        // The document must never contain this password; document() searches the raw text for it.
        server->settings().dbPassword = "Zq7-unlikely-Pw";
    }

    // Each call renders, parses and checks the document. It fails the test on a parse error or a
    // leaked password, then returns the top-level object, which is empty if the text does not
    // parse.
    QJsonObject document()
    {
        std::string text;
        server->statusDocument(text);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // The raw text is printed with the error, so a broken escape can be found.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
        EXPECT_EQ(text.find("Zq7-unlikely-Pw"), std::string::npos) << "the password is in the document";
        return doc.object();
    }
};

// Builds an expected cell row; each cell is an array in the column order that cellFields names.
QJsonArray row(std::initializer_list<QJsonValue> values)
{
    return QJsonArray(values);
}

}  // namespace

TEST(StatusDocument, ServerDatabaseStationsAndCellsAsTheyStand)
{
    StatusRig rig;
    Server& s = *rig.server;
    // Station 3 (slot 0): polled, one of four polls of the last cycle answered.
    rig.clock.ms = 5000;
    // Two requests sent and one frame received at 5000 ms. The station's requests member counts
    // sends, while the cycle figures count judged polls.
    s.links().requestSent(0);
    s.links().requestSent(0);
    s.links().frameReceived(0);
    // One answered and three unanswered polls make four judged polls for slot 0, and 3 of 4 lost
    // gives 75%.
    s.links().pollAnswered(0);
    for (int i = 0; i < 3; ++i)
        s.links().pollUnanswered(0);
    // Station 7 (slot 1): polled, never answered.
    s.links().requestSent(1);
    // Slot 1 has one judged poll, unanswered, so 100% is lost. The cycle now holds 5 judged polls,
    // 4 of them unanswered, which become lastCycle's requests and unanswered.
    s.links().pollUnanswered(1);
    // Ending the cycle fixes the last-cycle figures. With only this one cycle, lossTotal equals
    // lossLastCycle.
    s.links().cycleEnded();
    s.scheduler().lastCycleVisits = 5;
    s.scheduler().lastCycleSweeps = 56;
    // The document rounds this to three decimals: 1.23456 becomes 1.235.
    s.scheduler().longestTickMs = 1.23456;
    // Station 3's frame came at 5000 ms, so secondsSinceFrame is (43500 - 5000) / 1000 = 38.5.
    rig.clock.ms = 43500;

    // Entry i belongs to the i-th directory row, so these lines set the five cells in order.
    WorkerStates& w = s.states();
    w[0].lastEvent = 0x3401;  // charging
    w[1].lastEvent = 0x3404;  // charged
    w[1].silence = 1;
    // A nonzero NSP1 turns any reported event into fault.
    w[2].lastEvent = 0x3502;  // discharging, but its station flags a fault
    w[2].lastNSP1 = 4;
    w[3].silence = 2;  // asked twice, never answered yet
    w[4].lastEvent = 0x3401;
    w[4].silence = 7;  // silent since

    const QJsonObject doc = rig.document();
    // keys() comes back sorted, so this pins the exact set of top-level members, with nothing
    // extra.
    EXPECT_EQ(doc.keys(),
              (QStringList{"cellFields", "cells", "database", "errors", "server", "serviceLines", "stations"}));

    const QJsonObject server = doc["server"].toObject();
    EXPECT_FALSE(server["version"].toString().isEmpty());
    EXPECT_EQ(server["uptimeSeconds"].toInt(), 42);
    // toBool(true) makes a missing member fail as well as a true one.
    EXPECT_EQ(server["startUpDone"].toBool(true), false);
    EXPECT_EQ(server["pollPeriod"].toInt(), 5);
    EXPECT_EQ(server["lastCycle"].toObject(),
              (QJsonObject{{"visits", 5}, {"sweeps", 56}, {"requests", 5}, {"unanswered", 4}}));
    EXPECT_DOUBLE_EQ(server["longestTickMs"].toDouble(), 1.235);
    EXPECT_EQ(server["state"].toString(), "warning");
    EXPECT_EQ(server["reason"].toString(), "start-up not done");

    const QJsonObject db = doc["database"].toObject();
    // There is no database in this rig and nothing has been tried. Host and lastOutage are null,
    // and every counter is 0.
    EXPECT_EQ(db, (QJsonObject{{"connected", false},
                               {"host", QJsonValue::Null},
                               {"waiting", 0},
                               {"commits", 0},
                               {"outages", 0},
                               {"deadLetters", 0},
                               {"lastOutage", QJsonValue::Null},
                               {"state", "warning"},
                               {"reason", "not connected yet"}}));

    const QJsonArray stations = doc["stations"].toArray();
    ASSERT_EQ(stations.size(), 3);
    EXPECT_EQ(stations[0].toObject(), (QJsonObject{{"number", 3},
                                                   {"address", "127.0.0.3"},
                                                   {"requests", 2},
                                                   {"frames", 1},
                                                   {"unanswered", 3},
                                                   {"lossLastCycle", 75},
                                                   {"lossTotal", 75},
                                                   {"secondsSinceFrame", 38.5}}));
    // The quote and backslash from the host file come back unchanged, so the text escaped them
    // correctly.
    EXPECT_EQ(stations[1].toObject(), (QJsonObject{{"number", 7},
                                                   {"address", "ho\"st\\7"},
                                                   {"requests", 1},
                                                   {"frames", 0},
                                                   {"unanswered", 1},
                                                   {"lossLastCycle", 100},
                                                   {"lossTotal", 100},
                                                   {"secondsSinceFrame", QJsonValue::Null}}));
    // Station 9's code-page address arrives as UTF-8.
    EXPECT_EQ(stations[2].toObject()["address"].toString(), QString::fromUtf8("станция"));
    EXPECT_EQ(stations[2].toObject()["lossLastCycle"].toDouble(-1), 0);  // never polled

    EXPECT_EQ(doc["cellFields"].toArray(),
              (QJsonArray{"station", "position", "tabNum", "lastEvent", "state", "silence"}));
    const QJsonArray cells = doc["cells"].toArray();
    ASSERT_EQ(cells.size(), 5);
    EXPECT_EQ(cells[0].toArray(), row({3, 1, "003001", 0x3401, "charging", 0}));
    EXPECT_EQ(cells[1].toArray(), row({3, 2, "003002", 0x3404, "charged", 1}));
    // The code-page TABNUM arrives as UTF-8, and NSP1 makes the state fault.
    EXPECT_EQ(cells[2].toArray(), row({7, 12, QString::fromUtf8("АБВ123"), 0x3502, "fault", 0}));
    // With no event, lastEvent is null. A silence of 2 stays below silent, and the control
    // character in the TABNUM survives the round trip.
    EXPECT_EQ(cells[3].toArray(), row({7, 5, "a\"b\\c\x01", QJsonValue::Null, "unknown", 2}));
    // A silence of 7 makes the cell silent whatever its last event.
    EXPECT_EQ(cells[4].toArray(), row({9, 60, "009001", 0x3401, "silent", 7}));
}

TEST(StatusDocument, ErrorsAndServiceLinesTheLastFiftyOldestFirstAndEscaped)
{
    StatusRig rig;
    Server& s = *rig.server;
    // Every kind of character JSON must escape, plus DEL, which it need not escape.
    const std::string odd = "quote \" backslash \\ tab \t newline \n cr \r bell \x07 unit \x1f del \x7f";
    s.views().serviceLine(odd);
    s.views().serviceLine("not UTF-8: \xff\xfe, cut short: \xd0, a surrogate: \xed\xa0\x80, Ok: ёлка");
    // Sixty more lines push the first two, and anything reading the host file logged, out of the
    // 50 kept.
    for (int i = 0; i < 60; ++i)
        s.views().serviceLine("line " + std::to_string(i));
    s.errors().ReportError(2013, "Lost connection to server \"db\"", "AddEvent");

    const QJsonObject doc = rig.document();
    const QJsonArray lines = doc["serviceLines"].toArray();
    ASSERT_EQ(lines.size(), 50);
    EXPECT_EQ(lines.first().toString(), "line 10");
    EXPECT_EQ(lines.last().toString(), "line 59");
    // An error carries its code in hex and decimal (2013 = 0x7DD), then the message, then where it
    // arose, one per line. Its quotes must survive escaping.
    EXPECT_EQ(doc["errors"].toArray(),
              (QJsonArray{"Error kod= 7DD (2013)\nLost connection to server \"db\"\nAddEvent"}));

    // Before they scroll away: each text comes back as it was given, and what is no
    // UTF-8 comes back as U+FFFD.
    StatusRig fresh;
    // A second rig keeps the two odd lines among the last 50.
    fresh.server->views().serviceLine(odd);
    fresh.server->views().serviceLine("not UTF-8: \xff\xfe, cut short: \xd0, a surrogate: \xed\xa0\x80, Ok: ёлка");
    const QJsonArray two = fresh.document()["serviceLines"].toArray();
    ASSERT_GE(two.size(), 2);  // after what the reading of the host file said
    EXPECT_EQ(two[two.size() - 2].toString(), QString::fromUtf8(odd.data(), static_cast<qsizetype>(odd.size())));
    // Each invalid byte becomes one U+FFFD: two for \xff\xfe, one for the lone \xd0 and three for
    // the encoded surrogate. The valid UTF-8 after them is kept.
    EXPECT_EQ(two[two.size() - 1].toString(),
              QString::fromUtf8("not UTF-8: \uFFFD\uFFFD, cut short: \uFFFD, a surrogate: "
                                "\uFFFD\uFFFD\uFFFD, Ok: ёлка"));

    std::string text;
    fresh.server->statusDocument(text);
    // This is one string, so the escapes must appear unbroken and in this order.
    for (const char* escaped : {"quote \\\" backslash \\\\ tab \\t newline \\n cr \\r bell \\u0007 unit \\u001f"})
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped << "\n" << text;
}

TEST(StatusDocument, CellStates)
{
    struct Case {
        const char* name;
        int lastEvent, nsp1, nsp2, silence;
        const char* state;
    };
    // The marker for a cell that has reported no event.
    constexpr int none = WorkerState::kNoEvent;
    // The rules these cases pin down: a silence of 3 or more is silent above everything else.
    // Otherwise a cell with an event and a nonzero NSP1 or NSP2 is fault. Otherwise no event is
    // unknown, 0x3404 is charged, 0x3400 to 0x34FF is charging, 0x3500 to 0x35FF is discharging,
    // and anything else is idle.
    const Case cases[] = {
        {"never answered", none, 0, 0, 0, "unknown"},
        {"asked twice, never answered", none, 0, 0, 2, "unknown"},
        {"asked three times, never answered", none, 0, 0, 3, "silent"},
        {"charge begins", 0x3400, 0, 0, 0, "charging"},
        {"charging", 0x3401, 0, 0, 1, "charging"},
        {"last of the charge codes", 0x34FF, 0, 0, 0, "charging"},
        {"charged", 0x3404, 0, 0, 0, "charged"},
        {"discharging", 0x3500, 0, 0, 0, "discharging"},
        {"discharged, record waiting", 0x3502, 0, 0, 0, "discharging"},
        {"last of the discharge codes", 0x35FF, 0, 0, 0, "discharging"},
        {"out of the rack", 0x3300, 0, 0, 0, "idle"},
        {"just above the discharge codes", 0x3600, 0, 0, 0, "idle"},
        {"code 0", 0, 0, 0, 0, "idle"},
        {"fault flag 1 while charging", 0x3401, 1, 0, 0, "fault"},
        {"fault flag 2 when charged", 0x3404, 0, 0x8000, 0, "fault"},
        {"fault flag while idle", 0x3300, 2, 2, 0, "fault"},
        {"charging, two polls missed", 0x3401, 0, 0, 2, "charging"},
        {"charging, three polls missed", 0x3401, 0, 0, 3, "silent"},
        {"a fault, then silence", 0x3404, 1, 0, 9, "silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so no field carries over from the previous case.
        WorkerState w;
        w.lastEvent = c.lastEvent;
        w.lastNSP1 = c.nsp1;
        w.lastNSP2 = c.nsp2;
        w.silence = c.silence;
        EXPECT_EQ(CellStateName(ClassifyCell(w)), c.state);
    }
}

TEST(StatusDocument, HowTheServerIsJudged)
{
    StatusRig rig;
    Server& s = *rig.server;
    ServerFacts up;
    up.startUpDone = true;
    // Renders a judgement as "state: reason", the same pair the document's state and reason
    // members carry.
    const auto judge = [&](const ServerFacts& f) {
        const Judgement j = JudgeServer(f, s.stations(), s.links());
        return std::string(HealthName(j.state)) + ": " + j.reason;
    };
    // Default facts have start-up not done, and that is reported ahead of the missing polls.
    EXPECT_EQ(judge(ServerFacts{}), "warning: start-up not done");
    // Started, but the links hold no judged cycle yet.
    EXPECT_EQ(judge(up), "warning: no station polled yet");
    // Nothing can be polled without cells: why is said instead.
    ServerFacts noDirectory = up;
    // A non-empty noCells is a fault whose reason is that text exactly as given.
    noDirectory.noCells = "no directory to poll from: the database is away and there is no copy";
    EXPECT_EQ(judge(noDirectory), "fault: no directory to poll from: the database is away and there is no copy");
    ServerFacts off = up;
    off.pollingOn = false;
    EXPECT_EQ(judge(off), "warning: polling switched off");
    ServerFacts paused = up;
    paused.pollingPaused = true;
    EXPECT_EQ(judge(paused), "warning: polling paused");

    // Stations 3 and 7 polled; station 9 has no poll judged and does not count.
    const auto cycle = [&](bool slot0Answers, bool slot1Answers) {
        for (int slot : {0, 1}) {
            if (slot == 0 ? slot0Answers : slot1Answers)
                s.links().pollAnswered(slot);
            else
                s.links().pollUnanswered(slot);
        }
        s.links().cycleEnded();
    };
    cycle(true, true);
    EXPECT_EQ(judge(up), "ok: all 2 stations answer");
    cycle(true, false);
    EXPECT_EQ(judge(up), "warning: 1 of 2 stations silent");
    cycle(false, false);
    EXPECT_EQ(judge(up), "fault: 2 of 2 stations silent");

    StatusRig empty;
    // The host table is rewritten with a comment line only, so reading it again leaves no
    // stations.
    writeFileBytes(empty.dir.file("hostab.txt"), "# nothing yet\r\n");
    empty.server->stations().ReadHostTable();
    EXPECT_EQ(HealthName(JudgeServer(up, empty.server->stations(), empty.server->links()).state), "warning");
    // An empty table is a warning with its own reason, whatever the polls say.
    EXPECT_EQ(JudgeServer(up, empty.server->stations(), empty.server->links()).reason, "no station in the host table");
}

TEST(StatusDocument, HowTheDatabaseIsJudged)
{
    struct Case {
        const char* name;
        DatabaseFacts facts;
        const char* said;
    };
    DatabaseFacts connected;
    connected.connected = true;
    connected.tried = true;
    DatabaseFacts some = connected;
    some.waiting = 12;
    DatabaseFacts behind = connected;
    // kWaitingWarning + 234 must come out as 1234 waiting in the expected text.
    behind.waiting = kWaitingWarning + 234;
    DatabaseFacts stalled = connected;
    stalled.stalled = true;
    // 25.7 s is reported as 25 s: whole seconds, cut rather than rounded.
    stalled.waitSeconds = 25.7;
    DatabaseFacts away;
    away.tried = true;
    away.disconnectedSeconds = 42;
    away.lastError = "2003 Can't connect to MySQL server on '127.0.0.1' (111)";
    DatabaseFacts awayUntold = away;
    // Without an error text, the reason ends at the seconds, with no colon.
    awayUntold.lastError.clear();
    const Case cases[] = {
        {"before the first attempt", DatabaseFacts{}, "warning: not connected yet"},
        {"connected", connected, "ok: connected, nothing waiting"},
        {"a few waiting", some, "ok: connected, 12 statements waiting"},
        {"far behind", behind, "warning: 1234 statements waiting"},
        {"a transaction stalled", stalled, "warning: a transaction has waited 25 s"},
        {"away", away, "fault: disconnected for 42 s: 2003 Can't connect to MySQL server on '127.0.0.1' (111)"},
        {"away, no words", awayUntold, "fault: disconnected for 42 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement j = JudgeDatabase(c.facts);
        EXPECT_EQ(std::string(HealthName(j.state)) + ": " + j.reason, c.said);
    }
}
