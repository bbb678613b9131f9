#include "network/udp_endpoints.h"

#include <cstdio>
#include <string>

#include "common/sinks.h"
#include "common/views.h"
#include "network/station_table.h"

namespace qel {

namespace {

// Dotted text of an address held in network order, byte by byte in wire order.
std::string dottedAddress(std::uint32_t addressNetOrder)
{
    const auto b = std::bit_cast<std::array<std::uint8_t, 4>>(addressNetOrder);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

}  // namespace

UdpEndpoints::UdpEndpoints(StationTable& table, StationBytes& framers, Views& views, TraceFlags& flags,
                           EndpointConfig config)
    : table_(table),
      framers_(framers),
      views_(views),
      flags_(flags),
      config_(config)
{
}

int UdpEndpoints::OpenMonitorSocket()
{
    monitorWatchdog = kOpenedWatchdog;
    if (!monitor_.open(config_.monitorBindAddress, config_.monitorPort)) {
        views_.service.stationSocketState = "ERR";
        views_.serviceLine("Mon ERR");
        return 1;
    }
    if (!monitor_.setSendBuffer(100000))
        views_.serviceLine("Mon  Ошибка опции SO_SNDBUF");
    return 0;
}

int UdpEndpoints::OpenStationSocket()
{
    stationWatchdog = kOpenedWatchdog;
    const bool opened = station_.open(config_.stationBindAddress, config_.stationPort);
    if (onStationSocketChanged)
        onStationSocketChanged();
    if (!opened) {
        views_.service.stationSocketState = "ERR";
        views_.serviceLine("Mox ERR");
        return 1;
    }
    // One sweep can bring answers from all stations at once.
    if (!station_.setReceiveBuffer(200000))
        views_.serviceLine("SV Ошибка  опции SO_RCVBUF");
    station_.setSendBuffer(100000);
    views_.service.stationSocketState = "SOK";
    return 0;
}

void UdpEndpoints::receiveTick()
{
    receiveMonitor();
    drainStation();
}

// The bytes-waiting query is not used to decide whether to read: on Linux it gives the
// size of the next datagram, 0 for an empty one, and an empty datagram left unread
// would block everything queued behind it. A non-blocking receive answers the same
// question and always takes the datagram off the queue.
void UdpEndpoints::receiveMonitor()
{
    if (!monitor_.isOpen())
        return;
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    const int length = monitor_.receive(monitorBuffer_.data(), monitorBuffer_.size(), from, port);
    if (length <= 0)
        return;
    MonSilence = 0;
    if (monitorHandler_)
        monitorHandler_->handleMonitorDatagram(length, monitorBuffer_.data(), dottedAddress(from), port);
    views_.service.lastMonitorLength = std::to_string(length);
}

void UdpEndpoints::drainStation()
{
    if (!station_.isOpen())
        return;
    for (int i = 0; i < kMaxStationDatagramsPerTick; ++i) {
        std::uint32_t from = 0;
        std::uint16_t port = 0;
        const int length = station_.receive(stationBuffer_.data(), stationBuffer_.size(), from, port);
        if (length < 0)
            return;  // nothing left (or an error): done for this tick
        if (length == 0) {
            // Taken off the queue and dropped; what waits behind it is read all the same.
            ++emptyDatagrams;
            continue;
        }
        stationWatchdog = kReceivedWatchdog;
        // Stations are known by address alone; their source port plays no part.
        const int slot = table_.FindSlotByAddress(from);
        if (slot >= 0) {
            framers_.feed(slot, stationBuffer_.data(), static_cast<std::size_t>(length));
        } else {
            ++foreignDatagrams;
            lastForeignAddress_ = from;
            lastForeignPort_ = port;
        }
    }
}

// What the station socket dropped is said once a minute, when there was any.
void UdpEndpoints::reportStrangersEveryMinute()
{
    if (++strangerSeconds_ < kStrangerReportSeconds)
        return;
    strangerSeconds_ = 0;
    const std::uint64_t foreign = foreignDatagrams - foreignReported_;
    const std::uint64_t empty = emptyDatagrams - emptyReported_;
    foreignReported_ = foreignDatagrams;
    emptyReported_ = emptyDatagrams;
    if (foreign == 0 && empty == 0)
        return;
    std::string line =
        "Порт станций: за минуту пропущено " + std::to_string(foreign) + " датаграмм не от станций таблицы";
    if (foreign > 0)
        line += " (последняя от " + dottedAddress(lastForeignAddress_) + ":" + std::to_string(lastForeignPort_) + ")";
    line += " и " + std::to_string(empty) + " пустых";
    views_.serviceLine(line);
}

void UdpEndpoints::watchdogTick()
{
    flags_.traceStatus = views_.checks.traceStatus ? 1 : 0;
    flags_.traceOther = views_.checks.traceOther ? 1 : 0;

    ++watchdogCalls;
    if (watchdogCalls % 2 == 0)
        return;

    // Once a second from here on.
    reportStrangersEveryMinute();
    if (monitorWatchdog > 0)
        --monitorWatchdog;
    views_.service.monitorWatchdog = std::to_string(monitorWatchdog);
    if (monitorWatchdog == 1)
        OpenMonitorSocket();

    if (stationWatchdog > 0)
        --stationWatchdog;
    if (stationWatchdog == 1)
        OpenStationSocket();
    views_.service.stationWatchdog = std::to_string(stationWatchdog);

    // Taken as unsigned, a negative pause counts as a long one and is cut to the limit.
    if (static_cast<unsigned>(pollPause) > static_cast<unsigned>(kPollPauseMax))
        pollPause = kPollPauseMax;
    if (pollPause > 0)
        --pollPause;
}

}  // namespace qel
