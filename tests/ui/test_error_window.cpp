// The error window: how it looks, where it stands, and its list.
#include <QListWidget>
#include <QtTest/QtTest>

#include "db/mariadb_connection.h"
#include "ui/desktop_rig.h"

using namespace qel;
using namespace qel::test;

// Each slot builds its own DesktopRig, so the window's place, its list and ErrorReports all start
// fresh.
class ErrorWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captionToolWindowWithoutCloseBoxAndItsPlace();
    void reportsAreThreeLinesEach();
    void showErrorWindowMovesToThreeHundredTwoHundred();
    void okHidesAndKeepsTheListCEmptiesIt();
    void theSixtySeventhReportEmptiesTheList();
    void aWindowMovedByTheOperatorReappearsWhereItWasLeft();
    void startUpHidesItBetweenAttemptsAndShowsItAfterTheLast();
};

namespace {
// Collects the list's rows as text, in order, so a whole list can be compared in one step.
QStringList items(QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}
}  // namespace

void ErrorWindowTest::captionToolWindowWithoutCloseBoxAndItsPlace()
{
    DesktopRig rig;
    ErrorWindow& w = rig.desktop->errorWindow();
    QCOMPARE(w.windowTitle(), QStringLiteral(" ERROR"));
    const Qt::WindowFlags flags = w.windowFlags();
    // WindowType_Mask isolates the window type, because Tool is a type while the hints tested
    // below are separate flag bits.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(!w.isVisible());
    // The window's place and size before it is ever shown.
    QCOMPARE(w.pos(), QPoint(646, 311));
    QCOMPARE(w.size(), QSize(349, 223));
    QCOMPARE(control<QPushButton>(w, "BitBtn1")->text(), QStringLiteral("OK"));
    QPushButton* c = control<QPushButton>(w, "BitBtn2");
    QCOMPARE(c->text(), QStringLiteral("C"));
    // The "C" button is drawn with red text.
    QCOMPARE(c->palette().color(QPalette::ButtonText), QColor(Qt::red));
    QCOMPARE(control<QListWidget>(w, "ListBox1")->selectionMode(), QAbstractItemView::ExtendedSelection);
}

void ErrorWindowTest::reportsAreThreeLinesEach()
{
    DesktopRig rig;
    ErrorReports& e = rig.s().errors();
    // Each report adds three rows: "Error kod= " with the code in upper-case hex and then in
    // decimal in parentheses, then the message, then the label. An empty message or label still
    // takes a row, and -1 appears as FFFFFFFF, its 32-bit pattern.
    e.ReportError(1, "connect ERR", "");
    e.ReportError(1045, "Access denied for user 'root'@'localhost'", "GetWorkTABAL");
    e.ReportError(-1, "", "AddEvent");
    QCOMPARE(items(control<QListWidget>(rig.desktop->errorWindow(), "ListBox1")),
             (QStringList{"Error kod= 1 (1)", "connect ERR", "", "Error kod= 415 (1045)",
                          "Access denied for user 'root'@'localhost'", "GetWorkTABAL", "Error kod= FFFFFFFF (-1)", "",
                          "AddEvent"}));
    QVERIFY2(!rig.desktop->errorWindow().isVisible(), "a report alone does not show the window");
}

void ErrorWindowTest::showErrorWindowMovesToThreeHundredTwoHundred()
{
    DesktopRig rig;
    ErrorWindow& w = rig.desktop->errorWindow();
    // A failed connect reports and shows the window at 300, 200.
    MariaDbConnection db(rig.s().errors());
    // A refused connect returns 1 and reports through the shared ErrorReports, which adds three
    // rows and shows the window.
    QCOMPARE(db.ConnectDb("127.0.0.1", "root", "m618"), 1);
    QVERIFY(w.isVisible());
    QCOMPARE(w.pos(), QPoint(300, 200));
    QCOMPARE(w.size(), QSize(349, 223));
    QCOMPARE(control<QListWidget>(w, "ListBox1")->count(), 3);
}

void ErrorWindowTest::okHidesAndKeepsTheListCEmptiesIt()
{
    DesktopRig rig;
    ErrorWindow& w = rig.desktop->errorWindow();
    auto* list = control<QListWidget>(w, "ListBox1");
    // Unlike a plain ReportError, ReportSqlError also shows the window.
    ReportSqlError(rig.s().errors(), 1146, "Table 'qelbase.statcell' doesn't exist", "AddStat");
    QVERIFY(w.isVisible());
    QTest::mouseClick(control<QPushButton>(w, "BitBtn1"), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    // OK only hides the window; the three rows stay.
    QCOMPARE(list->count(), 3);

    // The next report shows the window again, with the earlier lines still in it.
    ReportSqlError(rig.s().errors(), 2006, "Server has gone away", "AddEvent");
    QVERIFY(w.isVisible());
    QCOMPARE(list->count(), 6);
    // Row 0 still holds the first report: 1146 is 0x47A.
    QCOMPARE(list->item(0)->text(), QStringLiteral("Error kod= 47A (1146)"));

    list->selectAll();
    QCOMPARE(list->selectedItems().size(), 6);
    // C empties both the widget and ErrorReports' own lines, and leaves the window shown.
    QTest::mouseClick(control<QPushButton>(w, "BitBtn2"), Qt::LeftButton);
    QCOMPARE(list->count(), 0);
    QVERIFY(rig.s().errors().lines().empty());
    QVERIFY(w.isVisible());
}

void ErrorWindowTest::theSixtySeventhReportEmptiesTheList()
{
    DesktopRig rig;
    auto* list = control<QListWidget>(rig.desktop->errorWindow(), "ListBox1");
    // 66 reports fill 198 rows. Row 195 is 65 × 3, the first row of the 66th report, whose code 66
    // is 0x42.
    for (int i = 1; i <= 66; ++i)
        rig.s().errors().ReportError(i, "text", "label");
    QCOMPARE(list->count(), 198);
    QCOMPARE(list->item(195)->text(), QStringLiteral("Error kod= 42 (66)"));
    // The 67th report empties the list and adds none of its own rows, so the list never holds more
    // than 66 reports.
    rig.s().errors().ReportError(67, "text", "label");
    QCOMPARE(list->count(), 0);
    rig.s().errors().ReportError(68, "text", "label");
    // After the list is emptied, reporting starts over: 68 is 0x44.
    QCOMPARE(items(list), (QStringList{"Error kod= 44 (68)", "text", "label"}));
}

void ErrorWindowTest::aWindowMovedByTheOperatorReappearsWhereItWasLeft()
{
    DesktopRig rig;
    ErrorWindow& w = rig.desktop->errorWindow();
    ErrorReports& e = rig.s().errors();
    e.ShowErrorWindow();
    // Waits until the window is exposed, so the move below is reported the way a real drag is, and
    // left and top follow it.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.move(500, 420);  // as the window manager reports a drag
    QCOMPARE(e.left(), 500);
    QCOMPARE(e.top(), 420);
    e.hideErrorWindow();
    QVERIFY(!w.isVisible());
    // The lower-case showErrorWindow shows the window where it was last left, while the
    // capitalised ShowErrorWindow moves it back to 300, 200.
    e.showErrorWindow();
    QVERIFY(w.isVisible());
    QCOMPARE(w.pos(), QPoint(500, 420));
    e.ShowErrorWindow();
    QCOMPARE(w.pos(), QPoint(300, 200));
}

void ErrorWindowTest::startUpHidesItBetweenAttemptsAndShowsItAfterTheLast()
{
    DesktopRig rig;
    ErrorWindow& w = rig.desktop->errorWindow();
    rig.startUpTo(StartStep::trayIcon);
    // startTick repeats until the retry counter reaches the attempt number. Each failed attempt
    // adds three rows and hides the window again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        while (rig.s().databaseRetries() < attempt)
            rig.startTick();
        QVERIFY2(!w.isVisible(), "hidden again right after each failed attempt");
        QCOMPARE(control<QListWidget>(w, "ListBox1")->count(), 3 * attempt);
    }
    // Once the retries are past, the window is shown at 300, 200. Its 18 rows are the fifteen from
    // the five attempts plus three more.
    rig.startUpTo(StartStep::readHostTable);
    QVERIFY(w.isVisible());
    QCOMPARE(w.pos(), QPoint(300, 200));
    QCOMPARE(control<QListWidget>(w, "ListBox1")->count(), 18);
    rig.desktop->refresh();
    // Panel0 of the main window shows the retry count, 5.
    QCOMPARE(rig.main().findChild<QLabel*>(QStringLiteral("Panel0"))->text(), QStringLiteral("5"));
}

QTEST_MAIN(ErrorWindowTest)
#include "test_error_window.moc"
