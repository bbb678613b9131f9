#pragma once
// The TCP endpoint's addresses as the socket layer holds them, on either system (the
// Linux and the WinSock builds of tcp_socket share these).
#include "common/inet.h"
#include "network/tcp_socket.h"

namespace qel {

// The client's address; an IPv4 client mapped into IPv6 as IPv4.
TcpAddress FromSockaddr(const sockaddr_storage& s);
// a as a socket address in s; its length.
int ToSockaddr(const TcpAddress& a, sockaddr_storage& s);

}  // namespace qel
