// qel-screenshots: renders the operator windows offscreen, filled the way the demo
// fills them (30 stations, 360 workers, a few database failures), into PNG files.
//
//   qel-screenshots [OUTDIR] [SUFFIX]     e.g. docs/screenshots @2x (with QT_SCALE_FACTOR=2)
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/server.h"
#include "ui/desktop.h"
#include "ui/message_boxes.h"

namespace {

// A line sink that drops every line, so the server's text output goes nowhere.
class NoLines final : public qel::LineSink {
public:
    void addLine(std::string_view) override {}
};

// The window's picture under a plain caption bar, so that its title shows too.
QImage withCaption(QWidget& w)
{
    const QPixmap body = w.grab();
    // grab returns device pixels. Dividing by dpr gives the logical size, and the image below is
    // device-sized with the same ratio, so the painter works in logical units. With dpr 2, an
    // 800×600 grab and a 28-pixel bar, the logical size is 400×300 and the image is 800×660.
    const qreal dpr = body.devicePixelRatio();
    QFont font = w.font();
    font.setBold(true);
    const int bar = QFontMetrics(font).height() + 12;
    const QSize logical(qRound(body.width() / dpr), qRound(body.height() / dpr));
    QImage out(qRound(logical.width() * dpr), qRound((logical.height() + bar + 2) * dpr), QImage::Format_ARGB32);
    out.setDevicePixelRatio(dpr);
    // The fill is the frame colour; the bar is painted one pixel inside it, and the body goes
    // below the bar.
    out.fill(QColor(0x5b, 0x6b, 0x7a));
    QPainter p(&out);
    p.fillRect(QRect(1, 1, logical.width() - 2, bar - 1), QColor(0x3a, 0x4f, 0x66));
    const int iconSize = bar - 8;
    w.windowIcon().paint(&p, QRect(6, 4, iconSize, iconSize));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(iconSize + 12, 0, logical.width() - iconSize - 40, bar), Qt::AlignVCenter | Qt::AlignLeft,
               w.windowTitle());
    // A close glyph is drawn only for windows that have a close button.
    if (w.windowFlags() & Qt::WindowCloseButtonHint)
        p.drawText(QRect(logical.width() - 26, 0, 20, bar), Qt::AlignCenter, QStringLiteral("✕"));
    p.drawPixmap(QPoint(1, bar), body);
    return out;
}

bool save(QWidget& w, const QString& dir, const QString& name, const QString& suffix)
{
    // Showing the widget and processing events first lets it lay itself out and paint before it is
    // grabbed.
    w.show();
    QApplication::processEvents();
    const QString path = dir + "/" + name + suffix + ".png";
    if (!withCaption(w).save(path)) {
        std::fprintf(stderr, "qel-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    // Each written path goes to stdout, one per line.
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setWindowIcon(qel::applicationIcon());
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(outDir);

    // A scratch directory with the demo's station table.
    const std::string dir = QDir::temp()
                                .filePath(QStringLiteral("qel-screenshots-%1").arg(QCoreApplication::applicationPid()))
                                .toStdString();
    std::filesystem::create_directories(dir);
    {
        std::ofstream hostab(dir + "/hostab.txt", std::ios::binary);
        hostab << "# charging room, 30 stations\r\n";
        for (int st = 1; st <= 30; ++st)
            hostab << st << "  127.0.0." << 9 + st << "  4002\r\n";
    }

    qel::SystemClock clock;
    qel::WidgetBoxes boxes;
    NoLines lines;
    qel::ServerOptions options;
    // The server's table and log live in the scratch directory.
    options.dir = dir;
    options.logPath = dir + "/svreport.txt";
    options.stationPort = 0;
    options.monitorPort = 0;
    options.singleInstanceCheck = false;
    auto server = std::make_unique<qel::Server>(options, clock, boxes, lines);

    // What a running server shows a few minutes after its start.
    server->stations().ReadHostTable();
    qel::MainFields& m = server->views().main;
    m.stationCount = std::to_string(server->stations().count());
    m.workerRows = "360";
    m.pollCycles = "57";
    m.messagesReceived = "16254";
    m.connectedWorkers = "341";
    m.dbRetries = "0";
    server->config().SaveConfig();
    server->config().LoadConfig();
    // Three reported database errors fill the error window.
    server->errors().ReportError(1, "connect ERR", "");
    server->errors().ReportError(2013, "Lost connection to server during query", "AddEvent");
    server->errors().ReportError(1205, "Lock wait timeout exceeded; try restarting transaction", "UpdCHALL");

    bool ok = true;
    {
        // The desktop lives in this block, so it is gone before the server is reset and the
        // scratch directory is removed.
        qel::Desktop desktop(*server, nullptr, {});
        desktop.refresh();
        desktop.mainWindow().BitBtn6Click();  // "Host"
        // save is called before && ok, so every window is attempted even after a failure.
        ok = save(desktop.mainWindow(), outDir, "main-window", suffix) && ok;
        ok = save(desktop.configDialog(), outDir, "config-dialog", suffix) && ok;
        ok = save(desktop.errorWindow(), outDir, "error-window", suffix) && ok;
        desktop.errorWindow().hide();

        // The service window a while into a poll trace, with the link table filled.
        qel::ServiceFields& f = server->views().service;
        f.stationSocketState = "SOK";
        f.monitorWatchdog = "14";
        f.stationWatchdog = "15";
        f.lastMonitorLength = "204";
        f.lastMonitorCommand = "2";
        f.longestTickMs = "3.41";
        f.lastPingText = "0 0  5";
        qel::StationLinks& links = server->links();
        for (int slot = 0; slot < server->stations().count(); ++slot) {
            // Each slot sends 700 + 13 × slot polls and misses slot % 9 of them. Slot 6 sends 778
            // and misses 96, and its answers count no frames; slot 17 sends 921 and misses 31.
            const int polls = 700 + 13 * slot;
            const int missed = slot == 6 ? 96 : slot == 17 ? 31 : slot % 9;
            for (int i = 0; i < polls; ++i)
                links.requestSent(slot);
            for (int i = 0; i < polls - missed; ++i) {
                links.pollAnswered(slot);
                if (slot != 6)
                    links.frameReceived(slot);
            }
            for (int i = 0; i < missed; ++i)
                links.pollUnanswered(slot);
        }
        server->views().checks.tracePolls = true;
        qel::ServiceWindow& sv = desktop.serviceWindow();
        // Ticks the poll-trace checkbox, found by its object name.
        sv.findChild<QCheckBox*>(QStringLiteral("CheckPTX"))->setChecked(true);
        server->console().listHosts();
        for (int st = 1; st <= 30; ++st) {
            char line[96];
            // Every fifth station reports zSOB 3404 and the rest 3000: station 5 gives "5
            // '005aaa'  k92 txP=C1 zSOB=3404".
            std::snprintf(line, sizeof line, "%d  '%03daaa'  k92 txP=C1 zSOB=%X", st, st,
                          st % 5 == 0 ? 0x3404 : 0x3000);
            server->views().serviceLine(line);
        }
        // Sorted by loss: the bad link at the top.
        sv.findChild<QTableWidget*>(QStringLiteral("LinkTable"))
            ->sortByColumn(qel::ServiceWindow::ColLoss, Qt::DescendingOrder);
        sv.resize(1000, 680);
        desktop.refresh();
        ok = save(sv, outDir, "service-window", suffix) && ok;

        qel::SqlWindow& sql = desktop.sqlWindow();
        sql.BitBtn4Click();      // ADD-CHALL (no database: only the notes)
        sql.BitBtn1Click();      // AccDIS
        sql.BitBtn2Click();      // count
        server->flushRecords();  // its answer comes from the recorder's thread
        ok = save(sql, outDir, "sql-window", suffix) && ok;
    }
    // The server is reset before its scratch directory is removed; exit 1 means at least one image
    // could not be written.
    server.reset();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
