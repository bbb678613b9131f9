#include "http/http_status.h"

#include <QResource>
#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "http/request_guard.h"
#include "network/tcp_socket.h"

namespace qel {

namespace {

// What one read takes: more than a whole head, so that a head over the limit is seen as
// such in one or two reads.
constexpr std::size_t kReadBytes = 2 * RequestGuard::kMaxHeadBytes;

constexpr const char* kTextType = "text/plain; charset=utf-8";

struct Refusal {
    int status;
    const char* line;  // the status line's reason phrase
    const char* body;
};

Refusal refusal(int status)
{
    switch (status) {
    case 405:
        return {405, "Method Not Allowed", "method not allowed: GET and HEAD only\n"};
    case 431:
        return {431, "Request Header Fields Too Large", "request head over 8192 bytes\n"};
    default:
        return {400, "Bad Request", "bad request\n"};
    }
}

// The head of an answer, up to and with its empty line.
QByteArray answerHead(int status, const char* reason, const char* type, std::size_t length, bool close)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(static_cast<qulonglong>(length)) +
                      "\r\nCache-Control: no-store\r\n";
    if (status == 405)
        head += "Allow: GET, HEAD\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

// One client connection: its socket and the notifiers that watch it, the guard of the
// request it is sending and the time that request, or the wait for the next one, began,
// and the answer on its way out.
class HttpConnection final : public QObject {
public:
    HttpConnection(int fd, const TcpAddress& from, std::int64_t nowMs, QObject* parent)
        : QObject(parent),
          stream(fd),
          readable(fd, QSocketNotifier::Read),
          writable(fd, QSocketNotifier::Write),
          client(from),
          sinceMs(nowMs)
    {
        writable.setEnabled(false);
    }

    // Declared before the notifiers: they go first, and then the socket closes.
    TcpStream stream;
    QSocketNotifier readable, writable;
    TcpAddress client;
    RequestGuard guard;
    std::int64_t sinceMs;
    bool inHead = true;       // a head is under way (a new connection owes one at once)
    bool closeAfter = false;  // closed once the answer has gone
    bool closing = false;     // its side ended: what the client still sends is dropped
    std::string out;          // the answer, from outAt on not yet taken by the system
    std::size_t outAt = 0;
};

namespace {

// Where the endpoint listens, as the socket layer takes it.
TcpAddress tcpAddress(const QHostAddress& address, std::uint16_t port)
{
    TcpAddress a;
    a.port = port;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
                                       static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
        std::memcpy(a.bytes.data(), bytes, 4);
    } else {
        // IPv6, or any address of either (the IPv6 one, which takes IPv4 clients too).
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        a.v6 = true;
        a.bothFamilies = address.protocol() == QAbstractSocket::AnyIPProtocol;
        std::memcpy(a.bytes.data(), v6.c, 16);
    }
    return a;
}

}  // namespace

HttpStatus::HttpStatus(const Clock& clock, HttpStatusSources sources) : clock_(clock), sources_(std::move(sources))
{
    const QResource page(QStringLiteral(":/qel/status_page.html"));
    if (page.compressionAlgorithm() == QResource::NoCompression)
        page_ = QByteArray::fromRawData(reinterpret_cast<const char*>(page.data()), page.size());
    else
        page_ = page.uncompressedData();
}

// The connections close, and the listener's notifier goes before the listener does.
HttpStatus::~HttpStatus()
{
    for (HttpConnection* c : open_)
        delete c;
    delete listening_;
}

bool HttpStatus::listen(const QHostAddress& address, std::uint16_t port, std::string& error)
{
    auto listener = std::make_unique<TcpListener>();
    if (!listener->listen(tcpAddress(address, port), error))
        return false;
    listener_ = std::move(listener);
    listening_ = new QSocketNotifier(listener_->fd(), QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { acceptAll(); });
    return true;
}

std::uint16_t HttpStatus::port() const
{
    return listener_ ? listener_->port() : 0;
}

int HttpStatus::headsUnderWay() const
{
    return static_cast<int>(
        std::count_if(open_.begin(), open_.end(), [](const HttpConnection* c) { return c->inHead && !c->closing; }));
}

void HttpStatus::acceptAll()
{
    for (;;) {
        int fd = -1;
        TcpAddress client;
        switch (listener_->accept(fd, client)) {
        case TcpListener::Accepted::none:
            return;
        case TcpListener::Accepted::error:
            // Out of descriptors, say: tried again at the next sweep, not at once and forever.
            listening_->setEnabled(false);
            acceptPaused_ = true;
            return;
        case TcpListener::Accepted::connection:
            admit(fd, client);
            break;
        }
    }
}

void HttpStatus::admit(int fd, const TcpAddress& client)
{
    const auto same =
        std::count_if(open_.begin(), open_.end(), [&](const HttpConnection* c) { return c->client.sameHost(client); });
    if (open_.size() >= static_cast<std::size_t>(kMaxConnections) || same >= kMaxConnectionsPerAddress) {
        TcpStream(fd).close();
        ++refused_;
        return;
    }
    auto* c = new HttpConnection(fd, client, clock_.steadyMs(), this);
    connect(&c->readable, &QSocketNotifier::activated, c, [this, c] { readRequest(c); });
    connect(&c->writable, &QSocketNotifier::activated, c, [this, c] { writeAnswer(c); });
    open_.push_back(c);
}

// The bytes that have come, through the guard; a head it lets through is answered at once.
void HttpStatus::readRequest(HttpConnection* c)
{
    char bytes[kReadBytes];
    const long n = c->stream.receive(bytes, sizeof bytes);
    if (n == TcpStream::kWouldBlock)
        return;
    if (n == TcpStream::kFailed || n == 0) {
        // Gone, or its sending side ended: nothing more is asked (an answer still going
        // out has held the reading back until it went).
        drop(c);
        return;
    }
    if (c->closing)
        return;  // after the answer that ended it: dropped unread
    if (!c->inHead) {
        // The first byte of the next request on a kept connection: its head's time begins.
        c->inHead = true;
        c->sinceMs = clock_.steadyMs();
    }
    // A second request sent along with the first is refused (the guard's rule).
    switch (c->guard.feed(bytes, static_cast<std::size_t>(n))) {
    case RequestGuard::Verdict::more:
        return;
    case RequestGuard::Verdict::complete:
        respond(c);
        return;
    case RequestGuard::Verdict::tooLarge:
        reject(c, 431);
        return;
    case RequestGuard::Verdict::methodNotAllowed:
        reject(c, 405);
        return;
    case RequestGuard::Verdict::badRequest:
        reject(c, 400);
        return;
    }
}

// The answer to the head the guard let through: the paths, for GET and HEAD (the guard
// has refused every other method). HEAD has the head GET would have, without the body.
void HttpStatus::respond(HttpConnection* c)
{
    const bool head = c->guard.headMethod();
    const std::string_view target = c->guard.target();
    const std::string_view path = target.substr(0, target.find('?'));

    int status = 200;
    const char* reason = "OK";
    const char* type = "application/json";
    std::string_view body;
    std::string metrics;
    if (path == "/") {
        type = "text/html; charset=utf-8";
        body = std::string_view(page_.constData(), static_cast<std::size_t>(page_.size()));
    } else if (path == "/api/status") {
        sources_.statusDocument(statusText_);
        body = statusText_;
    } else if (path == "/metrics") {
        type = "text/plain; version=0.0.4";
        metrics = sources_.metrics();
        body = metrics;
    } else if (path == "/api/batteries" && sources_.batteryDocument) {
        sources_.batteryDocument(statusText_);
        body = statusText_;
    } else if (path == "/api/batteries.csv" && sources_.batteryCsv) {
        type = "text/csv; charset=utf-8; header=present";
        sources_.batteryCsv(statusText_);
        body = statusText_;
    } else {
        status = 404;
        reason = "Not Found";
        type = kTextType;
        body = "not found\n";
    }

    c->closeAfter = c->guard.closeAfterResponse();
    c->guard.reset();
    // The wait for the next request begins.
    c->inHead = false;
    c->sinceMs = clock_.steadyMs();
    const QByteArray answer = answerHead(status, reason, type, body.size(), c->closeAfter);
    c->out.assign(answer.constData(), static_cast<std::size_t>(answer.size()));
    if (!head)
        c->out.append(body);
    c->outAt = 0;
    writeAnswer(c);
}

void HttpStatus::reject(HttpConnection* c, int status)
{
    c->closeAfter = true;
    const Refusal r = refusal(status);
    const QByteArray answer = answerHead(r.status, r.line, kTextType, qstrlen(r.body), true) + r.body;
    c->out.assign(answer.constData(), static_cast<std::size_t>(answer.size()));
    c->outAt = 0;
    writeAnswer(c);
}

// Hands the system what it takes of the answer; the rest waits for the socket to take
// more, and the connection reads nothing meanwhile. Once all has gone: the next request,
// or the gentle close.
void HttpStatus::writeAnswer(HttpConnection* c)
{
    while (c->outAt < c->out.size()) {
        const long n = c->stream.send(c->out.data() + c->outAt, c->out.size() - c->outAt);
        if (n == TcpStream::kFailed) {
            drop(c);
            return;
        }
        if (n == TcpStream::kWouldBlock)
            break;
        c->outAt += static_cast<std::size_t>(n);
        // Not idle while the answer moves (a refusal's time runs on from its head).
        if (!c->inHead)
            c->sinceMs = clock_.steadyMs();
    }
    if (c->outAt < c->out.size()) {
        c->readable.setEnabled(false);
        c->writable.setEnabled(true);
        return;
    }
    std::string().swap(c->out);
    c->outAt = 0;
    c->writable.setEnabled(false);
    c->readable.setEnabled(true);
    if (c->closeAfter) {
        c->stream.shutdownSending();
        c->closing = true;
        c->sinceMs = clock_.steadyMs();
    }
}

void HttpStatus::drop(HttpConnection* c)
{
    open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
    // The notifiers stop watching before the descriptor goes (a new connection may get
    // its number before this one is deleted).
    c->readable.setEnabled(false);
    c->writable.setEnabled(false);
    c->stream.close();
    c->deleteLater();
}

void HttpStatus::sweepTick()
{
    if (acceptPaused_) {
        acceptPaused_ = false;
        listening_->setEnabled(true);
    }
    const std::int64_t now = clock_.steadyMs();
    const std::vector<HttpConnection*> open = open_;
    for (HttpConnection* c : open)
        if (now - c->sinceMs >= (c->inHead || c->closing ? kHeadTimeoutMs : kIdleTimeoutMs))
            drop(c);
}

}  // namespace qel
