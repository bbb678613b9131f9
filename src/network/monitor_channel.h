#pragma once
// The incoming side of the monitor channel: the local monitor client's 204-byte command
// records, taken apart into the monitor command state that the next poll tick sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sinks.h"

namespace qel {

class CommandSender;
class UdpEndpoints;
struct Views;

class MonitorChannel final : public MonitorDatagramHandler {
public:
    static constexpr int kRecordLength = 204;
    static constexpr std::uint32_t kMagic = 0xA5B7;

    MonitorChannel(UdpEndpoints& endpoints, CommandSender& sender, Views& views);

    void handleMonitorDatagram(int length, const std::uint8_t* data, const std::string& senderAddress,
                               int senderPort) override;

private:
    UdpEndpoints& endpoints_;
    CommandSender& sender_;
    Views& views_;
};

}  // namespace qel
