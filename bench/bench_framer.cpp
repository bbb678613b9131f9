// Receive framers under a stream of good station frames: time per received byte and
// frames per second through FeedByte (the CRC pass at the end of each frame included),
// the same through feed() a datagram at a time, and the CRC alone over the same bytes.
// "time/byte" and "frames/s" are the figures to read.
// Allocations made while the stream runs are counted and reported per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/crc16_sliced.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_writer.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace qel;

class CountingDispatcher final : public FrameDispatcher {
public:
    long frames = 0;
    long payloadBytes = 0;
    void DispatchFrame(const std::uint8_t*, int payloadLength, const std::uint8_t*, int) override
    {
        ++frames;
        payloadBytes += payloadLength;
    }
};

struct Stream {
    std::vector<std::uint8_t> bytes;      // every frame back to back, as received
    std::vector<std::size_t> frameStart;  // offset of each frame's FF F7
    std::vector<std::size_t> frameSize;
    int frames = 0;
};

// A status answer as a station sends it: code 0x92, declared length 43, mode word,
// readings, state, NSP1/NSP2, event code, four further words, UPW, UZR, U5V, GR, age,
// PARM1/PARM2.
std::vector<std::uint8_t> statusPayload(int i)
{
    std::vector<std::uint8_t> p(43, 0);
    auto word = [&](int at, int v) {
        p[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
        p[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    p[0] = 0x92;
    p[2] = 43;
    word(3, i);
    word(5, 0x0011);
    word(7, 4120 + i % 7);
    word(9, 350);
    word(11, 0x0102);
    word(13, 3);
    word(15, 0);
    word(17, 0x3404);
    word(19, 1);
    word(21, 2);
    word(23, 3);
    word(25, 4);
    word(29, 4150);
    word(31, 4100);
    word(33, 5010);
    word(35, -12);
    word(37, 30000);
    word(39, 17);
    word(41, 65535);
    return p;
}

// Station frames (FF F7, header, payload, CRC) of the given payload size, with rotating
// TabNums, about 64 KiB in all so the stream stays in the caches like a burst of answers.
Stream makeStream(int payloadSize)
{
    Stream s;
    const std::uint8_t fab[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    std::uint8_t out[kFrameMaxSize];
    for (int i = 0; s.bytes.size() < 64 * 1024; ++i) {
        std::vector<std::uint8_t> payload =
            payloadSize == 43 ? statusPayload(i) : std::vector<std::uint8_t>(static_cast<std::size_t>(payloadSize));
        if (payloadSize != 43)
            for (std::size_t k = 0; k < payload.size(); ++k)
                payload[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(i));
        char tab[7];
        setTabNumText(tab, std::to_string(100000 + i % 6000).c_str());
        const std::size_t n = EncodeFrame(out, 0x01, 0xC1, fab, tab, payload.data(), payloadSize);
        // A station needs only FF F7 in front and no trailer.
        s.frameStart.push_back(s.bytes.size());
        s.frameSize.push_back(n - 3);
        s.bytes.insert(s.bytes.end(), out + 2, out + n - 1);
        ++s.frames;
    }
    return s;
}

void report(benchmark::State& state, const Stream& s, long allocations)
{
    const auto bytes = static_cast<double>(s.bytes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(s.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.frames);
    state.counters["time/byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["frames/s"] = benchmark::Counter(s.frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frame_bytes"] = bytes / s.frames;
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * s.frames);
}

// Status-sized frames: declared length 43, header byte 20 = 45. Largest: byte 20 = 200.
constexpr int kStatus = 43;
constexpr int kLargest = 198;

void BM_FeedByte(benchmark::State& state)
{
    const Stream s = makeStream(static_cast<int>(state.range(0)));
    CountingDispatcher counter;
    auto framers = std::make_unique<Framers>(&counter);
    const std::uint8_t* data = s.bytes.data();
    const std::size_t n = s.bytes.size();
    const long before = g_allocations.load();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            framers->FeedByte(7, data[i]);
    }
    const long allocations = g_allocations.load() - before;
    if (counter.frames != static_cast<long>(state.iterations()) * s.frames)
        state.SkipWithError("framer lost frames");
    report(state, s, allocations);
}

void BM_FeedDatagram(benchmark::State& state)
{
    const Stream s = makeStream(static_cast<int>(state.range(0)));
    CountingDispatcher counter;
    auto framers = std::make_unique<Framers>(&counter);
    const long before = g_allocations.load();
    for (auto _ : state) {
        for (int f = 0; f < s.frames; ++f)
            framers->feed(f % kFramerSlots, s.bytes.data() + s.frameStart[static_cast<std::size_t>(f)],
                          s.frameSize[static_cast<std::size_t>(f)]);
    }
    const long allocations = g_allocations.load() - before;
    if (counter.frames != static_cast<long>(state.iterations()) * s.frames)
        state.SkipWithError("framer lost frames");
    report(state, s, allocations);
}

// The CRC check alone, over header + payload + CRC of every frame of the same stream:
// the byte-at-a-time table form, and the eight-bytes-at-a-time form the framers use.
template <std::uint16_t (*Crc)(std::uint16_t, const std::uint8_t*, std::size_t)>
void BM_CrcOnly(benchmark::State& state)
{
    const Stream s = makeStream(static_cast<int>(state.range(0)));
    const long before = g_allocations.load();
    long good = 0;
    for (auto _ : state) {
        for (int f = 0; f < s.frames; ++f) {
            const std::uint8_t* frame = s.bytes.data() + s.frameStart[static_cast<std::size_t>(f)];
            good += Crc(0xFFFF, frame + 2, s.frameSize[static_cast<std::size_t>(f)] - 2) == 0;
        }
    }
    benchmark::DoNotOptimize(good);
    if (good != static_cast<long>(state.iterations()) * s.frames)
        state.SkipWithError("CRC did not check");
    report(state, s, g_allocations.load() - before);
}

}  // namespace

BENCHMARK(BM_FeedByte)->Arg(kStatus)->Arg(kLargest)->ArgName("payload");
BENCHMARK(BM_FeedDatagram)->Arg(kStatus)->Arg(kLargest)->ArgName("payload");
BENCHMARK(BM_CrcOnly<crc16Update>)->Name("BM_CrcTable")->Arg(kStatus)->Arg(kLargest)->ArgName("payload");
BENCHMARK(BM_CrcOnly<crc16Sliced>)->Name("BM_CrcSliced")->Arg(kStatus)->Arg(kLargest)->ArgName("payload");
