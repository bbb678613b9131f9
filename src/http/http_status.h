#pragma once
// The HTTP status endpoint: read-only, on the server's own event loop, off unless asked
// for. GET or HEAD of
//   /             the status page (built into the program)
//   /api/status   the status document (http/status_document.h)
//   /metrics      the metrics text (http/metrics_file.h)
//   /api/batteries      the batteries' document (http/battery_document.h), when given
//   /api/batteries.csv  the same batteries as CSV (health/battery_report.h), when given
// and 404 for any other path; any other method 405. Nothing it answers changes the server.
//
// The endpoint is a small HTTP/1.1 responder of its own on a TCP socket the event loop
// watches (network/tcp_socket.h): the request guard (http/request_guard.h) reads every
// head as its bytes arrive, and what the guard lets through is answered at once, in full,
// with a Content-Length; a kept connection then waits for its next request. No HTTP
// library, nothing that loads a TLS backend, the same code on every system. The limits: a
// request head over 8 KiB is answered 431 and closed, a head the guard refuses 400 or
// 405, a connection beyond the 32nd, or beyond the 8th from one address, is closed at
// once, a request head not complete within 3 s is dropped, and so is a kept connection on
// which nothing moves for 10 s (sweepTick). So clients that dribble their heads from one
// address cannot take the slots a scrape needs, and those from many addresses give them
// back within seconds. Polling never waits for a client: every answer is handed to the
// system at once, and what it does not take yet waits with the connection, which reads no
// further request meanwhile, so a client that asks and never reads holds one answer, not
// many. A connection closed after its answer is closed gently: the endpoint ends its own
// side, then reads (and drops) what the client still sends until it closes too, or for
// kHeadTimeoutMs at most, so that the client has the whole answer before the connection
// is gone.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"

class QSocketNotifier;

namespace qel {

class HttpConnection;
class TcpListener;
struct TcpAddress;

struct HttpStatusSources {
    std::function<void(std::string&)> statusDocument;  // writes the document into the string given
    std::function<std::string()> metrics;
    std::function<void(std::string&)> batteryDocument = {};  // none: 404
    std::function<void(std::string&)> batteryCsv = {};       // none: 404
};

class HttpStatus : public QObject {
public:
    static constexpr int kMaxConnections = 32;
    static constexpr int kMaxConnectionsPerAddress = 8;
    // A request head, from the connection's start or from its first byte on a kept
    // connection, to its empty line.
    static constexpr std::int64_t kHeadTimeoutMs = 3000;
    // A kept connection between the last byte of one answer that went out and the first
    // byte of the next request.
    static constexpr std::int64_t kIdleTimeoutMs = 10000;
    // How often the connections are looked over for the time limit.
    static constexpr int kSweepTickMs = 1000;

    HttpStatus(const Clock& clock, HttpStatusSources sources);
    ~HttpStatus() override;

    // Starts listening; false, and why in error, when the address cannot be bound.
    bool listen(const QHostAddress& address, std::uint16_t port, std::string& error);
    std::uint16_t port() const;

    // Drops every connection whose request head has taken kHeadTimeoutMs, every kept one
    // idle for kIdleTimeoutMs, and every one closing for kHeadTimeoutMs; takes new
    // connections again when the system had refused one.
    void sweepTick();

    // Open connections, closing ones included.
    int connections() const { return static_cast<int>(open_.size()); }
    // Open connections with a request head under way (new ones included).
    int headsUnderWay() const;
    // Connections closed at once because kMaxConnections were open, or
    // kMaxConnectionsPerAddress from the same address.
    std::uint64_t refusedConnections() const { return refused_; }

private:
    void acceptAll();
    void admit(int fd, const TcpAddress& client);
    void readRequest(HttpConnection* c);
    void respond(HttpConnection* c);
    void reject(HttpConnection* c, int status);
    void writeAnswer(HttpConnection* c);
    void drop(HttpConnection* c);

    const Clock& clock_;
    HttpStatusSources sources_;
    std::unique_ptr<TcpListener> listener_;
    QSocketNotifier* listening_ = nullptr;  // the listener's, a child of this
    bool acceptPaused_ = false;
    std::vector<HttpConnection*> open_;  // children of this
    std::uint64_t refused_ = 0;
    QByteArray page_;
    std::string statusText_;  // keeps its capacity from one request to the next
};

}  // namespace qel
