#include "protocol/frame_codec.h"

#include <cstring>

#include "protocol/crc16.h"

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

std::size_t EncodeFrame(std::uint8_t* out, std::uint8_t byte0, int messageClass,
                        const std::uint8_t (&fabNum)[8], const char (&tabNum)[7],
                        const std::uint8_t* payload, int n)
{
    if (n < 0 || n > kFrameMaxPayload)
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
    h[20] = static_cast<std::uint8_t>(n + 2);
    h[21] = 0;
    if (n > 0)
        std::memcpy(h + kFrameHeaderSize, payload, static_cast<std::size_t>(n));

    const std::size_t body = kFrameHeaderSize + static_cast<std::size_t>(n);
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

void Framers::feed(int slot, const std::uint8_t* data, std::size_t length)
{
    if (slot < 0 || slot >= kFramerSlots || data == nullptr)
        return;
    Slot& s = slots_[static_cast<std::size_t>(slot)];

    // The slot's state lives in locals while the bytes run through; the buffer stores
    // would otherwise make the compiler reload it after every byte.
    std::uint32_t window = s.window;
    int state = s.state;
    int count = s.count;
    int expected = s.expected;

    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = data[i];
        window = ((window << 8) | byte) & 0xFFFFFFu;

        if (state == Hunting) {
            count = 0;
            // FF F7 and then a header byte 0 with the direction bit clear: the
            // server's own frames (bit 7 set) never start one.
            if ((window & 0xFFFF80u) != 0xFFF700u)
                continue;
            state = Header;
        } else if (state == Payload) {
            s.payload[count++] = byte;
            if (count < expected)
                continue;
            // A length byte of 0 or 1 completes after one byte, hence "reaches or exceeds".
            state = Hunting;
            const std::uint16_t crc = crc16Update(crc16(s.header, kFrameHeaderSize), s.payload,
                                                  static_cast<std::size_t>(count));
            count = 0;
            if (crc == 0 && dispatcher_) {
                s.window = window;
                s.state = static_cast<std::uint8_t>(state);
                s.count = count;
                s.expected = expected;
                dispatcher_->DispatchFrame(s.header, expected - 2, s.payload, slot);
                // The dispatcher may have reset the slot.
                window = s.window;
                state = s.state;
                count = s.count;
                expected = s.expected;
            }
            continue;
        }

        // Header: the byte that completed the sync is header byte 0.
        s.header[count++] = byte;
        if (count < kFrameHeaderSize)
            continue;
        expected = s.header[20];
        count = 0;
        if (expected > kFrameMaxLength) {
            expected = 0;
            state = Hunting;
        } else {
            state = Payload;
        }
    }

    s.window = window;
    s.state = static_cast<std::uint8_t>(state);
    s.count = count;
    s.expected = expected;
}

} // namespace qel
