// The WinSock build of tcp_socket.cpp (built on Windows in its place; empty elsewhere).
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "network/socket_address.h"
#include "network/tcp_socket.h"
#include "network/winsock.h"

namespace qel {

namespace {

constexpr int kBacklog = 64;

// The words for why an address cannot be had, as on Linux.
std::string listenError(int error)
{
    switch (error) {
    case WSAEADDRINUSE:
        return "The bound address is already in use";
    case WSAEADDRNOTAVAIL:
        return "The address is not available";
    case WSAEACCES:
        return "The address is protected";
    default:
        return "WinSock error " + std::to_string(error);
    }
}

// Non-blocking, and not inherited by the shutdown command the server may start.
bool prepare(SOCKET s)
{
    u_long nonBlocking = 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
           SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

TcpListener::~TcpListener()
{
    close();
}

bool TcpListener::listen(const TcpAddress& address, std::string& error)
{
    close();
    if (!StartWinSock()) {
        error = "WinSock did not start";
        return false;
    }
    sockaddr_storage s{};
    const int length = ToSockaddr(address, s);
    const SOCKET fd = WSASocketW(s.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // The descriptor is kept as an int, as on Linux: socket handles are small numbers.
    if (fd == INVALID_SOCKET || fd > 0x7fffffff) {
        error = listenError(WSAGetLastError());
        return false;
    }
    // No other socket may take the port while this one has it (Windows' SO_REUSEADDR
    // would let one).
    const BOOL on = TRUE;
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (address.v6) {
        const DWORD v6only = address.bothFamilies ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&s), length) != 0 || ::listen(fd, kBacklog) != 0 || !prepare(fd)) {
        error = listenError(WSAGetLastError());
        ::closesocket(fd);
        return false;
    }
    fd_ = static_cast<int>(fd);
    return true;
}

void TcpListener::close()
{
    if (fd_ >= 0) {
        ::closesocket(SocketOf(fd_));
        fd_ = -1;
    }
}

std::uint16_t TcpListener::port() const
{
    if (fd_ < 0)
        return 0;
    sockaddr_storage s{};
    int length = sizeof s;
    if (::getsockname(SocketOf(fd_), reinterpret_cast<sockaddr*>(&s), &length) != 0)
        return 0;
    return FromSockaddr(s).port;
}

TcpListener::Accepted TcpListener::accept(int& fd, TcpAddress& client)
{
    // Connections that went before they were taken are passed over; a bounded number at a
    // time, so that a socket that kept saying so could not hold the caller here (the next
    // readiness brings it back).
    for (int gone = 0; gone < kBacklog; ++gone) {
        sockaddr_storage s{};
        int length = sizeof s;
        const SOCKET accepted = ::accept(SocketOf(fd_), reinterpret_cast<sockaddr*>(&s), &length);
        if (accepted == INVALID_SOCKET) {
            const int error = WSAGetLastError();
            // A connection reset or aborted before it was taken: the next one. Wine says
            // "not connected" for one a client reset (SO_LINGER 0) after connecting.
            if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN || error == WSAEINTR)
                continue;
            return error == WSAEWOULDBLOCK ? Accepted::none : Accepted::error;
        }
        if (accepted > 0x7fffffff || !prepare(accepted)) {
            ::closesocket(accepted);
            continue;
        }
        fd = static_cast<int>(accepted);
        client = FromSockaddr(s);
        return Accepted::connection;
    }
    return Accepted::none;
}

TcpStream::~TcpStream()
{
    close();
}

long TcpStream::receive(char* buffer, std::size_t capacity)
{
    const int n = ::recv(SocketOf(fd_), buffer, static_cast<int>(capacity > 0x7fffffff ? 0x7fffffff : capacity), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long TcpStream::send(const char* data, std::size_t size)
{
    const int n = ::send(SocketOf(fd_), data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void TcpStream::shutdownSending()
{
    if (fd_ >= 0)
        ::shutdown(SocketOf(fd_), SD_SEND);
}

void TcpStream::close()
{
    if (fd_ >= 0) {
        ::closesocket(SocketOf(fd_));
        fd_ = -1;
    }
}

}  // namespace qel

#endif  // _WIN32
