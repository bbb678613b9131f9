/*
 * Wraps one POSIX datagram socket descriptor: open creates it, binds it and makes it non-blocking,
 * and every other call acts on fd_ only while it is non-negative, so on a closed socket each one
 * does nothing or returns its failure value. close resets fd_ to -1, which lets the destructor and
 * a later open close the descriptor at most once.
 */
#include "network/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/socket_address.h"

namespace qel {

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::open(std::uint32_t bindAddressNetOrder, std::uint16_t port)
{
    // Closing first means a failed reopen leaves the object closed, not still holding the old
    // descriptor.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    // The shutdown command is started as a child process; it must not inherit the socket.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const sockaddr_in a = Ipv4Sockaddr(bindAddressNetOrder, port);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // bind is tried before the flags result is checked; on any failure the new descriptor is
    // closed here and fd_, already -1 from close, stays so.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void UdpSocket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::uint16_t UdpSocket::boundPort() const
{
    if (fd_ < 0)
        return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // A getsockname failure reads as 0, the same as a closed socket.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool UdpSocket::setSendBuffer(int bytes)
{
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::setReceiveBuffer(int bytes)
{
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int UdpSocket::bytesWaiting() const
{
    int waiting = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

int UdpSocket::receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t& fromAddressNetOrder,
                       std::uint16_t& fromPort)
{
    if (fd_ < 0)
        return -1;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Without MSG_TRUNC a longer datagram is cut to capacity and its rest discarded.
    const ssize_t n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A non-blocking socket with nothing queued fails with EAGAIN or EWOULDBLOCK, and that lands
    // here like any other error.
    if (n < 0)
        return -1;
    fromAddressNetOrder = from.sin_addr.s_addr;
    fromPort = ntohs(from.sin_port);
    return static_cast<int>(n);
}

void UdpSocket::sendTo(std::uint32_t addressNetOrder, std::uint16_t port, const std::uint8_t* data, std::size_t length)
{
    if (fd_ < 0)
        return;
    const sockaddr_in to = Ipv4Sockaddr(addressNetOrder, port);
    (void)::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace qel
