/*
 * Each signal handler writes one byte into a non-blocking socket pair and does nothing else, since
 * write() is safe inside a handler. A QSocketNotifier on the other end runs in the event loop: it
 * drains the pair and turns each byte into an action. An 'L' prints the link table; any other byte
 * asks the server for a confirmed exit, once only. installSignalHandlers must run after the server
 * exists, because the notifier is parented to it.
 */
#include "app/signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/server.h"
#include "common/stderr_queue.h"

namespace qel {

namespace {
int signalPipe[2] = {-1, -1};
constexpr char kEndSignal = 'E';
constexpr char kLinksSignal = 'L';

void onSignal(int signal)
{
    // SIGUSR1 maps to the link table; SIGTERM and SIGINT, the other two installed, map to the end.
    const char c = signal == SIGUSR1 ? kLinksSignal : kEndSignal;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
}  // namespace

void installSignalHandlers(Server& server)
{
    // Non-blocking: a flood of signals must never block the handler in write().
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        PrintStderr("qel-server: SIGTERM and SIGINT cannot be caught; they end the server unrecorded");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &server);
    QObject::connect(notifier, &QSocketNotifier::activated, &server, [&server, ending = false]() mutable {
        char received[64];
        ssize_t n;
        // Reads until the non-blocking end is empty, so one activation handles a whole burst of
        // bytes.
        while ((n = ::read(signalPipe[0], received, sizeof received)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (received[i] == kLinksSignal) {
                    server.console().printLinks();
                } else if (!ending) {
                    ending = true;  // one clean exit, however many signals follow
                    server.exitConfirmed();
                }
            }
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Calls interrupted elsewhere in the program resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace qel
