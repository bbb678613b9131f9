// qel-stations: simulated charging stations on loopback addresses, for commissioning, the
// demo and the end-to-end tests. One UDP socket per station, one thread, poll().
#include <arpa/inet.h>
#include <fcntl.h>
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
#include <ctime>
#include <string>
#include <vector>

#include "history_seed.h"
#include "station_setup.h"
#include "station_sim.h"
#include "tool_run.h"

using namespace qel::sim;
using namespace qel::tools;

namespace {

// Printed by --help, and after an unknown option or a missing choice of stations.
const char* const kUsage =
    "usage: qel-stations (--hostab FILE | --count N [--base-address A] [--port P]) [options]\n"
    "stations:\n"
    "  --hostab FILE             play the stations of a host file (number, IPv4 address, port)\n"
    "  --count N                 play stations 1..N at consecutive addresses from --base-address\n"
    "  --base-address A          address of station 1 with --count (default 127.0.0.10)\n"
    "  --port P                  UDP port of every station with --count (default 4002: the server's\n"
    "                            station socket holds its port on every local address, 4001 by default)\n"
    "  --write-hostab FILE       write the stations played as a host file, then go on\n"
    "workers:\n"
    "  --workers-per-station K   K generated workers per station, TabNum \"%03d%03d\" (station, index)\n"
    "  --db-host H --db-port P --db-socket S --db-user U --db-password W --db-name N\n"
    "                            otherwise read SELECT TABNUM, ST FROM WORKER (default localhost, root, qelbase)\n"
    "cell life:\n"
    "  --phase-seconds S         least time a phase lasts (default 20)\n"
    "  --phase-polls N           least status answers per phase (default 3)\n"
    "  --waiting-polls N         least status answers in the waiting phase, state 1 (default 4)\n"
    "  --start-phase NAME        random (default), idle, discharged, waiting, charging, charged\n"
    "  --nsp-change P            chance per status that NSP1 or NSP2 changes (default 0.01)\n"
    "  --ageing                  batteries wear: the discharge records measure each battery's true\n"
    "                            capacity (noise, now and then one cut short), worn batteries are\n"
    "                            replaced under the next NUMBATT, and the ledger gets a line\n"
    "                            \"battery TAB NUMBATT CAPACITY FADE-PER-CYCLE CYCLES\" per discharge\n"
    "  --seed-history DAYS       with --ageing: before the run, write DAYS days of back-dated demo\n"
    "                            history (one discharge and one charge a day per cell) into\n"
    "                            accumdis and accumch of the database named by the --db options;\n"
    "                            the batteries come out of it worn by those days\n"
    "  --truth FILE              with --seed-history: write each cell's battery as it is after the\n"
    "                            history, one line \"TAB NUMBATT CAPACITY FADE-PER-CYCLE VERDICT\"\n"
    "  --not-back P              with --ageing: share of lamps that stop coming back for their\n"
    "                            charge after 1 to 3 more charges (default 0.02)\n"
    "faults:\n"
    "  --loss P                  share of polls and record requests left unanswered\n"
    "  --delay-ms D              answer D ms after the request\n"
    "  --silent TAB[,TAB...]     workers that never answer\n"
    "  --fault-bad-crc P --fault-unknown-tabnum P --fault-split P --fault-double P\n"
    "  --seed N                  random seed (default 1)\n"
    "run:\n"
    "  --duration S              stop after S seconds (default: run until SIGINT/SIGTERM)\n"
    "  --quiet                   no summary line per second (the final one is still printed)\n"
    "  --verbose                 one line per received frame (rx ...) and per command (cmd ...)\n"
    "  --ledger FILE             append a line per record and status change sent, and per gap over\n"
    "                            150 ms between the server's datagrams (for checking what was recorded);\n"
    "                            SIGUSR1 says the server was restarted\n"
    "  --answer-times FILE       write a line per answer sent: the steady clock in microseconds and the\n"
    "                            TabNum it carries (for measuring how soon the monitor client hears of it)\n";

// Settings from the command line; the initialisers are the defaults used when an option is absent.
struct Options {
    std::string hostab, writeHostab;
    int count = 0;
    std::string baseAddress = "127.0.0.10";
    int port = 4002;  // not the server's 4001: its socket takes that port on every address
    int workersPerStation = 0;
    DbOptions db;
    SimConfig sim;
    int delayMs = 0;
    // -1 means run until a stop signal; main turns any value of 0 or more into an end time on the
    // steady clock.
    double duration = -1.0;
    bool quiet = false;
    std::string ledger;
    std::string answerTimes;
    int seedDays = 0;   // demo data: days of back-dated history written before the run
    std::string truth;  // where each battery's truth goes after the history is written
};

// The SIGUSR1 handler only sets this flag, and the main loop clears it and makes the simulator
// forget the server.
volatile std::sig_atomic_t gServerRestarted = 0;
void onServerRestarted(int)
{
    gServerRestarted = 1;
}

// The whole string must parse and an empty one is refused, so "0.5" passes and "0.5x" fails;
// callers check the range.
bool toDouble(const char* s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s, &end);
    return *s != '\0' && *end == '\0';
}

// Base 0 accepts "0x10" as hex and "010" as octal. On any failure v is left unchanged.
bool toInt(const char* s, long lo, long hi, int& v)
{
    char* end = nullptr;
    const long x = std::strtol(s, &end, 0);
    if (*s == '\0' || *end != '\0' || x < lo || x > hi)
        return false;
    v = static_cast<int>(x);
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so the outer loop does not read it again as
        // an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qel-stations: %s needs a value\n", a.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        // A share from 0 to 1, both ends included.
        auto prob = [&](double& target) {
            const char* v = value();
            double d = 0;
            if (v == nullptr || !toDouble(v, d) || d < 0.0 || d > 1.0) {
                std::fprintf(stderr, "qel-stations: %s takes a share from 0 to 1\n", a.c_str());
                return false;
            }
            target = d;
            return true;
        };
        auto integer = [&](int& target, long lo, long hi) {
            const char* v = value();
            if (v == nullptr || !toInt(v, lo, hi, target)) {
                std::fprintf(stderr, "qel-stations: %s takes a number from %ld to %ld\n", a.c_str(), lo, hi);
                return false;
            }
            return true;
        };
        auto text = [&](std::string& target) {
            const char* v = value();
            if (v == nullptr)
                return false;
            target = v;
            return true;
        };
        // Every branch sets ok, and a false ok ends parsing at once with the message already
        // printed.
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--hostab")
            ok = text(o.hostab);
        else if (a == "--write-hostab")
            ok = text(o.writeHostab);
        else if (a == "--count")
            ok = integer(o.count, 1, kMaxStations);
        else if (a == "--base-address")
            ok = text(o.baseAddress);
        else if (a == "--port")
            ok = integer(o.port, 1, 65535);
        else if (a == "--workers-per-station")
            ok = integer(o.workersPerStation, 1, 999);
        else if (a == "--db-host")
            ok = text(o.db.host);
        else if (a == "--db-port") {
            // Read into an int within 0..65535, then stored as the unsigned port the database
            // options use.
            int p = 0;
            ok = integer(p, 0, 65535);
            o.db.port = static_cast<unsigned>(p);
        } else if (a == "--db-socket")
            ok = text(o.db.socket);
        else if (a == "--db-user")
            ok = text(o.db.user);
        else if (a == "--db-password")
            ok = text(o.db.password);
        else if (a == "--db-name")
            ok = text(o.db.name);
        else if (a == "--phase-seconds") {
            const char* v = value();
            double d = 0;
            // Fractional seconds are allowed: 2.5 becomes 2500 ms.
            ok = v != nullptr && toDouble(v, d) && d >= 0.0 && d <= 86400.0;
            if (!ok)
                std::fprintf(stderr, "qel-stations: --phase-seconds takes 0 to 86400\n");
            // Assigned even when ok is false; parsing stops right after in that case.
            o.sim.life.phaseMs = static_cast<std::int64_t>(d * 1000.0);
        } else if (a == "--phase-polls")
            ok = integer(o.sim.life.phasePolls, 0, 1000);
        else if (a == "--waiting-polls")
            ok = integer(o.sim.life.waitingPolls, 0, 1000);
        else if (a == "--nsp-change")
            ok = prob(o.sim.life.nspChange);
        else if (a == "--ageing")
            o.sim.life.ageing = true;
        else if (a == "--not-back")
            ok = prob(o.sim.life.notBackShare);
        else if (a == "--truth") {
            const char* v = value();
            ok = v != nullptr;
            if (ok)
                o.truth = v;
        } else if (a == "--seed-history") {
            const char* v = value();
            // 1 to 3650 days; main also refuses it without --ageing.
            ok = v && toInt(v, 1, 3650, o.seedDays);
        } else if (a == "--start-phase") {
            const char* v = value();
            ok = v != nullptr;
            // "random" chooses a random start phase; any other word must be one of the names
            // phaseName prints.
            if (ok && std::strcmp(v, "random") == 0) {
                o.sim.randomStart = true;
            } else if (ok) {
                o.sim.randomStart = false;
                ok = phaseFromName(v, o.sim.startPhase);
                if (!ok)
                    std::fprintf(stderr, "qel-stations: unknown phase %s\n", v);
            }
        } else if (a == "--loss")
            ok = prob(o.sim.loss);
        else if (a == "--delay-ms")
            ok = integer(o.delayMs, 0, 60000);
        else if (a == "--silent") {
            // A comma-separated list whose empty entries are skipped: "001002,,001003," gives two
            // workers.
            std::string list;
            ok = text(list);
            std::size_t start = 0;
            // The bound start <= size allows a final empty entry after a trailing comma, which is
            // then skipped.
            while (ok && start <= list.size()) {
                const std::size_t comma = list.find(',', start);
                const std::string one =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!one.empty())
                    o.sim.silent.push_back(one);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (a == "--fault-bad-crc")
            ok = prob(o.sim.faultBadCrc);
        else if (a == "--fault-unknown-tabnum")
            ok = prob(o.sim.faultUnknownTab);
        else if (a == "--fault-split")
            ok = prob(o.sim.faultSplit);
        else if (a == "--fault-double")
            ok = prob(o.sim.faultDouble);
        else if (a == "--seed") {
            int s = 0;
            // Capped at the largest int so it fits before the cast to the unsigned seed.
            ok = integer(s, 0, 2147483647L);
            o.sim.seed = static_cast<std::uint32_t>(s);
        } else if (a == "--duration") {
            const char* v = value();
            ok = v != nullptr && toDouble(v, o.duration) && o.duration >= 0.0;
            if (!ok)
                std::fprintf(stderr, "qel-stations: --duration takes seconds\n");
        } else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--verbose")
            o.sim.verbose = true;
        else if (a == "--ledger")
            ok = text(o.ledger);
        else if (a == "--answer-times")
            ok = text(o.answerTimes);
        else {
            // Stops at the first unknown option and prints the usage after the error.
            std::fprintf(stderr, "qel-stations: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
        if (!ok)
            return false;
    }
    // Exactly one source of stations: both options, or neither, is refused.
    if (o.hostab.empty() == (o.count == 0)) {
        std::fprintf(stderr, "qel-stations: give either --hostab FILE or --count N\n%s", kUsage);
        return false;
    }
    return true;
}

// Answers leave from the station's socket towards whoever asked; with a delay they wait
// in a first-in first-out queue (one delay for all, so due times only grow).
class SocketOutbox final : public Outbox {
public:
    // The queue is allocated only when answers are delayed; sockets_ refers to main's vector,
    // which must outlive the outbox.
    SocketOutbox(const std::vector<int>& sockets, int delayMs) : sockets_(sockets), delayMs_(delayMs)
    {
        if (delayMs_ > 0)
            queue_.resize(kQueueSize);
    }

    // Must be called before each datagram is handed to the simulator, because send addresses and
    // stamps every answer that request produces with these values.
    void setRequest(const sockaddr_in& from, std::int64_t nowMs)
    {
        from_ = from;
        now_ = nowMs;
    }

    void send(int si, const std::uint8_t* data, std::size_t length) override
    {
        // Without a delay the answer goes straight back to the requester.
        if (delayMs_ <= 0) {
            sendNow(si, from_, data, length);
            return;
        }
        // With the queue full, or a frame too large for a slot, the answer is counted as dropped
        // and never sent.
        if (count_ == kQueueSize || length > sizeof(Pending::bytes)) {
            ++dropped_;
            return;
        }
        Pending& p = queue_[(head_ + count_) % kQueueSize];
        // The due time counts from the request's arrival, so a datagram stamped by the kernel but
        // read late is answered sooner after it was read.
        p.due = now_ + delayMs_;
        p.station = si;
        p.to = from_;
        p.length = length;
        std::memcpy(p.bytes, data, length);
        ++count_;
    }

    // Sends what is due; returns ms until the next one (or -1 when the queue is empty).
    std::int64_t flush(std::int64_t nowMs)
    {
        // Stops at the first entry not yet due; the entries behind it are due no earlier.
        while (count_ > 0) {
            Pending& p = queue_[head_];
            if (p.due > nowMs)
                return p.due - nowMs;
            sendNow(p.station, p.to, p.bytes, p.length);
            head_ = (head_ + 1) % kQueueSize;
            --count_;
        }
        return -1;
    }

    long dropped() const { return dropped_; }
    long sendErrors() const { return sendErrors_; }
    void setAnswerTimes(std::FILE* f) { answerTimes_ = f; }

private:
    // Up to 8192 answers wait at once, each slot holding up to two maximum-size station frames.
    static constexpr std::size_t kQueueSize = 8192;
    struct Pending {
        std::int64_t due = 0;
        int station = 0;
        sockaddr_in to{};
        std::size_t length = 0;
        std::uint8_t bytes[2 * kMaxStationFrame];
    };

    void sendNow(int si, const sockaddr_in& to, const std::uint8_t* data, std::size_t length)
    {
        // A failed sendto is counted, not retried, and the answer is lost.
        if (::sendto(sockets_[static_cast<std::size_t>(si)], data, length, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) < 0)
            ++sendErrors_;
        else if (answerTimes_ && length >= 18) {
            // After the two start bytes, header bytes 10-15 of the (first) frame carry the
            // TabNum, NUL-padded.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            // Logged only for sends that succeeded and are long enough to hold the TabNum field.
            std::fprintf(answerTimes_, "%lld %.6s\n", static_cast<long long>(us.count()),
                         reinterpret_cast<const char*>(data + 12));
        }
    }

    const std::vector<int>& sockets_;
    int delayMs_;
    sockaddr_in from_{};
    std::int64_t now_ = 0;
    std::vector<Pending> queue_;
    std::size_t head_ = 0, count_ = 0;
    long dropped_ = 0, sendErrors_ = 0;
    std::FILE* answerTimes_ = nullptr;
};

class StdoutTrace final : public TraceOut {
public:
    // Trace lines go to stdout, which main makes line-buffered.
    void line(const char* text) override { std::printf("%s\n", text); }
};

int openStationSocket(const StationDef& s)
{
    // One UDP socket per station, bound to that station's own address and port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(s.port));
    // Any failure in parsing the address, binding, or switching to non-blocking mode closes the
    // socket. Non-blocking mode lets the receive loop drain the socket until it would block.
    if (inet_pton(AF_INET, s.host.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        // close may change errno, so it is saved and restored for the caller's message.
        const int err = errno;
        ::close(fd);
        errno = err;  // for the caller's message
        return -1;
    }
    // The kernel stamps each datagram on arrival: the gaps in the ledger are then the
    // server's pace, not how soon this process got a CPU to read them.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // The setsockopt result is not checked; without stamps arrivalMs falls back to now.
    return fd;
}

// When the datagram arrived, on the steady clock of now: the kernel's stamp where there
// is one, else now.
std::int64_t arrivalMs(const msghdr& msg, std::int64_t now)
{
    // Scans the control messages for the kernel's nanosecond receive stamp.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec real{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        // The stamp is on the realtime clock, so its age is taken on that clock and subtracted
        // from the steady now: a stamp 3 ms old with now at 50000 gives 49997.
        const std::int64_t agoMs = (real.tv_sec - stamp.tv_sec) * 1000 + (real.tv_nsec - stamp.tv_nsec) / 1000000;
        // An age of zero or less, or a minute or more, such as after a clock step, is ignored in
        // favour of now.
        return agoMs > 0 && agoMs < 60000 ? now - agoMs : now;
    }
    return now;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // every line reaches a reading script at once
    Options o;
    if (!parseOptions(argc, argv, o))
        return 2;
    // Checked after parsing because the two options may come in any order.
    if (o.seedDays > 0 && !o.sim.life.ageing) {
        std::fprintf(stderr, "qel-stations: --seed-history needs --ageing\n");
        return 2;
    }

    std::string error;
    std::vector<StationDef> stations;
    // --count makes stations at consecutive addresses; otherwise they come from the host file.
    const bool haveStations = o.hostab.empty() ? makeStations(o.count, o.baseAddress, o.port, stations, error)
                                               : readHostFile(o.hostab, stations, error);
    if (!haveStations) {
        std::fprintf(stderr, "qel-stations: %s\n", error.c_str());
        return 2;
    }
    std::vector<WorkerDef> workers;
    // Generated workers need no database; otherwise the WORKER table is read with the --db
    // options.
    if (o.workersPerStation > 0) {
        workers = makeWorkers(stations, o.workersPerStation);
    } else if (!loadWorkers(o.db, workers, error)) {
        std::fprintf(stderr, "qel-stations: %s\n", error.c_str());
        return 2;
    }
    // The host file is written before any socket is bound, so it exists even if binding fails.
    if (!o.writeHostab.empty() && !writeHostFile(o.writeHostab, stations, error)) {
        std::fprintf(stderr, "qel-stations: %s\n", error.c_str());
        return 2;
    }

    std::vector<int> sockets;
    for (const StationDef& s : stations) {
        const int fd = openStationSocket(s);
        if (fd < 0) {
            const int err = errno;
            std::fprintf(stderr, "qel-stations: cannot bind station %d to %s:%d: %s%s\n", s.number, s.host.c_str(),
                         s.port, std::strerror(err),
                         err == EADDRINUSE ? " (a server bound to this port on every address takes it too)" : "");
            return 2;
        }
        sockets.push_back(fd);
    }

    // From here SIGINT and SIGTERM end the main loop through gStop.
    catchStopSignals();

    const std::int64_t start = steadyMs();
    // The simulator is built before the history so writeHistory ages the simulator's own cells in
    // place.
    StationSim sim(o.sim, stations, workers, start);
    if (o.seedDays > 0) {
        // The history draws from its own generator seeded from --seed, so it repeats for a given
        // seed.
        Rng seedRng(o.sim.seed + 1);
        // Wall-clock local time, because the rows carry calendar dates and times; the steady clock
        // has no calendar.
        const std::int64_t now = localNow();
        const auto produce = [&](const StatementSink& sink) {
            return writeHistory(sim.cells(), o.seedDays, now, seedRng, sink);
        };
        // The whole history runs in one transaction, and a failure exits before any station
        // answers.
        if (!runHistory(o.db, produce, error)) {
            std::fprintf(stderr, "qel-stations: demo history not written: %s\n", error.c_str());
            return 2;
        }
        // Written after the history so it shows the batteries as aged by it.
        if (!o.truth.empty() && !writeTruth(o.truth, sim.cells(), error)) {
            std::fprintf(stderr, "qel-stations: %s\n", error.c_str());
            return 2;
        }
        if (!o.quiet)
            std::printf("qel-stations: %d days of demo history written for %d cells\n", o.seedDays, sim.cellCount());
    }
    std::FILE* ledger = nullptr;
    if (!o.ledger.empty()) {
        // Append mode keeps the lines of earlier runs.
        ledger = std::fopen(o.ledger.c_str(), "a");
        if (!ledger) {
            std::fprintf(stderr, "qel-stations: cannot open the ledger %s\n", o.ledger.c_str());
            return 2;
        }
        std::setvbuf(ledger, nullptr, _IOLBF, 0);
        sim.setLedger(ledger);
        // The handler is installed only with a ledger; otherwise SIGUSR1 keeps its default action.
        struct sigaction sa {};
        sa.sa_handler = onServerRestarted;
        sigaction(SIGUSR1, &sa, nullptr);
    }
    SocketOutbox outbox(sockets, o.delayMs);
    std::FILE* answerTimes = nullptr;
    if (!o.answerTimes.empty()) {
        answerTimes = std::fopen(o.answerTimes.c_str(), "w");
        if (!answerTimes) {
            std::fprintf(stderr, "qel-stations: cannot open %s\n", o.answerTimes.c_str());
            return 2;
        }
        outbox.setAnswerTimes(answerTimes);
    }
    StdoutTrace trace;

    if (o.sim.verbose)
        for (int si = 0; si < sim.stationCount(); ++si) {
            int cells = 0;
            for (int i = 0; i < sim.cellCount(); ++i)
                cells += sim.cell(i).stationIndex == si ? 1 : 0;
            std::printf("station st=%d host=%s port=%d cells=%d\n", sim.station(si).number,
                        sim.station(si).host.c_str(), sim.station(si).port, cells);
        }
    // Printed even with --quiet, as the line a script waits for.
    std::printf("ready stations=%d cells=%d unplaced=%d unknown=%s\n", sim.stationCount(), sim.cellCount(),
                sim.unplaced(), sim.unknownTab());

    std::vector<pollfd> fds(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i)
        fds[i] = pollfd{sockets[i], POLLIN, 0};
    // The end time is on the steady clock; -1 means no end.
    const std::int64_t end = o.duration >= 0.0 ? start + static_cast<std::int64_t>(o.duration * 1000.0) : -1;
    std::int64_t nextSummary = start + 1000;
    std::uint8_t buf[2048];

    while (!gStop) {
        if (gServerRestarted) {
            gServerRestarted = 0;
            sim.forgetServer();
        }
        std::int64_t now = steadyMs();
        if (end >= 0 && now >= end)
            break;
        // The poll waits for the earliest of the next summary, the next due answer and the end of
        // the run.
        std::int64_t wait = nextSummary - now;
        const std::int64_t due = outbox.flush(now);
        if (due >= 0 && due < wait)
            wait = due;
        if (end >= 0 && end - now < wait)
            wait = end - now;
        // Anything already overdue makes poll return at once.
        if (wait < 0)
            wait = 0;
        // The wait is at most about a second here, so the cast to int cannot overflow.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
        now = steadyMs();
        if (ready > 0) {
            for (std::size_t si = 0; si < fds.size(); ++si) {
                if ((fds[si].revents & POLLIN) == 0)
                    continue;
                // Each ready socket is read until recvmsg fails, so datagrams queued since the
                // last poll are all handled in this pass.
                for (;;) {
                    sockaddr_in from{};
                    iovec iov{buf, sizeof buf};
                    // Room for exactly one control message holding a timespec stamp.
                    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
                    msghdr msg{};
                    msg.msg_name = &from;
                    msg.msg_namelen = sizeof from;
                    msg.msg_iov = &iov;
                    msg.msg_iovlen = 1;
                    msg.msg_control = control;
                    msg.msg_controllen = sizeof control;
                    const ssize_t n = ::recvmsg(fds[si].fd, &msg, 0);
                    if (n < 0)
                        break;  // EAGAIN: drained; other errors: try again at the next poll
                    // The arrival time serves both as the outbox's request time and as the
                    // simulator's clock for this datagram.
                    const std::int64_t arrived = arrivalMs(msg, now);
                    outbox.setRequest(from, arrived);
                    sim.onDatagram(static_cast<int>(si), buf, static_cast<std::size_t>(n), arrived, outbox, &trace);
                }
            }
        }
        // Sends delayed answers that fell due while datagrams were being read.
        outbox.flush(now);
        if (now >= nextSummary) {
            if (!o.quiet)
                std::printf("t=%lld %s\n", static_cast<long long>((now - start) / 1000),
                            StationSim::summary(sim.counters()).c_str());
            // Keeps the summaries on whole-second steps from the start; after a stall longer than
            // a second it jumps ahead instead of printing a burst of lines.
            nextSummary += 1000;
            if (nextSummary <= now)
                nextSummary = now + 1000;
        }
    }
    const std::int64_t now = steadyMs();
    // Sends only what is already due; answers due later are never sent.
    outbox.flush(now);
    // Printed even with --quiet, together with the outbox's drop and send-error counts.
    std::printf("final t=%lld %s dropped=%ld senderr=%ld %s\n", static_cast<long long>((now - start) / 1000),
                StationSim::summary(sim.counters()).c_str(), outbox.dropped(), outbox.sendErrors(),
                sim.coverage().c_str());
    for (int fd : sockets)
        ::close(fd);
    if (ledger)
        std::fclose(ledger);
    if (answerTimes)
        std::fclose(answerTimes);
    return 0;
}
