// The main window, its tray icon and the start-up sequence as the operator sees it.
#include <QListWidget>
#include <QStatusBar>
#include <QtTest/QtTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ui/desktop_rig.h"
#include "ui/message_boxes.h"
#include "unit/protocol/protocol_test_util.h"

using namespace qel;
using namespace qel::test;

// Each slot builds its own DesktopRig. rig.scripted answers and records the confirmation boxes,
// rig.exits records exit codes and rig.serviceList records service-list lines, so nothing in these
// slots really ends the program or waits on a box.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captionCloseBoxAndEveryControl();
    void countersAreTheViewState();
    void exitAnsweredNoDoesNothingYesLogsAndEnds();
    void closeBoxHidesToTheTrayOrMinimisesWithoutOne();
    void cornerClick_data();
    void cornerClick();
    void doubleClicksResetTheirCounters();
    void configButtonPlacesTheDialog();
    void pauseTakesWholeMinutes_data();
    void pauseTakesWholeMinutes();
    void hostButtonListsTheStationTable();
    void trayIconFromStepSixBringsTheWindowBack();
    void hideAtStartLeavesTheWindowReachable();
    void missingHostFileBoxDoesNotHoldUpTheStartUp();
    void secondInstanceEndsOnceItsBoxIsRead();
};

void MainWindowTest::captionCloseBoxAndEveryControl()
{
    DesktopRig rig;
    MainWindow& w = rig.main();
    // The caption must match exactly, including its double space and trailing space.
    QCOMPARE(w.windowTitle(), QStringLiteral("QEL-server  (20.03.24) "));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The title bar has only a close box; a minimise button is added only when no tray is
    // available (see closeBoxHidesToTheTrayOrMinimisesWithoutOne).
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    const struct {
        const char* field;
        const char* label;
    } labelled[] = {{"Edit2", "Кол.зар.ст"},
                    {"Edit1", "Зар.ячеек"},
                    {"Edit10", "Опрос"},
                    {"Edit9", "Принято"},
                    {"Edit4", "Подкл."}};
    // Each counter field must carry its label, as found by labelOf, and must be read-only, so only
    // the server writes to it.
    for (const auto& c : labelled) {
        QLineEdit* e = control<QLineEdit>(w, c.field);
        QVERIFY(e);
        QCOMPARE(labelOf(w, e), QString::fromUtf8(c.label));
        QVERIFY2(e->isReadOnly(), c.field);
    }
    const struct {
        const char* button;
        const char* caption;
    } buttons[] = {{"BitBtn1", "Обновить"},   {"BitBtn5", "Конфиг"}, {"BitBtn4", "Выход"},
                   {"BitBtn3", "ОТКЛ-Опрос"}, {"BitBtn6", "Host"},   {"BitBtn2", "ip"}};
    for (const auto& c : buttons) {
        QPushButton* b = control<QPushButton>(w, c.button);
        QVERIFY(b);
        QCOMPARE(b->text(), QString::fromUtf8(c.caption));
    }
    // The "ip" button exists but starts hidden.
    QVERIFY(control<QPushButton>(w, "BitBtn2")->isHidden());
    // Edit3 holds the poll pause in minutes and starts at 1.
    QCOMPARE(control<QLineEdit>(w, "Edit3")->text(), QStringLiteral("1"));
    QVERIFY(control<QListWidget>(w, "ListBox1"));

    // The window is shown and exposed first, so the status bar is laid out and the panel widths
    // are real.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStatusBar* bar = control<QStatusBar>(w, "StatusBar1");
    QVERIFY(bar);
    // There are nine panels, Panel0 to Panel8, and each has its width from kPanelWidths.
    for (int i = 0; i < 9; ++i) {
        auto* panel = bar->findChild<QLabel*>(QStringLiteral("Panel%1").arg(i));
        QVERIFY(panel);
        QCOMPARE(panel->width(), MainWindow::kPanelWidths[static_cast<std::size_t>(i)]);
    }
}

void MainWindowTest::countersAreTheViewState()
{
    DesktopRig rig;
    rig.s().states()[17].state1Count = 3;
    // Five interval ticks make one poll cycle (as in doubleClicksResetTheirCounters), so Edit10
    // shows 1.
    for (int i = 0; i < 5; ++i)
        rig.s().intervalTick();
    // This writes the view state directly; refresh copies it to the widgets, so Panel0 shows "4"
    // while Panels 1 to 8 stay empty.
    rig.s().views().main.dbRetries = "4";
    rig.desktop->refresh();
    MainWindow& w = rig.main();
    QCOMPARE(control<QLineEdit>(w, "Edit10")->text(), QStringLiteral("1"));
    QCOMPARE(control<QLineEdit>(w, "Edit9")->text(), QStringLiteral("0"));
    QCOMPARE(control<QLineEdit>(w, "Edit4")->text(), QStringLiteral("1"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("Panel0"))->text(), QStringLiteral("4"));
    for (int i = 1; i < 9; ++i)
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("Panel%1").arg(i))->text(), QString());
}

void MainWindowTest::exitAnsweredNoDoesNothingYesLogsAndEnds()
{
    DesktopRig rig;
    QPushButton* exit = control<QPushButton>(rig.main(), "BitBtn4");
    rig.scripted.nextAnswer = false;
    QTest::mouseClick(exit, Qt::LeftButton);
    // The No click shows exactly one box, captioned "Выход" and asking "Вы уверены?", and it
    // neither exits nor writes the log.
    QCOMPARE(rig.scripted.shown.size(), std::size_t{1});
    QCOMPARE(rig.scripted.shown[0].caption, std::string("Выход"));
    QCOMPARE(rig.scripted.shown[0].text, std::string("Вы уверены?"));
    QVERIFY(rig.exits.empty());
    QCOMPARE(rig.log(), std::string());

    rig.scripted.nextAnswer = true;
    QTest::mouseClick(exit, Qt::LeftButton);
    rig.s().closingTick();  // the answers of the last sweep read, then the end
    // Answered Yes, the program ends with code 0 and the log gets two CR LF lines.
    QCOMPARE(rig.exits, std::vector<int>{0});
    QCOMPARE(rig.log(), std::string("04.05.2026 08:30:00 \r\nExit  Programm \r\n"));
}

void MainWindowTest::closeBoxHidesToTheTrayOrMinimisesWithoutOne()
{
    DesktopRig rig;
    rig.desktop->start();
    MainWindow& w = rig.main();
    QVERIFY(w.isVisible());

    // close() returns false because the close is refused. With a tray, the window hides without
    // exiting or writing to the service list.
    QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    QVERIFY(rig.exits.empty());
    QVERIFY(rig.serviceList.lines.empty());

    // N1Click is the handler of the tray menu's "Открыть" item; it shows the window again.
    rig.desktop->N1Click();
    QVERIFY(w.isVisible());

    // No tray to come back from: the window stays on the task bar, minimised, and the
    // service list says why.
    rig.trayAvailable = false;
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(w.isMinimized());
    // Without a tray, the minimise button is added to the window.
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    // A second close while minimised adds no second service-list line.
    QVERIFY(!w.close());
    QCOMPARE(rig.serviceList.lines.size(), std::size_t{1});
    QVERIFY(rig.serviceList.lines[0].find("свёрнуто") != std::string::npos);
    // Trigger, a plain click on the tray icon, restores the minimised window.
    rig.desktop->trayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.isMinimized());
    QVERIFY(rig.exits.empty());
}

void MainWindowTest::cornerClick_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("onChild");
    QTest::addColumn<bool>("opens");
    // The service window opens only for a Shift-click with both coordinates in 0..49; a 50 on
    // either axis falls outside.
    QTest::newRow("shift at 10,10") << QPoint(10, 10) << true << false << true;
    QTest::newRow("shift at 49,49") << QPoint(49, 49) << true << false << true;
    QTest::newRow("no shift") << QPoint(10, 10) << false << false << false;
    QTest::newRow("shift at 50,10") << QPoint(50, 10) << true << false << false;
    QTest::newRow("shift at 10,50") << QPoint(10, 50) << true << false << false;
    // The point 14,14 lands on the label in the corner, which passes the click on to the window.
    QTest::newRow("shift on the corner's label") << QPoint(14, 14) << true << true << true;
}

void MainWindowTest::cornerClick()
{
    QFETCH(QPoint, at);
    QFETCH(bool, shift);
    QFETCH(bool, onChild);
    QFETCH(bool, opens);
    DesktopRig rig;
    MainWindow& w = rig.main();
    rig.desktop->start();
    // The window is moved so that the service window's offset from it can be checked.
    w.move(200, 150);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* target = &w;
    QPoint local = at;
    if (onChild) {
        target = w.childAt(at);
        QVERIFY2(qobject_cast<QLabel*>(target), "the corner holds a label, which passes clicks on");
        // The click has to be given in the label's own coordinates, mapped from the window point.
        local = target->mapFrom(&w, at);
    }
    QTest::mouseClick(target, Qt::LeftButton, shift ? Qt::ShiftModifier : Qt::NoModifier, local);
    ServiceWindow& sv = rig.desktop->serviceWindow();
    QCOMPARE(sv.isVisible(), opens);
    if (opens) {
        QCOMPARE(sv.windowTitle(), QStringLiteral("FormSV"));
        // The service window opens 20 to the right of the main window and 10 below it.
        QCOMPARE(sv.pos(), w.pos() + QPoint(20, 10));
    }
}

void MainWindowTest::doubleClicksResetTheirCounters()
{
    DesktopRig rig;
    MainWindow& w = rig.main();
    // Each feed of this station frame to framer 0 counts as one received message.
    const Bytes frame = stationFrame(0xC1, "001aaa", Bytes(40, 0));
    auto received = [&](int frames) {
        for (int i = 0; i < frames; ++i)
            rig.s().framers().feed(0, frame.data(), frame.size());
    };
    received(3);
    QCOMPARE(rig.s().receivedMessages(), 3);
    // A double click on either Edit4 or Edit9 resets the received-message counter.
    QTest::mouseDClick(control<QLineEdit>(w, "Edit4"), Qt::LeftButton);
    QCOMPARE(rig.s().receivedMessages(), 0);
    received(2);
    QTest::mouseDClick(control<QLineEdit>(w, "Edit9"), Qt::LeftButton);
    QCOMPARE(rig.s().receivedMessages(), 0);

    for (int cycle = 0; cycle < 2; ++cycle) {
        for (int i = 0; i < 5; ++i)
            rig.s().intervalTick();
        // Clearing the request stands in for the scheduler taking it after each cycle.
        rig.s().pollCycleRequest() = 0;  // taken by the scheduler
    }
    QCOMPARE(rig.s().pollCycles(), 2);
    received(1);
    // A double click on Edit10 resets only the poll-cycle counter.
    QTest::mouseDClick(control<QLineEdit>(w, "Edit10"), Qt::LeftButton);
    QCOMPARE(rig.s().pollCycles(), 0);
    QCOMPARE(rig.s().receivedMessages(), 1);  // only its own counter
    // One tick is short of a cycle, so Edit10 still reads 0, while Edit9 shows the single message
    // received after its reset.
    rig.s().intervalTick();
    rig.desktop->refresh();
    QCOMPARE(control<QLineEdit>(w, "Edit10")->text(), QStringLiteral("0"));
    QCOMPARE(control<QLineEdit>(w, "Edit9")->text(), QStringLiteral("1"));
}

void MainWindowTest::configButtonPlacesTheDialog()
{
    DesktopRig rig;
    rig.desktop->start();
    rig.main().move(120, 80);
    QTest::mouseClick(control<QPushButton>(rig.main(), "BitBtn5"), Qt::LeftButton);
    ConfigDialog& cfg = rig.desktop->configDialog();
    QVERIFY(cfg.isVisible());
    // The dialog opens 60 to the right of the main window and 50 below it, and it is not modal.
    QCOMPARE(cfg.pos(), rig.main().pos() + QPoint(60, 50));
    QVERIFY(!cfg.isModal());
}

void MainWindowTest::pauseTakesWholeMinutes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("pause");
    // Minutes typed into the field are stored as seconds. The field keeps only digits, so "-5"
    // becomes "5" (300) and text with no digits gives "0" (0). At most three digits stay, so
    // "12345" becomes "123", and 123 × 60 = 7380.
    QTest::newRow("one minute") << "1"
                                << "1" << 60;
    QTest::newRow("twenty, capped later") << "20"
                                          << "20" << 1200;
    QTest::newRow("empty is none") << ""
                                   << "0" << 0;
    QTest::newRow("letters refused") << "abc"
                                     << "0" << 0;
    QTest::newRow("Cyrillic refused") << "пять"
                                      << "0" << 0;
    QTest::newRow("minus refused") << "-5"
                                   << "5" << 300;
    QTest::newRow("four digits cut") << "12345"
                                     << "123" << 7380;
}

void MainWindowTest::pauseTakesWholeMinutes()
{
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(int, pause);
    DesktopRig rig;
    QLineEdit* edit = control<QLineEdit>(rig.main(), "Edit3");
    edit->clear();
    typeText(edit, typed);
    // The pause is taken on the "ОТКЛ-Опрос" click, which also rewrites the field.
    QTest::mouseClick(control<QPushButton>(rig.main(), "BitBtn3"), Qt::LeftButton);
    QCOMPARE(edit->text(), field);
    QCOMPARE(rig.s().endpoints().pollPause, pause);
    // watchdogTick caps the pause at 600 seconds, which brings the 1200 and 7380 rows down.
    rig.s().watchdogTick();
    QVERIFY(rig.s().endpoints().pollPause <= 600);
}

void MainWindowTest::hostButtonListsTheStationTable()
{
    DesktopRig rig;
    // The "#" line is skipped, so two stations are read.
    writeFileBytes(rig.dir.file("hostab.txt"), "1 127.0.0.61 4002\r\n# spare\r\n12 10.0.0.7 4001\r\n");
    rig.s().stations().ReadHostTable();
    auto* list = control<QListWidget>(rig.main(), "ListBox1");
    list->addItem(QStringLiteral("old line"));
    // "Host" replaces the list's contents with one row per station: the number, three spaces, then
    // address:port.
    QTest::mouseClick(control<QPushButton>(rig.main(), "BitBtn6"), Qt::LeftButton);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("1   127.0.0.61:4002"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("12   10.0.0.7:4001"));

    // "Обновить": the station count from before the host file is read again.
    writeFileBytes(rig.dir.file("hostab.txt"), "1 127.0.0.61 4002\r\n");
    QTest::mouseClick(control<QPushButton>(rig.main(), "BitBtn1"), Qt::LeftButton);
    QVERIFY(rig.s().flushRecords());  // the directory is read off the GUI thread
    rig.desktop->refresh();
    QCOMPARE(control<QLineEdit>(rig.main(), "Edit2")->text(), QStringLiteral("2"));
    QCOMPARE(control<QLineEdit>(rig.main(), "Edit1")->text(), QStringLiteral("0"));
    QCOMPARE(rig.s().stations().count(), 1);
}

void MainWindowTest::trayIconFromStepSixBringsTheWindowBack()
{
    DesktopRig rig;
    rig.desktop->start();
    QSystemTrayIcon& tray = rig.desktop->trayIcon();
    // The tray icon carries a tooltip, an icon and the popup menu, whose only action is "Открыть",
    // named N1.
    QCOMPARE(tray.toolTip(), QStringLiteral("QEL Server"));
    QVERIFY(!tray.icon().isNull());
    QCOMPARE(tray.contextMenu(), &rig.desktop->popupMenu());
    const QList<QAction*> items = rig.desktop->popupMenu().actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0]->text(), QStringLiteral("Открыть"));
    QCOMPARE(items[0]->objectName(), QStringLiteral("N1"));

    rig.startUpTo(StartStep::openStationSocket);
    rig.desktop->refresh();
    // The tray stays hidden through openStationSocket and appears at the trayIcon step.
    QVERIFY(!tray.isVisible());
    rig.startUpTo(StartStep::trayIcon);
    rig.desktop->refresh();
    QVERIFY(tray.isVisible());

    MainWindow& w = rig.main();
    w.close();
    QVERIFY(!w.isVisible());
    rig.desktop->trayActivated(QSystemTrayIcon::Context);  // the menu opens by itself
    // A middle click does nothing; only Trigger or the menu action brings the window back.
    rig.desktop->trayActivated(QSystemTrayIcon::MiddleClick);
    QVERIFY(!w.isVisible());
    rig.desktop->trayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(w.isVisible());
    w.close();
    items[0]->trigger();
    QVERIFY(w.isVisible());
}

void MainWindowTest::hideAtStartLeavesTheWindowReachable()
{
    // The same steps run once with a tray and once without.
    for (const bool tray : {true, false}) {
        DesktopRig rig;
        rig.trayAvailable = tray;
        rig.s().settings().hideAtStart = true;
        rig.desktop->start();
        rig.startUpTo(StartStep::loadDirectory);
        // hideAtStart has no effect before the hideWindow step, so the window is still shown after
        // loadDirectory.
        QVERIFY(rig.main().isVisible());
        rig.startUpTo(StartStep::hideWindow);
        // With a tray the window hides. Without one it stays visible but minimised. In both cases
        // the view state marks it not visible.
        QCOMPARE(rig.main().isVisible(), !tray);
        QCOMPARE(rig.main().isMinimized(), !tray);
        QVERIFY(!rig.s().views().main.visible);
    }
}

void MainWindowTest::missingHostFileBoxDoesNotHoldUpTheStartUp()
{
    // WidgetBoxes shows real message boxes, which openBoxes lists.
    WidgetBoxes boxes;
    DesktopRig rig(&boxes);  // no hostab.txt in its directory
    rig.desktop->start();
    rig.startUpTo(StartStep::connectDatabase);
    // Five failed database attempts come before the connectDatabase step ends, and no box is open
    // yet.
    QCOMPARE(rig.s().databaseRetries(), 5);
    QVERIFY(openBoxes().isEmpty());

    // A box that held up its handler would run a loop of its own: this would close it.
    bool closedFromInsideTheHandler = false;
    // The timer fires at the next event processing, so it could run during startTick only if a box
    // there ran a loop of its own.
    QTimer::singleShot(0, [&] {
        for (QMessageBox* box : openBoxes()) {
            closedFromInsideTheHandler = true;
            box->done(QMessageBox::Ok);
        }
    });
    rig.s().startTick();  // clears the directory, reads the missing host file
    QCOMPARE(rig.s().startStep(), StartStep::readHostTable);
    // The flag is still false, which shows startTick returned without entering such a loop.
    QVERIFY(!closedFromInsideTheHandler);
    const QList<QMessageBox*> boxesNow = openBoxes();
    QCOMPARE(boxesNow.size(), 1);
    QCOMPARE(boxesNow[0]->windowTitle(), QStringLiteral("Ошибка"));
    QCOMPARE(boxesNow[0]->text(), QStringLiteral("Нет файла hostab.txt"));

    // The steps after it each run once while the box is open.
    rig.s().views().main.workerRows = rig.s().views().main.stationCount = "-";
    // Each of the later start-up steps takes exactly one tick while the box stays open.
    for (StartStep step : {StartStep::loadDirectory, StartStep::hideWindow, StartStep::settle, StartStep::done}) {
        rig.startTick();
        QCOMPARE(rig.s().startStep(), step);
    }
    QCOMPARE(rig.s().views().main.workerRows, std::string("0"));
    QCOMPARE(rig.s().views().main.stationCount, std::string("0"));
    // After done the start timer stops, but the box stays open until OK is clicked.
    QVERIFY(!rig.s().startTimerActive());
    QCOMPARE(openBoxes().size(), 1);

    QTest::mouseClick(boxesNow[0]->button(QMessageBox::Ok), Qt::LeftButton);
    // QTRY_VERIFY keeps processing events until the box has closed.
    QTRY_VERIFY(openBoxes().isEmpty());
    QCOMPARE(rig.s().startStep(), StartStep::done);
}

void MainWindowTest::secondInstanceEndsOnceItsBoxIsRead()
{
    // Two processes of a private copy of a program stand for the server already running.
    TempDir bin;
    const std::string exe = bin.file("qel-server");
    // A private copy of sleep gives an executable path that only these two children run.
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        // The child replaces itself with the copy, which sleeps 30 seconds. If exec fails, the
        // child leaves through _exit(127) so that none of the test code runs a second time.
        if (pid == 0) {
            ::execl(exe.c_str(), "qel-server", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    // Waits until the instance check can see the copy running.
    QTRY_VERIFY(anotherInstanceRunning(exe));

    WidgetBoxes boxes;
    ServerOptions o;
    // The rig looks for other processes running this path.
    o.executablePath = exe;
    DesktopRig rig(&boxes, o);
    rig.s().startTick();
    rig.s().startTick();
    // The children are killed and reaped before any check, so no stray process outlives a failed
    // assertion.
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // After the two start ticks, the instance check has shown its box and stopped the start timer.
    QVERIFY(!rig.s().startTimerActive());
    const QList<QMessageBox*> shown = openBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->windowTitle(), QStringLiteral("ОШИБКА"));
    QCOMPARE(shown[0]->text(), QStringLiteral("Программа уже загружена!"));
    QVERIFY2(rig.exits.empty(), "not before the operator has read the box");
    QTest::mouseClick(shown[0]->button(QMessageBox::Ok), Qt::LeftButton);
    // Only the OK click ends the program, with code 1.
    QCOMPARE(rig.exits, std::vector<int>{1});
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
