/*
 * Runs the desktop mode. It builds the windows, tray icon and menu around one Server, points the
 * server's service list and main-window callback at them, and restores both in the destructor. A
 * timer drives refresh, which renders the view state into the main, service and configuration
 * windows and shows the tray icon once the server asks for it. runDesktop wires the program
 * together in the order the lifetimes need. GuardedApplication turns an exception escaping any
 * event handler into the end of the event loop, followed by an error box.
 */
#include "ui/desktop.h"

#include <QMessageBox>
#include <QPainter>
#include <QSessionManager>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/platform.h"
#include "app/server.h"
#include "app/signals.h"
#include "ui/message_boxes.h"
#include "ui/run_desktop.h"

namespace qel {

namespace {
class DiscardedLines final : public LineSink {
public:
    // Drops every line it is given.
    void addLine(std::string_view) override {}
};
}  // namespace

QIcon applicationIcon()
{
    // A charged battery, drawn for each size the tray and the window frames ask for.
    QIcon icon;
    for (const int n : {16, 22, 24, 32, 48, 64, 128}) {
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The battery is drawn on a 16-unit grid scaled to the image: at n = 32, u = 2, and the
        // body spans x 1.5..26.5 and y 8..24.
        const qreal u = n / 16.0;
        const QRectF body(0.75 * u, 4.0 * u, 12.5 * u, 8.0 * u);
        p.setPen(QPen(QColor(0x1d, 0x3b, 0x2f), std::max(1.0, 1.1 * u)));
        p.setBrush(QColor(0xf4, 0xf7, 0xf2));
        p.drawRoundedRect(body, 1.4 * u, 1.4 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1d, 0x3b, 0x2f));
        // The terminal nub to the right of the body.
        p.drawRect(QRectF(13.6 * u, 6.2 * u, 1.7 * u, 3.6 * u));
        p.setBrush(QColor(0x2e, 0xa0, 0x4f));
        const qreal barW = 3.1 * u, gap = 0.7 * u;
        // Three bars run from 2.15 u to 12.85 u across, inside the body's right edge at 13.25 u.
        for (int i = 0; i < 3; ++i)
            p.drawRect(
                QRectF(body.left() + 1.4 * u + i * (barW + gap), body.top() + 1.4 * u, barW, body.height() - 2.8 * u));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

Desktop::Desktop(Server& server, Autostart* autostart, const std::string& executablePath)
    : server_(server),
      serviceListBefore_(server.views().serviceList),
      main_(server),
      service_(server),
      config_(server),
      sql_(server),
      error_(server.errors())
{
    // The service window's list is the service list from now on; what went elsewhere
    // before (a test's recorder) still gets every line.
    service_.list().setForward(serviceListBefore_);
    server_.views().serviceList = &service_.list();
    service_.attach(&sql_);
    if (autostart)
        server_.config().useAutostart(autostart, executablePath);
    main_.attach(&service_, &config_);
    // The destructor clears this callback, since it captures this.
    server_.showMainWindow = [this](bool show) { showMainWindow(show); };

    PopupMenu1.setObjectName(QStringLiteral("PopupMenu1"));
    QAction* N1 = PopupMenu1.addAction(QStringLiteral("Открыть"));
    N1->setObjectName(QStringLiteral("N1"));
    // main_ is the context object, so the connection ends when the main window is destroyed.
    QObject::connect(N1, &QAction::triggered, &main_, [this] { N1Click(); });

    tray_.setIcon(applicationIcon());
    tray_.setToolTip(QStringLiteral("QEL Server"));
    tray_.setContextMenu(&PopupMenu1);
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &main_,
                     [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });

    refreshTimer_.setInterval(kRefreshMs);
    // The timer does nothing until start() runs it.
    QObject::connect(&refreshTimer_, &QTimer::timeout, &main_, [this] { refresh(); });
}

Desktop::~Desktop()
{
    // Puts back the earlier sink and drops the callback, so the server keeps no pointer into this
    // object once it is gone.
    server_.views().serviceList = serviceListBefore_;
    server_.showMainWindow = nullptr;
    tray_.hide();
}

void Desktop::start()
{
    main_.show();
    refreshTimer_.start();
}

void Desktop::refresh()
{
    main_.refresh();
    service_.refresh();
    config_.refresh();
    // trayShown_ makes show() run only once, on the first tick after the server reports the icon.
    if (server_.trayIconShown() && !trayShown_) {
        trayShown_ = true;
        tray_.show();
    }
}

void Desktop::showMainWindow(bool show)
{
    // The view state records the request even when the window ends up minimised rather than
    // hidden.
    server_.views().main.visible = show;
    if (show) {
        // showNormal also restores a window that was minimised.
        main_.showNormal();
        main_.raise();
        main_.activateWindow();
        return;
    }
    if (trayAvailable()) {
        main_.hide();
        return;
    }
    // Hidden without a tray icon, the window could not be brought back.
    if (!noTrayNoted_) {
        noTrayNoted_ = true;
        server_.views().serviceLine("Нет области уведомлений (трея): главное окно свёрнуто, а не скрыто");
    }
    // Ensures the frame offers a minimise button before the window is minimised.
    main_.setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    main_.showMinimized();
}

void Desktop::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Context and middle clicks are ignored here.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        showMainWindow(true);
}

void Desktop::N1Click()
{
    showMainWindow(true);
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        escape(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        escape(QStringLiteral("Неизвестная ошибка"));
    }
    // Reached only after an exception; the event then counts as not handled.
    return false;
}

void GuardedApplication::escape(const QString& text)
{
    // Only the first error text is kept, and later ones are dropped, but each one still asks the
    // loop to exit.
    if (!escaped_) {
        escaped_ = true;
        error_ = text;
    }
    exit(0);
}

int runDesktop(int argc, char** argv, const ServerOptions& options)
{
    GuardedApplication app(argc, argv);
    // Hiding the main window to the tray must not end the program.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(applicationIcon());
    SystemClock clock;
    WidgetBoxes boxes;
    // The service window shows the service list; nothing else needs its lines.
    DiscardedLines serviceList;
    // The server starts with a sink that discards service lines; Desktop's constructor then takes
    // the service list for its window and forwards lines on to this sink.
    auto server = std::make_unique<Server>(options, clock, boxes, serviceList);
    Autostart autostart;
    // Declared after server and autostart, so it is destroyed first, and its destructor still
    // reaches a live server.
    auto desktop = std::make_unique<Desktop>(*server, &autostart, options.executablePath);
    installSignalHandlers(*server);  // a service manager's SIGTERM is recorded too

    // The end of the desktop session is refused and turned into the server's own
    // recorded shutdown.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, server.get(), [&server](QSessionManager& manager) {
        // Cancelling is possible only when the session manager allows interaction; either way the
        // server's shutdown sequence starts.
        if (manager.allowsInteraction())
            manager.cancel();
        server->exitSequence().sessionEnding();
    });

    desktop->start();
    PreciseTimers preciseTimers;
    server->startTimers();
    const int rc = app.exec();
    if (app.hasEscapedError()) {
        // The server's timers are stopped before the modal box, whose own event loop would
        // otherwise keep them firing; the program then returns 0.
        server->stopTimers();
        QMessageBox::critical(nullptr, QStringLiteral("QEL-server"), app.escapedError());
        return 0;
    }
    return rc;
}

}  // namespace qel
