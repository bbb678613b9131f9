#pragma once
// The desktop of the window tests: a server over loopback ports of its own, in a
// scratch directory, with its five windows. Message boxes are answered by the test
// (ScriptedBoxes) unless the test brings the real ones.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QtTest>

#include <memory>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/server.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "ui/desktop.h"

namespace qel::test {

struct DesktopRig {
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes scripted;
    RecordingLines serviceList;
    std::vector<int> exits;
    Autostart autostart{dir.file("autostart")};
    const std::string exePath = "/opt/qel/qel-server";
    std::unique_ptr<Server> server;
    std::unique_ptr<Desktop> desktop;
    bool trayAvailable = true;

    explicit DesktopRig(MessageBoxes* boxes = nullptr, ServerOptions o = {})
    {
        o.dir = dir.path();
        o.logPath = dir.file("svreport.txt");
        o.stationPort = 0;
        o.monitorPort = 0;
        if (o.monitorPeerPort == ServerOptions{}.monitorPeerPort)
            o.monitorPeerPort = 0;  // never the real monitor client's port
        server = std::make_unique<Server>(o, clock, boxes ? *boxes : scripted, serviceList);
        server->terminate = [this](int code) { exits.push_back(code); };
        server->log().logSwitch = 1;
        clock.set(2026, 5, 4, 8, 30, 0);
        desktop = std::make_unique<Desktop>(*server, &autostart, exePath);
        desktop->trayAvailable = [this] { return trayAvailable; };
    }
    ~DesktopRig()
    {
        desktop.reset();  // the windows go before the server they show
    }

    Server& s() { return *server; }
    MainWindow& main() { return desktop->mainWindow(); }
    std::string log() const { return readFileBytes(dir.file("svreport.txt")); }

    // Runs the start-up sequence until the step counter has reached `step` (six failed
    // connect attempts on the way, if the sequence gets that far).
    void startUpTo(StartStep step)
    {
        // Nothing listens on the default port of 127.0.0.1: each attempt fails at once.
        if (step >= StartStep::connectDatabase && server->settings().dbHost == "localhost")
            server->settings().dbHost = "127.0.0.1";
        for (int ticks = 0; server->startStep() < step && ticks < 1000; ++ticks)
            startTick();
    }
    // One start-up tick, and the database's answers to what it asked (they come from the
    // recorder's thread well within the 300 ms to the next tick).
    void startTick()
    {
        server->startTick();
        server->flushRecords();
    }
};

// A named control of a window; fails the test when it is missing.
template <typename W> W* control(QWidget& window, const char* name)
{
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no control %s in %s", name, qPrintable(window.objectName()));
    return w;
}

// The text of the label that names a control.
inline QString labelOf(QWidget& window, QWidget* control)
{
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy() == control)
            return label->text();
    return QStringLiteral("<no label>");
}

// The message boxes now on screen.
inline QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

// Types a text as key presses, any characters (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace qel::test
