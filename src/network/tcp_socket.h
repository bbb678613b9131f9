#pragma once
// Non-blocking TCP sockets for the HTTP endpoint: one listening socket and the connections
// it accepts. Beside udp_socket.cpp, the only file that speaks to the operating system's
// socket layer; a WinSock build replaces tcp_socket.cpp and nothing else. The caller
// watches the descriptors for readiness (the endpoint's event loop) and never waits here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// An IPv4 or IPv6 address and a port. A client's IPv4 address is IPv4 whether it came
// to an IPv4 socket or, mapped, to an IPv6 one.
struct TcpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first 4
    std::uint16_t port = 0;                // host order
    // To listen on: the IPv6 address (any) takes IPv4 clients too. Otherwise an IPv6
    // address takes IPv6 clients only, on every system alike.
    bool bothFamilies = false;

    bool sameHost(const TcpAddress& other) const { return v6 == other.v6 && bytes == other.bytes; }
};

class TcpListener {
public:
    TcpListener() = default;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Binds to address (port 0: any free one) and listens. false, and why in words
    // ("The bound address is already in use"), when it cannot; it is closed then.
    bool listen(const TcpAddress& address, std::string& error);
    void close();
    int fd() const { return fd_; }
    // The port bound, host order; 0 when closed.
    std::uint16_t port() const;

    enum class Accepted { connection, none, error };
    // The next connection waiting, non-blocking, and the client's address: connection;
    // none when none waits; error when the system refuses one now (out of descriptors,
    // say: the caller tries again later rather than at once).
    Accepted accept(int& fd, TcpAddress& client);

private:
    int fd_ = -1;
};

// One accepted connection; closed when it goes.
class TcpStream {
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    int fd() const { return fd_; }

    static constexpr long kWouldBlock = -1;
    static constexpr long kFailed = -2;
    // Reads what has come, at most capacity bytes: how many (0: the client has shut its
    // sending side), kWouldBlock when nothing has, kFailed when the connection is gone.
    long receive(char* buffer, std::size_t capacity);
    // Sends what the system takes now: how many bytes (kWouldBlock: none for now), or
    // kFailed when the connection is gone.
    long send(const char* data, std::size_t size);
    // Ends the sending side: the client reads the end after all that was sent, and may
    // still send.
    void shutdownSending();
    // Closes the connection; what was sent still goes out (unless the client sent more
    // than was read: then the system resets the connection).
    void close();

private:
    int fd_ = -1;
};

}  // namespace qel
