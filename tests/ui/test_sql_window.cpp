// The SQL test window without a database: its controls, the notes every button writes,
// the count, the width of Memo1 and what it does with a personnel number it cannot use.
#include <QPlainTextEdit>
#include <QtTest/QtTest>

#include "ui/desktop_rig.h"

using namespace qel;
using namespace qel::test;

namespace {

// Reads Memo1 as a list of lines. An empty memo gives an empty list rather than a list holding one
// empty string, so tests can compare it against QStringList() directly.
QStringList memo(SqlWindow& w)
{
    const QString text = control<QPlainTextEdit>(w, "Memo1")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Finds the push button by its object name inside w with control<> and clicks it with the left
// mouse button.
void click(SqlWindow& w, const char* button)
{
    QTest::mouseClick(control<QPushButton>(w, button), Qt::LeftButton);
}

}  // namespace

class SqlWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captionAndEveryControl();
    void everyButtonWritesItsNotesWithoutADatabaseToo_data();
    void everyButtonWritesItsNotesWithoutADatabaseToo();
    void countShowsZeroWithoutADatabase();
    void unusablePersonnelNumberIsSaidAndNothingElseHappens();
    void memoTakesTheWidthLess25();
};

// Checks the caption and object name, that Memo1 starts empty with its vertical scroll bar always
// shown, that Edit1 starts as TEST and Edit2 empty, and each of the nine buttons by object name
// and caption.
void SqlWindowTest::captionAndEveryControl()
{
    DesktopRig rig;
    SqlWindow& w = rig.desktop->sqlWindow();
    QCOMPARE(w.windowTitle(), QStringLiteral("SQL"));
    QCOMPARE(w.objectName(), QStringLiteral("TFormSQL"));
    auto* memo1 = control<QPlainTextEdit>(w, "Memo1");
    QVERIFY(memo1);
    QVERIFY(memo1->toPlainText().isEmpty());
    QCOMPARE(memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(control<QLineEdit>(w, "Edit1")->text(), QStringLiteral("TEST"));
    QCOMPARE(control<QLineEdit>(w, "Edit2")->text(), QString());
    // Object names paired with the captions they must show. The table is in the window's order,
    // not the numeric order of the names.
    const struct {
        const char* name;
        const char* caption;
    } buttons[] = {{"BitBtn2", "count"},      {"BitBtn4", "ADD-CHALL"}, {"BitBtn3", "UPD-CHALL"},
                   {"BitBtn5", "ADD-DisAll"}, {"BitBtn8", "UpdDisAll"}, {"BitBtn7", "BattCH"},
                   {"BitBtn1", "AccDIS"},     {"BitBtn9", "Stat"},      {"BitBtn10", "C"}};
    for (const auto& b : buttons) {
        QPushButton* button = control<QPushButton>(w, b.name);
        // QVERIFY2 ends the test with the button's name when no such button is found, before
        // text() would be called through a null pointer.
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.caption));
    }
}

// Each row names a button and the lines it must write into Memo1. The personnel number typed into
// Edit1 comes back as the second line of every set of notes.
void SqlWindowTest::everyButtonWritesItsNotesWithoutADatabaseToo_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("notes");
    const QString n = QStringLiteral("Петров-7");
    QTest::newRow("ADD-CHALL") << "BitBtn4"
                               << QStringList{"TABLE battall", n, "INDSS, KZR, KZRB, Tip,CNAK, ST, UCH, BRIG, NUMBATT",
                                              "        5,  1,    3,  650,  1,  2,   3,    21"};
    QTest::newRow("UPD-CHALL") << "BitBtn3"
                               << QStringList{"UPDATE battall SET ", n,
                                              "INDSS, KZR, KZRB, TIP, CNAK, ST, UCH, BRIG, NUMBATT",
                                              "       5,   1,    3,   650,   1,  2,   3,    21"};
    QTest::newRow("ADD-DisAll") << "BitBtn5"
                                << QStringList{"INSERT INTO  battall ", n,
                                               " fn  IDIS, TDIS, CACC,  CET, PROC, TIP, ST, UCH, BRIG, NUMBATT",
                                               "1155,101,  300,   640,   800,  80, 3,   1,  2,   3 ,   21 "};
    // UpdDisAll is expected to write no notes at all.
    QTest::newRow("UpdDisAll") << "BitBtn8" << QStringList{};
    QTest::newRow("BattCH") << "BitBtn7"
                            << QStringList{"INSERT INTO  accumch ", n,
                                           " fn,  KZR, KZRB, Tip, ST,UCH,BR,FZR, VREAL, IREAL,V2Z, I2Z,NUMBATT,CNAK",
                                           " 1155,101, 0,    2,   1,  2, 3, 17,  4200,   30,  4400,11,  1,     1400 "};
    QTest::newRow("AccDIS") << "BitBtn1"
                            << QStringList{"INSERT INTO accumdis  ", n,
                                           "1155, 400, 60, 120, 2, 1, 5, 6, 1, 950, 2000, 13"};
    QTest::newRow("Stat") << "BitBtn9"
                          << QStringList{"TABLE  statcell", n,
                                         " 1155,  12000,12001 ,5001  , 25,  11900, 12010, 11800, 12200,  4990, 5005, "
                                         "19, 48, 7"};
}

// Types a Cyrillic personnel number and presses the button twice, expecting the same notes twice
// in a row. C (BitBtn10) must then empty Memo1, and all of this runs with no database connection.
void SqlWindowTest::everyButtonWritesItsNotesWithoutADatabaseToo()
{
    QFETCH(QString, button);
    QFETCH(QStringList, notes);
    DesktopRig rig;
    SqlWindow& w = rig.desktop->sqlWindow();
    control<QLineEdit>(w, "Edit1")->setText(QStringLiteral("Петров-7"));
    // toLatin1 is enough here because every object name is plain ASCII.
    click(w, button.toLatin1().constData());
    QCOMPARE(memo(w), notes);
    click(w, button.toLatin1().constData());
    QCOMPARE(memo(w), notes + notes);  // appended
    click(w, "BitBtn10");
    QCOMPARE(memo(w), QStringList());
    QVERIFY(rig.s().errors().lines().empty());  // no connection: nothing sent, nothing reported
}

// With no connection, the count still answers with 0 and writes nothing into Memo1.
void SqlWindowTest::countShowsZeroWithoutADatabase()
{
    DesktopRig rig;
    SqlWindow& w = rig.desktop->sqlWindow();
    click(w, "BitBtn2");
    QVERIFY(rig.s().flushRecords());  // the answer comes from the recorder's thread
    // Edit2 is read only after flushRecords has returned true.
    QCOMPARE(control<QLineEdit>(w, "Edit2")->text(), QStringLiteral("0"));
    QCOMPARE(memo(w), QStringList());
}

// Covers an empty text, a character and a text with an emoji. Both ADD-CHALL and count must
// refuse, each writing one line that begins with Edit1 and contains the reason, and Edit2 must
// stay empty to show that count did nothing.
void SqlWindowTest::unusablePersonnelNumberIsSaidAndNothingElseHappens()
{
    const struct {
        QString text;
        const char* reason;
    } cases[] = {{QString(), "пустой"}, {QStringLiteral("中"), "1251"}, {QStringLiteral("ab😀"), "1251"}};
    for (const auto& c : cases) {
        // Each case gets a new rig, so no memo text or Edit2 value carries over from the case
        // before.
        DesktopRig rig;
        SqlWindow& w = rig.desktop->sqlWindow();
        control<QLineEdit>(w, "Edit1")->setText(c.text);
        click(w, "BitBtn4");
        click(w, "BitBtn2");
        const QStringList lines = memo(w);
        QCOMPARE(lines.size(), 2);  // one refusal per button, and no notes
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("Edit1")) && line.contains(QString::fromUtf8(c.reason)),
                     qPrintable(line));
        QCOMPARE(control<QLineEdit>(w, "Edit2")->text(), QString());
    }

    // The field takes no more than the server uses.
    DesktopRig rig;
    auto* edit1 = control<QLineEdit>(rig.desktop->sqlWindow(), "Edit1");
    // Forty characters are set and nineteen are kept, so Edit1's length limit is 19.
    edit1->setText(QString(40, QLatin1Char('x')));
    QCOMPARE(edit1->text().size(), 19);
}

// For each width, Memo1 must be 25 pixels narrower than the window, for example 560 gives 535.
// Going from 900 to 300 checks that the memo also shrinks.
void SqlWindowTest::memoTakesTheWidthLess25()
{
    DesktopRig rig;
    SqlWindow& w = rig.desktop->sqlWindow();
    w.show();
    // The window must be exposed so that the resize and the layout act on a real, shown window.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const int width : {560, 900, 300}) {
        w.resize(width, 360);
        // QTRY_COMPARE retries until the new size has been applied, because the layout follows the
        // resize later.
        QTRY_COMPARE(w.width(), width);
        QTRY_COMPARE(control<QPlainTextEdit>(w, "Memo1")->width(), width - 25);
    }
}

QTEST_MAIN(SqlWindowTest)
#include "test_sql_window.moc"
