#pragma once
// The frame writer: frames one command and sends it to one station, or to every station,
// of its send target.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sinks.h"
#include "protocol/frame_codec.h"

namespace qel {

class LinkCounters;
class StationLookup;

struct SendTarget {               // the addressing state of the frame writer
    int station = 1;              // target station number, 1000 = all stations 1..100
    char tabNum[7] = {};          // target TabNum, up to six characters + NUL
    std::uint8_t fabNum[8] = {};  // target FabNum, little-endian as on the wire
    int selector = 3;             // selector nibble for the next frame; 1 after every send
    std::string lastHost;         // host text of the last send to a single station
};

// Copies up to six characters of text (stopping at its NUL) and pads with NULs.
// A null text gives an empty TabNum.
void setTabNumText(char (&dst)[7], const char* text);

// Frames one command and sends it through the station socket to the station (or all
// stations) of the send target. Send errors are not reported: the poll scheduler asks
// again on its next cycle.
class FrameWriter {
public:
    FrameWriter(StationLookup& table, DatagramSender& stationSocket);

    SendTarget& target() { return target_; }
    const SendTarget& target() const { return target_; }

    // Frames n payload bytes in the message class and sends them. A payload longer than
    // 198 bytes does not fit the length byte and is not sent. The selector nibble goes
    // back to 1 after every call.
    void SendFrame(int messageClass, const std::uint8_t* payload, int n);
    void SetSelectorNibble(int value) { target_.selector = value; }
    // Where each datagram sent to a station is counted; none by default.
    void setLinks(LinkCounters* links) { links_ = links; }

    // The bytes of the last frame built, for traces and tests.
    const std::uint8_t* lastFrame() const { return frame_.data(); }
    std::size_t lastFrameSize() const { return frameSize_; }

private:
    void sendToSlot(int slot);

    StationLookup& table_;
    DatagramSender& socket_;
    LinkCounters* links_ = nullptr;
    SendTarget target_;
    std::array<std::uint8_t, kFrameMaxSize> frame_{};
    std::size_t frameSize_ = 0;
};

}  // namespace qel
