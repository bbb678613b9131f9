/*
 * Drives Framers, which keeps one byte-stream machine per slot and hands each complete station
 * frame to its dispatcher with header, payload, payload length and slot. A frame starts after FF
 * F7 and a byte with bit 7 clear; that byte becomes header byte 0. Twenty-two header bytes follow,
 * and byte 20 counts the payload plus two CRC bytes. Counts above 200 are dropped at the end of
 * the header, and a frame whose CRC over header and body is not 0 is dropped silently. Feeding by
 * datagram or by byte must give the same frames; the last test checks both against PlainFramer on
 * random streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/frame_codec.h"
#include "protocol_test_util.h"

using namespace qel;
using namespace qel::test;

namespace {

const Bytes kStatusPayload{0x92, 0x00, 0x0B, 0x34, 0x12, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};

class FramersTest : public ::testing::Test {
protected:
    RecordingDispatcher dispatcher;
    std::unique_ptr<Framers> framers = std::make_unique<Framers>(&dispatcher);

    void feed(int slot, const Bytes& b) { framers->feed(slot, b.data(), b.size()); }
    void feedByteByByte(int slot, const Bytes& b)
    {
        for (std::uint8_t x : b)
            framers->FeedByte(slot, x);
    }
};

// A header with the given length byte; reserved bytes 18 and 19 are chosen so that the
// CRC over the header and the one byte `tail` is 0 (a frame of length 0 or 1 that checks).
Bytes headerCheckingWith(int lengthByte, std::uint8_t tail)
{
    Bytes h(22, 0);
    h[0] = 0x01;
    h[1] = 0xC1;
    h[10] = '0';
    h[11] = '0';
    h[12] = '7';
    h[20] = static_cast<std::uint8_t>(lengthByte);
    // Tries all 65536 values of bytes 18 and 19 until the CRC over the 22 header bytes and the
    // tail is 0. Byte 0 is 0x01, which has bit 7 clear, so the frame counts as a station frame.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            h[18] = static_cast<std::uint8_t>(a);
            h[19] = static_cast<std::uint8_t>(b);
            if (crc16Update(crc16(h.data(), h.size()), &tail, 1) == 0)
                return h;
        }
    ADD_FAILURE() << "no reserved bytes make the CRC check";
    return h;
}

}  // namespace

TEST_F(FramersTest, StationFrameIsDispatchedWithHeaderPayloadLengthAndSlot)
{
    const Bytes frame = stationFrame(0xC1, "001aaa", kStatusPayload, 0x01, 0x0807060504030201ull);
    feed(12, frame);

    ASSERT_EQ(dispatcher.frames.size(), 1u);
    const Dispatched& d = dispatcher.frames[0];
    // Byte 20 is 0x0D, 11 payload bytes + 2 CRC bytes. The fabNum argument lands in bytes 2-9
    // lowest byte first.
    EXPECT_EQ(hex(d.header), "01 C1 01 02 03 04 05 06 07 08 30 30 31 61 61 61 00 00 00 00 0D 00");
    EXPECT_EQ(d.payloadLength, 11);
    EXPECT_EQ(d.payload, kStatusPayload);
    EXPECT_EQ(d.slot, 12);
    // After a frame, the slot goes back to hunting.
    EXPECT_EQ(framers->state(12), Framers::Hunting);
}

TEST_F(FramersTest, FrameSplitOverTwoDatagramsIsDispatchedOnceAfterTheSecond)
{
    const Bytes frame = stationFrame(0xC1, "001aaa", kStatusPayload);
    // The frame is 2 + 22 + 11 + 2 = 37 bytes. The cuts fall inside the preamble (1), right after
    // it (2), after header byte 0 (3), inside and right after the header (10, 24), inside the
    // payload (25, 30) and just before the last CRC byte (36).
    for (std::size_t cut : {1u, 2u, 3u, 10u, 24u, 25u, 30u, 36u}) {
        SCOPED_TRACE(cut);
        dispatcher.frames.clear();
        framers->feed(4, frame.data(), cut);
        EXPECT_TRUE(dispatcher.frames.empty());
        framers->feed(4, frame.data() + cut, frame.size() - cut);
        ASSERT_EQ(dispatcher.frames.size(), 1u);
        EXPECT_EQ(dispatcher.frames[0].payload, kStatusPayload);
    }
}

TEST_F(FramersTest, TwoFramesInOneDatagramAreDispatchedInOrder)
{
    const Bytes first = stationFrame(0xC1, "000001", {0x92, 0x00, 0x05, 0x01, 0x00});
    const Bytes second = stationFrame(0x79, "000002", {0x93, 0x00, 0x07, 0x02, 0x00, 0x03, 0x00});
    feed(0, first + second);

    ASSERT_EQ(dispatcher.frames.size(), 2u);
    EXPECT_EQ(dispatcher.frames[0].header[1], 0xC1);
    // Header byte 15 is the last tabNum character, which tells the two frames apart.
    EXPECT_EQ(dispatcher.frames[0].header[15], '1');
    EXPECT_EQ(dispatcher.frames[1].header[1], 0x79);
    EXPECT_EQ(dispatcher.frames[1].header[15], '2');
    EXPECT_EQ(dispatcher.frames[1].payloadLength, 7);
}

TEST_F(FramersTest, GarbageBeforeThePreambleIsSkipped)
{
    // Stray FF, F7 and a lone "FF F7" followed by a server-direction byte included.
    const Bytes garbage{0x00, 0xF7, 0xFF, 0x12, 0xFF, 0xFF, 0xF7, 0x80, 0x33, 0xF7, 0xFF};
    // The garbage ends on a lone FF ahead of the frame's own FF F7, so the preamble has to be
    // found across that stray byte.
    feed(1, garbage + stationFrame(0xC1, "001aaa", kStatusPayload));

    ASSERT_EQ(dispatcher.frames.size(), 1u);
    EXPECT_EQ(dispatcher.frames[0].payload, kStatusPayload);
}

TEST_F(FramersTest, ServerDirectionByteDoesNotStartAFrame)
{
    // The server's own frame (FF FF FF F7 81 ...) echoed back is not taken for a station's.
    Bytes serverFrame = stationFrame(0xC1, "001aaa", kStatusPayload, 0x81);
    feed(2, serverFrame);
    EXPECT_TRUE(dispatcher.frames.empty());
    // A frame that never started leaves the slot hunting.
    EXPECT_EQ(framers->state(2), Framers::Hunting);

    Bytes header80 = stationFrame(0xC1, "001aaa", kStatusPayload, 0x80);
    feed(2, header80);
    EXPECT_TRUE(dispatcher.frames.empty());

    // Bit 7 alone decides: the other bits of byte 0 are not read.
    feed(2, stationFrame(0xC1, "001aaa", kStatusPayload, 0x7F));
    ASSERT_EQ(dispatcher.frames.size(), 1u);
    EXPECT_EQ(dispatcher.frames[0].header[0], 0x7F);
}

TEST_F(FramersTest, LengthAbove200IsDroppedAndTheNextFrameIsFound)
{
    Bytes header(22, 0);
    header[0] = 0x01;
    header[1] = 0xC1;
    // 201 is one past the largest length, so the header is dropped once it is complete, and the
    // ten 0x55 bytes are then read as garbage.
    header[20] = 201;
    const Bytes oversized = rawFrame(header, Bytes(10, 0x55));
    feed(3, oversized);
    EXPECT_EQ(framers->state(3), Framers::Hunting);

    feed(3, stationFrame(0xC1, "001aaa", kStatusPayload));
    ASSERT_EQ(dispatcher.frames.size(), 1u);
    EXPECT_EQ(dispatcher.frames[0].payload, kStatusPayload);
}

TEST_F(FramersTest, LargestLegalFrameWithLength200IsDispatched)
{
    Bytes payload(198);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes frame = stationFrame(0x79, "123aaa", payload);
    // Length byte 200 is the largest accepted: 198 payload bytes plus 2 CRC bytes.
    ASSERT_EQ(frame.size(), 2u + 22u + 198u + 2u);
    EXPECT_EQ(frame[2 + 20], 200);
    feed(9, frame);

    ASSERT_EQ(dispatcher.frames.size(), 1u);
    EXPECT_EQ(dispatcher.frames[0].payloadLength, 198);
    EXPECT_EQ(dispatcher.frames[0].payload, payload);
}

TEST_F(FramersTest, LengthTwoCarriesOnlyTheCrcAndDispatchesPayloadLengthZero)
{
    feed(5, stationFrame(0xC1, "001aaa", {}));
    ASSERT_EQ(dispatcher.frames.size(), 1u);
    EXPECT_EQ(dispatcher.frames[0].payloadLength, 0);
    // Length 2 is the two CRC bytes alone.
    EXPECT_EQ(dispatcher.frames[0].header[20], 2);
}

TEST_F(FramersTest, LengthZeroOrOneCompletesAfterOneByteWithNegativePayloadLength)
{
    for (int lengthByte : {0, 1}) {
        SCOPED_TRACE(lengthByte);
        dispatcher.frames.clear();
        // For length 0 or 1 the machine still reads one byte before checking, so the tail 0x5A is
        // the whole body and payloadLength comes out as -2 or -1.
        const Bytes frame = rawFrame(headerCheckingWith(lengthByte, 0x5A), {0x5A});
        feed(6, frame);
        EXPECT_EQ(framers->state(6), Framers::Hunting);
        ASSERT_EQ(dispatcher.frames.size(), 1u);
        EXPECT_EQ(dispatcher.frames[0].payloadLength, lengthByte - 2);

        // Only one byte belonged to it: a frame right behind is found.
        feed(6, stationFrame(0xC1, "001aaa", kStatusPayload));
        ASSERT_EQ(dispatcher.frames.size(), 2u);
        EXPECT_EQ(dispatcher.frames[1].payload, kStatusPayload);
    }
}

TEST_F(FramersTest, BadCrcIsDroppedSilentlyAndTheNextFrameIsFound)
{
    // The flips hit header byte 1, header byte 21, the first and the last of the 11 payload bytes,
    // and the second CRC byte. Each one must fail the CRC.
    for (std::size_t flip : {2u + 1u, 2u + 21u, 2u + 22u, 2u + 22u + 10u, 2u + 22u + 12u}) {
        SCOPED_TRACE(flip);
        dispatcher.frames.clear();
        Bytes bad = stationFrame(0xC1, "001aaa", kStatusPayload);
        bad[flip] ^= 0x01;
        feed(7, bad);
        // The tab text ending in 'b' proves that the dispatched frame is the second one.
        feed(7, stationFrame(0xC1, "001aab", kStatusPayload));
        ASSERT_EQ(dispatcher.frames.size(), 1u);
        EXPECT_EQ(dispatcher.frames[0].header[15], 'b');
    }
}

TEST_F(FramersTest, FramerOfOneSlotNeverDisturbsAnother)
{
    const Bytes a = stationFrame(0xC1, "aaaaaa", kStatusPayload);
    const Bytes b = stationFrame(0x7A, "bbbbbb", {0x01, 0x00, 0x07, 0x05, 0x00, 0x06, 0x00});
    // Half a frame and garbage left in slot 0 must not touch slot 99 and the reverse.
    feed(0, Bytes{0xFF, 0xF7, 0x01, 0xC1, 0x00});
    feed(99, Bytes{0x00, 0xFF});
    // The two frames are fed to slots 50 and 51 one byte at a time, interleaved.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            framers->FeedByte(50, a[i]);
        if (i < b.size())
            framers->FeedByte(51, b[i]);
    }
    // The shorter frame of slot 51 completes first.
    ASSERT_EQ(dispatcher.frames.size(), 2u);
    EXPECT_EQ(dispatcher.frames[0].slot, 51);
    EXPECT_EQ(dispatcher.frames[0].header[10], 'b');
    EXPECT_EQ(dispatcher.frames[0].payloadLength, 7);
    EXPECT_EQ(dispatcher.frames[1].slot, 50);
    EXPECT_EQ(dispatcher.frames[1].header[10], 'a');
    EXPECT_EQ(dispatcher.frames[1].payload, kStatusPayload);
    // Slot 0 is still inside the header after its three header bytes; slot 99 never saw a
    // preamble.
    EXPECT_EQ(framers->state(0), Framers::Header);
    EXPECT_EQ(framers->state(99), Framers::Hunting);
}

TEST_F(FramersTest, ByteByByteFeedingEqualsWholeDatagrams)
{
    // The FF F7 90 in the middle fails on bit 7 and the last frame is empty, so each slot
    // dispatches three frames.
    const Bytes stream = Bytes{0x11, 0xFF} + stationFrame(0xC1, "000001", kStatusPayload) + Bytes{0xFF, 0xF7, 0x90} +
                         stationFrame(0x79, "000002", {0x9E, 0, 5, 1, 2}) + stationFrame(0xC1, "000003", {});
    feed(20, stream);
    feedByteByByte(21, stream);
    ASSERT_EQ(dispatcher.frames.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dispatcher.frames[i].header, dispatcher.frames[i + 3].header);
        EXPECT_EQ(dispatcher.frames[i].payload, dispatcher.frames[i + 3].payload);
    }
}

TEST_F(FramersTest, ResetReturnsASlotToHunting)
{
    const Bytes frame = stationFrame(0xC1, "001aaa", kStatusPayload);
    // 20 bytes stop inside the header: 2 preamble bytes plus 18 header bytes.
    framers->feed(8, frame.data(), 20);
    EXPECT_EQ(framers->state(8), Framers::Header);
    // reset drops the partial header, so the next full frame is found from its own preamble.
    framers->reset(8);
    EXPECT_EQ(framers->state(8), Framers::Hunting);
    feed(8, frame);
    EXPECT_EQ(dispatcher.frames.size(), 1u);
}

TEST_F(FramersTest, SlotsOutsideTheTableAndNoDispatcherAreHarmless)
{
    const Bytes frame = stationFrame(0xC1, "001aaa", kStatusPayload);
    // Slots -1, 100 and 1000 dispatch nothing.
    feed(-1, frame);
    feed(100, frame);
    framers->FeedByte(1000, 0xFF);
    EXPECT_TRUE(dispatcher.frames.empty());

    // A Framers built without a dispatcher still runs its machine to the end of the frame and back
    // to hunting.
    Framers silent;
    silent.feed(0, frame.data(), frame.size());
    EXPECT_EQ(silent.state(0), Framers::Hunting);
}

namespace {

// The framer's machine written out plainly, one byte at a time with the window shifted
// on every byte, to check the framers' faster bookkeeping against.
class PlainFramer {
public:
    std::vector<Dispatched> frames;

    void feedByte(int slot, std::uint8_t byte)
    {
        // The window shifts in every state, so when a frame ends, the next preamble can be matched
        // using bytes that were read as that frame's tail.
        window_[0] = window_[1];
        window_[1] = window_[2];
        window_[2] = byte;
        // State 0 hunts, state 1 fills the header, and state 2 reads header[20] bytes of payload
        // and CRC. The byte that completes the preamble falls through and becomes header byte 0.
        if (state_ == 0) {
            count_ = 0;
            if (!(window_[0] == 0xFF && window_[1] == 0xF7 && (window_[2] & 0x80) == 0))
                return;
            state_ = 1;
        } else if (state_ == 2) {
            payload_[count_++] = byte;
            // With expected_ at 0 or 1 this ends after one byte, since count_ is already 1.
            if (count_ >= expected_) {
                state_ = 0;
                std::uint16_t crc = crc16(header_, 22);
                crc = crc16Update(crc, payload_, static_cast<std::size_t>(count_));
                if (crc == 0) {
                    // payloadLength is expected_ - 2 even when that is negative, but the copied
                    // payload is clamped to 0 bytes.
                    const int n = expected_ - 2 > 0 ? expected_ - 2 : 0;
                    frames.push_back(
                        {Bytes(header_, header_ + 22), expected_ - 2, Bytes(payload_, payload_ + n), slot});
                }
                count_ = 0;
            }
            return;
        }
        header_[count_++] = byte;
        if (count_ == 22) {
            expected_ = header_[20];
            count_ = 0;
            // Above 200 the header is dropped without reading any body bytes.
            if (expected_ > 200) {
                expected_ = 0;
                state_ = 0;
            } else {
                state_ = 2;
            }
        }
    }

private:
    std::uint8_t window_[3] = {};
    int state_ = 0, count_ = 0, expected_ = 0;
    std::uint8_t header_[22] = {};
    // 256 bytes hold any body of up to 200.
    std::uint8_t payload_[256] = {};
};

// The slot is not compared, since the byte-by-byte run uses slot 31 while the reference records
// 30.
bool sameFrames(const std::vector<Dispatched>& a, const std::vector<Dispatched>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].header != b[i].header || a[i].payloadLength != b[i].payloadLength || a[i].payload != b[i].payload)
            return false;
    return true;
}

}  // namespace

TEST_F(FramersTest, AnyStreamCutAnywhereGivesTheFramesOfThePlainMachine)
{
    // Streams of good, damaged, empty, short-length and oversized frames among garbage
    // rich in FF and F7, cut into datagrams at random places.
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run builds the same streams. The low 8
    // bits, which cycle quickly, are shifted away.
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        for (int piece = 0; piece < 12; ++piece) {
            switch (rnd(6)) {
            case 0: {
                Bytes junk(rnd(8));
                for (auto& b : junk)
                    b = rnd(3) == 0 ? 0xFF : rnd(2) ? 0xF7 : static_cast<std::uint8_t>(rnd(256));
                stream = stream + junk;
                break;
            }
            case 1:
            case 2: {
                Bytes payload(rnd(60));
                for (auto& b : payload)
                    b = static_cast<std::uint8_t>(rnd(256));
                // A direction byte below 128 keeps bit 7 clear. In one frame of four, a byte after
                // the preamble is XORed with 1..255, which breaks the CRC or the length.
                Bytes f = stationFrame(0xC1, "001aaa", payload, static_cast<std::uint8_t>(rnd(128)));
                if (rnd(4) == 0)
                    f[2 + rnd(static_cast<std::uint32_t>(f.size() - 2))] ^= static_cast<std::uint8_t>(1 + rnd(255));
                stream = stream + f;
                break;
            }
            case 3:
                // A frame of length 0 or 1 that checks, with its single body byte.
                stream = stream + rawFrame(headerCheckingWith(static_cast<int>(rnd(2)), 0x5A), {0x5A});
                break;
            case 4: {
                Bytes header(22, static_cast<std::uint8_t>(rnd(256)));
                header[0] = 0x02;
                // Length bytes from 201 to 255, all oversized.
                header[20] = static_cast<std::uint8_t>(201 + rnd(55));
                stream = stream + rawFrame(header, {});
                break;
            }
            default:
                // The tail of a frame cut short: it swallows what follows.
                Bytes f = stationFrame(0x79, "123456", Bytes(rnd(20), 0xF7));
                // Keeps between 1 byte and the whole frame, so an unfinished body swallows the
                // start of the next piece.
                f.resize(f.size() - rnd(static_cast<std::uint32_t>(f.size())));
                stream = stream + f;
                break;
            }
        }

        PlainFramer plain;
        for (std::uint8_t b : stream)
            plain.feedByte(30, b);

        dispatcher.frames.clear();
        // Both slots are reset, since the previous round may have left them in the middle of a
        // frame.
        framers->reset(30);
        framers->reset(31);
        for (std::size_t at = 0; at < stream.size();) {
            // Datagrams of 1 to 40 bytes, the last one cut to what remains.
            const std::size_t n = std::min<std::size_t>(1 + rnd(40), stream.size() - at);
            framers->feed(30, stream.data() + at, n);
            at += n;
        }
        const auto inDatagrams = dispatcher.frames;
        dispatcher.frames.clear();
        feedByteByByte(31, stream);

        ASSERT_TRUE(sameFrames(inDatagrams, plain.frames)) << "round " << round;
        ASSERT_TRUE(sameFrames(dispatcher.frames, plain.frames)) << "round " << round;
        // Both ways of feeding must also end in the same state.
        EXPECT_EQ(framers->state(30), framers->state(31));
    }
}
