/*
 * Builds outgoing station frames and reassembles incoming ones. EncodeFrame writes four start
 * bytes, the header, the payload, the CRC low byte first, and a closing 0xFF. Framers keeps a
 * separate state machine for each slot. feed hunts for a frame start in a rolling three-byte
 * window, collects the header and takes the length from header byte 20. It then collects that many
 * bytes and checks the CRC over header and payload before passing the frame to the dispatcher.
 * Input may arrive in chunks of any size, because each slot keeps its window, state and count
 * between calls.
 */
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstring>

#include "common/link_counters.h"
#include "protocol/crc16.h"
#include "protocol/crc16_sliced.h"

namespace qel {

std::size_t EncodeFrame(std::uint8_t* out, std::uint8_t byte0, int messageClass, const std::uint8_t (&fabNum)[8],
                        const char (&tabNum)[7], const std::uint8_t* payload, int n)
{
    // Returns 0 and writes nothing for a length out of range or a missing payload; an empty
    // payload needs no pointer.
    if (n < 0 || n > kFrameMaxPayload || (n > 0 && payload == nullptr))
        return 0;

    out[0] = 0xFF;
    out[1] = 0xFF;
    out[2] = 0xFF;
    out[3] = 0xF7;
    std::uint8_t* h = out + 4;
    h[0] = byte0;
    h[1] = static_cast<std::uint8_t>(messageClass);
    std::memcpy(h + 2, fabNum, 8);
    // The first two TabNum bytes always go out; each further one only while the text
    // has not ended, so a short TabNum is padded with zeros whatever follows its NUL.
    h[10] = static_cast<std::uint8_t>(tabNum[0]);
    h[11] = static_cast<std::uint8_t>(tabNum[1]);
    for (int i = 12; i < 16; ++i)
        h[i] = h[i - 1] != 0 ? static_cast<std::uint8_t>(tabNum[i - 10]) : 0;
    h[16] = h[17] = h[18] = h[19] = 0;
    // The length byte counts the payload plus its two CRC bytes: n of 10 gives 12, and the
    // receiver collects those 12 bytes as its payload and dispatches 10.
    h[20] = static_cast<std::uint8_t>(n + 2);
    h[21] = 0;
    if (n > 0)
        std::memcpy(h + kFrameHeaderSize, payload, static_cast<std::size_t>(n));

    const std::size_t body = kFrameHeaderSize + static_cast<std::size_t>(n);
    // The CRC covers header and payload but not the four start bytes.
    const std::uint16_t crc = crc16(h, body);
    std::uint8_t* t = h + body;
    t[0] = static_cast<std::uint8_t>(crc & 0xFF);
    t[1] = static_cast<std::uint8_t>(crc >> 8);
    t[2] = 0xFF;
    return static_cast<std::size_t>(n) + kFrameOverhead;
}

// ---------------------------------------------------------------------------
// Receive framers

Framers::Framers(FrameDispatcher* dispatcher) : dispatcher_(dispatcher) {}

void Framers::reset(int slot)
{
    if (slot < 0 || slot >= kFramerSlots)
        return;
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s.window = 0;
    s.state = Hunting;
    s.count = 0;
    s.expected = 0;
}

void Framers::resetAll()
{
    for (int i = 0; i < kFramerSlots; ++i)
        reset(i);
}

Framers::State Framers::state(int slot) const
{
    if (slot < 0 || slot >= kFramerSlots)
        return Hunting;
    return static_cast<State>(slots_[static_cast<std::size_t>(slot)].state);
}

void Framers::headerComplete(Slot& s)
{
    s.expected = s.header[20];
    s.count = 0;
    if (s.expected > kFrameMaxLength) {
        // Too long for a station frame: drop it and hunt again from its last bytes.
        s.expected = 0;
        s.state = Hunting;
        // Only header bytes 19 to 21 are kept as hunting context, so a frame start earlier in the
        // dropped header is not found again.
        s.window = (static_cast<std::uint32_t>(s.header[19]) << 16) | (static_cast<std::uint32_t>(s.header[20]) << 8) |
                   s.header[21];
    } else {
        s.state = Payload;
    }
}

void Framers::payloadComplete(Slot& s, int slot)
{
    const int count = s.count;
    // The last three bytes seen: the tail of the payload, reaching back into the header
    // when the frame was shorter.
    std::uint32_t window = 0;
    // With count 1 the window becomes header[size-2], header[size-1] and payload[0]: the hunt
    // resumes from the frame's last three bytes, so a new start that overlaps them is still seen.
    for (int k = count - 3; k < count; ++k) {
        const std::uint8_t b = k >= 0 ? s.payload[k] : s.header[kFrameHeaderSize + k];
        window = (window << 8) | b;
    }
    s.window = window & 0xFFFFFFu;
    s.state = Hunting;
    s.count = 0;

    // The two CRC bytes are part of the collected payload, so a good frame checks to 0.
    const std::uint16_t crc =
        crc16Sliced(crc16Sliced(0xFFFF, s.header, kFrameHeaderSize), s.payload, static_cast<std::size_t>(count));
    // A frame with a bad CRC is dropped without being counted for the link.
    if (crc != 0)
        return;
    if (links_)
        links_->frameReceived(slot);
    if (dispatcher_)
        dispatcher_->DispatchFrame(s.header, s.expected - 2, s.payload, slot);
}

void Framers::feed(int slot, const std::uint8_t* data, std::size_t length)
{
    if (slot < 0 || slot >= kFramerSlots || data == nullptr)
        return;
    Slot& s = slots_[static_cast<std::size_t>(slot)];

    std::size_t i = 0;
    while (i < length) {
        if (s.state == Hunting) {
            // The window is kept in a local for the tight loop and stored back when the chunk ends
            // or a start is found.
            std::uint32_t window = s.window;
            while (i < length) {
                const std::uint8_t byte = data[i++];
                window = ((window << 8) | byte) & 0xFFFFFFu;
                if (startsFrame(window)) {
                    // The byte that completes the start becomes header byte 0.
                    s.header[0] = byte;
                    s.count = 1;
                    s.state = Header;
                    break;
                }
            }
            s.window = window;
        } else if (s.state == Header) {
            const std::size_t take = std::min(static_cast<std::size_t>(kFrameHeaderSize - s.count), length - i);
            std::memcpy(s.header + s.count, data + i, take);
            i += take;
            s.count += static_cast<int>(take);
            if (s.count == kFrameHeaderSize)
                headerComplete(s);
        } else {
            // At least one byte: a length byte of 0 or 1 still takes one.
            const std::size_t want = static_cast<std::size_t>(std::max(s.expected - s.count, 1));
            const std::size_t take = std::min(want, length - i);
            std::memcpy(s.payload + s.count, data + i, take);
            i += take;
            s.count += static_cast<int>(take);
            if (s.count >= s.expected)
                payloadComplete(s, slot);
        }
    }
}

}  // namespace qel
