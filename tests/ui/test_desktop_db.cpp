// The windows against the private database: the dialog's "Тест" button and the
// exit event that "Выход" records.
#include <QtTest/QtTest>

#include "support/devdb.h"
#include "ui/desktop_rig.h"

using namespace qel;
using namespace qel::test;

// Every slot talks to the private database, so initTestCase checks once that it is up and init
// empties the tables before each slot.
class DesktopDbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void testButtonConnectsWithTheFieldsAsTheyStand();
    void exitAnsweredYesRecordsTheExitEvent();
};

namespace {
// Replaces the field's text the way a keyboard does: select all, delete the selection with one
// Backspace, then type the new text.
void retype(QLineEdit* field, const std::string& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    typeText(field, QString::fromStdString(text));
}

// Connects the rig's server through the dialog, as an operator does.
void connectThroughTheDialog(DesktopRig& rig, const std::string& password)
{
    ConfigDialog& d = rig.desktop->configDialog();
    retype(control<QLineEdit>(d, "EditH"), devDbEnv().host);
    retype(control<QLineEdit>(d, "EditU"), devDbEnv().user);
    retype(control<QLineEdit>(d, "EditP"), password);
    // "BitBtn2" is the dialog's "Тест" button, which uses the three fields exactly as they stand
    // at the click.
    QTest::mouseClick(control<QPushButton>(d, "BitBtn2"), Qt::LeftButton);
    // The attempt is made off the GUI thread; its outcome shows when it comes.
    QVERIFY(rig.s().flushRecords());
    // refresh copies the server's view state into the widgets, so the status field shows the
    // outcome only after this call.
    rig.desktop->refresh();
}
}  // namespace

void DesktopDbTest::initTestCase()
{
    QVERIFY2(devDbEnv().found, "private database not running (scripts/dev-db up)");
}

void DesktopDbTest::init()
{
    // Empty tables make the event count below start at zero.
    resetTables();
}

void DesktopDbTest::testButtonConnectsWithTheFieldsAsTheyStand()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    QLineEdit* status = control<QLineEdit>(d, "Edit2");

    connectThroughTheDialog(rig, devDbEnv().password);
    QCOMPARE(status->text(), QStringLiteral("Подключено"));
    QVERIFY(rig.s().databaseConnected());
    QVERIFY(!rig.desktop->errorWindow().isVisible());
    // A successful test leaves ddport.sbp absent, because the test button does not save the
    // settings.
    QVERIFY(!std::filesystem::exists(rig.dir.file("ddport.sbp")));  // tested, not saved

    connectThroughTheDialog(rig, "неверный");
    QCOMPARE(status->text(), QStringLiteral("Ошибка"));
    QVERIFY(rig.s().databaseConnected());  // the server keeps the connection it had
    ErrorWindow& errors = rig.desktop->errorWindow();
    QVERIFY(errors.isVisible());
    // The failed connect shows the error window at 300, 200.
    QCOMPARE(errors.pos(), QPoint(300, 200));
    const std::vector<std::string>& report = rig.s().errors().lines();
    QCOMPARE(report.size(), 3u);
    // The first line gives the code in hex and then in decimal: 1045 is 0x415.
    QCOMPARE(report[0], std::string("Error kod= 415 (1045)"));
    // rfind at position 0 is a starts-with check; the rest of the message comes from the server.
    QVERIFY(report[1].rfind("Access denied for user ", 0) == 0);
    QCOMPARE(report[2], std::string("connect ERR"));

    connectThroughTheDialog(rig, devDbEnv().password);
    QCOMPARE(status->text(), QStringLiteral("Подключено"));
    QVERIFY(rig.s().databaseConnected());
}

void DesktopDbTest::exitAnsweredYesRecordsTheExitEvent()
{
    DesktopRig rig;
    connectThroughTheDialog(rig, devDbEnv().password);
    QVERIFY(rig.s().databaseConnected());
    QPushButton* exit = control<QPushButton>(rig.main(), "BitBtn4");
    RawDb raw;
    QVERIFY(raw.ok());

    // Answered No, the click must record nothing; flushRecords writes out anything queued, so the
    // count of 0 is final.
    rig.scripted.nextAnswer = false;
    QTest::mouseClick(exit, Qt::LeftButton);
    rig.s().flushRecords();
    QCOMPARE(raw.scalar("SELECT COUNT(*) FROM event"), std::string("0"));

    rig.scripted.nextAnswer = true;
    QTest::mouseClick(exit, Qt::LeftButton);
    QVERIFY(rig.exits.empty());  // the answers of the last sweep are read first
    // Only the closing tick ends the program, with code 0.
    rig.s().closingTick();
    QCOMPARE(rig.exits, std::vector<int>{0});
    rig.s().flushRecords();
    QCOMPARE(raw.query("SELECT TabNum, FabNum, KSOB, PARM1 FROM event"),
             (std::vector<std::vector<std::string>>{{"TARNEX", "21845", "16384", "-1"}}));
    // The log must match exactly, including the space before each CR LF and the two spaces in
    // "Exit  Programm".
    QCOMPARE(rig.log(), std::string("04.05.2026 08:30:00 \r\nExit  Programm \r\n"));
}

QTEST_MAIN(DesktopDbTest)
#include "test_desktop_db.moc"
