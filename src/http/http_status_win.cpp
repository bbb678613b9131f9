// The Windows build of http_status.cpp (built on Windows in its place) until the endpoint
// no longer needs Qt's HTTP server module, which has no Windows build here: the status
// endpoint is not there, and --http-port says so and goes on without it.
#include "http/http_status.h"

#include <QTcpSocket>

namespace qel {

class HttpConnection : public QTcpSocket {
public:
    bool inHead = false;
};
class HttpListener {};
class StatusHttpServer {};

HttpStatus::HttpStatus(const Clock& clock, HttpStatusSources sources) : clock_(clock), sources_(std::move(sources)) {}

HttpStatus::~HttpStatus() = default;

bool HttpStatus::listen(const QHostAddress&, std::uint16_t, std::string& error)
{
    error = "the HTTP status endpoint is not part of the Windows build yet";
    return false;
}

std::uint16_t HttpStatus::port() const
{
    return 0;
}

void HttpStatus::sweepTick() {}

int HttpStatus::connections() const
{
    return 0;
}

int HttpStatus::headsUnderWay() const
{
    return 0;
}

}  // namespace qel
