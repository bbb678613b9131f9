#include "network/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The client's address; an IPv4 client mapped into IPv6 as IPv4.
TcpAddress fromSockaddr(const sockaddr_storage& s)
{
    TcpAddress a;
    if (s.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(s);
        std::memcpy(a.bytes.data(), &in.sin_addr, 4);
        a.port = ntohs(in.sin_port);
    } else if (s.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
        a.port = ntohs(in6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            a.v6 = true;
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr, 16);
        }
    }
    return a;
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
    socklen_t length = 0;
    if (address.v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
        in6.sin6_family = AF_INET6;
        std::memcpy(in6.sin6_addr.s6_addr, address.bytes.data(), 16);
        in6.sin6_port = htons(address.port);
        length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(s);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        in.sin_port = htons(address.port);
        length = sizeof in;
    }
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
    return fromSockaddr(s).port;
}

TcpListener::Accepted TcpListener::accept(int& fd, TcpAddress& client)
{
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    for (;;) {
        fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&s), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            client = fromSockaddr(s);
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
