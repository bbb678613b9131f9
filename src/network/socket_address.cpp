/*
 * Converts between TcpAddress, which holds raw address bytes, a port and an IPv6 flag, and the
 * system's sockaddr structures. Ports are held in host order and swapped to and from network order
 * at each conversion.
 */
#include "network/socket_address.h"

#include <cstring>

namespace qel {

sockaddr_in Ipv4Sockaddr(std::uint32_t addressNetOrder, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNetOrder;
    // Only the port is converted; the address is stored exactly as passed.
    a.sin_port = htons(port);
    return a;
}

TcpAddress FromSockaddr(const sockaddr_storage& s)
{
    TcpAddress a;
    if (s.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(s);
        std::memcpy(a.bytes.data(), &in.sin_addr, 4);
        a.port = ntohs(in.sin_port);
    } else if (s.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
        a.port = ntohs(in6.sin6_port);
        // An IPv4-mapped address keeps only its last four bytes and leaves v6 false, so ToSockaddr
        // turns it back into a plain AF_INET address.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            a.v6 = true;
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr, 16);
        }
    }
    // Any family other than AF_INET and AF_INET6 gives a default TcpAddress.
    return a;
}

int ToSockaddr(const TcpAddress& a, sockaddr_storage& s)
{
    // Zeroing first leaves unset fields, such as the IPv6 flow info and scope id, at zero. The
    // returned size is the length to pass with s.
    s = {};
    if (a.v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
        in6.sin6_family = AF_INET6;
        std::memcpy(in6.sin6_addr.s6_addr, a.bytes.data(), 16);
        in6.sin6_port = htons(a.port);
        return sizeof in6;
    }
    auto& in = reinterpret_cast<sockaddr_in&>(s);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, a.bytes.data(), 4);
    in.sin_port = htons(a.port);
    return sizeof in;
}

}  // namespace qel
