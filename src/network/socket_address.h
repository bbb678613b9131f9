#pragma once
// The sockets' addresses as the socket layer holds them, on either system (the Linux and
// the WinSock builds of tcp_socket and udp_socket share these).
#include <cstdint>

#include "common/inet.h"
#include "network/tcp_socket.h"

namespace qel {

// An IPv4 socket address; the address in network byte order, the port in host order.
sockaddr_in Ipv4Sockaddr(std::uint32_t addressNetOrder, std::uint16_t port);

// The client's address; an IPv4 client mapped into IPv6 as IPv4.
TcpAddress FromSockaddr(const sockaddr_storage& s);
// a as a socket address in s; its length.
int ToSockaddr(const TcpAddress& a, sockaddr_storage& s);

}  // namespace qel
