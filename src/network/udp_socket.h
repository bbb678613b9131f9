#pragma once
// One non-blocking IPv4 UDP socket. With tcp_socket.cpp (the HTTP endpoint's), the only
// file that speaks to the operating system's socket layer; a WinSock build replaces
// udp_socket.cpp and nothing else.
#include <cstddef>
#include <cstdint>

#include "common/sinks.h"

namespace qel {

class UdpSocket : public DatagramSender {
public:
    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() override;

    // Creates the socket, binds it (address in network byte order, port in host byte
    // order, 0 for any free port) and makes it non-blocking. An open socket is closed
    // first. false when any step fails; the socket is then closed.
    bool open(std::uint32_t bindAddressNetOrder, std::uint16_t port);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The port actually bound, host byte order; 0 when closed.
    std::uint16_t boundPort() const;

    bool setSendBuffer(int bytes);
    bool setReceiveBuffer(int bytes);

    // Bytes waiting to be read (on Linux: the size of the next datagram); 0 when
    // closed or on error.
    int bytesWaiting() const;

    // Reads one datagram into buffer, cut to capacity: its length (0 for an empty
    // datagram), or -1 when nothing is waiting, on error, or when closed. The
    // sender's address comes in network byte order, its port in host byte order.
    int receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t& fromAddressNetOrder,
                std::uint16_t& fromPort);

    // Sends one datagram; errors are ignored, a closed socket sends nothing.
    void sendTo(std::uint32_t addressNetOrder, std::uint16_t port, const std::uint8_t* data,
                std::size_t length) override;

private:
    int fd_ = -1;
};

}  // namespace qel
