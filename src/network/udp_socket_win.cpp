// The WinSock build of udp_socket.cpp (built on Windows in its place).
#include <winsock2.h>
// need winsock2.h first
#include <mswsock.h>
#include <ws2tcpip.h>

#include "network/socket_address.h"
#include "network/udp_socket.h"
#include "network/winsock.h"

namespace qel {

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::open(std::uint32_t bindAddressNetOrder, std::uint16_t port)
{
    close();
    if (!StartWinSock())
        return false;
    // Not inherited: the shutdown command is started as a child process.
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // The descriptor is kept as an int, as on Linux: socket handles are small numbers.
    if (s == INVALID_SOCKET || s > 0x7fffffff)
        return false;
    // A datagram that comes back as "port unreachable" must not make the next receive fail.
    BOOL off = FALSE;
    DWORD unused = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &unused, nullptr, nullptr);
    const sockaddr_in a = Ipv4Sockaddr(bindAddressNetOrder, port);
    u_long nonBlocking = 1;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return false;
    }
    fd_ = static_cast<int>(s);
    return true;
}

void UdpSocket::close()
{
    if (fd_ >= 0) {
        ::closesocket(SocketOf(fd_));
        fd_ = -1;
    }
}

std::uint16_t UdpSocket::boundPort() const
{
    if (fd_ < 0)
        return 0;
    sockaddr_in a{};
    int len = sizeof a;
    if (::getsockname(SocketOf(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool UdpSocket::setSendBuffer(int bytes)
{
    return fd_ >= 0 &&
           ::setsockopt(SocketOf(fd_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

bool UdpSocket::setReceiveBuffer(int bytes)
{
    return fd_ >= 0 &&
           ::setsockopt(SocketOf(fd_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

int UdpSocket::bytesWaiting() const
{
    // WinSock's figure is all the bytes waiting, not the next datagram's size.
    u_long waiting = 0;
    if (fd_ < 0 || ::ioctlsocket(SocketOf(fd_), FIONREAD, &waiting) != 0)
        return 0;
    return static_cast<int>(waiting);
}

int UdpSocket::receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t& fromAddressNetOrder,
                       std::uint16_t& fromPort)
{
    if (fd_ < 0)
        return -1;
    sockaddr_in from{};
    int len = sizeof from;
    const int want = capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity);
    int n =
        ::recvfrom(SocketOf(fd_), reinterpret_cast<char*>(buffer), want, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A longer datagram is cut to capacity and its rest discarded, as on Linux.
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE)
        n = want;
    if (n < 0)
        return -1;
    fromAddressNetOrder = from.sin_addr.s_addr;
    fromPort = ntohs(from.sin_port);
    return n;
}

void UdpSocket::sendTo(std::uint32_t addressNetOrder, std::uint16_t port, const std::uint8_t* data, std::size_t length)
{
    if (fd_ < 0)
        return;
    const sockaddr_in to = Ipv4Sockaddr(addressNetOrder, port);
    (void)::sendto(SocketOf(fd_), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace qel
