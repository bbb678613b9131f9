// The SQL test window and the kSTAT button against the private database: the rows the
// test buttons write, read back; the count; the server's status counters and the box a
// refused "SHOW STATUS;" shows.
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include "support/devdb.h"
#include "ui/desktop_rig.h"

using namespace qel;
using namespace qel::test;

namespace {

// Points the settings at the private database, runs the connection test and waits for the
// recorder. A failed QVERIFY returns only from this helper, but the failure is still recorded for
// the calling test.
void connectServer(DesktopRig& rig)
{
    // As "Тест" of the configuration dialog does: the recorder follows the connection.
    const DevDbEnv& env = devDbEnv();
    rig.s().settings().dbHost = env.host;
    rig.s().settings().dbUser = env.user;
    rig.s().settings().dbPassword = env.password;
    rig.s().testConnection();
    QVERIFY(rig.s().flushRecords());
    QVERIFY(rig.s().databaseConnected());
}

// Takes any QWidget, so the same helper serves both the SQL window and the service window.
void click(QWidget& w, const char* button)
{
    QTest::mouseClick(control<QPushButton>(w, button), Qt::LeftButton);
}

// Copies the service list's std::string lines into a QStringList for comparisons and regex checks.
QStringList serviceLines(DesktopRig& rig)
{
    QStringList out;
    for (const std::string& line : rig.serviceList.lines)
        out << QString::fromStdString(line);
    return out;
}

}  // namespace

class SqlWindowDbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void countFollowsTwoAddChall();
    void dischargeSamplesWriteTheirFigures();
    void everyButtonReachesItsTable();
    void personnelNumberGoesInTheStationCodePage();
    void kStatListsExactlyTheFiveCounters();
    void pingCountsItsOwnPingsApartFromTheTimer();
    void kStatFindsNoDeadConnection();
};

void SqlWindowDbTest::initTestCase()
{
    // Stops the whole suite with a hint when the private database is not found.
    QVERIFY2(devDbEnv().found, "private database not running (scripts/dev-db up)");
}

void SqlWindowDbTest::init()
{
    // Runs before every test, so each test starts from reset tables.
    resetTables();
}

// The count must read 0, 1 and then 2 as ADD-CHALL is pressed between counts, so each press adds a
// row. One BATTALL row is then checked against the TEST personnel number and the sample figures.
void SqlWindowDbTest::countFollowsTwoAddChall()
{
    DesktopRig rig;
    connectServer(rig);
    SqlWindow& w = rig.desktop->sqlWindow();
    QLineEdit* edit2 = control<QLineEdit>(w, "Edit2");
    for (const char* expected : {"0", "1", "2"}) {
        click(w, "BitBtn2");
        QVERIFY(rig.s().flushRecords());  // the count comes from the recorder's thread
        QCOMPARE(edit2->text(), QString::fromLatin1(expected));
        click(w, "BitBtn4");  // ADD-CHALL: no one-row rule here
    }
    RawDb raw;
    // The recorder's writes are flushed before the separate raw connection reads, so the rows are
    // already there.
    rig.s().flushRecords();
    QCOMPARE(raw.query("SELECT TabNum, KZR, KZRB, TIP, CNAK, ST, UCH, BRIG, NUMBATT FROM BATTALL LIMIT 1"),
             (std::vector<std::vector<std::string>>{{"TEST", "5", "1", "3", "650", "1", "2", "3", "21"}}));
}

// AccDIS and ADD-DisAll each write rows. The same accumdis row must also appear, with the same
// columns, in battdisrep, and BATTALL must hold the figures from ADD-DisAll.
void SqlWindowDbTest::dischargeSamplesWriteTheirFigures()
{
    DesktopRig rig;
    connectServer(rig);
    SqlWindow& w = rig.desktop->sqlWindow();
    click(w, "BitBtn1");  // AccDIS
    click(w, "BitBtn5");  // ADD-DisAll
    RawDb raw;
    const std::vector<std::vector<std::string>> accDis = {
        {"TEST", "1155", "400", "60", "400", "1200", "33", "2", "1", "5", "6", "1", "950", "2000", "13"}};
    const char* columns =
        "TabNum, FabNum, IDIS, TDIS, Cacc, Cet, Proc, Tip, ST, UCH, BRIG, FRAZ, VREAL, IREAL, NUMBATT";
    rig.s().flushRecords();
    QCOMPARE(raw.query(std::string("SELECT ") + columns + " FROM accumdis"), accDis);
    rig.s().flushRecords();
    QCOMPARE(raw.query(std::string("SELECT ") + columns + " FROM battdisrep"), accDis);
    rig.s().flushRecords();
    QCOMPARE(
        raw.query("SELECT TabNum, IDIS, TDIS, CACC, CET, PROC, TIP, ST, UCH, BRIG, NUMBATT FROM BATTALL"),
        (std::vector<std::vector<std::string>>{{"TEST", "240", "20", "80", "1000", "8", "1", "2", "3", "4", "16"}}));
}

// The buttons are pressed in the order of the table. UPD-CHALL and UpdDisAll change the single
// BATTALL row that ADD-CHALL has just inserted, so reordering the cases would change the results.
void SqlWindowDbTest::everyButtonReachesItsTable()
{
    DesktopRig rig;
    connectServer(rig);
    SqlWindow& w = rig.desktop->sqlWindow();
    const struct {
        const char* button;
        const char* query;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"BitBtn7",
         "SELECT TabNum, FabNum, KZR, KZRB, Tip, ST, UCH, BRIG, FZAR, VREAL, IREAL, V2Z, I2Z, NUMBATT, CNAK "
         "FROM accumch",
         {{"TEST", "1155", "101", "0", "2", "1", "2", "3", "17", "600", "30", "4300", "1100", "1", "1400"}}},
        {"BitBtn9",
         "SELECT IndNum, FabNum, UPW, UZR, U5V, GR, UPWMIN, UPWMAX, UZRMIN, UZRMAX, U5VMIN, U5VMAX, GRMIN, "
         "GRMAX, FLN FROM statcell",
         {{"TEST", "1155", "12000", "12001", "5001", "25", "11900", "12010", "11800", "12200", "4990", "5005", "19",
           "48", "7"}}},
        {"BitBtn4", "SELECT COUNT(*) FROM BATTALL", {{"1"}}},
        {"BitBtn3", "SELECT KZR, CNAK FROM BATTALL", {{"5", "650"}}},  // UPD-CHALL updates that row
        {"BitBtn8", "SELECT IDIS, CACC, CET, PROC FROM BATTALL", {{"240", "80", "1000", "8"}}},  // UpdDisAll
    };
    for (const auto& c : cases) {
        click(w, c.button);
        rig.s().flushRecords();
        // A new raw connection reads each table only after the recorder has been flushed.
        QCOMPARE(RawDb().query(c.query), c.rows);
    }
    // None of the five presses may report an error.
    QVERIFY(rig.s().errors().lines().empty());
}

// Edit1 holds Cyrillic letters followed by a double quote, a single quote and a backslash. The
// stored TabNum must hold exactly the expected bytes, so the quotes and the backslash are kept as
// data, and Memo1 must show the text unchanged.
void SqlWindowDbTest::personnelNumberGoesInTheStationCodePage()
{
    DesktopRig rig;
    connectServer(rig);
    SqlWindow& w = rig.desktop->sqlWindow();
    control<QLineEdit>(w, "Edit1")->setText(QStringLiteral("Тест\"'\\"));
    click(w, "BitBtn4");
    click(w, "BitBtn2");
    QVERIFY(rig.s().flushRecords());
    QCOMPARE(control<QLineEdit>(w, "Edit2")->text(), QStringLiteral("1"));
    rig.s().flushRecords();
    // Reading the stored bytes as hex makes the comparison independent of the raw connection's
    // character set.
    QCOMPARE(RawDb().scalar("SELECT HEX(TabNum) FROM BATTALL"), std::string("D2E5F1F222275C"));
    QCOMPARE(control<QPlainTextEdit>(w, "Memo1")->toPlainText().split('\n').at(1), QStringLiteral("Тест\"'\\"));
}

// kSTAT (BitBtn13 of the service window) must list exactly five lines, each made of a name, two
// spaces and a number, and must show no box.
void SqlWindowDbTest::kStatListsExactlyTheFiveCounters()
{
    DesktopRig rig;
    connectServer(rig);
    click(rig.desktop->serviceWindow(), "BitBtn13");
    QVERIFY(rig.s().flushRecords());
    const QStringList lines = serviceLines(rig);
    QCOMPARE(lines.size(), 5);
    QStringList names;
    for (const QString& line : lines) {
        // The pattern is anchored at both ends, so a line with extra spaces or extra text fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z_]+  \\d+$")).match(line).hasMatch(), qPrintable(line));
        // The name is the text before the two spaces. Sorting the names makes the check
        // independent of the order the server returns.
        names << line.section(QStringLiteral("  "), 0, 0);
    }
    names.sort();
    QCOMPARE(names,
             QStringList({"Aborted_clients", "Aborted_connects", "Bytes_received", "Bytes_sent", "Connections"}));
    QVERIFY(rig.scripted.shown.empty());
}

// Each press of BitBtn12 raises the count shown in Edit2, from 1 to 2. The timer's pingTick then
// shows its own count of 1.
void SqlWindowDbTest::pingCountsItsOwnPingsApartFromTheTimer()
{
    DesktopRig rig;
    connectServer(rig);
    ServiceWindow& w = rig.desktop->serviceWindow();
    QLineEdit* edit2 = control<QLineEdit>(w, "Edit2");
    // The answers come from the recorder's connection.
    const auto answered = [&] {
        rig.s().flushRecords();
        rig.desktop->refresh();
    };
    click(w, "BitBtn12");
    answered();
    QCOMPARE(edit2->text(), QStringLiteral("0 0  1"));
    click(w, "BitBtn12");
    answered();
    QCOMPARE(edit2->text(), QStringLiteral("0 0  2"));
    rig.s().pingTick();  // the ten-minute ping shows its own count
    answered();
    QCOMPARE(edit2->text(), QStringLiteral("0 0  1"));
    // After two presses and one tick, successfulPings is 1, so only the timer's ping is counted
    // here.
    QCOMPARE(rig.s().successfulPings(), 1);
}

// Every other connection of the test user is killed through a raw connection. kSTAT must still
// list its five counters, with no box and no error.
void SqlWindowDbTest::kStatFindsNoDeadConnection()
{
    DesktopRig rig;
    connectServer(rig);
    // The server's connection is gone (killed, or idled out by wait_timeout): the press
    // opens a new one and lists the counters.
    RawDb raw;
    // The raw connection's own ID is left out, so it stays alive to run the KILLs.
    for (const auto& row : raw.query("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                                     "AND USER = '" +
                                     devDbEnv().user + "'"))
        raw.exec("KILL CONNECTION " + row[0]);

    click(rig.desktop->serviceWindow(), "BitBtn13");
    QVERIFY(rig.s().flushRecords());
    QCOMPARE(serviceLines(rig).size(), 5);
    QVERIFY(rig.scripted.shown.empty());
    QVERIFY(rig.s().errors().lines().empty());
}

QTEST_MAIN(SqlWindowDbTest)
#include "test_sql_window_db.moc"
