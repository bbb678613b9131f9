#include "protocol/frame_writer.h"

#include <cstring>

#include "common/inet.h"
#include "common/link_counters.h"
#include "common/station_lookup.h"

namespace qel {

void setTabNumText(char (&dst)[7], const char* text)
{
    int i = 0;
    if (text)
        for (; i < 6 && text[i] != '\0'; ++i)
            dst[i] = text[i];
    for (; i < 7; ++i)
        dst[i] = '\0';
}

FrameWriter::FrameWriter(StationLookup& table, DatagramSender& stationSocket) : table_(table), socket_(stationSocket) {}

void FrameWriter::SendFrame(int messageClass, const std::uint8_t* payload, int n)
{
    const auto byte0 = static_cast<std::uint8_t>(0x80 | (target_.selector & 0x0F));
    frameSize_ = EncodeFrame(frame_.data(), byte0, messageClass, target_.fabNum, target_.tabNum, payload, n);

    if (frameSize_ != 0) {
        if (target_.station != kAllStations) {
            const int slot = table_.FindSlotByStation(target_.station);
            if (slot >= 0) {
                const StationEntry& e = table_.entry(slot);
                target_.lastHost.assign(e.host, strnlen(e.host, sizeof e.host));
                sendToSlot(slot);
            }
        } else {
            // Stations above 100 are not reached by a broadcast; a station listed twice
            // gets the frame once, at its first entry.
            for (int station = 1; station <= kHighestStation; ++station) {
                const int slot = table_.FindSlotByStation(station);
                if (slot >= 0)
                    sendToSlot(slot);
            }
        }
    }

    // The selector nibble serves one frame only.
    target_.selector = 1;
}

void FrameWriter::sendToSlot(int slot)
{
    StationEntry& e = table_.entry(slot);

    // The numeric address is worked out afresh at every send: it is what the receive
    // loop matches the station's answers against. No name lookup is done.
    char host[sizeof e.host + 1];
    const std::size_t len = strnlen(e.host, sizeof e.host);
    std::memcpy(host, e.host, len);
    host[len] = '\0';
    in_addr addr{};
    e.address = inet_pton(AF_INET, host, &addr) == 1 ? addr.s_addr : 0;
    if (e.address == 0)
        return;

    // A port outside 1..65535 would be cut to some other station's port: send nothing.
    if (e.port <= 0 || e.port > 0xFFFF)
        return;
    socket_.sendTo(e.address, static_cast<std::uint16_t>(e.port), frame_.data(), frameSize_);
    if (links_)
        links_->requestSent(slot);
}

}  // namespace qel
