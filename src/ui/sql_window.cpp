/*
 * Builds the SQL test window and routes its buttons to the server console. Each sample button
 * passes one SampleRow kind and what typed() gives for Edit1 to writeSampleRow, which reports what
 * it sent line by line through note into Memo1. The count button goes through countRows, which
 * notes into Memo1 too and later hands the row count to a callback that fills Edit2. Memo1 is
 * given a fixed width in resizeEvent, so its width follows the window.
 */
#include "ui/sql_window.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/server.h"
#include "ui/form_helpers.h"

namespace qel {

using namespace ui;

SqlWindow::SqlWindow(Server& server) : server_(server)
{
    setObjectName(QStringLiteral("TFormSQL"));
    setWindowTitle(QStringLiteral("SQL"));

    Memo1 = named(new QPlainTextEdit, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The notes line their figures up in columns.
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    Edit1 = field("Edit1", QStringLiteral("0000000000000000000"));
    Edit1->setText(QStringLiteral("TEST"));
    // Edit1 cannot hold more characters than the console's test-number buffer takes, so the limit
    // follows kSqlTestNumberBytes.
    Edit1->setMaxLength(static_cast<int>(ServerConsole::kSqlTestNumberBytes));
    Edit1->setToolTip(
        QStringLiteral("Табельный номер для всех кнопок (до %1 знаков)").arg(ServerConsole::kSqlTestNumberBytes));
    Edit2 = outputField("Edit2", QStringLiteral("00000000"));
    Edit2->setToolTip(QStringLiteral("Строк BATTALL с этим номером"));

    QPushButton* BitBtn2 = button("BitBtn2", QStringLiteral("count"));
    connect(BitBtn2, &QPushButton::clicked, this, &SqlWindow::BitBtn2Click);
    auto* top = new QHBoxLayout;
    top->addWidget(Edit1);
    top->addWidget(BitBtn2);
    top->addWidget(Edit2);
    top->addStretch();

    // The eight sample buttons come from this table, so a new one needs only a row here and its
    // handler.
    const struct {
        const char* name;
        const char* caption;
        void (SqlWindow::*handler)();
    } buttons[] = {
        {"BitBtn4", "ADD-CHALL", &SqlWindow::BitBtn4Click},  {"BitBtn3", "UPD-CHALL", &SqlWindow::BitBtn3Click},
        {"BitBtn5", "ADD-DisAll", &SqlWindow::BitBtn5Click}, {"BitBtn8", "UpdDisAll", &SqlWindow::BitBtn8Click},
        {"BitBtn7", "BattCH", &SqlWindow::BitBtn7Click},     {"BitBtn1", "AccDIS", &SqlWindow::BitBtn1Click},
        {"BitBtn9", "Stat", &SqlWindow::BitBtn9Click},       {"BitBtn10", "C", &SqlWindow::BitBtn10Click},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    int at = 0;
    for (const auto& b : buttons) {
        QPushButton* btn = button(b.name, QString::fromUtf8(b.caption));
        connect(btn, &QPushButton::clicked, this, b.handler);
        // Eight buttons at four a row fill rows 0 and 1, columns 0 to 3; the first button goes to
        // (0,0) and the fifth to (1,0).
        grid->addWidget(btn, at / 4, at % 4);
        ++at;
    }
    // The empty fifth column takes the spare width, so the buttons keep their size and stay on the
    // left.
    grid->setColumnStretch(4, 1);

    auto* root = new QVBoxLayout(this);
    // The right margin is kMemoMargin - 12 = 13, so the left and right margins add up to 25, the
    // width resizeEvent takes off Memo1.
    root->setContentsMargins(12, 12, kMemoMargin - 12, 12);
    // Memo1's width follows the window (resizeEvent), so the layout must not hold the
    // window at the width it had.
    root->setSizeConstraint(QLayout::SetNoConstraint);
    // AlignLeft keeps the fixed-width Memo1 against the left margin instead of centring it.
    root->addWidget(Memo1, 1, Qt::AlignLeft);
    root->addLayout(top);
    root->addLayout(grid);

    setMinimumSize(240, 200);
    resize(560, 360);
}

void SqlWindow::note(std::string_view line)
{
    Memo1->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void SqlWindow::sample(SampleRow row)
{
    // The sink captures this, so every line the console reports lands in Memo1 through note.
    server_.console().writeSampleRow(row, typed(Edit1), [this](std::string_view line) { note(line); });
}

void SqlWindow::BitBtn2Click()
{
    // The count comes when the database has written what was recorded before it.
    server_.console().countRows(
        typed(Edit1), [this](std::string_view line) { note(line); },
        [field = QPointer<QLineEdit>(Edit2)](int n) {
            if (field)
                field->setText(QString::number(n));
        });
}

void SqlWindow::BitBtn4Click()
{
    sample(SampleRow::AddChall);
}
void SqlWindow::BitBtn3Click()
{
    sample(SampleRow::UpdChall);
}
void SqlWindow::BitBtn5Click()
{
    sample(SampleRow::AddDisAll);
}
void SqlWindow::BitBtn8Click()
{
    sample(SampleRow::UpdDisAll);
}
void SqlWindow::BitBtn7Click()
{
    sample(SampleRow::BattCh);
}
void SqlWindow::BitBtn1Click()
{
    sample(SampleRow::AccDis);
}
void SqlWindow::BitBtn9Click()
{
    sample(SampleRow::Stat);
}
void SqlWindow::BitBtn10Click()
{
    Memo1->clear();
}

void SqlWindow::resizeEvent(QResizeEvent* event)
{
    // A 560-wide window gives Memo1 535. std::max keeps the width from going negative for a width
    // under 25.
    Memo1->setFixedWidth(std::max(0, event->size().width() - kMemoMargin));
    QWidget::resizeEvent(event);
}

}  // namespace qel
