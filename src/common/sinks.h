#pragma once
// Small interfaces through which the core reaches the application shell.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The event log (svreport.txt).
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void WriteLog(std::string_view text) = 0;
};

// The error window: its report list and its show/hide events.
class ErrorSink {
public:
    virtual ~ErrorSink() = default;
    // Adds one three-line report; does not show the window.
    virtual void ReportError(int number, std::string_view text, std::string_view label) = 0;
    // Moves the window to left 300, top 200 and shows it.
    virtual void ShowErrorWindow() = 0;
    // Shows the window where it stands.
    virtual void showErrorWindow() = 0;
    virtual void hideErrorWindow() = 0;
};

// One UDP socket's send side: a datagram to an IPv4 address and port
// (address in network byte order, port in host byte order). Errors are ignored.
class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    virtual void sendTo(std::uint32_t addressNetOrder, std::uint16_t port, const std::uint8_t* data,
                        std::size_t length) = 0;
};

// Where the receive loop hands the bytes of a station datagram: the receive framers.
class StationBytes {
public:
    virtual ~StationBytes() = default;
    virtual void feed(int slot, const std::uint8_t* data, std::size_t length) = 0;
};

// Where the receive loop hands each monitor datagram: the monitor handler.
class MonitorDatagramHandler {
public:
    virtual ~MonitorDatagramHandler() = default;
    virtual void handleMonitorDatagram(int length, const std::uint8_t* data, const std::string& senderAddress,
                                       int senderPort) = 0;
};

}  // namespace qel
