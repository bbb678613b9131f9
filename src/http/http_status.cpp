#include "http/http_status.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaMethod>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#include "http/request_guard.h"

namespace qel {

namespace {

// What a connection's socket may hold unread: more than a whole head, so that a head
// over the limit is seen as such (and not as a stalled client).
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

    // Whether the HTTP server module still reads the socket: it cuts every connection of
    // a socket whose request it could not parse, and leaves the socket open.
    bool read() const { return isSignalConnected(QMetaMethod::fromSignal(&QIODevice::readyRead)); }

    RequestGuard guard;
    std::int64_t sinceMs;
    bool inHead = true;  // a head is under way (a new connection owes one at once)
    QHostAddress client;
    bool closeAfterResponse = false;
    bool refused = false;  // answered by the guard, on its way out
};

// The TCP server the endpoint listens on: every new connection goes through the
// endpoint's limits before the HTTP server module sees it.
class HttpListener final : public QTcpServer {
public:
    explicit HttpListener(HttpStatus& owner) : owner_(owner) {}
    void hand(QTcpSocket* socket) { addPendingConnection(socket); }

protected:
    void incomingConnection(qintptr descriptor) override { owner_.accept(descriptor); }

private:
    HttpStatus& owner_;
};

// The three paths, for GET and HEAD (the guard has refused every other method).
class StatusHttpServer final : public QAbstractHttpServer {
public:
    explicit StatusHttpServer(HttpStatus& owner) : owner_(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        using Status = QHttpServerResponder::StatusCode;
        const bool head = request.method() == QHttpServerRequest::Method::Head;
        const QString path = request.url().path();
        if (!head && request.method() != QHttpServerRequest::Method::Get) {
            send(request, socket, Status::MethodNotAllowed, kTextType, std::string_view(refusal(405).body), head);
        } else if (path == QLatin1String("/")) {
            send(request, socket, Status::Ok, "text/html; charset=utf-8", owner_.page_, head);
        } else if (path == QLatin1String("/api/status")) {
            owner_.sources_.statusDocument(owner_.statusText_);
            send(request, socket, Status::Ok, "application/json", owner_.statusText_, head);
        } else if (path == QLatin1String("/metrics")) {
            send(request, socket, Status::Ok, "text/plain; version=0.0.4", owner_.sources_.metrics(), head);
        } else {
            send(request, socket, Status::NotFound, kTextType, std::string_view("not found\n"), head);
        }
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        send(request, socket, QHttpServerResponder::StatusCode::NotFound, kTextType, std::string_view("not found\n"),
             false);
    }

private:
    void send(const QHttpServerRequest& request, QTcpSocket* socket, QHttpServerResponder::StatusCode status,
              const char* type, const QByteArray& body, bool head)
    {
        send(request, socket, status, type, std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
             head);
    }

    void send(const QHttpServerRequest& request, QTcpSocket* socket, QHttpServerResponder::StatusCode status,
              const char* type, std::string_view body, bool head)
    {
        auto* connection = dynamic_cast<HttpConnection*>(socket);
        const bool close = connection && connection->closeAfterResponse;
        QHttpServerResponder r = makeResponder(request, socket);
        r.writeStatusLine(status);
        r.writeHeader("Content-Type", type);
        r.writeHeader("Content-Length", QByteArray::number(static_cast<qint64>(body.size())));
        r.writeHeader("Cache-Control", "no-store");
        if (status == QHttpServerResponder::StatusCode::MethodNotAllowed)
            r.writeHeader("Allow", "GET, HEAD");
        if (close)
            r.writeHeader("Connection", "close");
        // HEAD: the headers of GET, without the body.
        r.writeBody(body.data(), head ? 0 : static_cast<qint64>(body.size()));
        if (close)
            socket->disconnectFromHost();
    }

    HttpStatus& owner_;
};

HttpStatus::HttpStatus(const Clock& clock, HttpStatusSources sources)
    : clock_(clock),
      sources_(std::move(sources)),
      server_(std::make_unique<StatusHttpServer>(*this))
{
    QFile page(QStringLiteral(":/qel/status_page.html"));
    if (page.open(QIODevice::ReadOnly))
        page_ = page.readAll();
}

HttpStatus::~HttpStatus()
{
    // The connections go with the servers, while the endpoint they report to still stands.
    server_.reset();
}

bool HttpStatus::listen(const QHostAddress& address, std::uint16_t port, std::string& error)
{
    auto listener = std::make_unique<HttpListener>(*this);
    if (!listener->listen(address, port)) {
        error = listener->errorString().toStdString();
        return false;
    }
    listener_ = listener.release();
    server_->bind(listener_);  // the module takes the listener over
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
    auto* c = new HttpConnection(clock_.steadyMs(), listener_);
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
    // Connected before the module connects its own reader, so the guard sees each byte first.
    connect(c, &QIODevice::readyRead, this, [this, c] { guardRequest(c); });
    open_.emplace_back(c);
    listener_->hand(c);
}

void HttpStatus::guardRequest(HttpConnection* c)
{
    // In a request the module has begun, it keeps what it read in the socket (a
    // transaction): what is available is what came since the last look.
    const qint64 fresh = c->bytesAvailable();
    if (fresh <= 0 || c->refused)
        return;
    const QByteArray bytes = c->peek(fresh);
    if (!c->inHead) {
        // The first byte of the next request on a kept connection: its head's time begins.
        c->inHead = true;
        c->sinceMs = clock_.steadyMs();
    }
    switch (c->guard.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
    case RequestGuard::Verdict::more:
        break;
    case RequestGuard::Verdict::complete:
        // The module answers within this signal; the wait for the next request begins.
        c->closeAfterResponse = c->guard.closeAfterResponse();
        c->guard.reset();
        c->inHead = false;
        c->sinceMs = clock_.steadyMs();
        break;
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
    QMetaObject::invokeMethod(
        this, [this, p = QPointer<HttpConnection>(c)] { checkParsed(p); }, Qt::QueuedConnection);
}

// Once the module has read: a request it could not parse after all is dropped here.
void HttpStatus::checkParsed(const QPointer<HttpConnection>& c)
{
    if (c && !c->refused && c->state() == QAbstractSocket::ConnectedState && !c->read())
        drop(c);
}

void HttpStatus::reject(HttpConnection* c, int status)
{
    c->refused = true;
    // The module never sees these bytes (its reader would run after this one).
    disconnect(c, &QIODevice::readyRead, nullptr, nullptr);
    const Refusal r = refusal(status);
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.line + "\r\nContent-Type: " + kTextType +
                        "\r\nContent-Length: " + QByteArray::number(static_cast<qint64>(qstrlen(r.body))) +
                        "\r\nCache-Control: no-store\r\n";
    if (status == 405)
        answer += "Allow: GET, HEAD\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += r.body;
    c->write(answer);
    c->disconnectFromHost();
}

void HttpStatus::drop(HttpConnection* c)
{
    open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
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
