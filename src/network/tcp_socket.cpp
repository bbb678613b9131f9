#include "network/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/socket_address.h"

namespace qel {

namespace {

constexpr int kBacklog = 64;

// The words for why an address cannot be had, as the server has always said them.
std::string listenError(int error)
{
    switch (error) {
    case EADDRINUSE:
        return "The bound address is already in use";
    case EADDRNOTAVAIL:
        return "The address is not available";
    case EACCES:
        return "The address is protected";
    default:
        return std::strerror(error);
    }
}

}  // namespace

TcpListener::~TcpListener()
{
    close();
}

bool TcpListener::listen(const TcpAddress& address, std::string& error)
{
    close();
    sockaddr_storage s{};
    const auto length = static_cast<socklen_t>(ToSockaddr(address, s));
    // Not inherited by the shutdown command the server may start.
    const int fd = ::socket(s.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A restart binds again at once, past the last run's connections in TIME_WAIT; a
    // socket listening on the port still refuses it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.v6) {
        const int v6only = address.bothFamilies ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&s), length) != 0 || ::listen(fd, kBacklog) != 0) {
        error = listenError(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TcpListener::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::uint16_t TcpListener::port() const
{
    if (fd_ < 0)
        return 0;
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length) != 0)
        return 0;
    return FromSockaddr(s).port;
}

TcpListener::Accepted TcpListener::accept(int& fd, TcpAddress& client)
{
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    for (;;) {
        fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&s), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            client = FromSockaddr(s);
            return Accepted::connection;
        }
        // A connection that went before it was taken, or a signal: the next one.
        if (errno == ECONNABORTED || errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Accepted::none : Accepted::error;
    }
}

TcpStream::~TcpStream()
{
    close();
}

long TcpStream::receive(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

long TcpStream::send(const char* data, std::size_t size)
{
    for (;;) {
        // A client that has gone is an error here, not a signal that ends the server.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

void TcpStream::shutdownSending()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void TcpStream::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qel
