#pragma once
// The records a local monitor client exchanges with the server: the 204-byte command record
// it sends, and the 220-byte and 92-byte notification records it receives, printed as one
// line each for people and scripts.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::mon {

constexpr std::size_t kCommandRecordSize = 204;
constexpr std::size_t kNotificationSize = 220;
constexpr std::size_t kBlockNotificationSize = 92;
constexpr std::uint32_t kCommandMagic = 0xA5B7;

struct Command {
    std::uint32_t code = 0;
    std::string tab;  // up to six bytes used
    std::uint64_t fab = 0;
    std::int32_t selector = 0;
    std::int32_t p1 = 0, p2 = 0, p3 = 0;
    std::int32_t data[24] = {};
};

// Fills out[0..203]: magic at 0, TabNum at 4, FabNum at 12, selector at 20, code at 28,
// P1/P2/P3 at 32/36/40, 24 data values at 68; everything else zero.
void buildCommandRecord(const Command& c, std::uint8_t out[kCommandRecordSize]);

// One line per received datagram, without the line end:
//   A5B6 tab=001aaa ts=3155889600 st=0 a1=.. a2=.. a3=.. a4=.. a6=.. ... a16=..
//   A5CC tab=.. ts=.. a1=.. a2=.. a3=.. a4=.. a6=.. a7=..
//   A511 tab=.. ts=.. cls=79 code=A1 fab=.. st=.. w5=.. w7=..
//   A5BB tab=.. val=0 data=<64 bytes in hex>   (also A5CB, A5DB)
//   ? len=N [code=XXXX]                         anything else
std::string formatNotification(const std::uint8_t* data, std::size_t length);

}  // namespace qel::mon
