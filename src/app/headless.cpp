#include "app/headless.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>

#include "app/server.h"
#include "app/signals.h"
#include "common/clock.h"

namespace qel {

void StderrLines::addLine(std::string_view line)
{
    std::fprintf(stderr, "%s%.*s\n", prefix_, static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

void StderrBoxes::information(std::string_view caption, std::string_view text)
{
    std::fprintf(stderr, "box: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

bool StderrBoxes::question(std::string_view caption, std::string_view text)
{
    information(caption, text);
    return true;
}

int runHeadless(int argc, char** argv, const ServerOptions& options)
{
    QCoreApplication app(argc, argv);
    SystemClock clock;
    StderrBoxes boxes;
    StderrLines serviceList("");
    auto server = std::make_unique<Server>(options, clock, boxes, serviceList);
    server->errors().onReportLine = [](const std::string& line) {
        std::fprintf(stderr, "error: %s\n", line.c_str());
        std::fflush(stderr);
    };
    installSignalHandlers(*server);
    server->startTimers();
    return app.exec();
}

}  // namespace qel
