#pragma once
// A station frame's payload as the decoders read it: nothing past the received bytes is
// ever looked at, and a word the declared length (payload byte 2) does not reach reads as
// 0, or as "none" for a parameter word.
#include <algorithm>
#include <cstdint>

#include "protocol/frame_codec.h"

namespace qel {

// The received payload: bytes the frame did not carry read as 0, whatever the declared
// length asks for.
class Payload {
public:
    Payload(const std::uint8_t* data, int length) : data_(data), length_(std::clamp(length, 0, kFrameMaxPayload)) {}

    int byte(int k) const { return k < length_ ? data_[k] : 0; }
    int word(int k) const { return byte(k) | byte(k + 1) << 8; }  // unsigned 16-bit, little-endian
    // count bytes from offset on; missing ones as 0.
    void copy(int offset, int count, std::uint8_t* out) const
    {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(byte(offset + i));
    }

private:
    const std::uint8_t* data_;
    int length_;
};

// The payload words as the declared length L (payload byte 2) makes them available: a
// word that L does not reach reads as 0, a parameter word as "none" (-1). A parameter
// word above 65530 means "none" as well.
class DeclaredWords {
public:
    explicit DeclaredWords(const Payload& p) : p_(p), declared_(p.byte(2)) {}

    int word(int k) const { return reaches(k) ? p_.word(k) : 0; }
    int parameter(int k) const
    {
        if (!reaches(k))
            return -1;
        const int v = p_.word(k);
        return v > 65530 ? -1 : v;
    }

private:
    bool reaches(int k) const
    {
        if (k <= 5)
            return true;  // words 3 and 5
        if (k <= 17)
            return declared_ > 7;
        if (k <= 19)
            return declared_ > 19;
        if (k <= 21)
            return declared_ > 21;
        if (k <= 37)
            return declared_ > 23;  // words 23 to 37
        return declared_ > 39;      // words 39 and 41
    }

    const Payload& p_;
    int declared_;
};

}  // namespace qel
