#pragma once
// The station's side of the wire: it reads the frames the server sends (four-byte preamble,
// header byte 0 with bit 7 set, trailer) and writes its own frames (0xFF 0xF7 only, bit 7
// clear, no trailer). Kept apart from the server's codec on purpose: the simulated stations
// are an independent peer and must not share the server's mistakes.
#include <cstddef>
#include <cstdint>

namespace qel::sim {

constexpr std::size_t kHeaderSize = 22;
constexpr std::size_t kMaxPayload = 198;
// Preamble 2 + header + payload + CRC.
constexpr std::size_t kMaxStationFrame = 2 + kHeaderSize + kMaxPayload + 2;

// Message classes and codes the stations meet.
constexpr std::uint8_t kClassPoll = 0xC1;
constexpr std::uint8_t kClassService = 0xC2;
constexpr std::uint8_t kClassMon79 = 0x79;
constexpr std::uint8_t kClassMon7A = 0x7A;
constexpr std::uint8_t kCodeStatus = 0x92;
constexpr std::uint8_t kCodeDischarge = 0x93;
constexpr std::uint8_t kCodeCharge = 0x94;
constexpr std::uint8_t kCodeDataBlock = 0x9E;
constexpr std::uint8_t kCodeChargeControl = 0xA1;

// Payload lengths the stations send.
constexpr std::size_t kStatusFull = 43;       // with PARM1/PARM2
constexpr std::size_t kStatusNoParms = 39;    // PARM1/PARM2 absent
constexpr std::size_t kRecordLength = 43;     // charge and discharge records
constexpr std::size_t kDataBlockLength = 53;  // code, marker, length, word 3, 48 data bytes

// One frame the server sent, as a view into the datagram it came in.
struct ServerFrame {
    std::uint8_t selector = 0;  // header byte 0, bits 0-3
    std::uint8_t cls = 0;       // header byte 1
    std::uint64_t fab = 0;      // header bytes 2-9
    char tab[7] = {};           // header bytes 10-15 and a NUL
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;  // header byte 20 minus 2
    // Decoded prefix and parameters; 0 where the payload is too short to hold them.
    std::uint8_t code = 0;
    std::uint8_t declared = 0;
    std::uint16_t p1 = 0, p2 = 0, p3 = 0;
};

constexpr int kMaxFramesPerDatagram = 8;

struct ParsedDatagram {
    ServerFrame frames[kMaxFramesPerDatagram];
    int count = 0;
    int bad = 0;  // frame starts that failed the length or CRC check, or were cut short
};

// Cuts every good server frame out of one datagram. Bytes before a preamble are skipped;
// a frame whose CRC does not check is counted as bad and the search goes on after its start.
void parseServerDatagram(const std::uint8_t* data, std::size_t length, ParsedDatagram& out);

// 16-bit little-endian word k of a payload; 0 where the payload does not reach.
std::uint16_t payloadWord(const std::uint8_t* payload, std::size_t length, std::size_t k);

// Writes a station frame into out (room for kMaxStationFrame) and returns its length.
// tab holds up to six characters; shorter texts are padded with NUL.
std::size_t buildStationFrame(std::uint8_t* out, std::uint8_t cls, std::uint64_t fab, const char* tab,
                              const std::uint8_t* payload, std::size_t n);

// Builds a server frame the way the server does (for tests and the smoke check).
std::size_t buildServerFrame(std::uint8_t* out, std::uint8_t selector, std::uint8_t cls, std::uint64_t fab,
                             const char* tab, const std::uint8_t* payload, std::size_t n);

// Little-endian helpers for payload building.
inline void putWord(std::uint8_t* p, std::size_t offset, std::uint16_t v)
{
    p[offset] = static_cast<std::uint8_t>(v & 0xFF);
    p[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Fields of a status message (code 0x92), by their payload offsets.
struct StatusFields {
    std::uint16_t word3 = 0;
    std::uint16_t mode = 0;        // 5
    std::uint16_t readingA = 0;    // 7
    std::uint16_t readingB = 0;    // 9
    std::uint16_t state = 0;       // 11
    std::uint16_t nsp1 = 0;        // 13
    std::uint16_t nsp2 = 0;        // 15
    std::uint16_t event = 0;       // 17
    std::uint16_t extra[4] = {};   // 19, 21, 23, 25
    std::uint16_t upw = 0;         // 29
    std::uint16_t uzr = 0;         // 31
    std::uint16_t u5v = 0;         // 33
    std::int16_t gr = 0;           // 35, signed
    std::uint16_t age = 30000;     // 37, tens of seconds; 30000 means now
    std::uint16_t parm1 = 0xFFFF;  // 39
    std::uint16_t parm2 = 0xFFFF;  // 41
    bool withParms = true;         // declared length 43, else 39
};

// Charge record (code 0x94).
struct ChargeRecord {
    std::uint8_t tip = 0;       // word 5 bits 4-6
    std::uint8_t fzar = 0;      // word 5 bits 8-15
    std::uint16_t kzr = 0;      // 7
    std::uint16_t i2z = 0;      // 11
    std::uint16_t vreal = 0;    // 13
    std::uint16_t ireal = 0;    // 15
    std::uint16_t v2z = 0;      // 17
    std::uint16_t numbatt = 0;  // 21
    std::uint16_t cnak = 0;     // bytes 25-26, byte 24 = 5
};

// Discharge record (code 0x93).
struct DischargeRecord {
    std::uint8_t tip = 0;       // word 5 bits 4-6
    std::uint8_t fraz = 0;      // word 5 bits 8-15
    std::uint16_t idis = 0;     // 7
    std::uint16_t tdis = 0;     // 9
    std::uint16_t cetBase = 0;  // 11
    std::uint16_t vreal = 0;    // 13
    std::uint16_t ireal = 0;    // 15
    std::uint16_t numbatt = 0;  // 21
};

// Payload builders; each returns the payload length written (out needs kMaxPayload bytes).
std::size_t buildStatusPayload(std::uint8_t* out, const StatusFields& s);
std::size_t buildChargePayload(std::uint8_t* out, const ChargeRecord& r);
std::size_t buildDischargePayload(std::uint8_t* out, const DischargeRecord& r);
// Short reply: code, 0, 9, word 3, word 5, word 7.
std::size_t buildAckPayload(std::uint8_t* out, std::uint8_t code, std::uint16_t w3, std::uint16_t w5, std::uint16_t w7);
// Data block: code 0x9E, 0, 53, word 3, then 48 bytes from byte 5.
std::size_t buildDataBlockPayload(std::uint8_t* out, std::uint16_t w3, const std::uint8_t data[48]);

}  // namespace qel::sim
