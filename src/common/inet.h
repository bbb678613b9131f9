#pragma once
// IPv4 addresses and byte order (in_addr, inet_pton, htons, htonl, INADDR_LOOPBACK), and
// the shutdown of a connected socket, on either system: the BSD headers on Linux,
// WinSock's on Windows.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace qel::os {

// Ends both directions of a connected socket, so that a call waiting on it returns; a
// socket that is none (no connection) is left alone.
#ifdef _WIN32
inline void shutdownSocket(SOCKET s)
{
    if (s != INVALID_SOCKET)
        ::shutdown(s, SD_BOTH);
}
#else
inline void shutdownSocket(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}
#endif

}  // namespace qel::os
