/*
 * Builds the main operator window: counters read from Server::views().main, buttons that call
 * server operations, and a list filled from the station table. The constructor lays out the
 * fields, the button rows, the pause control, the host list and a status bar of nine fixed-width
 * panels, connects each button and shows the current values. The window does not refresh itself;
 * refresh has to be called whenever the view state changes. attach has to be called before the
 * "Конфиг" button and the service-window shortcuts do anything. The close box hides the window,
 * and double clicks on three counters, caught in eventFilter, reset server counters.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QListWidget>
#include <QMouseEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/server.h"
#include "ui/form_helpers.h"

namespace qel {

using namespace ui;

// The controls and the view state, in one place: each output field and the text it shows.
void MainWindow::refresh()
{
    // ui::show writes a field only when its text differs, so a selection in an unchanged counter
    // survives each refresh.
    const MainFields& f = server_.views().main;
    ui::show(Edit1, qs(f.workerRows));
    ui::show(Edit2, qs(f.stationCount));
    ui::show(Edit4, qs(f.connectedWorkers));
    ui::show(Edit9, qs(f.messagesReceived));
    ui::show(Edit10, qs(f.pollCycles));
    // The status panel follows the same rule by hand: it is written only when the database retry
    // text changed.
    if (panels_[0]->text() != qs(f.dbRetries))
        panels_[0]->setText(qs(f.dbRetries));
}

MainWindow::MainWindow(Server& server) : server_(server)
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("QEL-server  (20.03.24) "));
    // A close box and nothing else: no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    // The seven-digit sample only sets the fixed width of each counter field, through outputField;
    // it is never shown.
    const QString counter = QStringLiteral("0000000");
    Edit2 = outputField("Edit2", counter);
    Edit1 = outputField("Edit1", counter);
    Edit10 = outputField("Edit10", counter);
    Edit9 = outputField("Edit9", counter);
    Edit4 = outputField("Edit4", counter);
    Edit10->setToolTip(QStringLiteral("Двойной щелчок: сброс в 0"));
    Edit9->setToolTip(Edit10->toolTip());
    Edit4->setToolTip(QStringLiteral("Двойной щелчок: сброс счётчика «Принято»"));
    // The filter lets eventFilter see double clicks on these read-only fields; other fields never
    // reach it.
    for (QLineEdit* e : {Edit10, Edit9, Edit4})
        e->installEventFilter(this);

    auto* counters = new QGridLayout;
    counters->addWidget(labelFor(QStringLiteral("Кол.зар.ст"), Edit2), 0, 0);
    counters->addWidget(Edit2, 0, 1);
    counters->addWidget(labelFor(QStringLiteral("Опрос"), Edit10), 0, 3);
    counters->addWidget(Edit10, 0, 4);
    counters->addWidget(labelFor(QStringLiteral("Зар.ячеек"), Edit1), 1, 0);
    counters->addWidget(Edit1, 1, 1);
    counters->addWidget(labelFor(QStringLiteral("Принято"), Edit9), 1, 3);
    counters->addWidget(Edit9, 1, 4);
    counters->addWidget(labelFor(QStringLiteral("Подкл."), Edit4), 2, 3);
    counters->addWidget(Edit4, 2, 4);
    counters->setHorizontalSpacing(8);
    // Column 2 holds nothing; its minimum width of 16 separates the left counters from the right
    // ones.
    counters->setColumnMinimumWidth(2, 16);

    QPushButton* BitBtn1 = button("BitBtn1", QStringLiteral("Обновить"));
    QPushButton* BitBtn5 = button("BitBtn5", QStringLiteral("Конфиг"));
    QPushButton* BitBtn4 = button("BitBtn4", QStringLiteral("Выход"));
    auto* actions = new QHBoxLayout;
    actions->addWidget(BitBtn1);
    actions->addWidget(BitBtn5);
    actions->addStretch();
    actions->addWidget(BitBtn4);

    // Sized for a four-character sample but limited to three characters, and the validator accepts
    // only 0 to 999; it starts at 1.
    Edit3 = field("Edit3", QStringLiteral("0000"));
    Edit3->setText(QStringLiteral("1"));
    Edit3->setAlignment(Qt::AlignRight);
    Edit3->setMaxLength(3);
    // The validator gets Edit3 as its parent, so it is deleted together with the field.
    Edit3->setValidator(new QIntValidator(0, 999, Edit3));
    Edit3->setToolTip(QStringLiteral("Минуты без опроса (не более 10)"));
    QPushButton* BitBtn3 = button("BitBtn3", QStringLiteral("ОТКЛ-Опрос"));
    auto* pause = new QHBoxLayout;
    pause->addWidget(Edit3);
    pause->addWidget(BitBtn3);
    pause->addStretch();

    QPushButton* BitBtn2 = button("BitBtn2", QStringLiteral("ip"));
    // The button is hidden but still connected; its handler opens the service window at offset
    // (240, 100).
    BitBtn2->setVisible(false);

    auto* left = new QVBoxLayout;
    left->addLayout(counters);
    left->addSpacing(6);
    left->addLayout(actions);
    left->addLayout(pause);
    left->addStretch();
    left->addWidget(BitBtn2);

    QPushButton* BitBtn6 = button("BitBtn6", QStringLiteral("Host"));
    ListBox1 = named(new QListWidget, "ListBox1");
    ListBox1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(ListBox1->font());
    // The minimum width fits a sample entry in the fixed-pitch font, plus 32 pixels.
    ListBox1->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("100   255.255.255.255:65535")) + 32);
    auto* hosts = new QVBoxLayout;
    auto* hostButton = new QHBoxLayout;
    hostButton->addWidget(BitBtn6);
    hostButton->addStretch();
    hosts->addLayout(hostButton);
    hosts->addWidget(ListBox1, 1);

    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addSpacing(12);
    body->addLayout(hosts, 1);

    // Nine panels of fixed widths; only panel 0 is ever written (the database retries).
    StatusBar1 = named(new QStatusBar, "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    // One label per entry of kPanelWidths, named Panel0 to Panel8, each fixed at its width.
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        auto* panel = new QLabel;
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFixedWidth(kPanelWidths[i]);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(4);
        StatusBar1->addWidget(panel);
        panels_[i] = panel;
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(10, 10, 10, 8);
    content->addLayout(body);
    root->addLayout(content, 1);
    root->addWidget(StatusBar1);

    connect(BitBtn1, &QPushButton::clicked, this, &MainWindow::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &MainWindow::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &MainWindow::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &MainWindow::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &MainWindow::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &MainWindow::BitBtn6Click);

    // Values are filled before the size is taken, so sizeHint measures the finished layout.
    refresh();
    resize(sizeHint());
}

void MainWindow::attach(QWidget* serviceWindow, QWidget* configDialog)
{
    // Either pointer may be null; BitBtn5Click and showServiceWindow then return without doing
    // anything.
    serviceWindow_ = serviceWindow;
    configDialog_ = configDialog;
}

void MainWindow::BitBtn1Click()
{
    // refresh follows at once, so the counters show the result of the directory refresh without
    // waiting for the next outside refresh.
    server_.refreshDirectory();
    refresh();
}

void MainWindow::BitBtn2Click()
{
    showServiceWindow(240, 100);
}

void MainWindow::BitBtn3Click()
{
    // The field takes digits only; an empty one is a pause of 0 minutes, and says so.
    if (Edit3->text().isEmpty())
        Edit3->setText(QStringLiteral("0"));
    // Passes the text as typed; the validator has already kept it to digits, at most three of
    // them.
    server_.console().pausePolling(Edit3->text().toStdString());
}

void MainWindow::BitBtn4Click()
{
    // "Выход" goes through the server's exit sequence rather than closing the window, which
    // closeEvent would only hide anyway.
    server_.exitSequence().requested();
}

void MainWindow::BitBtn5Click()
{
    if (!configDialog_)
        return;
    // Placed 60 pixels right of and 50 pixels below the main window's top-left corner, then
    // brought to the front with focus.
    configDialog_->show();
    configDialog_->move(x() + 60, y() + 50);
    configDialog_->raise();
    configDialog_->activateWindow();
}

void MainWindow::BitBtn6Click()
{
    // The list is rebuilt from scratch on each click. Only slots for which FormatStationEntry
    // returns 0 are listed, and line is reused for each slot.
    ListBox1->clear();
    const StationTable& table = server_.stations();
    std::string line;
    for (int slot = 0; slot < table.count(); ++slot)
        if (table.FormatStationEntry(slot, line) == 0)
            ListBox1->addItem(qs(line));
}

void MainWindow::showServiceWindow(int dx, int dy)
{
    if (!serviceWindow_)
        return;
    // Unlike the config dialog, this window is moved before it is shown, so it opens at the offset
    // from the main window.
    serviceWindow_->move(x() + dx, y() + dy);
    serviceWindow_->show();
    serviceWindow_->raise();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close box never ends the program: it hides the window.
    event->ignore();
    // When the server has set its showMainWindow callback, the server decides how the window is
    // hidden; otherwise the window hides itself.
    if (server_.showMainWindow)
        server_.showMainWindow(false);
    else
        hide();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Shift + click in the top-left corner: the way to the service window.
    const QPointF at = event->position();
    // The position is in the window's own coordinates. For example, a Shift-release at (30, 20)
    // opens the service window at offset (20, 10), while one at (60, 20) does nothing.
    if (at.x() < 50 && at.y() < 50 && (event->modifiers() & Qt::ShiftModifier))
        showServiceWindow(20, 10);
    QWidget::mouseReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Edit10 resets the poll cycle counter, and Edit9 or Edit4 resets the received counter. The
    // event is not consumed; it is passed on to the base class.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == Edit10)
            server_.resetPollCycleCounter();
        else if (watched == Edit9 || watched == Edit4)
            server_.resetReceivedCounter();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qel
