// The configuration dialog: its controls are the live settings, "Сохранить" writes
// ddport.sbp, "АВТО ПУСК" the autostart entry.
#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QtTest/QtTest>

#include <cstring>
#include <filesystem>

#include "app/config_store.h"
#include "common/cp1251.h"
#include "ui/desktop_rig.h"

using namespace qel;
using namespace qel::test;

// Each slot builds its own DesktopRig, with its own scratch directory and server, so slots share
// no state.
class ConfigDialogTest : public QObject {
    Q_OBJECT

private slots:
    void captionLabelsAndDefaults();
    void timeFieldsTakeDigitsOnly();
    void editsTakeEffectBeforeSaving();
    void saveAndRestoreEveryControlThroughTheFile();
    void overlongTextsAreCutAndTheOperatorIsTold();
    // Supplies the rows; repeatChargeField runs once for each row.
    void repeatChargeField_data();
    void repeatChargeField();
    void aFailedSaveKeepsTheLastGoodFileAndSaysSo();
    void autostartBoxShowsWhatTheEntryHolds();
};

namespace {

QLineEdit* edit(QWidget& w, const char* name)
{
    return control<QLineEdit>(w, name);
}
QCheckBox* box(QWidget& w, const char* name)
{
    return control<QCheckBox>(w, name);
}

// Replaces a field's text the way an operator does: select everything, type.
void retype(QLineEdit* field, const QString& text)
{
    // Select-all and Backspace empty the field, so the typed text replaces it through the same key
    // events an operator sends.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    typeText(field, text);
}

ConfigRecord recordIn(const std::string& path)
{
    const std::string bytes = readFileBytes(path);
    ConfigRecord r{};
    // Only a file of exactly the record's size is copied. Otherwise the record stays zeroed, and
    // the comparisons fail.
    if (bytes.size() == sizeof r)
        std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

}  // namespace

void ConfigDialogTest::captionLabelsAndDefaults()
{
    DesktopRig rig;
    // No ddport.sbp exists in the scratch directory, so the controls show their defaults.
    rig.startUpTo(StartStep::loadConfig);  // no ddport.sbp: nothing read
    rig.desktop->refresh();
    ConfigDialog& d = rig.desktop->configDialog();
    QCOMPARE(d.windowTitle(), QStringLiteral("Конфигурация"));
    QVERIFY(!d.isVisible());

    auto* upTT = control<QSpinBox>(d, "UpTT");
    QCOMPARE(upTT->minimum(), 5);
    QCOMPARE(upTT->maximum(), 60);
    QCOMPARE(labelOf(d, upTT), QStringLiteral("Период опроса"));
    QCOMPARE(edit(d, "Edit1")->text(), QStringLiteral("5"));
    // Edit1 is the spin box's own line edit, found as its child.
    QCOMPARE(edit(d, "Edit1")->parentWidget(), upTT);

    const struct {
        const char* name;
        const char* label;
        const char* text;
    } fields[] = {{"EditH", "host", "localhost"},
                  {"EditU", "Логин", "root"},
                  {"EditP", "Пароль", "m618"},
                  {"EditPZR", "Повтор Заряда", "120"}};
    for (const auto& f : fields) {
        QCOMPARE(labelOf(d, edit(d, f.name)), QString::fromUtf8(f.label));
        QCOMPARE(edit(d, f.name)->text(), QString::fromUtf8(f.text));
    }
    QVERIFY(!d.findChildren<QLabel*>().isEmpty());
    bool minutes = false;
    for (QLabel* l : d.findChildren<QLabel*>())
        minutes = minutes || l->text() == QStringLiteral("мин");
    QVERIFY2(minutes, "\"мин\" after the repeat-charge field");

    const struct {
        const char* name;
        const char* caption;
        bool checked;
    } boxes[] = {{"CheckHIDE", "Скрыть при запуске", false},
                 {"CheckLOG", "Запись лог-файла", false},
                 {"CheckAUTO", "АВТО ПУСК", false},
                 {"CheckAUTOZ", "Авто Заряд", true},
                 {"CheckT1", "", true},
                 {"CheckT2", "", false},
                 {"CheckT3", "", false},
                 {"CheckT4", "", false}};
    for (const auto& b : boxes) {
        QCOMPARE(box(d, b.name)->text(), QString::fromUtf8(b.caption));
        QCOMPARE(box(d, b.name)->isChecked(), b.checked);
    }
    const char* times[] = {"01:00", "07:00", "13:00", "19:00"};
    for (int i = 0; i < 4; ++i) {
        QLineEdit* t = edit(d, ("MaskEdit" + std::to_string(i + 1)).c_str());
        QCOMPARE(t->text(), QString::fromLatin1(times[i]));
        auto* group = qobject_cast<QGroupBox*>(t->parentWidget());
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("Запись состояния"));
    }
    QCOMPARE(control<QPushButton>(d, "BitBtn1")->text(), QStringLiteral("Сохранить"));
    QCOMPARE(control<QPushButton>(d, "BitBtn2")->text(), QStringLiteral("Тест"));
    // The read-only field shows 0 before any file is loaded.
    // saveAndRestoreEveryControlThroughTheFile shows it holding 248 after a 248-byte file is
    // loaded.
    QCOMPARE(edit(d, "Edit2")->text(), QStringLiteral("0"));
    QVERIFY(edit(d, "Edit2")->isReadOnly());
}

void ConfigDialogTest::timeFieldsTakeDigitsOnly()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    QLineEdit* t = edit(d, "MaskEdit2");
    t->setFocus();
    t->home(false);
    // Non-digits are dropped and the ':' is fixed by the mask, so 2, 3, 4 and 5 fill "23:45". The
    // trailing 9 has no place left. The live setting follows the field at once.
    typeText(t, QStringLiteral("2x3ч:45-9"));
    QCOMPARE(t->text(), QStringLiteral("23:45"));
    QCOMPARE(rig.s().settings().stateTime[1], std::string("23:45"));
    retype(t, QString());
    // An emptied field keeps only the mask's separator, and the setting takes it too.
    QCOMPARE(t->text(), QStringLiteral(":"));
    QCOMPARE(rig.s().settings().stateTime[1], std::string(":"));  // matches no clock time
}

void ConfigDialogTest::editsTakeEffectBeforeSaving()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    LiveSettings& s = rig.s().settings();
    // Logging is off first, so the first click on CheckLOG turns it on.
    rig.s().log().logSwitch = 0;

    retype(edit(d, "EditPZR"), QStringLiteral("3"));
    // 3 minutes are 3 × 60 = 180 seconds.
    QCOMPARE(RepeatChargeSeconds(s), 180);
    box(d, "CheckAUTOZ")->click();
    // The box starts checked, so the click turns auto charge off.
    QCOMPARE(AutoChargeEnabled(s), 0);
    retype(edit(d, "EditH"), QStringLiteral("db.local"));
    retype(edit(d, "EditU"), QStringLiteral("оператор"));
    QCOMPARE(s.dbHost, std::string("db.local"));
    QCOMPARE(s.dbUser, std::string("оператор"));
    // The four digits fill the mask as 14:15.
    retype(edit(d, "MaskEdit3"), QStringLiteral("1415"));
    box(d, "CheckT3")->click();
    QCOMPARE(s.stateTime[2], std::string("14:15"));
    QVERIFY(s.stateTimeOn[2]);
    box(d, "CheckHIDE")->click();
    QVERIFY(s.hideAtStart);

    box(d, "CheckLOG")->click();
    rig.s().log().WriteLog("logged");
    box(d, "CheckLOG")->click();
    rig.s().log().WriteLog("not logged");
    // Only the entry written while logging was on reaches the file, stamped with the rig's fake
    // clock.
    QCOMPARE(rig.log(), std::string("04.05.2026 08:30:00 \r\nlogged \r\n"));

    // The period is taken at the next start, not now.
    QSpinBox* upTT = control<QSpinBox>(d, "UpTT");
    upTT->setFocus();
    QTest::keyClick(upTT, Qt::Key_Up);
    QCOMPARE(s.pollPeriod, 6);
    // The settings field is 6, but the server keeps the period it started with.
    QCOMPARE(rig.s().pollPeriod(), 5);

    // Enter in a field is no click on "Сохранить".
    d.show();
    QTest::keyClick(edit(d, "EditH"), Qt::Key_Return);
    QVERIFY(!std::filesystem::exists(rig.dir.file("ddport.sbp")));
}

void ConfigDialogTest::saveAndRestoreEveryControlThroughTheFile()
{
    DesktopRig first;
    ConfigDialog& d = first.desktop->configDialog();
    QSpinBox* upTT = control<QSpinBox>(d, "UpTT");
    upTT->setFocus();
    // Selecting the spin box's text lets the typed 17 replace the 5.
    upTT->selectAll();
    typeText(upTT, QStringLiteral("17"));
    QCOMPARE(upTT->value(), 17);
    box(d, "CheckHIDE")->click();
    box(d, "CheckLOG")->click();
    retype(edit(d, "EditH"), QStringLiteral("10.0.0.5"));
    retype(edit(d, "EditU"), QStringLiteral("оператор"));
    retype(edit(d, "EditP"), QStringLiteral("пароль%1"));
    box(d, "CheckT1")->click();
    box(d, "CheckT2")->click();
    box(d, "CheckT4")->click();
    retype(edit(d, "MaskEdit2"), QStringLiteral("0630"));
    retype(edit(d, "MaskEdit4"), QStringLiteral("2355"));
    box(d, "CheckAUTOZ")->click();
    retype(edit(d, "EditPZR"), QStringLiteral("45"));
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);
    // A save with nothing cut shows no notice.
    QVERIFY(first.scripted.shown.empty());

    const std::string file = first.dir.file("ddport.sbp");
    QCOMPARE(readFileBytes(file).size(), std::size_t{248});
    const ConfigRecord r = recordIn(file);
    QCOMPARE(r.Marker, ConfigStore::kMarker);
    QCOMPARE(r.PollPeriod, 17);
    QCOMPARE(r.HideAtStart, 1);
    QCOMPARE(r.LogOn, 1);
    QCOMPARE(std::string(r.DbHost), std::string("10.0.0.5"));
    QCOMPARE(std::string(r.DbUser), utf8ToCp1251("оператор"));
    // T1 started checked and was clicked off. T2 and T4 were clicked on, and T3 was left off.
    QCOMPARE((std::vector<int>(r.StateTimeOn, r.StateTimeOn + 4)), (std::vector<int>{0, 1, 0, 1}));
    QCOMPARE(std::string(r.StateTime[1]), std::string("06:30"));
    QCOMPARE(r.AutoCharge, 0);
    QCOMPARE(r.RepeatChargeMin, 45);

    // The next start shows every control as saved.
    DesktopRig second;
    // Copied into the second rig's directory before start-up, so loadConfig reads it.
    writeFileBytes(second.dir.file("ddport.sbp"), readFileBytes(file));
    second.startUpTo(StartStep::loadConfig);
    second.desktop->refresh();
    QCOMPARE(second.s().pollPeriod(), 17);
    ConfigDialog& e = second.desktop->configDialog();
    QCOMPARE(edit(e, "Edit2")->text(), QStringLiteral("248"));
    QCOMPARE(edit(e, "Edit1")->text(), QStringLiteral("17"));
    // The first rig's dialog is still alive, so each field is compared with the one it was saved
    // from.
    for (const char* name : {"EditH", "EditU", "EditP", "MaskEdit1", "MaskEdit2", "MaskEdit3", "MaskEdit4", "EditPZR"})
        QCOMPARE(edit(e, name)->text(), edit(d, name)->text());
    for (const char* name : {"CheckHIDE", "CheckLOG", "CheckT1", "CheckT2", "CheckT3", "CheckT4", "CheckAUTOZ"})
        QCOMPARE(box(e, name)->isChecked(), box(d, name)->isChecked());
    QCOMPARE(edit(e, "EditP")->text(), QStringLiteral("пароль%1"));
    // LogOn saved as 1 turns logging on at load.
    QCOMPARE(second.s().log().logSwitch, 1);
}

void ConfigDialogTest::overlongTextsAreCutAndTheOperatorIsTold()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    // 46 characters against a cut at 31; the user name of 70 is cut at 63.
    const QString host = QStringLiteral("very-long-host-name.charging-room.example.org");  // 46
    const QString user = QString(70, QLatin1Char('u'));
    retype(edit(d, "EditH"), host);
    retype(edit(d, "EditU"), user);
    retype(edit(d, "EditP"), QStringLiteral("ключ✓"));        // ✓ has no place in Windows-1251
    // The live setting is cut only by the save.
    QCOMPARE(rig.s().settings().dbHost, host.toStdString());  // live as typed until saved
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);

    QCOMPARE(edit(d, "EditH")->text(), host.left(31));
    QCOMPARE(edit(d, "EditU")->text(), user.left(63));
    // The character that Windows-1251 lacks is saved and shown as '?'.
    QCOMPARE(edit(d, "EditP")->text(), QStringLiteral("ключ?"));
    QCOMPARE(rig.s().settings().dbHost, host.left(31).toStdString());
    // All three cut fields are named in a single notice.
    QCOMPARE(rig.scripted.shown.size(), std::size_t{1});
    QCOMPARE(rig.scripted.shown[0].caption, std::string("Конфигурация"));
    const QString notice = qs(rig.scripted.shown[0].text);
    QVERIFY(notice.contains(QStringLiteral("«host»")));
    QVERIFY(notice.contains(QStringLiteral("«Логин»")));
    QVERIFY(notice.contains(QStringLiteral("«Пароль»")));
    const ConfigRecord r = recordIn(rig.dir.file("ddport.sbp"));
    QCOMPARE(std::string(r.DbHost), host.left(31).toStdString());
    QCOMPARE(std::strlen(r.DbUser), std::size_t{63});

    // Saved again unchanged: nothing more to tell.
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);
    // The texts are already cut, so the second save changes nothing and tells nothing.
    QCOMPARE(rig.scripted.shown.size(), std::size_t{1});
}

void ConfigDialogTest::repeatChargeField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("liveSeconds");
    QTest::addColumn<QString>("saved");
    // Every value below 1 is saved as 1. "1a5" keeps the digits 15, live 15 × 60 = 900 seconds.
    // "1234567890" is cut to eight digits, 12345678 × 60 = 740740680.
    QTest::newRow("zero") << "0"
                          << "0" << 0 << "1";
    QTest::newRow("minus five") << "-5"
                                << "-5" << 60 << "1";
    QTest::newRow("empty") << ""
                           << "" << 0 << "1";
    QTest::newRow("letters refused") << "abc"
                                     << "" << 0 << "1";
    QTest::newRow("Cyrillic refused") << "пять"
                                      << "" << 0 << "1";
    QTest::newRow("digits after letters") << "1a5"
                                          << "15" << 900 << "15";
    QTest::newRow("a lone minus") << "-"
                                  << "-" << 0 << "1";
    QTest::newRow("too many digits cut") << "1234567890"
                                         << "12345678" << 740740680 << "12345678";
}

void ConfigDialogTest::repeatChargeField()
{
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(int, liveSeconds);
    QFETCH(QString, saved);
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    QLineEdit* pzr = edit(d, "EditPZR");
    retype(pzr, typed);
    QCOMPARE(pzr->text(), field);
    QCOMPARE(RepeatChargeSeconds(rig.s().settings()), liveSeconds);
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);
    QCOMPARE(pzr->text(), saved);
    // The file holds the same number the field shows after the save.
    QCOMPARE(recordIn(rig.dir.file("ddport.sbp")).RepeatChargeMin, saved.toInt());
}

void ConfigDialogTest::aFailedSaveKeepsTheLastGoodFileAndSaysSo()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    // The first save makes the good file to compare against.
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);
    const std::string good = readFileBytes(rig.dir.file("ddport.sbp"));
    QCOMPARE(good.size(), std::size_t{248});

    // The file is written beside itself first; make that impossible, even for root.
    std::filesystem::create_directory(rig.dir.file("ddport.sbp.tmp"));
    retype(edit(d, "EditH"), QStringLiteral("elsewhere"));
    QTest::mouseClick(control<QPushButton>(d, "BitBtn1"), Qt::LeftButton);
    QCOMPARE(readFileBytes(rig.dir.file("ddport.sbp")), good);
    ErrorWindow& errors = rig.desktop->errorWindow();
    QVERIFY(errors.isVisible());
    const std::vector<std::string>& lines = rig.s().errors().lines();
    // The error list holds three lines: the second names the file, the third the label SaveConfig.
    QCOMPARE(lines.size(), std::size_t{3});
    QVERIFY(qs(lines[1]).contains(QStringLiteral("ddport.sbp")));
    QCOMPARE(lines[2], std::string("SaveConfig"));
    // A failed save does not undo the live edit.
    QCOMPARE(edit(d, "EditH")->text(), QStringLiteral("elsewhere"));  // still live
}

void ConfigDialogTest::autostartBoxShowsWhatTheEntryHolds()
{
    DesktopRig rig;
    ConfigDialog& d = rig.desktop->configDialog();
    QCheckBox* autostart = box(d, "CheckAUTO");
    // Checking the box writes the executable path into the entry.
    autostart->click();
    QVERIFY(autostart->isChecked());
    QCOMPARE(rig.autostart.read(), rig.exePath);

    // Removed behind the dialog's back: the next activation shows it.
    QVERIFY(rig.autostart.remove());
    // Activation makes the dialog read the entry again.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&d, &activate);
    QVERIFY(!autostart->isChecked());

    // Set to this executable by someone else: the box follows.
    QVERIFY(rig.autostart.write(rig.exePath));
    QApplication::sendEvent(&d, &activate);
    QVERIFY(autostart->isChecked());
    autostart->click();
    QVERIFY(!autostart->isChecked());
    // Unchecking the box empties the entry.
    QCOMPARE(rig.autostart.read(), std::string());

    // An entry that cannot be written: the box stays off and the operator is told why.
    writeFileBytes(rig.dir.file("blocked"), "a file where the directory should be");
    Autostart blocked(rig.dir.file("blocked/autostart"));
    // The config now writes to the blocked entry instead of the rig's own.
    rig.s().config().useAutostart(&blocked, rig.exePath);
    autostart->click();
    QVERIFY(!autostart->isChecked());
    QCOMPARE(rig.scripted.shown.size(), std::size_t{1});
    QCOMPARE(rig.scripted.shown[0].caption, std::string("АВТО ПУСК"));
    // The notice takes the box's caption as its title.
    QVERIFY(qs(rig.scripted.shown[0].text).startsWith(QStringLiteral("Автозапуск не изменён: ")));
}

QTEST_MAIN(ConfigDialogTest)
#include "test_config_dialog.moc"
