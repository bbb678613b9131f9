#include "app/headless.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/platform.h"
#include "app/server.h"
#include "app/signals.h"
#include "common/clock.h"
#include "common/stderr_queue.h"

namespace qel {

void StderrLines::addLine(std::string_view line)
{
    PrintStderr("%s%.*s", prefix_, static_cast<int>(line.size()), line.data());
}

void StderrBoxes::information(std::string_view caption, std::string_view text)
{
    PrintStderr("box: %.*s: %.*s", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
                text.data());
}

bool StderrBoxes::question(std::string_view caption, std::string_view text)
{
    information(caption, text);
    return true;
}

namespace {
// Qt's own warnings take the same way to standard error as the server's lines.
void queuedMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    WriteStderr(message.toLocal8Bit().toStdString() + "\n");
    if (type == QtFatalMsg) {
        FlushStderr(1000);
        std::abort();
    }
}
}  // namespace

int runHeadless(int argc, char** argv, const ServerOptions& options)
{
    qInstallMessageHandler(queuedMessage);
    // Without windows there is no reason for the GLib main loop: Qt's own dispatcher
    // polls the sockets and runs the timers with fewer system calls per wake-up.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    SystemClock clock;
    StderrBoxes boxes;
    StderrLines serviceList("");
    auto server = std::make_unique<Server>(options, clock, boxes, serviceList);
    server->errors().onReportLine = [](const std::string& line) { PrintStderr("error: %s", line.c_str()); };
    installSignalHandlers(*server);
    PreciseTimers preciseTimers;
    server->startTimers();
    const int code = app.exec();
    server.reset();
    // What the last moments said gets a moment to reach standard error.
    FlushStderr(2000);
    return code;
}

}  // namespace qel
