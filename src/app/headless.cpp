#include "app/headless.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "app/server.h"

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

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
} // namespace

void installTerminationHandler(Server& server)
{
    // Non-blocking: a flood of signals must never block the handler in write().
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::fprintf(stderr, "qel-server: SIGTERM and SIGINT cannot be caught; they end the server unrecorded\n");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &server);
    QObject::connect(notifier, &QSocketNotifier::activated, &server, [&server, notifier] {
        char c;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        notifier->setEnabled(false);  // one clean exit, however many signals follow
        server.exitConfirmed();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace qel
