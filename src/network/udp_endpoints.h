#pragma once
// The server's two UDP sockets, the 12 ms receive loop that drains them and the
// 500 ms watchdog tick that recreates a socket gone silent. The station socket is also
// read as soon as it is readable (readStation, from the event loop's socket notifier), so
// that a sweep's answers are dispatched and relayed as they come, not at the next tick.
#include <array>
#include <bit>
#include <cstdint>
#include <functional>

#include "network/udp_socket.h"

namespace qel {

class StationTable;
class StationBytes;
class MonitorDatagramHandler;
struct Views;
struct TraceFlags;

struct EndpointConfig {
    std::uint32_t stationBindAddress = 0;  // every local address (INADDR_ANY), network order
    std::uint16_t stationPort = 4001;
    // 127.0.0.1 in network order: the address bytes in wire order.
    std::uint32_t monitorBindAddress = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{127, 0, 0, 1});
    std::uint16_t monitorPort = 4010;
};

class UdpEndpoints {
public:
    static constexpr std::size_t kReceiveBufferSize = 2000;
    // A flood on the station socket must not hold the thread: the draining stops
    // after this many datagrams and goes on at the next tick. The 200000-byte system
    // buffer holds far fewer, so in normal work the socket is always emptied.
    static constexpr int kMaxStationDatagramsPerTick = 4096;

    // The receive loop's period.
    static constexpr int kReceiveTickMs = 12;
    // The watchdog tick's period. The socket watchdogs and the poll pause below count
    // seconds, one on every second call: two calls make a second.
    static constexpr int kWatchdogTickMs = 500;
    static_assert(2 * kWatchdogTickMs == 1000, "the watchdogs count one second every second call");
    // Socket watchdogs, in seconds: set when a socket is opened and when a datagram
    // arrives, counted down once a second; a socket whose watchdog comes down to 1 is
    // opened afresh.
    static constexpr int kOpenedWatchdog = 20;
    static constexpr int kReceivedWatchdog = 15;
    // The longest poll pause, in seconds.
    static constexpr int kPollPauseMax = 600;

    UdpEndpoints(StationTable& table, StationBytes& framers, Views& views, TraceFlags& flags,
                 EndpointConfig config = {});

    void setMonitorHandler(MonitorDatagramHandler* handler) { monitorHandler_ = handler; }

    // The POSIX socket layer needs no start-up call.
    void StartSockets() {}
    // 0 when the socket is open, 1 when binding failed.
    int OpenMonitorSocket();
    int OpenStationSocket();

    // The receive tick: at most one monitor datagram, then the station socket drained.
    // An empty datagram or one from an address not in the station table is read and
    // dropped like any other; it never ends the draining.
    void receiveTick();
    // The watchdog tick: trace flags on every call, watchdogs and poll pause every second call.
    void watchdogTick();
    // Reads the station socket until it is empty (or the per-call limit): what the receive
    // tick does after the monitor datagram, for a caller told that the socket is readable.
    void readStation() { drainStation(); }
    // Called whenever the station socket was opened afresh or failed to open (its
    // descriptor may have changed): whoever watches it for readiness follows it.
    std::function<void()> onStationSocketChanged;

    UdpSocket& stationSocket() { return station_; }
    UdpSocket& monitorSocket() { return monitor_; }
    const EndpointConfig& config() const { return config_; }

    // State other parts read and write; all on the one thread.
    int stationWatchdog = 0;
    int monitorWatchdog = 0;
    int MonSilence = 0;
    int pollPause = 0;  // seconds; set by the main window's pause button, counted down here
    int watchdogCalls = 0;
    // Datagrams the station socket read and dropped: from addresses not in the station
    // table, and empty ones. Counted since start; said in the service list once a minute.
    std::uint64_t foreignDatagrams = 0;
    std::uint64_t emptyDatagrams = 0;
    static constexpr int kStrangerReportSeconds = 60;

private:
    void receiveMonitor();
    void drainStation();
    void reportStrangersEveryMinute();

    StationTable& table_;
    StationBytes& framers_;
    Views& views_;
    TraceFlags& flags_;
    EndpointConfig config_;
    MonitorDatagramHandler* monitorHandler_ = nullptr;
    UdpSocket station_;
    UdpSocket monitor_;
    std::array<std::uint8_t, kReceiveBufferSize> stationBuffer_{};
    std::array<std::uint8_t, kReceiveBufferSize> monitorBuffer_{};
    std::uint32_t lastForeignAddress_ = 0;
    std::uint16_t lastForeignPort_ = 0;
    std::uint64_t foreignReported_ = 0, emptyReported_ = 0;
    int strangerSeconds_ = 0;
};

}  // namespace qel
