#pragma once
// The station frame: its layout, the encoder that builds one, and the 100 per-slot
// receive framers that cut the stations' byte streams into frames, check their CRC and
// hand them to the dispatcher. The frame writer (frame_writer.h) sends what it encodes.
//
//   server -> station: FF FF FF F7 | header 22 | payload n | CRC lo hi | FF
//   station -> server: ... FF F7   | header 22 | payload n | CRC lo hi
//
// Header: 0 direction bit 7 + selector nibble, 1 message class, 2-9 FabNum (LE),
// 10-15 TabNum, 16-19 zero, 20 length n + 2, 21 zero.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/sinks.h"

namespace qel {

class LinkCounters;

constexpr int kFrameHeaderSize = 22;
constexpr int kFrameMaxPayload = 198;                         // header byte 20 is at most 200
constexpr int kFrameMaxLength = 200;                          // largest header byte 20 a framer accepts
constexpr int kFrameOverhead = 4 + kFrameHeaderSize + 2 + 1;  // preamble, header, CRC, trailer
constexpr int kFrameMaxSize = kFrameMaxPayload + kFrameOverhead;
constexpr int kFramerSlots = 100;
constexpr int kAllStations = 1000;    // target station number meaning every station
constexpr int kHighestStation = 100;  // "all stations" means station numbers 1..100

// Writes one whole frame into out (room for kFrameMaxSize bytes): preamble FF FF FF F7,
// header, payload, CRC low byte first, trailer FF. byte0 is header byte 0 as it stands
// (0x80 | nibble from the server; bit 7 clear from a station). Returns the frame size,
// n + 29, or 0 when n is outside 0..198 and nothing was written.
std::size_t EncodeFrame(std::uint8_t* out, std::uint8_t byte0, int messageClass, const std::uint8_t (&fabNum)[8],
                        const char (&tabNum)[7], const std::uint8_t* payload, int n);

class FrameDispatcher {
public:
    virtual ~FrameDispatcher() = default;
    // header: the 22 header bytes; payloadLength: header byte 20 minus 2 (may be negative);
    // payload: payload bytes then the two CRC bytes; only the first max(0,payloadLength)
    // bytes are payload. The buffers belong to the framer and are valid during the call.
    virtual void DispatchFrame(const std::uint8_t* header, int payloadLength, const std::uint8_t* payload,
                               int slot) = 0;
};

// The 100 per-slot receive framers. Each slot hunts for FF F7 followed by a header byte
// with bit 7 clear, collects the 22 header bytes, then header byte 20 further bytes
// (payload and CRC), and dispatches the frame when the CRC over header and payload
// checks. Bytes of successive datagrams of a slot continue the same frame.
//
// The window of the last three bytes is only looked at while hunting, so it is shifted
// there and worked out from the buffers when a frame ends; that keeps the bytes of a
// frame down to one store each.
class Framers : public StationBytes {
public:
    explicit Framers(FrameDispatcher* dispatcher = nullptr);

    void setDispatcher(FrameDispatcher* d) { dispatcher_ = d; }
    // Where each good frame is counted for its slot; none by default.
    void setLinks(LinkCounters* links) { links_ = links; }

    // One received byte of the slot's stream. Slots outside 0..99 are ignored.
    void FeedByte(int slot, std::uint8_t byte);
    // Every byte of one datagram, in order; the same machine as FeedByte, run on
    // whole runs of header and payload bytes at a time.
    void feed(int slot, const std::uint8_t* data, std::size_t length) override;
    // Back to hunting with an empty window.
    void reset(int slot);
    void resetAll();

    enum State : std::uint8_t { Hunting = 0, Header = 1, Payload = 2 };
    State state(int slot) const;

private:
    struct Slot {
        std::uint32_t window = 0;  // last three bytes, oldest in bits 16-23 (while hunting)
        std::uint8_t state = Hunting;
        int count = 0;     // bytes collected in the current state
        int expected = 0;  // header byte 20 of the frame being collected
        std::uint8_t header[kFrameHeaderSize] = {};
        std::uint8_t payload[256] = {};
    };

    static bool startsFrame(std::uint32_t window) { return (window & 0xFFFF80u) == 0xFFF700u; }
    static void headerComplete(Slot& s);
    void payloadComplete(Slot& s, int slot);

    std::array<Slot, kFramerSlots> slots_{};
    FrameDispatcher* dispatcher_ = nullptr;
    LinkCounters* links_ = nullptr;
};

inline void Framers::FeedByte(int slot, std::uint8_t byte)
{
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(kFramerSlots))
        return;
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    const int count = s.count;
    switch (s.state) {
    case Payload:
        s.payload[count] = byte;
        s.count = count + 1;
        // A length byte of 0 or 1 completes after one byte, hence "reaches or exceeds".
        if (count + 1 >= s.expected)
            payloadComplete(s, slot);
        return;
    case Header:
        s.header[count] = byte;
        s.count = count + 1;
        if (count + 1 == kFrameHeaderSize)
            headerComplete(s);
        return;
    default:
        s.window = ((s.window << 8) | byte) & 0xFFFFFFu;
        // FF F7 and then a header byte 0 with the direction bit clear: the server's own
        // frames (bit 7 set) never start one. That byte is header byte 0.
        if (startsFrame(s.window)) {
            s.header[0] = byte;
            s.count = 1;
            s.state = Header;
        }
        return;
    }
}

}  // namespace qel
