#include "http/http_status.h"

#include <QNetworkProxy>
#include <QResource>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <string_view>

#include "http/request_guard.h"

namespace qel {

namespace {

// What a connection's socket may hold unread: more than a whole head, so that a head
// over the limit is seen as such (and not as a stalled client), and a client that sends
// on while its answer waits is held back by its own socket.
constexpr qint64 kReadBufferBytes = 2 * RequestGuard::kMaxHeadBytes;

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

// The address a client is counted by: an IPv4 client on a dual-stack socket as IPv4.
QHostAddress clientAddress(const QHostAddress& peer)
{
    bool v4 = false;
    const quint32 address = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(address) : peer;
}

// One client connection, with the guard of the request it is sending and the time that
// request, or the wait for the next one, began.
class HttpConnection final : public QTcpSocket {
public:
    HttpConnection(std::int64_t nowMs, QObject* parent) : QTcpSocket(parent), sinceMs(nowMs) {}

    RequestGuard guard;
    std::int64_t sinceMs;
    bool inHead = true;  // a head is under way (a new connection owes one at once)
    QHostAddress client;
    bool refused = false;  // answered by the guard, on its way out
};

// The TCP server the endpoint listens on: every new connection goes through the
// endpoint's limits before its first byte is read.
class HttpListener final : public QTcpServer {
public:
    explicit HttpListener(HttpStatus& owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { owner_.accept(descriptor); }

private:
    HttpStatus& owner_;
};

HttpStatus::HttpStatus(const Clock& clock, HttpStatusSources sources) : clock_(clock), sources_(std::move(sources))
{
    const QResource page(QStringLiteral(":/qel/status_page.html"));
    if (page.compressionAlgorithm() == QResource::NoCompression)
        page_ = QByteArray::fromRawData(reinterpret_cast<const char*>(page.data()), page.size());
    else
        page_ = page.uncompressedData();
}

HttpStatus::~HttpStatus()
{
    // The connections go first, and without a word to the endpoint that is going.
    for (const QPointer<HttpConnection>& c : open_)
        if (c) {
            c->disconnect(this);
            delete c.data();
        }
    open_.clear();
}

bool HttpStatus::listen(const QHostAddress& address, std::uint16_t port, std::string& error)
{
    auto listener = std::make_unique<HttpListener>(*this);
    // A server socket has no use for a proxy: none is looked for.
    listener->setProxy(QNetworkProxy::NoProxy);
    if (!listener->listen(address, port)) {
        error = listener->errorString().toStdString();
        return false;
    }
    listener_ = std::move(listener);
    return true;
}

std::uint16_t HttpStatus::port() const
{
    return listener_ ? listener_->serverPort() : 0;
}

// A connection that has ended no longer counts, even before it is deleted.
int HttpStatus::connections() const
{
    return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const QPointer<HttpConnection>& c) {
        return c && c->state() != QAbstractSocket::UnconnectedState;
    }));
}

int HttpStatus::headsUnderWay() const
{
    return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const QPointer<HttpConnection>& c) {
        return c && c->state() != QAbstractSocket::UnconnectedState && c->inHead;
    }));
}

void HttpStatus::prune()
{
    open_.erase(
        std::remove_if(open_.begin(), open_.end(), [](const QPointer<HttpConnection>& c) { return c.isNull(); }),
        open_.end());
}

void HttpStatus::accept(qintptr descriptor)
{
    prune();
    auto* c = new HttpConnection(clock_.steadyMs(), this);
    if (!c->setSocketDescriptor(descriptor)) {
        delete c;
        return;
    }
    c->client = clientAddress(c->peerAddress());
    int all = 0, same = 0;
    for (const QPointer<HttpConnection>& o : open_)
        if (o && o->state() != QAbstractSocket::UnconnectedState) {
            ++all;
            same += o->client == c->client ? 1 : 0;
        }
    if (all >= kMaxConnections || same >= kMaxConnectionsPerAddress) {
        c->abort();
        delete c;
        ++refused_;
        return;
    }
    c->setReadBufferSize(kReadBufferBytes);
    connect(c, &QIODevice::readyRead, this, [this, c] { readRequests(c); });
    connect(c, &QIODevice::bytesWritten, this, [this, c] { written(c); });
    // Closed by the client, by an answer that asked for it, or by the sweep: gone.
    connect(c, &QAbstractSocket::disconnected, this, [this, c] { drop(c); });
    open_.emplace_back(c);
}

// The bytes that have come, through the guard; a head it lets through is answered at once.
void HttpStatus::readRequests(HttpConnection* c)
{
    if (c->refused || c->state() != QAbstractSocket::ConnectedState)
        return;
    // The last answer is still going out: what comes meanwhile waits in the socket (see
    // written()), and the client that sends on without reading is held back by it.
    if (c->bytesToWrite() > 0)
        return;
    const QByteArray bytes = c->read(c->bytesAvailable());
    if (bytes.isEmpty())
        return;
    if (!c->inHead) {
        // The first byte of the next request on a kept connection: its head's time begins.
        c->inHead = true;
        c->sinceMs = clock_.steadyMs();
    }
    // Everything that has come is fed at once: a second request sent along with the
    // first is refused (the guard's rule), whatever the packets it came in.
    switch (c->guard.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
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
    const bool close = c->guard.closeAfterResponse();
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

    // The wait for the next request begins.
    c->guard.reset();
    c->inHead = false;
    c->sinceMs = clock_.steadyMs();
    c->write(answerHead(status, reason, type, body.size(), close));
    if (!head)
        c->write(body.data(), static_cast<qint64>(body.size()));
    // Handed to the system at once, so that a client that has already closed its side
    // still gets all of it.
    c->flush();
    if (close)
        c->disconnectFromHost();
}

void HttpStatus::reject(HttpConnection* c, int status)
{
    c->refused = true;
    const Refusal r = refusal(status);
    c->write(answerHead(r.status, r.line, kTextType, qstrlen(r.body), true) + r.body);
    c->flush();
    c->disconnectFromHost();
}

// Some of an answer has gone out: the connection is not idle; once all of it has, what
// the client sent meanwhile is read.
void HttpStatus::written(HttpConnection* c)
{
    if (c->inHead)
        return;  // a refusal on its way out: the head's time runs on
    c->sinceMs = clock_.steadyMs();
    if (c->bytesToWrite() == 0 && c->bytesAvailable() > 0)
        readRequests(c);
}

void HttpStatus::drop(HttpConnection* c)
{
    open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
    c->disconnect(this);
    c->abort();
    c->deleteLater();
}

void HttpStatus::sweepTick()
{
    prune();
    const std::int64_t now = clock_.steadyMs();
    const std::vector<QPointer<HttpConnection>> open = open_;
    for (const QPointer<HttpConnection>& c : open)
        if (c && (c->state() == QAbstractSocket::UnconnectedState ||
                  now - c->sinceMs >= (c->inHead ? kHeadTimeoutMs : kIdleTimeoutMs)))
            drop(c);
}

}  // namespace qel
