/*
 * Reads the frames the server sends and writes the station's frames and their payloads.
 * parseServerDatagram scans a datagram for the 0xFF 0xF7 preamble, checks the length in header
 * byte 20 and the CRC, and fills ServerFrame views that point into the datagram. The two frame
 * builders share writeHeader and appendCrc; the server builder adds two more 0xFF bytes in front
 * and a trailer byte. The payload builders zero a fixed-length buffer and place each field as a
 * little-endian word at its offset with putWord.
 */
#include "station_wire.h"

#include <cstring>

#include "protocol/crc16.h"

namespace qel::sim {

namespace {

// Little-endian: bytes 01 00 00 00 00 00 00 00 read as 1, because byte 7 goes in first and ends up
// highest.
std::uint64_t readU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void writeU64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header bytes 10-15 from a text of up to six characters: stops at the first NUL.
void writeTab(std::uint8_t* p, const char* tab)
{
    bool ended = (tab == nullptr);
    for (int i = 0; i < 6; ++i) {
        if (!ended && tab[i] == '\0')
            ended = true;
        p[i] = ended ? 0 : static_cast<std::uint8_t>(tab[i]);
    }
}

void writeHeader(std::uint8_t* h, std::uint8_t byte0, std::uint8_t cls, std::uint64_t fab, const char* tab,
                 std::size_t n)
{
    std::memset(h, 0, kHeaderSize);
    h[0] = byte0;
    h[1] = cls;
    writeU64(h + 2, fab);
    writeTab(h + 10, tab);
    // Byte 20 counts the payload plus the two CRC bytes; n is at most kMaxPayload (198), so the
    // value stays within the parser's limit of 200.
    h[20] = static_cast<std::uint8_t>(n + 2);
}

void appendCrc(std::uint8_t* frameStart, std::size_t covered)
{
    // The CRC is stored low byte first, and the parser accepts a frame only when crc16 over
    // header, payload and these two bytes comes out 0.
    const std::uint16_t crc = crc16(frameStart, covered);
    frameStart[covered] = static_cast<std::uint8_t>(crc & 0xFF);
    frameStart[covered + 1] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace

// Bytes past the end read as 0: with length 4 and k 3, lo is payload[3] and hi is 0.
std::uint16_t payloadWord(const std::uint8_t* payload, std::size_t length, std::size_t k)
{
    const std::uint16_t lo = k < length ? payload[k] : 0;
    const std::uint16_t hi = k + 1 < length ? payload[k + 1] : 0;
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

void parseServerDatagram(const std::uint8_t* data, std::size_t length, ParsedDatagram& out)
{
    out.count = 0;
    out.bad = 0;
    std::size_t i = 0;
    // Three bytes are enough to test the preamble and the direction bit; once eight frames are
    // taken, the rest of the datagram is not read.
    while (i + 3 <= length && out.count < kMaxFramesPerDatagram) {
        // A server frame starts after 0xFF 0xF7 with the direction bit set in header byte 0.
        if (!(data[i] == 0xFF && data[i + 1] == 0xF7 && (data[i + 2] & 0x80) != 0)) {
            ++i;
            continue;
        }
        const std::uint8_t* h = data + i + 2;
        const std::size_t left = length - (i + 2);
        // A header cut short by the datagram's end cannot be followed by another frame, so the
        // search stops there.
        if (left < kHeaderSize) {
            ++out.bad;
            return;
        }
        const std::size_t expected = h[20];
        // An impossible length is a false start: skip one byte and look for the next preamble.
        if (expected < 2 || expected > 200) {
            ++out.bad;
            ++i;
            continue;
        }
        if (left < kHeaderSize + expected) {
            ++out.bad;
            return;
        }
        // The check covers the header, payload and CRC together, expected already including the
        // two CRC bytes.
        if (crc16(h, kHeaderSize + expected) != 0) {
            ++out.bad;
            ++i;
            continue;
        }
        ServerFrame& f = out.frames[out.count++];
        f = ServerFrame{};
        f.selector = h[0] & 0x0F;
        f.cls = h[1];
        f.fab = readU64(h + 2);
        std::memcpy(f.tab, h + 10, 6);
        f.tab[6] = '\0';
        // The payload points into the caller's datagram and is valid only while that buffer is.
        f.payload = h + kHeaderSize;
        f.payloadLength = expected - 2;
        // A short payload leaves fields 0: a 4-byte payload gives p1 from byte 3 alone and p2 and
        // p3 as 0.
        f.code = f.payloadLength > 0 ? f.payload[0] : 0;
        f.declared = f.payloadLength > 2 ? f.payload[2] : 0;
        f.p1 = payloadWord(f.payload, f.payloadLength, 3);
        f.p2 = payloadWord(f.payload, f.payloadLength, 5);
        f.p3 = payloadWord(f.payload, f.payloadLength, 7);
        // Skips the preamble, the header, the payload and the CRC.
        i += 2 + kHeaderSize + expected;  // the trailer, if any, is skipped by the search
    }
}

std::size_t buildStationFrame(std::uint8_t* out, std::uint8_t cls, std::uint64_t fab, const char* tab,
                              const std::uint8_t* payload, std::size_t n)
{
    // The clamp keeps byte 20 at most 200 and the frame within kMaxStationFrame.
    if (n > kMaxPayload)
        n = kMaxPayload;
    out[0] = 0xFF;
    out[1] = 0xF7;
    // Bit 7 of byte 0 clear marks the station's direction; the selector bits are not read.
    writeHeader(out + 2, 0x01, cls, fab, tab, n);
    if (n > 0)
        std::memcpy(out + 2 + kHeaderSize, payload, n);
    appendCrc(out + 2, kHeaderSize + n);
    // Preamble 2, header 22, payload, CRC 2: a full status payload of 43 gives 69 bytes.
    return 2 + kHeaderSize + n + 2;
}

std::size_t buildServerFrame(std::uint8_t* out, std::uint8_t selector, std::uint8_t cls, std::uint64_t fab,
                             const char* tab, const std::uint8_t* payload, std::size_t n)
{
    if (n > kMaxPayload)
        n = kMaxPayload;
    // Four bytes 0xFF 0xFF 0xFF 0xF7; the parser skips the first 0xFF and finds 0xFF 0xF7 at
    // offset 2.
    out[0] = out[1] = out[2] = 0xFF;
    out[3] = 0xF7;
    writeHeader(out + 4, static_cast<std::uint8_t>(0x80 | (selector & 0x0F)), cls, fab, tab, n);
    if (n > 0)
        std::memcpy(out + 4 + kHeaderSize, payload, n);
    appendCrc(out + 4, kHeaderSize + n);
    out[4 + kHeaderSize + n + 2] = 0xFF;
    // Four preamble bytes, 22 header bytes, n payload bytes, 2 CRC bytes and 1 trailer byte add up
    // to n + 29.
    return n + 29;
}

std::size_t buildStatusPayload(std::uint8_t* out, const StatusFields& s)
{
    // The declared length in byte 2 matches what is written: 43 with PARM1/PARM2, else 39.
    const std::size_t n = s.withParms ? kStatusFull : kStatusNoParms;
    std::memset(out, 0, n);
    out[0] = kCodeStatus;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(n);
    putWord(out, 3, s.word3);
    putWord(out, 5, s.mode);
    putWord(out, 7, s.readingA);
    putWord(out, 9, s.readingB);
    putWord(out, 11, s.state);
    putWord(out, 13, s.nsp1);
    putWord(out, 15, s.nsp2);
    putWord(out, 17, s.event);
    for (int k = 0; k < 4; ++k)
        putWord(out, static_cast<std::size_t>(19 + 2 * k), s.extra[k]);
    putWord(out, 29, s.upw);
    putWord(out, 31, s.uzr);
    putWord(out, 33, s.u5v);
    putWord(out, 35, static_cast<std::uint16_t>(s.gr));
    putWord(out, 37, s.age);
    if (s.withParms) {
        putWord(out, 39, s.parm1);
        putWord(out, 41, s.parm2);
    }
    return n;
}

std::size_t buildChargePayload(std::uint8_t* out, const ChargeRecord& r)
{
    std::memset(out, 0, kRecordLength);
    out[0] = kCodeCharge;
    out[2] = static_cast<std::uint8_t>(kRecordLength);
    // Word 5 packs tip into bits 4-6 and fzar into bits 8-15: tip 2 and fzar 3 give 0x0320.
    putWord(out, 5, static_cast<std::uint16_t>(((r.tip & 0x07) << 4) | (r.fzar << 8)));
    putWord(out, 7, r.kzr);
    putWord(out, 11, r.i2z);
    putWord(out, 13, r.vreal);
    putWord(out, 15, r.ireal);
    putWord(out, 17, r.v2z);
    putWord(out, 21, r.numbatt);
    out[24] = 5;  // marks the capacity in bytes 25-26 as valid
    putWord(out, 25, r.cnak);
    return kRecordLength;
}

std::size_t buildDischargePayload(std::uint8_t* out, const DischargeRecord& r)
{
    std::memset(out, 0, kRecordLength);
    out[0] = kCodeDischarge;
    out[2] = static_cast<std::uint8_t>(kRecordLength);
    putWord(out, 5, static_cast<std::uint16_t>(((r.tip & 0x07) << 4) | (r.fraz << 8)));
    putWord(out, 7, r.idis);
    putWord(out, 9, r.tdis);
    putWord(out, 11, r.cetBase);
    putWord(out, 13, r.vreal);
    putWord(out, 15, r.ireal);
    putWord(out, 21, r.numbatt);
    return kRecordLength;
}

std::size_t buildAckPayload(std::uint8_t* out, std::uint8_t code, std::uint16_t w3, std::uint16_t w5, std::uint16_t w7)
{
    // Offsets 3, 5 and 7 fill the nine bytes exactly.
    std::memset(out, 0, 9);
    out[0] = code;
    out[2] = 9;
    putWord(out, 3, w3);
    putWord(out, 5, w5);
    putWord(out, 7, w7);
    return 9;
}

std::size_t buildDataBlockPayload(std::uint8_t* out, std::uint16_t w3, const std::uint8_t data[48])
{
    // No memset is needed: bytes 0-2, word 3 and the 48 data bytes from byte 5 fill all 53 bytes.
    out[0] = kCodeDataBlock;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(kDataBlockLength);
    putWord(out, 3, w3);
    std::memcpy(out + 5, data, 48);
    return kDataBlockLength;
}

}  // namespace qel::sim
