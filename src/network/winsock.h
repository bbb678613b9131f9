#pragma once
// What the WinSock builds of the sockets share (Windows only).
#ifdef _WIN32
#include <winsock2.h>

#include <mutex>

namespace qel {

// WinSock is started once per process and left running until it ends.
inline bool StartWinSock()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// The socket a descriptor kept as an int stands for (socket handles are small numbers).
inline SOCKET SocketOf(int fd)
{
    return static_cast<SOCKET>(static_cast<unsigned int>(fd));
}

}  // namespace qel
#endif
