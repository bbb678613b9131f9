#pragma once
// The desktop mode: the five windows in their order (TForm1, TFormSV, TFormCFG,
// TFormSQL, TFormERR), the tray icon with its menu, and their wiring to the server.
//
// Views are fed, not read: the core writes the view state, and one refresh timer
// renders it into the main window, the service window, the configuration dialog and
// the tray icon;
// the error window follows its reports as they change. Tests call refresh() and
// the handlers directly.
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <string>

#include "ui/config_dialog.h"
#include "ui/error_window.h"
#include "ui/main_window.h"
#include "ui/service_window.h"
#include "ui/sql_window.h"

namespace qel {

class Autostart;
class Server;

// The application's own icon: the tray shows it, every window carries it.
QIcon applicationIcon();

class Desktop {
public:
    static constexpr int kRefreshMs = 200;

    // autostart: the entry the "АВТО ПУСК" box shows and sets; null for none.
    Desktop(Server& server, Autostart* autostart, const std::string& executablePath);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Shows the main window and starts the refresh timer.
    void start();
    // The refresh timer's handler: the view state into the windows; the tray icon
    // once the start-up sequence has added it.
    void refresh();
    // Shows the main window, or takes it off the screen: hidden when a tray icon can
    // bring it back, minimised where the desktop has no tray.
    void showMainWindow(bool show);
    // The tray icon was clicked: the left button shows the main window (the right
    // one opens PopupMenu1, which the tray icon does by itself).
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void N1Click();  // "Открыть"

    // Whether the desktop has a system tray now; replaceable for tests.
    std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;

    MainWindow& mainWindow() { return main_; }
    ServiceWindow& serviceWindow() { return service_; }
    ConfigDialog& configDialog() { return config_; }
    SqlWindow& sqlWindow() { return sql_; }
    ErrorWindow& errorWindow() { return error_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& popupMenu() { return PopupMenu1; }

private:
    Server& server_;
    LineSink* serviceListBefore_ = nullptr;  // where the service lines went before the window took them
    MainWindow main_;
    ServiceWindow service_;
    ConfigDialog config_;
    SqlWindow sql_;
    ErrorWindow error_;
    QMenu PopupMenu1;
    QSystemTrayIcon tray_;
    QTimer refreshTimer_;
    bool trayShown_ = false;
    bool noTrayNoted_ = false;
};

// An application that catches an error escaping an event handler: the event loop
// then ends, and the error's text waits for the box shown after it.
class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    bool hasEscapedError() const { return escaped_; }
    const QString& escapedError() const { return error_; }

private:
    void escape(const QString& text);

    bool escaped_ = false;
    QString error_;
};

}  // namespace qel
