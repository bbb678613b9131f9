/*
 * Builds the engineer's service window. On the left, in a scroll area, it has check boxes wired
 * straight to the flags in views().checks, output fields filled from views().service, and buttons
 * that call ServerConsole operations with the text of their input fields. On the right, a splitter
 * holds the trace list, fed through ServiceList, and a sortable table of per-station link figures.
 * A timer refreshes that table only while the window is visible. resizeEvent gives the list column
 * a width derived from the window's width. showEvent and hideEvent keep views().service.visible up
 * to date, and opening the window brings the fields, the table and the buffered lines up to date.
 */
#include "ui/service_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/server.h"
#include "ui/form_helpers.h"

namespace qel {

using namespace ui;

namespace {

// A cell of the link table that sorts by its figure, not by its text.
class FigureItem final : public QTableWidgetItem {
public:
    // The comparison uses the Qt::UserRole value that setFigure stores, not the text. A cell
    // without that value compares as 0.
    bool operator<(const QTableWidgetItem& other) const override
    {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

QTableWidgetItem* cell(QTableWidget* table, int row, int column, bool figure)
{
    // An existing item is reused, so a periodic refresh only changes data and text. A missing one
    // is created once, with its alignment.
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        // Figure cells get the numeric ordering of FigureItem; the address column stays an
        // ordinary text item.
        item = figure ? new FigureItem : new QTableWidgetItem;
        item->setTextAlignment(figure ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
        table->setItem(row, column, item);
    }
    return item;
}

void setFigure(QTableWidget* table, int row, int column, double value, const QString& text)
{
    QTableWidgetItem* item = cell(table, row, column, true);
    // The sort value is stored on every call, but the text only when it differs, so unchanged
    // cells are not repainted.
    item->setData(Qt::UserRole, value);
    if (item->text() != text)
        item->setText(text);
}

// "12.5", or "-" for a figure that does not exist yet (sorted first).
QString figureText(double v)
{
    // For example, 12.34 gives "12.3" and -1 gives "-". A negative stored value sorts before 0.
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 1);
}

QFrame* separator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A button as narrow as its caption allows: three of them share the controls' width.
QPushButton* compact(QPushButton* b)
{
    // The Ignored horizontal policy lets the grid squeeze the button down to this minimum, the
    // caption's width plus 14 pixels.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 14);
    return b;
}

// The controls and the view state, in one place: the switch each check box sets (here)
// and the text each output field shows (refresh, below).
const struct {
    const char* name;
    const char* caption;
    // A member pointer to the flag in ServiceChecks, so buildControls can bind each box to its
    // flag in views().checks.
    bool ServiceChecks::*setting;
} kChecks[] = {
    {"CheckOPR", "OPROS", &ServiceChecks::pollingOn},    {"CheckMon", "kMon", &ServiceChecks::traceMonitor},
    {"CheckPTX", "PrnTX92", &ServiceChecks::tracePolls}, {"CheckIP", "IP", &ServiceChecks::traceHostText},
    {"CheckDM92", "DM92", &ServiceChecks::traceStatus},  {"CheckEX92K", "DMeX92K", &ServiceChecks::traceOther},
};

}  // namespace

// Each output field and the text it shows; a field keeps its start text until the core
// has written it.
void ServiceWindow::refresh()
{
    static constexpr struct {
        // Each row pairs a line-edit member of this window with a string member of ServiceFields,
        // so one loop serves all seven fields.
        QLineEdit* ServiceWindow::*control;
        std::string ServiceFields::*value;
    } shown[] = {
        {&ServiceWindow::EditSV, &ServiceFields::stationSocketState},
        {&ServiceWindow::Edit12, &ServiceFields::monitorWatchdog},
        {&ServiceWindow::Edit13, &ServiceFields::stationWatchdog},
        {&ServiceWindow::Edit10, &ServiceFields::lastMonitorLength},
        {&ServiceWindow::Edit9, &ServiceFields::lastMonitorCommand},
        {&ServiceWindow::Edit11, &ServiceFields::longestTickMs},
        {&ServiceWindow::Edit2, &ServiceFields::lastPingText},
    };
    const ServiceFields& f = server_.views().service;
    // An empty value is skipped, so once a field has shown a value, a later empty value leaves the
    // old text in place.
    for (const auto& [control, value] : shown)
        if (!(f.*value).empty())
            ui::show(this->*control, qs(f.*value));
}

ServiceWindow::ServiceWindow(Server& server) : server_(server)
{
    setObjectName(QStringLiteral("TFormSV"));
    setWindowTitle(QStringLiteral("FormSV"));

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->setSpacing(6);
    // The list's width follows the window (resizeEvent), so the layout must not hold the
    // window at the width the list had.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("Controls"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The controls panel sits in a resizable scroll area with stretch 1, so it takes whatever
    // width the list column leaves.
    scroll->setWidget(buildControls());
    scroll->setMinimumWidth(0);
    root->addWidget(scroll, 1);
    // buildLists sets listColumn_, which resizeEvent dereferences, so it has to be built here,
    // before the window can be resized.
    root->addWidget(buildLists());

    linkTimer_.setInterval(kLinkRefreshMs);
    // The timer runs for the whole life of the window, but it reads the console's link rows only
    // while the window is visible.
    connect(&linkTimer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            refreshLinks();
    });
    linkTimer_.start();

    // The minimum width keeps room for kMinListWidth plus 100 pixels of controls.
    setMinimumSize(kMinListWidth + 100, 300);
    // If the width fits, resizeEvent then gives the list column 640 pixels, this width minus
    // kControlsWidth.
    resize(kControlsWidth + 640, 640);
    refresh();
}

ServiceWindow::~ServiceWindow() = default;

QCheckBox* ServiceWindow::check(const char* name, const char* caption, bool& state)
{
    auto* box = named(new QCheckBox(QString::fromUtf8(caption)), name);
    // The box starts from the flag's current value, and the lambda writes through the captured
    // reference, so the flag must outlive the box.
    box->setChecked(state);
    // Switches at once: the core reads the flag at its next use.
    connect(box, &QCheckBox::toggled, this, [&state](bool on) { state = on; });
    return box;
}

QWidget* ServiceWindow::buildControls()
{
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 4, 0);
    v->setSpacing(6);

    ServiceChecks& c = server_.views().checks;
    auto* checks = new QGridLayout;
    int placed = 0;
    for (const auto& k : kChecks) {
        // Two boxes per row: for example, the fourth entry (placed 3) goes to row 1, column 1.
        checks->addWidget(check(k.name, k.caption, c.*k.setting), placed / 2, placed % 2);
        ++placed;
    }
    v->addLayout(checks);
    v->addWidget(separator());

    // What the core writes.
    EditSV = outputField("EditSV", QStringLiteral("SOK"));
    EditSV->setToolTip(QStringLiteral("Сокет станций: SOK открыт, ERR ошибка"));
    Edit12 = outputField("Edit12", QStringLiteral("00"));
    Edit12->setToolTip(QStringLiteral("Сторож сокета монитора, с"));
    Edit13 = outputField("Edit13", QStringLiteral("00"));
    Edit13->setToolTip(QStringLiteral("Сторож сокета станций, с"));
    Edit10 = outputField("Edit10", QStringLiteral("Edit10"));
    // Edit9 is sized by the same sample as Edit10, so the two fields are the same width.
    Edit9 = outputField("Edit9", QStringLiteral("Edit10"));
    Edit11 = outputField("Edit11", QStringLiteral("000.00"));
    Edit11->setToolTip(QStringLiteral("Самый долгий шаг опроса, мс; двойной щелчок: сброс"));
    // Lets eventFilter catch a double click on Edit11, which resets the longest tick.
    Edit11->installEventFilter(this);
    Edit2 = outputField("Edit2", QStringLiteral("0 0  00000"));
    Edit2->setToolTip(QStringLiteral("Последний пинг базы данных"));
    // These start texts stay until refresh finds a non-empty value for the field.
    Edit10->setText(QStringLiteral("Edit10"));
    Edit9->setText(QStringLiteral("Edit9"));
    Edit2->setText(QStringLiteral("Edit2"));

    auto* shown = new QGridLayout;
    shown->setHorizontalSpacing(6);
    auto* sockets = new QHBoxLayout;
    sockets->addWidget(EditSV);
    sockets->addWidget(Edit12);
    sockets->addWidget(Edit13);
    sockets->addStretch();
    // The socket row spans the four columns used below it.
    shown->addLayout(sockets, 0, 0, 1, 4);
    shown->addWidget(labelFor(QStringLiteral("Mon"), Edit10), 1, 0);
    shown->addWidget(Edit10, 1, 1);
    shown->addWidget(labelFor(QStringLiteral("UpSob"), Edit9), 1, 2);
    shown->addWidget(Edit9, 1, 3);
    shown->addWidget(labelFor(QStringLiteral("tZAPR"), Edit11), 2, 0);
    shown->addWidget(Edit11, 2, 1);
    shown->addWidget(Edit2, 2, 2, 1, 2);
    // Column 4 is empty; its stretch keeps the fields at their sample widths, packed to the left.
    shown->setColumnStretch(4, 1);
    v->addLayout(shown);
    v->addWidget(separator());

    const struct {
        const char* name;
        const char* caption;
        void (ServiceWindow::*handler)();
    } buttons[] = {
        {"BitBtn1", "openMn", &ServiceWindow::BitBtn1Click},  {"BitBtn11", "openSV", &ServiceWindow::BitBtn11Click},
        {"BitBtn2", "SQL", &ServiceWindow::BitBtn2Click},     {"BitBtn13", "kSTAT", &ServiceWindow::BitBtn13Click},
        {"BitBtn12", "PING", &ServiceWindow::BitBtn12Click},  {"BitBtn5", "Host", &ServiceWindow::BitBtn5Click},
        {"BitBtn6", "Num", &ServiceWindow::BitBtn6Click},     {"BitBtn7", "Rd-Host", &ServiceWindow::BitBtn7Click},
        {"BitBtn8", "C", &ServiceWindow::BitBtn8Click},       {"BitBtn16", "Loss", &ServiceWindow::BitBtn16Click},
        {"BitBtn17", "cLoss", &ServiceWindow::BitBtn17Click},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    int at = 0;
    for (const auto& b : buttons) {
        QPushButton* btn = compact(button(b.name, QString::fromUtf8(b.caption)));
        // Each entry's member pointer is connected directly, so the table holds the whole
        // button-to-handler wiring.
        connect(btn, &QPushButton::clicked, this, b.handler);
        // Three buttons per row: the 11 buttons fill rows 0 to 2, and row 3 holds the last two.
        grid->addWidget(btn, at / 3, at % 3);
        ++at;
    }
    v->addLayout(grid);
    v->addWidget(separator());

    // The charge control for a personnel number, through the monitor command state.
    Edit4 = field("Edit4", QStringLiteral("123aaa00"));
    Edit4->setText(QStringLiteral("123aaa"));
    Edit4->setToolTip(QStringLiteral("Табельный номер для PUSK, STOP и kSob"));
    QPushButton* BitBtn10 = compact(button("BitBtn10", QStringLiteral("PUSK")));
    QPushButton* BitBtn9 = compact(button("BitBtn9", QStringLiteral("STOP")));
    connect(BitBtn10, &QPushButton::clicked, this, &ServiceWindow::BitBtn10Click);
    connect(BitBtn9, &QPushButton::clicked, this, &ServiceWindow::BitBtn9Click);
    auto* charge = new QHBoxLayout;
    charge->addWidget(Edit4);
    charge->addWidget(BitBtn10);
    charge->addWidget(BitBtn9);
    v->addLayout(charge);

    // The test status notification.
    const QString hex4 = QStringLiteral("00000");
    // All six fields are sized by the same hex4 sample and start with the texts set here.
    Edit3 = field("Edit3", hex4);
    Edit3->setText(QStringLiteral("1"));
    Edit5 = field("Edit5", hex4);
    Edit5->setText(QStringLiteral("0"));
    Edit6 = field("Edit6", hex4);
    Edit6->setText(QStringLiteral("0"));
    Edit7 = field("Edit7", hex4);
    Edit7->setText(QStringLiteral("0"));
    Edit8 = field("Edit8", hex4);
    Edit8->setText(QStringLiteral("3000"));
    EditKSOB = field("EditKSOB", hex4);
    EditKSOB->setText(QStringLiteral("3000"));
    auto* ksob = new QGridLayout;
    ksob->setHorizontalSpacing(6);
    const struct {
        QLineEdit* edit;
        const char* label;
    } ksobFields[] = {{Edit3, "Stat"}, {Edit5, "Nsp1"}, {Edit6, "Nsp2"},
                      {Edit7, "FL"},   {Edit8, "uACC"}, {EditKSOB, "kSob"}};
    for (int i = 0; i < 6; ++i) {
        // Label and field pairs, two per row: for example, i = 3 (FL) puts its label at row 1,
        // column 2 and the field at column 3.
        ksob->addWidget(labelFor(QString::fromUtf8(ksobFields[i].label), ksobFields[i].edit), i / 2, (i % 2) * 2);
        ksob->addWidget(ksobFields[i].edit, i / 2, (i % 2) * 2 + 1);
    }
    QPushButton* BitBtn3 = compact(button("BitBtn3", QStringLiteral("kSob")));
    connect(BitBtn3, &QPushButton::clicked, this, &ServiceWindow::BitBtn3Click);
    // The kSob button spans all four columns of row 3, under the six fields.
    ksob->addWidget(BitBtn3, 3, 0, 1, 4);
    ksob->setColumnStretch(4, 1);
    v->addLayout(ksob);
    v->addWidget(separator());

    // Single commands to a station, for the personnel number in EditIDN.
    EditIDN = field("EditIDN", QStringLiteral("123aaa00"));
    EditIDN->setText(QStringLiteral("001aaa"));
    EditIDN->setToolTip(QStringLiteral("Табельный номер для Zapros, setSTZR и STOP"));
    Edit14 = field("Edit14", hex4);
    Edit14->setText(QStringLiteral("0"));
    EditSTZ = field("EditSTZ", hex4);
    EditSTZ->setText(QStringLiteral("202"));
    QPushButton* BitBtn4 = compact(button("BitBtn4", QStringLiteral("Zapros")));
    QPushButton* BitBtn14 = compact(button("BitBtn14", QStringLiteral("setSTZR")));
    QPushButton* BitBtn15 = compact(button("BitBtn15", QStringLiteral("STOP")));
    connect(BitBtn4, &QPushButton::clicked, this, &ServiceWindow::BitBtn4Click);
    connect(BitBtn14, &QPushButton::clicked, this, &ServiceWindow::BitBtn14Click);
    connect(BitBtn15, &QPushButton::clicked, this, &ServiceWindow::BitBtn15Click);
    auto* station = new QGridLayout;
    station->setHorizontalSpacing(6);
    station->addWidget(EditIDN, 0, 0);
    station->addWidget(BitBtn15, 0, 1);
    station->addWidget(Edit14, 1, 0);
    station->addWidget(BitBtn4, 1, 1);
    station->addWidget(EditSTZ, 2, 0);
    station->addWidget(BitBtn14, 2, 1);
    station->setColumnStretch(2, 1);
    v->addLayout(station);

    Edit1 = field("Edit1", QStringLiteral("Edit1"));
    Edit1->setText(QStringLiteral("Edit1"));
    Edit1->setEnabled(false);  // a field nothing reads
    // Edit1 is disabled, and none of the handlers here read it.
    v->addWidget(Edit1);
    v->addStretch();
    return panel;
}

QWidget* ServiceWindow::buildLists()
{
    listColumn_ = new QWidget;
    listColumn_->setObjectName(QStringLiteral("ListColumn"));
    auto* v = new QVBoxLayout(listColumn_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    ListBox1 = named(new QPlainTextEdit, "ListBox1");
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(true);
    ListBox1->setFont(font);
    // The ServiceList owns the flush timer and buffers lines until this view is shown; list_ keeps
    // it alive as long as the window.
    list_ = std::make_unique<ServiceList>(ListBox1);
    auto* note =
        named(new QLabel(QStringLiteral("Список хранит последние %1 строк; C очищает").arg(ServiceList::kMaxLines)),
              "ListNote");
    note->setEnabled(false);

    LinkTable = named(new QTableWidget(0, kLinkColumns), "LinkTable");
    LinkTable->setHorizontalHeaderLabels({QStringLiteral("Станция"), QStringLiteral("Адрес"), QStringLiteral("Запросы"),
                                          QStringLiteral("Ответы"), QStringLiteral("Пропущено"),
                                          QStringLiteral("Потери, %"), QStringLiteral("Слышна, с назад")});
    LinkTable->verticalHeader()->setVisible(false);
    // Row height is the font height plus 4 pixels.
    LinkTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(LinkTable->font()).height() + 4);
    LinkTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LinkTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    LinkTable->setAlternatingRowColors(true);
    LinkTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    LinkTable->horizontalHeader()->setStretchLastSection(true);
    LinkTable->setSortingEnabled(true);
    // The table starts out sorted by station number, ascending.
    LinkTable->sortByColumn(ColStation, Qt::AscendingOrder);

    auto* links = new QWidget;
    auto* lv = new QVBoxLayout(links);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(2);
    lv->addWidget(labelFor(QStringLiteral("Связь со станциями (щелчок по заголовку сортирует)"), LinkTable));
    lv->addWidget(LinkTable);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(ListBox1);
    split->addWidget(links);
    split->setStretchFactor(0, 3);
    // The trace list gets three parts of the splitter's height and the table two. Neither side can
    // be collapsed.
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);

    v->addWidget(note);
    v->addWidget(split, 1);
    return listColumn_;
}

void ServiceWindow::refreshLinks()
{
    const std::vector<StationLinkRow> rows = server_.console().linkRows();
    // Filled unsorted, then sorted again by the column the engineer chose.
    LinkTable->setSortingEnabled(false);
    // Surplus rows are dropped, and new rows start empty, so cell creates their items.
    LinkTable->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const StationLinkRow& r = rows[static_cast<std::size_t>(i)];
        setFigure(LinkTable, i, ColStation, r.station, QString::number(r.station));
        QTableWidgetItem* address = cell(LinkTable, i, ColAddress, false);
        // The address is plain text and is written only when it changed.
        if (address->text() != qs(r.address))
            address->setText(qs(r.address));
        setFigure(LinkTable, i, ColPolls, static_cast<double>(r.polls), QString::number(r.polls));
        setFigure(LinkTable, i, ColAnswers, static_cast<double>(r.answers), QString::number(r.answers));
        setFigure(LinkTable, i, ColMissed, static_cast<double>(r.missed), QString::number(r.missed));
        // A negative loss or last-heard figure shows as "-" and sorts first.
        setFigure(LinkTable, i, ColLoss, r.lossPercent, figureText(r.lossPercent));
        setFigure(LinkTable, i, ColLastHeard, r.lastHeardSeconds, figureText(r.lastHeardSeconds));
    }
    LinkTable->setSortingEnabled(true);
}

void ServiceWindow::BitBtn1Click()
{
    server_.console().openMonitorSocket();
    // refresh follows so that any field the call wrote shows now, not at the next outside refresh.
    refresh();
}
void ServiceWindow::BitBtn11Click()
{
    server_.console().openStationSocket();
    refresh();
}

void ServiceWindow::BitBtn2Click()
{
    // Does nothing while no SQL window is set; otherwise it opens at offset (60, 40) from this
    // window, in front and focused.
    if (!sqlWindow_)
        return;
    sqlWindow_->show();
    sqlWindow_->move(x() + 60, y() + 40);
    sqlWindow_->raise();
    sqlWindow_->activateWindow();
}

void ServiceWindow::BitBtn13Click()
{
    server_.console().serverStatus();
}
void ServiceWindow::BitBtn12Click()
{
    server_.console().manualPing();
    refresh();
}
void ServiceWindow::BitBtn5Click()
{
    server_.console().listHosts();
}
void ServiceWindow::BitBtn6Click()
{
    server_.console().listWorkers();
}
void ServiceWindow::BitBtn7Click()
{
    server_.console().readHostTable();
    // The table is redrawn at once after reading the host table, rather than at the next timer
    // tick.
    refreshLinks();
}
void ServiceWindow::BitBtn8Click()
{
    // Empties only the view and its buffer. Lines already handed to the forward sink are not
    // affected.
    list_->clear();
}
void ServiceWindow::BitBtn16Click()
{
    server_.console().lossList();
}
void ServiceWindow::BitBtn17Click()
{
    server_.console().clearLoss();
}
void ServiceWindow::BitBtn10Click()
{
    // typed passes the field's object name together with its text, so a refusal from the console
    // can name the field.
    server_.console().startCharge(typed(Edit4));
}
void ServiceWindow::BitBtn9Click()
{
    server_.console().stopCharge(typed(Edit4));
}
void ServiceWindow::BitBtn4Click()
{
    server_.console().requestStatus(typed(EditIDN), typed(Edit14));
}
void ServiceWindow::BitBtn14Click()
{
    server_.console().setStationValue(typed(EditIDN), typed(EditSTZ));
}
void ServiceWindow::BitBtn15Click()
{
    server_.console().serviceStop(typed(EditIDN));
}

void ServiceWindow::BitBtn3Click()
{
    // Gathers the test notification from six fields, taking the personnel number from Edit4, the
    // same field PUSK and STOP use. mode is taken from Edit8 as plain text, without a field name.
    ServerConsole::StatusNotificationTest t;
    t.tabNum = typed(Edit4);
    t.state = typed(Edit3);
    t.nsp1 = typed(Edit5);
    t.nsp2 = typed(Edit6);
    t.fourth = typed(Edit7);
    t.eventCode = typed(EditKSOB);
    t.mode = Edit8->text().toStdString();
    server_.console().testStatusNotification(t);
}

void ServiceWindow::Edit11DblClick()
{
    server_.console().resetLongestTick();
    refresh();
}

void ServiceWindow::resizeEvent(QResizeEvent* event)
{
    // For example, a window kControlsWidth + 640 wide gives the list 640 pixels, and a narrower
    // one never gives it less than kMinListWidth. This relies on the layout having no size
    // constraint, set in the constructor.
    listColumn_->setFixedWidth(std::max(kMinListWidth, event->size().width() - kControlsWidth));
    QWidget::resizeEvent(event);
}

void ServiceWindow::showEvent(QShowEvent* event)
{
    // Sets the flag in the view state, then catches up on what was skipped while the window was
    // hidden: the output fields, the link table and the buffered trace lines.
    server_.views().service.visible = true;
    refresh();
    refreshLinks();
    // flush is called directly rather than through flushTick, which skips the view unless it is
    // visible.
    list_->flush();
    QWidget::showEvent(event);
}

void ServiceWindow::hideEvent(QHideEvent* event)
{
    // Cleared on hide, so views().service.visible is true only while the window is shown.
    server_.views().service.visible = false;
    QWidget::hideEvent(event);
}

bool ServiceWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The double click is handled and then passed on, not consumed.
    if (watched == Edit11 && event->type() == QEvent::MouseButtonDblClick)
        Edit11DblClick();
    return QWidget::eventFilter(watched, event);
}

}  // namespace qel
