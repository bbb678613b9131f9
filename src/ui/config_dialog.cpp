/*
 * Builds the configuration dialog's controls from the live settings and keeps the two in step both
 * ways. Each user-edit handler writes the new value into the live settings and into shown_, the
 * dialog's copy of what its controls display. refresh compares the live settings with shown_ and
 * rewrites only the controls whose value was changed elsewhere, with their signals blocked so that
 * no handler writes back. Save, test and autostart go through the config store or the server, then
 * call refresh so the controls show what those calls left. Each activation of the window re-reads
 * the autostart entry.
 */
#include "ui/config_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/server.h"
#include "ui/form_helpers.h"

namespace qel {

using namespace ui;

namespace {

QCheckBox* checkBox(const char* objectName, const QString& caption)
{
    return named(new QCheckBox(caption), objectName);
}

// Sets a control from the program without running its handler.
template <typename W, typename F> void quietly(W* widget, F&& set)
{
    // blockSignals returns the earlier state, which is restored afterwards, so a call inside a
    // section that is already blocked leaves it blocked.
    const bool was = widget->blockSignals(true);
    set(widget);
    widget->blockSignals(was);
}

}  // namespace

// shown_ starts as a copy of the settings the controls are about to be filled from, so the first
// refresh finds nothing to rewrite.
ConfigDialog::ConfigDialog(Server& server) : server_(server), shown_(server.settings())
{
    setObjectName(QStringLiteral("TFormCFG"));
    setWindowTitle(QStringLiteral("Конфигурация"));
    setModal(false);
    LiveSettings& s = server_.settings();
    ConfigStore& store = server_.config();

    UpTT = named(new QSpinBox, "UpTT");
    UpTT->setRange(5, 60);
    // Values are set before any connect below, so filling the controls writes nothing back; a
    // stored period outside 5..60 is shown clamped while the setting keeps its value.
    UpTT->setValue(s.pollPeriod);
    UpTT->setAlignment(Qt::AlignRight);
    // Widens the box by the advance of two digits beyond its size hint.
    UpTT->setMinimumWidth(UpTT->sizeHint().width() + UpTT->fontMetrics().horizontalAdvance(QStringLiteral("00")));
    UpTT->setToolTip(QStringLiteral("Секунды между циклами опроса; действует после сохранения и перезапуска"));
    // The spin box's inner line edit gets the name Edit1, so it can be found under that name.
    if (auto* edit1 = UpTT->findChild<QLineEdit*>())
        edit1->setObjectName(QStringLiteral("Edit1"));
    auto* period = new QHBoxLayout;
    period->addWidget(labelFor(QStringLiteral("Период опроса"), UpTT));
    period->addWidget(UpTT);
    period->addStretch();

    CheckHIDE = checkBox("CheckHIDE", QStringLiteral("Скрыть при запуске"));
    CheckLOG = checkBox("CheckLOG", QStringLiteral("Запись лог-файла"));
    CheckAUTO = checkBox("CheckAUTO", QStringLiteral("АВТО ПУСК"));
    CheckHIDE->setChecked(s.hideAtStart);
    CheckLOG->setChecked(s.logOn);
    CheckAUTO->setChecked(s.autostart);

    Edit2 = field("Edit2", QStringLiteral("Подключено"), Width::AtLeast);
    Edit2->setText(qs(store.statusField));
    Edit2->setReadOnly(true);
    Edit2->setToolTip(QStringLiteral("Байт прочитано из ddport.sbp при запуске, затем итог кнопки «Тест»"));
    const QString sample = QStringLiteral("db.charging-room.local");
    EditH = field("EditH", sample, Width::AtLeast);
    EditU = field("EditU", sample, Width::AtLeast);
    EditP = field("EditP", sample, Width::AtLeast);
    EditH->setText(qs(s.dbHost));
    EditU->setText(qs(s.dbUser));
    EditP->setText(qs(s.dbPassword));
    EditH->setToolTip(QStringLiteral("Сохраняется не более %1 знака").arg(kHostChars));
    EditU->setToolTip(QStringLiteral("Сохраняется не более %1 знаков").arg(kUserChars));
    EditP->setToolTip(QStringLiteral("Сохраняется не более %1 знака").arg(kPasswordChars));
    QPushButton* BitBtn2 = button("BitBtn2", QStringLiteral("Тест"));
    auto* db = new QGridLayout;
    db->addWidget(Edit2, 0, 1);
    db->addWidget(labelFor(QStringLiteral("host"), EditH), 1, 0);
    db->addWidget(EditH, 1, 1);
    db->addWidget(labelFor(QStringLiteral("Логин"), EditU), 2, 0);
    db->addWidget(EditU, 2, 1);
    db->addWidget(labelFor(QStringLiteral("Пароль"), EditP), 3, 0);
    db->addWidget(EditP, 3, 1);
    db->addWidget(BitBtn2, 4, 1, Qt::AlignLeft);
    db->setColumnStretch(1, 1);
    auto* dbBox = named(new QGroupBox(QStringLiteral("MySQL")), "GroupBoxDB");
    dbBox->setLayout(db);

    auto* times = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        // Controls are named CheckT1..CheckT4 and MaskEdit1..MaskEdit4, counting from 1.
        const std::string n = std::to_string(i + 1);
        CheckT[i] = checkBox(("CheckT" + n).c_str(), QString());
        CheckT[i]->setChecked(s.stateTimeOn[i]);
        MaskEdit[i] = field(("MaskEdit" + n).c_str(), QStringLiteral("00:00"));
        // Hours and minutes, digits only; the first hour digit may be left blank.
        MaskEdit[i]->setInputMask(QStringLiteral("09:99;_"));
        MaskEdit[i]->setText(qs(s.stateTime[i]));
        CheckT[i]->setToolTip(QStringLiteral("Записывать состояние ячеек в это время"));
        auto* cell = new QHBoxLayout;
        cell->addWidget(CheckT[i]);
        cell->addWidget(MaskEdit[i]);
        cell->addStretch();
        // Two per row: i = 0 and 1 fill row 0, and i = 2 and 3 fill row 1, in column i % 2.
        times->addLayout(cell, i / 2, i % 2);
    }
    auto* timesBox = named(new QGroupBox(QStringLiteral("Запись состояния")), "GroupBox1");
    timesBox->setLayout(times);

    CheckAUTOZ = checkBox("CheckAUTOZ", QStringLiteral("Авто Заряд"));
    CheckAUTOZ->setChecked(s.autoCharge);
    EditPZR = field("EditPZR", QStringLiteral("-00000"));
    EditPZR->setAlignment(Qt::AlignRight);
    EditPZR->setText(qs(s.repeatChargeMin));
    // A whole number of minutes; below 1 is saved as 1.
    EditPZR->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,8}")), EditPZR));
    EditPZR->setToolTip(QStringLiteral("Минуты; при сохранении не меньше 1"));
    auto* charge = new QHBoxLayout;
    charge->addWidget(CheckAUTOZ);
    charge->addSpacing(16);
    charge->addWidget(labelFor(QStringLiteral("Повтор Заряда"), EditPZR));
    charge->addWidget(EditPZR);
    charge->addWidget(new QLabel(QStringLiteral("мин")));
    charge->addStretch();

    QPushButton* BitBtn1 = button("BitBtn1", QStringLiteral("Сохранить"));
    // Enter in a field neither saves nor tests: only a click does.
    BitBtn1->setAutoDefault(false);
    BitBtn2->setAutoDefault(false);
    auto* save = new QHBoxLayout;
    save->addStretch();
    save->addWidget(BitBtn1);

    auto* root = new QVBoxLayout(this);
    root->addLayout(period);
    root->addWidget(CheckHIDE);
    root->addWidget(CheckLOG);
    root->addWidget(CheckAUTO);
    root->addWidget(dbBox);
    root->addWidget(timesBox);
    root->addLayout(charge);
    root->addSpacing(4);
    root->addLayout(save);

    // Every edit is a setting at once.
    connect(UpTT, &QSpinBox::valueChanged, this,
            [this](int v) { shown_.pollPeriod = server_.settings().pollPeriod = v; });
    // Each handler writes shown_ as well as the live setting, so refresh does not take the user's
    // own edit for a change made elsewhere.
    connect(CheckHIDE, &QCheckBox::toggled, this,
            [this](bool on) { shown_.hideAtStart = server_.settings().hideAtStart = on; });
    // The log switch goes through the config store, and only shown_ is set here: if the store
    // leaves logOn different from the click, the next refresh puts the box back to what the
    // setting holds.
    connect(CheckLOG, &QCheckBox::toggled, this, [this](bool on) {
        server_.config().onCheckLog(on);
        shown_.logOn = on;
    });
    // clicked fires only on user clicks, not on setChecked, so the quiet resets in CheckAUTOClick
    // and refresh never re-enter this handler.
    connect(CheckAUTO, &QCheckBox::clicked, this, &ConfigDialog::CheckAUTOClick);
    // Connects a line edit to one string member of LiveSettings through a pointer to member;
    // textEdited fires only on typing, never on setText.
    const auto text = [this](QLineEdit* edit, std::string LiveSettings::*member) {
        connect(edit, &QLineEdit::textEdited, this,
                [this, edit, member] { shown_.*member = server_.settings().*member = edit->text().toStdString(); });
    };
    text(EditH, &LiveSettings::dbHost);
    text(EditU, &LiveSettings::dbUser);
    text(EditP, &LiveSettings::dbPassword);
    text(EditPZR, &LiveSettings::repeatChargeMin);
    // i is captured by value, so each handler keeps its own index.
    for (std::size_t i = 0; i < 4; ++i) {
        connect(CheckT[i], &QCheckBox::toggled, this,
                [this, i](bool on) { shown_.stateTimeOn[i] = server_.settings().stateTimeOn[i] = on; });
        connect(MaskEdit[i], &QLineEdit::textEdited, this, [this, i] {
            shown_.stateTime[i] = server_.settings().stateTime[i] = MaskEdit[i]->text().toStdString();
        });
    }
    connect(CheckAUTOZ, &QCheckBox::toggled, this,
            [this](bool on) { shown_.autoCharge = server_.settings().autoCharge = on; });
    connect(BitBtn1, &QPushButton::clicked, this, &ConfigDialog::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &ConfigDialog::BitBtn2Click);
}

void ConfigDialog::refresh()
{
    const LiveSettings& s = server_.settings();
    // Only a changed value is written, so a field the user is typing in is not reset on every
    // call.
    const auto text = [](QLineEdit* edit, const std::string& now, std::string& shown) {
        if (now != shown) {
            quietly(edit, [&](QLineEdit* e) { e->setText(qs(now)); });
            shown = now;
        }
    };
    const auto check = [](QCheckBox* box, bool now, bool& shown) {
        if (now != shown) {
            // setChecked would emit toggled and run the handler that writes the setting; quietly
            // suppresses that.
            quietly(box, [&](QCheckBox* b) { b->setChecked(now); });
            shown = now;
        }
    };
    if (s.pollPeriod != shown_.pollPeriod) {
        quietly(UpTT, [&](QSpinBox* b) { b->setValue(s.pollPeriod); });
        shown_.pollPeriod = s.pollPeriod;
    }
    check(CheckHIDE, s.hideAtStart, shown_.hideAtStart);
    check(CheckLOG, s.logOn, shown_.logOn);
    check(CheckAUTO, s.autostart, shown_.autostart);
    text(EditH, s.dbHost, shown_.dbHost);
    text(EditU, s.dbUser, shown_.dbUser);
    text(EditP, s.dbPassword, shown_.dbPassword);
    for (std::size_t i = 0; i < 4; ++i) {
        check(CheckT[i], s.stateTimeOn[i], shown_.stateTimeOn[i]);
        text(MaskEdit[i], s.stateTime[i], shown_.stateTime[i]);
    }
    check(CheckAUTOZ, s.autoCharge, shown_.autoCharge);
    text(EditPZR, s.repeatChargeMin, shown_.repeatChargeMin);
    // The status field is pushed on every call, with no shown_ comparison.
    ui::show(Edit2, qs(server_.config().statusField));
}

void ConfigDialog::BitBtn1Click()
{
    ConfigStore& store = server_.config();
    store.SaveConfig();  // a failed write is reported in the error window
    refresh();           // texts as kept, EditPZR as saved
    // The notice comes after refresh, so the dialog already shows the saved values behind the box.
    if (!store.saveNotice.empty())
        server_.views().information("Конфигурация", store.saveNotice);
}

void ConfigDialog::BitBtn2Click()
{
    // refresh then shows the result the test left in the status field (Edit2).
    server_.testConnection();
    refresh();
}

void ConfigDialog::CheckAUTOClick()
{
    ConfigStore& store = server_.config();
    // The clicked state is only the request; the store decides what autostart ends up as.
    store.onCheckAuto(CheckAUTO->isChecked());
    // The box shows what the entry really holds, whatever the click asked for.
    const bool holds = server_.settings().autostart;
    quietly(CheckAUTO, [&](QCheckBox* b) { b->setChecked(holds); });
    shown_.autostart = holds;
    // A non-empty lastAutostartError goes with an entry the store did not change.
    if (!store.lastAutostartError.empty())
        server_.views().information("АВТО ПУСК", "Автозапуск не изменён: " + store.lastAutostartError);
}

void ConfigDialog::RefreshAutostartBox()
{
    // After the store's RefreshAutostartBox, refresh puts settings().autostart into the box if it
    // differs from what is shown.
    server_.config().RefreshAutostartBox();
    refresh();
}

bool ConfigDialog::event(QEvent* event)
{
    // Runs on each activation, before Qt's own handling of the event.
    if (event->type() == QEvent::WindowActivate)
        RefreshAutostartBox();
    // The event is always passed on, so activation is otherwise handled as usual.
    return QDialog::event(event);
}

}  // namespace qel
