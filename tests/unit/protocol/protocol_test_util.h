#pragma once
// Helpers of the protocol tests: station frames as a station sends them, and a
// dispatcher that keeps what the framers hand it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"

namespace qel::test {

using Bytes = std::vector<std::uint8_t>;

// A frame from a station: FF F7, header with byte 0 = byte0 (bit 7 clear), payload, CRC.
inline Bytes stationFrame(int cls, const char* tabNum, const Bytes& payload, std::uint8_t byte0 = 0x01,
                          std::uint64_t fabNum = 0)
{
    char tab[7];
    setTabNumText(tab, tabNum);
    std::uint8_t fab[8];
    for (int i = 0; i < 8; ++i)
        fab[i] = static_cast<std::uint8_t>(fabNum >> (8 * i));
    std::uint8_t out[kFrameMaxSize];
    const std::size_t n = EncodeFrame(out, byte0, cls, fab, tab, payload.data(), static_cast<int>(payload.size()));
    // A station needs only the last two preamble bytes and no trailer.
    return Bytes(out + 2, out + n - 1);
}

// FF F7, then header and body exactly as given: for frames the encoder would refuse.
inline Bytes rawFrame(const Bytes& header, const Bytes& body)
{
    Bytes f(2 + header.size() + body.size());
    f[0] = 0xFF;
    f[1] = 0xF7;
    std::copy(header.begin(), header.end(), f.begin() + 2);
    std::copy(body.begin(), body.end(), f.begin() + 2 + static_cast<std::ptrdiff_t>(header.size()));
    return f;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Dispatched {
    Bytes header;
    int payloadLength;
    Bytes payload;  // the first max(0, payloadLength) bytes
    int slot;
};

class RecordingDispatcher final : public FrameDispatcher {
public:
    std::vector<Dispatched> frames;
    void DispatchFrame(const std::uint8_t* header, int payloadLength, const std::uint8_t* payload, int slot) override
    {
        const int n = payloadLength > 0 ? payloadLength : 0;
        frames.push_back({Bytes(header, header + kFrameHeaderSize), payloadLength, Bytes(payload, payload + n), slot});
    }
};

inline std::string hex(const std::uint8_t* p, std::size_t n)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}

}  // namespace qel::test
