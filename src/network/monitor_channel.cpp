/*
 * Decodes fixed-length little-endian command records from the monitor client into the sender's
 * monitor command state. Any datagram refreshes the watchdog, even one that is then rejected. A
 * record of the right length and magic has its code looked up, and the code's table entry decides
 * what becomes pending and which fields are taken. The target's personnel and factory numbers are
 * copied from every valid record into the monitor state and the frame writer's target.
 */
#include "network/monitor_channel.h"

#include <cstdio>
#include <cstring>

#include "common/views.h"
#include "network/udp_endpoints.h"
#include "protocol/frame_codec.h"
#include "protocol/monitor_codes.h"
#include "protocol/senders.h"

namespace qel {

namespace {
// Offsets of the command record.
constexpr int kOffMagic = 0;
constexpr int kOffTabNum = 4;
constexpr int kOffFabNum = 12;
constexpr int kOffSelector = 20;
constexpr int kOffCode = 28;
constexpr int kOffP1 = 32;
constexpr int kOffP2 = 36;
constexpr int kOffP3 = 40;
constexpr int kOffData = 68;
constexpr int kDataValues = 24;

// Assembles four bytes least significant first: bytes 01 02 00 00 give 0x0201, which is 513.
std::int32_t readInt(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

MonitorChannel::MonitorChannel(UdpEndpoints& endpoints, CommandSender& sender, Views& views)
    : endpoints_(endpoints),
      sender_(sender),
      views_(views)
{
}

void MonitorChannel::handleMonitorDatagram(int length, const std::uint8_t* data, const std::string&, int)
{
    endpoints_.monitorWatchdog = UdpEndpoints::kReceivedWatchdog;  // any datagram shows the client is alive
    if (length != kRecordLength || data == nullptr)
        return;

    MonitorCommandState& m = sender_.monitor();
    // These are cleared before the magic check, so a record with the wrong magic still leaves
    // P1..P3 at zero. The pending flag and the selector are kept.
    m.P1 = m.P2 = m.P3 = 0;
    if (static_cast<std::uint32_t>(readInt(data + kOffMagic)) != kMagic)
        return;

    // The code reaches the service view before the lookup, so unknown codes are visible there too.
    const std::int32_t code = readInt(data + kOffCode);
    views_.service.lastMonitorCommand = std::to_string(code);

    const auto takeParameters = [&] {
        m.P1 = readInt(data + kOffP1);
        m.P2 = readInt(data + kOffP2);
        m.P3 = readInt(data + kOffP3);
    };
    // A null result leaves pending, selector, P0 and data as they were.
    if (const MonitorCommand* command = FindMonitorRecord(code)) {
        m.pending = command->pending;
        switch (command->takes) {
        case MonitorTakes::Nothing:
            break;
        case MonitorTakes::Parameters:
            takeParameters();
            break;
        case MonitorTakes::Selector:
            m.selector = readInt(data + kOffSelector);
            break;
        case MonitorTakes::SelectorAndParameters:
            m.selector = readInt(data + kOffSelector);
            takeParameters();
            break;
        // P0 is read from the P1 offset. The data bytes come from the low byte of each 32-bit
        // value starting at offset 68, which covers offsets 68 to 128.
        case MonitorTakes::Block16:
            m.P0 = readInt(data + kOffP1);
            for (int i = 0; i < 16; ++i)
                m.data[i] = data[kOffData + 4 * i];  // low byte of each of the first 16 values
            break;
        case MonitorTakes::Block48:
            m.P0 = readInt(data + kOffP1);
            // 24 values fill 48 data bytes; the last value read starts at offset 68 + 92 = 160,
            // inside the 204-byte record.
            for (int i = 0; i < kDataValues; ++i) {  // low 16 bits of each value, little-endian
                m.data[2 * i] = data[kOffData + 4 * i];
                m.data[2 * i + 1] = data[kOffData + 4 * i + 1];
            }
            break;
        }
    }
    // An unknown code: nothing becomes pending.

    // The target is taken from every valid record, whatever its code.
    std::memcpy(m.tabNum, data + kOffTabNum, 6);
    m.tabNum[6] = '\0';
    std::memcpy(sender_.writer().target().fabNum, data + kOffFabNum, 8);

    if (views_.checks.traceMonitor) {
        char line[96];
        std::snprintf(line, sizeof line, "mon %X  %X  %X  %X", static_cast<unsigned>(m.pending),
                      static_cast<unsigned>(m.P1), static_cast<unsigned>(m.P2), static_cast<unsigned>(m.P3));
        views_.serviceLine(line);
    }
}

}  // namespace qel
