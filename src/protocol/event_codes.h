#pragma once
// The event codes of the event table: the stations' own (in their status messages) and
// the server's, which it records under its own name.
#include <cstdint>

namespace qel {

// The server's events, recorded under kServerTabNum and kServerFabNum.
constexpr int kEventServerStart = 0x4001;
constexpr int kEventServerStop = 0x4000;
constexpr const char* kServerTabNum = "TARNEX";
constexpr std::uint64_t kServerFabNum = 21845;  // 0x5555

}  // namespace qel
