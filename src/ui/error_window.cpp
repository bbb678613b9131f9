/*
 * Shows the report list of an ErrorReports model in a tool window, and keeps the window's place
 * and visibility in step with that model in both directions. The constructor builds the list and
 * the two buttons, puts the window where the model says and hooks refresh to the model's onChanged
 * callback; the destructor unhooks it. refresh brings the list, then the position, then the
 * visibility into line with the model, raising applying_ around its own move and setVisible calls.
 * moveEvent sends only the operator's moves back to the model through moveTo, while the buttons
 * call the model's hideErrorWindow and clear.
 */
#include "ui/error_window.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMoveEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/error_reports.h"
#include "ui/form_helpers.h"

namespace qel {

using namespace ui;

ErrorWindow::ErrorWindow(ErrorReports& reports) : reports_(reports)
{
    setObjectName(QStringLiteral("TFormERR"));
    setWindowTitle(QStringLiteral(" ERROR"));
    // A sizeable tool window without system menu and close box: only "OK" hides it.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    ListBox1 = named(new QListWidget, "ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QPushButton* BitBtn2 = button("BitBtn2", QStringLiteral("C"));
    BitBtn2->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    BitBtn2->setToolTip(QStringLiteral("Очистить список"));
    QPushButton* BitBtn1 = button("BitBtn1", QStringLiteral("OK"));
    BitBtn1->setToolTip(QStringLiteral("Скрыть окно; список сохраняется"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn2);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->addWidget(ListBox1, 1);
    root->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &ErrorWindow::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &ErrorWindow::BitBtn2Click);

    resize(kWidth, kHeight);
    placed_ = QPoint(reports_.left(), reports_.top());
    move(placed_);
    // The callback captures this, which is why the destructor resets onChanged before the window
    // goes away; the refresh right after shows the state the model already holds.
    reports_.onChanged = [this] { refresh(); };
    refresh();
}

ErrorWindow::~ErrorWindow()
{
    reports_.onChanged = nullptr;
}

void ErrorWindow::refresh()
{
    // The list only grows by whole reports or is emptied: keep what is common, add the rest.
    const std::vector<std::string>& lines = reports_.lines();
    // common is the length of the prefix the list and the model share. For example, a list A,B,C
    // against the model A,B,D,E gives 2, so C is removed and D and E are appended. An empty model
    // gives 0, so every item goes.
    const int common = [&] {
        const int n = std::min(ListBox1->count(), static_cast<int>(lines.size()));
        for (int i = 0; i < n; ++i)
            if (ListBox1->item(i)->text() != qs(lines[static_cast<std::size_t>(i)]))
                return i;
        return n;
    }();
    // Items are taken from the end down to common; takeItem hands the item over, so it has to be
    // deleted here.
    while (ListBox1->count() > common)
        delete ListBox1->takeItem(ListBox1->count() - 1);
    for (std::size_t i = static_cast<std::size_t>(common); i < lines.size(); ++i)
        ListBox1->addItem(qs(lines[i]));
    // Scrolls only when lines were added beyond the shared prefix, so a refresh that changed
    // nothing leaves the reader's place alone.
    if (ListBox1->count() > common)
        ListBox1->scrollToBottom();

    const QPoint at(reports_.left(), reports_.top());
    // The comparison is with placed_, not pos(), so a window the operator moved is not pulled back
    // unless the model's position itself changed.
    if (at != placed_) {
        placed_ = at;
        // applying_ tells moveEvent that this move comes from the model, so it is not written back
        // as an operator move.
        applying_ = true;
        move(at);
        applying_ = false;
    }
    if (reports_.visible() != isVisible()) {
        // Showing a window can also send move events, so applying_ guards this step as well.
        applying_ = true;
        setVisible(reports_.visible());
        applying_ = false;
    }
}

void ErrorWindow::BitBtn1Click()
{
    reports_.hideErrorWindow();
}

void ErrorWindow::BitBtn2Click()
{
    reports_.clear();
}

void ErrorWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Moved by the operator: the model keeps the place, so that a plain show
    // brings the window back where it was left.
    if (!applying_ && isVisible() && pos() != placed_) {
        // The isVisible test keeps moves made while the window is hidden out of the model. The
        // comparison with placed_ skips a move to the place already recorded.
        placed_ = pos();
        reports_.moveTo(placed_.x(), placed_.y());
    }
}

}  // namespace qel
