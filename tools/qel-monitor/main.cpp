// qel-monitor: a local monitor client. Sends one command record to the server's monitor
// socket and prints every notification it receives, one line each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor_records.h"
#include "tool_run.h"

using namespace qel::mon;
using namespace qel::tools;

namespace {

const char* const kUsage =
    "usage: qel-monitor [options]\n"
    "  --server-port P     the server's monitor port on 127.0.0.1 (default 4010)\n"
    "  --listen-port P     where notifications arrive on 127.0.0.1 (default 4011; 0 picks a free port)\n"
    "  --no-listen         only send the command, then exit\n"
    "  --send CODE         send a command record with this command code (0x.. for hexadecimal)\n"
    "  --tab TABNUM --fab N --sel N --p1 N --p2 N --p3 N --data v1,v2,... (up to 24 values)\n"
    "  --duration S        stop listening after S seconds\n"
    "  --count N           stop after N notifications\n"
    "  --timestamps        start each notification line with the steady clock's microseconds at receipt\n"
    "Output: one line per notification (A5B6, A5CC, A511, A5BB, A5CB, A5DB, or \"? len=N\"),\n"
    "\"listen port=N\" first, \"sent code=X tab=T\" after sending, \"end received=N\" last.\n";

// Parses s with strtoll in base 0, so "0x1F" is 31 and a leading 0 means octal. It accepts s only
// if s is non-empty, fully used, within long long and within [lo, hi]. v holds the parsed value
// even when false is returned.
bool toLong(const char* s, long long lo, long long hi, long long& v)
{
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s, &end, 0);
    return *s != '\0' && *end == '\0' && errno == 0 && v >= lo && v <= hi;
}

// The parsed command line: duration -1.0 and count -1 mean no limit, and send becomes true only
// when --send is given.
struct Options {
    int serverPort = 4010;
    int listenPort = 4011;
    bool listen = true;
    bool send = false;
    Command command;
    double duration = -1.0;
    long long count = -1;
    bool timestamps = false;
};

// Walks argv once. --help prints the usage and exits 0, the two flags take no value, and every
// other option takes the next argument. It returns false, with a message on stderr, for an unknown
// option, a missing value or a bad value; main then exits with 2.
bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--no-listen") {
            o.listen = false;
            continue;
        }
        if (a == "--timestamps") {
            o.timestamps = true;
            continue;
        }
        // Only value-taking options get here, so one left at the end of argv is an error.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qel-monitor: %s needs a value\n%s", a.c_str(), kUsage);
            return false;
        }
        const char* v = argv[++i];
        long long n = 0;
        bool ok = true;
        // 32-bit record fields take signed or unsigned values alike.
        auto field = [&](std::int32_t& target) {
            ok = toLong(v, -2147483648LL, 4294967295LL, n);
            // Converting through uint32_t keeps the bit pattern: 4294967295 and -1 both end up as
            // -1.
            target = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        };
        if (a == "--server-port") {
            ok = toLong(v, 1, 65535, n);
            o.serverPort = static_cast<int>(n);
        } else if (a == "--listen-port") {
            ok = toLong(v, 0, 65535, n);
            o.listenPort = static_cast<int>(n);
        } else if (a == "--send") {
            // Any 32-bit code is accepted; the other command fields keep their defaults unless
            // they are given too.
            ok = toLong(v, 0, 4294967295LL, n);
            o.command.code = static_cast<std::uint32_t>(n);
            o.send = true;
        } else if (a == "--tab") {
            o.command.tab = v;
            // More than six bytes is refused, and buildCommandRecord copies at most six.
            ok = o.command.tab.size() <= 6;
        } else if (a == "--fab") {
            char* end = nullptr;
            errno = 0;
            // The FabNum takes the full 64-bit range, with the same base prefixes as toLong.
            o.command.fab = std::strtoull(v, &end, 0);
            ok = *v != '\0' && *end == '\0' && errno == 0;
        } else if (a == "--sel") {
            field(o.command.selector);
        } else if (a == "--p1") {
            field(o.command.p1);
        } else if (a == "--p2") {
            field(o.command.p2);
        } else if (a == "--p3") {
            field(o.command.p3);
        } else if (a == "--data") {
            std::string list = v;
            int k = 0;
            std::size_t start = 0;
            // Splits the value on commas into data[0..23]. An empty piece, as in "1,,2" or a
            // trailing comma, fails in toLong, and a 25th value fails the k check. For example,
            // "1,0x10,-1" sets data[0..2] to 1, 16 and -1.
            while (ok && start <= list.size()) {
                const std::size_t comma = list.find(',', start);
                const std::string one =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (k >= 24 || !toLong(one.c_str(), -2147483648LL, 4294967295LL, n)) {
                    ok = false;
                    break;
                }
                o.command.data[k++] = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (a == "--duration") {
            char* end = nullptr;
            // Zero is allowed and makes the receive loop stop at its first deadline check;
            // negative values are refused.
            o.duration = std::strtod(v, &end);
            ok = *v != '\0' && *end == '\0' && o.duration >= 0.0;
        } else if (a == "--count") {
            ok = toLong(v, 1, 1000000000LL, o.count);
        } else {
            std::fprintf(stderr, "qel-monitor: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "qel-monitor: bad value for %s: %s\n", a.c_str(), v);
            return false;
        }
    }
    return true;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    // Line buffering lets each output line reach a pipe as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parseOptions(argc, argv, o))
        return 2;
    // Exit code 2 covers usage and setup errors, 1 a failed send, and 0 a normal end.
    if (!o.listen && !o.send) {
        std::fprintf(stderr, "qel-monitor: nothing to do (--no-listen without --send)\n");
        return 2;
    }

    // One UDP socket both sends the command and receives the notifications.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::fprintf(stderr, "qel-monitor: socket: %s\n", std::strerror(errno));
        return 2;
    }
    if (o.listen) {
        sockaddr_in me = loopback(o.listenPort);
        socklen_t len = sizeof me;
        // Binding comes before the send, so when listening the command leaves from the listen
        // port. getsockname reads back the port actually bound, which is what gets printed for
        // --listen-port 0.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) {
            std::fprintf(stderr, "qel-monitor: cannot bind 127.0.0.1:%d: %s\n", o.listenPort, std::strerror(errno));
            ::close(fd);
            return 2;
        }
        std::printf("listen port=%d\n", ntohs(me.sin_port));
    }
    if (o.send) {
        std::uint8_t record[kCommandRecordSize];
        // The record always has the full fixed size, zero wherever the command sets nothing.
        buildCommandRecord(o.command, record);
        const sockaddr_in server = loopback(o.serverPort);
        if (::sendto(fd, record, sizeof record, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server) < 0) {
            std::fprintf(stderr, "qel-monitor: send to 127.0.0.1:%d: %s\n", o.serverPort, std::strerror(errno));
            ::close(fd);
            return 1;
        }
        std::printf("sent code=%X tab=%s\n", o.command.code, o.command.tab.c_str());
    }
    if (!o.listen) {
        ::close(fd);
        return 0;
    }

    catchStopSignals();

    const std::int64_t start = steadyMs();
    // end is a steady-clock deadline in milliseconds, or -1 for none: --duration 2.5 gives start +
    // 2500.
    const std::int64_t end = o.duration >= 0.0 ? start + static_cast<std::int64_t>(o.duration * 1000.0) : -1;
    long long received = 0;
    std::uint8_t buf[2048];
    // Stops on gStop, after count datagrams, or at the deadline; every datagram counts, including
    // ones printed as "? len=N".
    while (!gStop && (o.count < 0 || received < o.count)) {
        int wait = 1000;
        if (end >= 0) {
            const std::int64_t left = end - steadyMs();
            if (left <= 0)
                break;
            // poll waits at most one second, or the time left if that is shorter, so gStop is
            // rechecked every second and the deadline is not overshot.
            wait = static_cast<int>(left < 1000 ? left : 1000);
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or a poll error just rechecks the loop conditions.
        if (::poll(&p, 1, wait) <= 0)
            continue;
        // MSG_TRUNC gives the datagram's real length even when it did not fit.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_TRUNC);
        // A failed recv is not counted.
        if (n < 0)
            continue;
        ++received;
        if (o.timestamps)
            std::printf("%lld ", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now().time_since_epoch())
                                                            .count()));
        // A datagram longer than buf is reported only by its length, since its tail was not
        // stored.
        if (static_cast<std::size_t>(n) > sizeof buf)
            std::printf("? len=%zd\n", n);
        else
            std::printf("%s\n", formatNotification(buf, static_cast<std::size_t>(n)).c_str());
    }
    std::printf("end received=%lld\n", received);
    ::close(fd);
    return 0;
}
